// Tests of CLocalLAN: the request, the answer built from it, and the header check.
// Mirrors vpn/Common/TLV/CLocalLAN.cpp.
// ctest label: ipc
#include "TLV/CLocalLAN.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

// The request's last three header values come back unchanged in the answer. The answer differs
// only by true in the third header value and by one basic attribute, tag 1 with value 1.
TEST(CLocalLAN, AnswerCarriesTheRequestRoutingAndOneFlag)
{
    const vxtest::Bytes request = vxtest::WireFrame({7, 12, false, 0xDEADBEEFCAFEULL, 77, 4}, {});
    auto received = vxtest::FrameFromBytes(request);
    long rc = -1;
    CLocalLAN asked(rc, *received);
    ASSERT_EQ(rc, 0);

    // Building from the parsed request's response info is what copies those header values. The
    // cast picks that constructor over the one that takes a received frame.
    CLocalLAN answer(rc, static_cast<const CIpcResponseInfo&>(asked));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.AddAttribute(CLocalLAN::ATTR_LOCAL_LAN, 1), 0);
    const vxtest::Bytes reply =
        vxtest::WireFrame({7, 12, true, 0xDEADBEEFCAFEULL, 77, 4}, vxtest::WirePayload().basic(1, 1).bytes());
    EXPECT_EQ(vxtest::FrameBytes(answer), reply);

    auto replied = vxtest::FrameFromBytes(reply);
    CLocalLAN agent(rc, *replied);
    ASSERT_EQ(rc, 0);
    std::uint16_t flag = 0;
    ASSERT_EQ(agent.GetBasicAttribute(CLocalLAN::ATTR_LOCAL_LAN, flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST(CLocalLAN, RequestAndWrongHeader)
{
    long rc = -1;
    // A request built for an incoming message carries all ones in the fourth header value.
    CLocalLAN request(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(vxtest::FrameBytes(request), vxtest::WireFrame({7, 12, false, ~0ULL}, {}));
    // Header {7, 3} keeps the first value but changes the second, and is refused.
    auto wrong = vxtest::FrameFromBytes(vxtest::WireFrame({7, 3}, {}));
    CLocalLAN refused(rc, *wrong);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
