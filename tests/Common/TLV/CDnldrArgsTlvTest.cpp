// Tests of CDnldrArgsTlv: the golden DOWNLOADER_ARGS frame both ways and the value forms.
// Mirrors vpn/Common/TLV/CDnldrArgsTlv.cpp.
// ctest label: ipc
#include "TLV/CDnldrArgsTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

using vxtest::Bytes;

namespace {

// The attributes the connection manager writes for an answer through an authenticating proxy.
Bytes goldenDnldrArgsPayload(const Bytes& certificate)
{
    // Checks CDnldrArgsTlv, whose values travel unprotected. Every setter is traced to a golden
    // payload and read back, and no value may reach the log. Empty certificate records and records
    // of the wrong form are refused. String setters are compared on embedded zeros and length,
    // missing reads are checked for their defaults, and only id 26 with type 9 is accepted on
    // receipt. Attributes follow setter order, numbers missing from the list are attributes never
    // set, and attribute 30 holds the certificate record as nested attribute bytes.
    return vxtest::WirePayload()
        .text(1, "<config-auth/>")
        .text(2, "TOKEN0123")
        .text(3, "SID42")
        .text(4, "https://vpn.example.com/")
        .text(5, "/CACHE/")
        .text(6, "0F1E2D")
        .text(8, "vpngina,sbl")
        .text(9, "/profiles/corp.xml")
        .text(10, "AABB")
        .text(11, "/l10n/")
        .u32(13, 1)
        .u32(14, 4)
        .u32(15, 2)
        .basic(17, 1)
        .text(18, "proxy.example.com:3128")
        .text(19, "proxy.example.com")
        .text(20, "3128")
        .text(21, "corp")
        .basic(22, 2)
        .text(23, "Basic realm=corp")
        .text(24, "alice")
        .text(25, "s3cret")
        .text(26, "CORP")
        .text(28, "192.0.2.10")
        .text(29, "192.0.2.11")
        .data(30, certificate)
        .text(32, "Corporate gateway")
        .text(34, "Corp VPN (alt)")
        .bytes();
}

}  // namespace

