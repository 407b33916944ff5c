// Tests of CRedirectTlv: the golden REDIRECT frame both ways and the header check.
// Mirrors vpn/Common/TLV/CRedirectTlv.cpp.
// ctest label: ipc
#include "TLV/CRedirectTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

// Built with no requester, the header is {28, 12} with the remaining values at the builder's
// defaults. An empty secondary address is still written as text under tag 3.
TEST(CRedirectTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    CRedirectTlv redirect(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(redirect.SetRedirectAddress("https://vpn2.example.com/"), 0);
    ASSERT_EQ(redirect.SetPrimaryIPAddress("198.51.100.2"), 0);
    ASSERT_EQ(redirect.SetSecondaryIPAddress(""), 0);
    const vxtest::Bytes frame = vxtest::WireFrame({28, 12}, vxtest::WirePayload()
                                                                .text(1, "https://vpn2.example.com/")
                                                                .text(2, "198.51.100.2")
                                                                .text(3, "")
                                                                .bytes());
    EXPECT_EQ(vxtest::FrameBytes(redirect), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CRedirectTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    std::string text;
    ASSERT_EQ(read.GetRedirectAddress(text), 0);
    EXPECT_EQ(text, "https://vpn2.example.com/");
    ASSERT_EQ(read.GetPrimaryIPAddress(text), 0);
    EXPECT_EQ(text, "198.51.100.2");
    ASSERT_EQ(read.GetSecondaryIPAddress(text), 0);
    EXPECT_EQ(text, "");
}

TEST(CRedirectTlv, WrongTypeIsRefused)
{
    // Type 1 instead of 12 is refused.
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({28, 1}, vxtest::WirePayload().text(1, "x").bytes()));
    long rc = -1;
    CRedirectTlv read(rc, *frame);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    std::string text = "stale";
    // The refused message holds no attributes, and the getter clears the caller's text.
    EXPECT_EQ(read.GetRedirectAddress(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");
}
