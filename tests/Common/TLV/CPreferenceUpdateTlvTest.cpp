// Tests of CPreferenceUpdateTlv: the golden frame both ways, pairs by occurrence and the
// abandoned message after a failed add. Mirrors vpn/Common/TLV/CPreferenceUpdateTlv.cpp.
// ctest label: ipc
#include "TLV/CPreferenceUpdateTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

using vxtest::Bytes;

namespace {

// As the agent link fills it: count and profile first, then the pairs, then the automatic ones.
Bytes goldenUpdatePayload()
{
    // Each pair is written as an id under tag 2 followed by its value under tag 3, and each
    // automatic pair as tags 5 and 6. An empty value is still written as text.
    return vxtest::WirePayload()
        .u32(1, 2)
        .text(7, "Corp VPN")
        .u32(2, 11)
        .text(3, "true")
        .u32(2, 42)
        .text(3, "")
        .u32(4, 1)
        .u32(5, 3)
        .text(6, "vpn.example.com")
        .bytes();
}

}  // namespace

TEST(CPreferenceUpdateTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    CPreferenceUpdateTlv update(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(update.setPreferenceCount(2), 0);
    ASSERT_EQ(update.SetProfileName("Corp VPN"), 0);
    ASSERT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(11), "true"), 0);
    ASSERT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(42), ""), 0);
    ASSERT_EQ(update.setAutoPreferenceCount(1), 0);
    ASSERT_EQ(update.addAutoPreferenceSetting(static_cast<AutoPreferenceId>(3), "vpn.example.com"), 0);
    // The header is {17, 7} with false in the third value and all ones in the fourth, as for the
    // other requests built for an incoming message.
    const Bytes frame = vxtest::WireFrame({17, 7, false, ~0ULL}, goldenUpdatePayload());
    EXPECT_EQ(vxtest::FrameBytes(update), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CPreferenceUpdateTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    unsigned int count = 0;
    ASSERT_EQ(read.getPreferenceCount(count), 0);
    EXPECT_EQ(count, 2u);
    PreferenceId id{};
    std::string value = "stale";
    // Index 1 is read before index 0. The n-th tag 2 is matched with the n-th tag 3 by occurrence,
    // so read order does not matter, and the stale value is replaced by "".
    ASSERT_EQ(read.getPreferenceSetting(1, id, value), 0);
    EXPECT_EQ(id, 42u);
    EXPECT_EQ(value, "");
    ASSERT_EQ(read.getPreferenceSetting(0, id, value), 0);
    EXPECT_EQ(id, 11u);
    EXPECT_EQ(value, "true");
    AutoPreferenceId autoId{};
    ASSERT_EQ(read.getAutoPreferenceSetting(0, autoId, value), 0);
    EXPECT_EQ(autoId, 3u);
    EXPECT_EQ(value, "vpn.example.com");
    ASSERT_EQ(read.GetProfileName(value), 0);
    EXPECT_EQ(value, "Corp VPN");

    vxtest::ScopedLogCapture log;
    // Index 2 is past the two pairs. The miss logs exactly one line, from CIPCTLV::GetInfoByType.
    EXPECT_EQ(read.getPreferenceSetting(2, id, value), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(log.logger().Texts().size(), 1u);
    EXPECT_TRUE(log.Contains("CIPCTLV::GetInfoByType"));
}

TEST(CPreferenceUpdateTlv, FailedValueAddAbandonsTheMessage)
{
    vxtest::ScopedLogCapture log;
    long rc = -1;
    CPreferenceUpdateTlv update(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(update.setPreferenceCount(2), 0);
    ASSERT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(1), "a"), 0);
    // A 65535-character value is refused and logged by CIPCTLV::AddAttribute.
    EXPECT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(2), std::string(65535, 'x')),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(log.Contains("CIPCTLV::AddAttribute"));
    // No lone id is left behind to pair later ids with the wrong values.
    EXPECT_TRUE(vxtest::PayloadBytes(update).empty());
    // A 65534-character value is accepted on the cleared message, so the limit sits exactly
    // between the two sizes.
    EXPECT_EQ(update.addPreferenceSetting(static_cast<PreferenceId>(2), std::string(65534, 'x')), 0);
}

// The frame has two ids and one value. Index 1 finds id 6 but no second value. With no tag 1, the
// count getter reports a miss and leaves 7 in place.
TEST(CPreferenceUpdateTlv, ValueWithoutItsIdIsReported)
{
    auto frame = vxtest::FrameFromBytes(
        vxtest::WireFrame({17, 7}, vxtest::WirePayload().u32(2, 5).u32(2, 6).text(3, "only one").bytes()));
    long rc = -1;
    CPreferenceUpdateTlv read(rc, *frame);
    ASSERT_EQ(rc, 0);
    vxtest::ScopedLogCapture log;
    PreferenceId id{};
    std::string value;
    EXPECT_EQ(read.getPreferenceSetting(1, id, value), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(log.Contains("CIPCTLV::getStringValue"));
    unsigned int count = 7;
    EXPECT_EQ(read.getPreferenceCount(count), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(count, 7u);
}

TEST(CPreferenceUpdateTlv, AcceptsAnswersAndRefusesOtherTypes)
{
    struct Case
    {
        std::uint8_t type;
        bool response;
        long result;
    };
    // Type 7 is accepted whether the third header value is true or false, and type 6 is refused.
    const Case cases[] = {{7, true, 0}, {7, false, 0}, {6, false, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : cases) {
        auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({17, c.type, c.response}, {}));
        long rc = -1;
        CPreferenceUpdateTlv read(rc, *frame);
        EXPECT_EQ(rc, c.result) << int(c.type);
    }
    long rc = -1;
    // A null requester is refused.
    CPreferenceUpdateTlv noRequester(rc, nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