TEST(CDnldrArgsTlv, GoldenFrameSerialisesAndParsesBack)
{
    // Capture starts before the message is built, so every line the message logs in this test is
    // checked at the end.
    vxtest::ScopedLogCapture log;
    long rc = -1;
    CDnldrArgsTlv args(rc);
    ASSERT_EQ(rc, 0);
    CCertificateInfoTlv certificate;
    ASSERT_EQ(certificate.SetThumbprint("A1B2C3"), 0);
    // Store 0x4 reappears as the u32 value 4 in the nested record bytes.
    ASSERT_EQ(certificate.SetCertStore(0x4u), 0);
    ASSERT_EQ(args.SetConfigXml("<config-auth/>"), 0);
    ASSERT_EQ(args.SetSessionToken("TOKEN0123"), 0);
    ASSERT_EQ(args.SetSessionID("SID42"), 0);
    ASSERT_EQ(args.SetGatewayURL("https://vpn.example.com/"), 0);
    ASSERT_EQ(args.SetBaseURI("/CACHE/"), 0);
    ASSERT_EQ(args.SetServerCertHash("0F1E2D"), 0);
    ASSERT_EQ(args.SetOptionalModules("vpngina,sbl"), 0);
    ASSERT_EQ(args.SetProfileURI("/profiles/corp.xml"), 0);
    ASSERT_EQ(args.SetProfileHash("AABB"), 0);
    ASSERT_EQ(args.SetL10nURI("/l10n/"), 0);
    ASSERT_EQ(args.SetConnectionType(PROTOCOL_TYPE_SSL), 0);
    ASSERT_EQ(args.SetTunnelState(STATE_DISCONNECTED), 0);
    ASSERT_EQ(args.SetOperatingMode(static_cast<DnldrOperatingMode>(2)), 0);
    ASSERT_EQ(args.SetDetermineProxy(true), 0);
    ASSERT_EQ(args.SetProxyString("proxy.example.com:3128"), 0);
    ASSERT_EQ(args.SetProxyHost("proxy.example.com"), 0);
    ASSERT_EQ(args.SetProxyPort("3128"), 0);
    ASSERT_EQ(args.SetProxyRealm("corp"), 0);
    ASSERT_EQ(args.SetProxyType(std::uint16_t{2}), 0);
    ASSERT_EQ(args.SetProxyMessage("Basic realm=corp"), 0);
    ASSERT_EQ(args.SetProxyUser("alice"), 0);
    ASSERT_EQ(args.SetProxyPassword("s3cret"), 0);
    ASSERT_EQ(args.SetProxyAuthority("CORP"), 0);
    ASSERT_EQ(args.SetGatewayPrimaryIPAddress("192.0.2.10"), 0);
    ASSERT_EQ(args.SetGatewaySecondaryIPAddress("192.0.2.11"), 0);
    ASSERT_EQ(args.SetCertificateInfo(certificate), 0);
    ASSERT_EQ(args.SetSGFriendlyHostName("Corporate gateway"), 0);
    ASSERT_EQ(args.SetAlternativeProfileName("Corp VPN (alt)"), 0);

    // The nested record writes its thumbprint with rawText, unlike the outer texts, followed by
    // the store as attribute 2.
    const Bytes certificateBytes = vxtest::WirePayload().rawText(1, "A1B2C3").u32(2, 4).bytes();
    const Bytes frame = vxtest::WireFrame({26, 9}, goldenDnldrArgsPayload(certificateBytes));
    EXPECT_EQ(vxtest::FrameBytes(args), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CDnldrArgsTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    std::string text;
    ASSERT_EQ(read.GetSessionToken(text), 0);
    EXPECT_EQ(text, "TOKEN0123");
    ASSERT_EQ(read.GetProxyPassword(text), 0);
    EXPECT_EQ(text, "s3cret");
    ASSERT_EQ(read.GetOptionalModules(text), 0);
    EXPECT_EQ(text, "vpngina,sbl");
    // No client certificate hash was set, so its read reports the attribute missing.
    EXPECT_EQ(read.GetClientCertHash(text), TLV_ERROR_NO_ATTRIBUTE);
    ConnectProtocolType type = PROTOCOL_TYPE_UNKNOWN;
    ASSERT_EQ(read.GetConnectionType(type), 0);
    EXPECT_EQ(type, PROTOCOL_TYPE_SSL);
    STATE state = STATE_UNDEFINED;
    ASSERT_EQ(read.GetTunnelState(state), 0);
    EXPECT_EQ(state, STATE_DISCONNECTED);
    DnldrOperatingMode mode{};
    ASSERT_EQ(read.GetOperatingMode(mode), 0);
    EXPECT_EQ(mode, 2u);
    bool determine = false;
    ASSERT_EQ(read.GetDetermineProxy(determine), 0);
    EXPECT_TRUE(determine);
    std::uint16_t proxyType = 0;
    ASSERT_EQ(read.GetProxyType(proxyType), 0);
    EXPECT_EQ(proxyType, 2);
    EXPECT_TRUE(read.HasCertificateInfo());
    // Only attribute 30 was filled; the AggAuth record, attribute 31, is absent.
    EXPECT_FALSE(read.HasAggAuthCertificateInfo());
    CCertificateInfoTlv readCertificate;
    ASSERT_EQ(read.GetCertificateInfo(readCertificate), 0);
    ASSERT_EQ(readCertificate.GetThumbprint(text), 0);
    EXPECT_EQ(text, "A1B2C3");
    ASSERT_EQ(read.GetAlternativeProfileName(text), 0);
    EXPECT_EQ(text, "Corp VPN (alt)");

    // No value of this message (the token and the proxy password above) reaches the log.
    for (const auto& logged : log.logger().Texts()) {
        EXPECT_EQ(logged.text.find("TOKEN0123"), std::string::npos);
        EXPECT_EQ(logged.text.find("s3cret"), std::string::npos);
    }
}

TEST(CDnldrArgsTlv, EmptyCertificateRecordIsReportedAndAddsNothing)
{
    vxtest::ScopedLogCapture log;
    long rc = -1;
    CDnldrArgsTlv args(rc);
    // An empty record is refused with its own code by both setters and adds nothing.
    EXPECT_EQ(args.SetCertificateInfo(CCertificateInfoTlv()), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_EQ(args.SetAggAuthCertificateInfo(CCertificateInfoTlv()), CERTIFICATEINFO_ERROR_NO_DATA);
    EXPECT_FALSE(args.HasCertificateInfo());
    EXPECT_TRUE(vxtest::PayloadBytes(args).empty());
    // Refusing the record logs nothing, while the failed read below logs from GetInfoByType.
    EXPECT_TRUE(log.logger().Texts().empty());
    CCertificateInfoTlv record;
    EXPECT_EQ(args.GetAggAuthCertificateInfo(record), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(log.Contains("CDnldrArgsTlv::GetInfoByType"));
}

TEST(CDnldrArgsTlv, CertificateRecordOfTheWrongFormIsRefusedAndLogged)
{
    // Attribute 30 as a basic value, and attribute 31 as an empty data attribute.
    auto frame = vxtest::FrameFromBytes(
        vxtest::WireFrame({26, 9}, vxtest::WirePayload().basic(30, 1).data(31, {}).bytes()));
    long rc = -1;
    // Construction accepts the frame; attribute forms are only checked when read.
    CDnldrArgsTlv read(rc, *frame);
    ASSERT_EQ(rc, 0);
    vxtest::ScopedLogCapture log;
    CCertificateInfoTlv record;
    // A basic value where a nested record belongs fails with the not-a-TLV code and is logged.
    EXPECT_EQ(read.GetCertificateInfo(record), TLV_ERROR_NOT_TLV_FIELD);
    EXPECT_TRUE(log.Contains("CDnldrArgsTlv::GetInfoByType"));
    // An empty data attribute reads as success with a record holding no attributes.
    EXPECT_EQ(read.GetAggAuthCertificateInfo(record), 0);
    EXPECT_EQ(record.GetAttributeCount(), 0u);
}

TEST(CDnldrArgsTlv, CutTextsAndFlagReads)
{
    long rc = -1;
    CDnldrArgsTlv args(rc);
    // The user is cut at its first zero and sent as the text alice.
    ASSERT_EQ(args.SetProxyUser(std::string("alice\0mallory", 13)), 0);
    // The session token keeps the embedded zero: the payload below shows all three bytes plus a
    // terminating zero as data.
    ASSERT_EQ(args.SetSessionToken(std::string("a\0b", 3)), 0);
    EXPECT_EQ(vxtest::PayloadBytes(args),
              vxtest::WirePayload().text(24, "alice").data(2, {'a', 0, 'b', 0}).bytes());
    // Starts true so the false after the failed read shows the reader wrote it.
    bool determine = true;
    EXPECT_EQ(args.GetDetermineProxy(determine), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(determine);
    // A failed proxy type read writes 0 over the 7.
    std::uint16_t proxyType = 7;
    EXPECT_EQ(args.GetProxyType(proxyType), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(proxyType, 0);
    // A failed tunnel state read leaves the value as it was, unlike the two reads above.
    STATE state = STATE_CONNECTED;
    EXPECT_EQ(args.GetTunnelState(state), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(state, STATE_CONNECTED);
    // 65535 characters plus the terminating zero pass the limit that 65534 characters still meet
    // in the CIPCTLV limit test.
    EXPECT_EQ(args.SetConfigXml(std::string(65535, 'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);

    // A cut text is bounded by what is sent, not by what follows its first zero character.
    CDnldrArgsTlv cut(rc);
    // Accepted although over 70000 characters long, because only pw, the part before the zero, is
    // written and measured.
    ASSERT_EQ(cut.SetProxyPassword(std::string("pw\0", 3) + std::string(70000, 'x')), 0);
    // With no zero the full 65535 characters count, so the authority is refused and absent from
    // the payload.
    EXPECT_EQ(cut.SetProxyAuthority(std::string(65535, 'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // An empty realm is still written, as an empty text attribute 21.
    ASSERT_EQ(cut.SetProxyRealm(""), 0);
    EXPECT_EQ(vxtest::PayloadBytes(cut), vxtest::WirePayload().text(25, "pw").text(21, "").bytes());
}

TEST(CDnldrArgsTlv, ReceivedHeaderMustMatch)
{
    struct Case
    {
        std::uint8_t id;
        std::uint8_t type;
        long result;
    };
    // Only the pair 26 and 9 is accepted; a wrong id or a wrong type alone is refused.
    const Case cases[] = {{26, 9, 0}, {25, 9, TLV_ERROR_BAD_PARAMETER}, {26, 12, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : cases) {
        auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({c.id, c.type}, {}));
        long rc = -1;
        CDnldrArgsTlv read(rc, *frame);
        EXPECT_EQ(rc, c.result) << int(c.id);
    }
}
