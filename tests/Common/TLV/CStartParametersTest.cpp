// Tests of CStartParameters: the golden STARTPARMS frame both ways, the value forms and limits.
// Mirrors vpn/Common/TLV/CStartParameters.cpp.
// ctest label: ipc
#include "CStartParameters.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

using vxtest::Bytes;

namespace {

// Arbitrary bytes carried verbatim as data attribute 31, compared byte for byte after the read
// back.
const Bytes ENCRYPTED_PASSWORD = {0xA1, 0xB2, 0xC3, 0xD4};

// The attributes the API writes for an SSL session through an authenticating proxy, in the
// order it writes them.
Bytes goldenStartPayload(const Bytes& certificate)
{
    // The attribute order matches the order of the setter calls in the golden test.
    // SetInvokedByCode emits two attributes: text 15 and its number, u32 12. The empty
    // aggregate-auth certificate emits nothing, so it has no entry here.
    return vxtest::WirePayload()
        .text(13, "Corp VPN")
        .basic(17, 1)
        .text(9, "vpnui,dart")
        .text(11, "0F1E2D")
        .text(21, "proxy.example.com:3128")
        .text(22, "proxy.example.com")
        .text(23, "3128")
        .basic(24, 2)
        .text(25, "corp")
        .text(26, "Basic realm=corp")
        .text(27, "alice")
        .data(31, ENCRYPTED_PASSWORD)
        .text(29, "CORP")
        .text(19, "alice@corp")
        .basic(18, 3)
        .text(1, "https://vpn.example.com/")
        .text(7, "192.0.2.10")
        .text(34, "192.0.2.11")
        .text(2, "qelvix=0123456789ABCDEF")
        .text(15, "gc")
        .u32(12, 4)
        .u32(3, 4242)
        .text(6, "DISPLAY")
        .data(35, certificate)
        .text(37, "Corporate gateway")
        .bytes();
}

Bytes certificateBytes()
{
    // The nested certificate record mirrors SetThumbprint("A1B2C3"), SetCertStore(0x4) and
    // SetFromSmartcard(false). Its thumbprint is built with rawText, not text, and the flag is a
    // single byte.
    return vxtest::WirePayload().rawText(1, "A1B2C3").u32(2, 0x4).u8(7, 0).bytes();
}

}  // namespace

TEST(CStartParameters, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    CStartParameters start(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    CCertificateInfoTlv certificate;
    ASSERT_EQ(certificate.SetThumbprint("A1B2C3"), 0);
    ASSERT_EQ(certificate.SetCertStore(0x4u), 0);
    ASSERT_EQ(certificate.SetFromSmartcard(false), 0);
    ASSERT_EQ(start.SetProfileName("Corp VPN"), 0);
    ASSERT_EQ(start.SetVpnType(PROTOCOL_TYPE_SSL), 0);
    ASSERT_EQ(start.SetCfgModules("vpnui,dart"), 0);
    ASSERT_EQ(start.SetCfgServerCertTp("0F1E2D"), 0);
    ASSERT_EQ(start.SetProxyString("proxy.example.com:3128"), 0);
    ASSERT_EQ(start.SetProxyHost("proxy.example.com"), 0);
    ASSERT_EQ(start.SetProxyPort("3128"), 0);
    ASSERT_EQ(start.SetProxyType(std::uint16_t{2}), 0);
    ASSERT_EQ(start.SetProxyRealm("corp"), 0);
    ASSERT_EQ(start.SetProxyMessage("Basic realm=corp"), 0);
    ASSERT_EQ(start.SetProxyUser("alice"), 0);
    ASSERT_EQ(start.SetProxyEnPswd(static_cast<unsigned int>(ENCRYPTED_PASSWORD.size()), ENCRYPTED_PASSWORD.data()), 0);
    ASSERT_EQ(start.SetProxyAuthority("CORP"), 0);
    ASSERT_EQ(start.SetIkeIdentity("alice@corp"), 0);
    ASSERT_EQ(start.SetAuthMethod(USER_AUTH_METHOD_IKE_RSA), 0);
    ASSERT_EQ(start.SetSGURL("https://vpn.example.com/"), 0);
    ASSERT_EQ(start.SetPrimarySGIPAddr("192.0.2.10"), 0);
    ASSERT_EQ(start.SetSecondarySGIPAddr("192.0.2.11"), 0);
    ASSERT_EQ(start.SetSGCookie("qelvix=0123456789ABCDEF"), 0);
    ASSERT_EQ(start.SetInvokedByCode("gc"), 0);
    ASSERT_EQ(start.SetInitiatorPID(4242), 0);
    ASSERT_EQ(start.SetGUIDesktop("DISPLAY"), 0);
    ASSERT_EQ(start.SetCertificateInfo(certificate), 0);
    // Setting an empty certificate record succeeds but adds no bytes, so the read of it further
    // down reports TLV_ERROR_NO_ATTRIBUTE.
    ASSERT_EQ(start.SetAggAuthCertificateInfo(CCertificateInfoTlv()), 0);
    ASSERT_EQ(start.SetSGFriendlyHostName("Corporate gateway"), 0);

    // Comparing the whole frame checks both the header and that every setter wrote its attribute
    // in call order with the expected encoding.
    const Bytes frame = vxtest::WireFrame({1, 1, false, ~0ULL, 0, 0}, goldenStartPayload(certificateBytes()));
    EXPECT_EQ(vxtest::FrameBytes(start), frame);

    auto received = vxtest::FrameFromBytes(frame);
    // Parsing the same bytes back through the incoming-message constructor shows that each getter
    // finds the attribute its setter wrote.
    CStartParameters read(rc, *received);
    ASSERT_EQ(rc, 0);
    std::string text;
    ASSERT_EQ(read.GetSGURL(text), 0);
    EXPECT_EQ(text, "https://vpn.example.com/");
    ASSERT_EQ(read.GetSGCookie(text), 0);
    EXPECT_EQ(text, "qelvix=0123456789ABCDEF");
    ASSERT_EQ(read.GetProxyAuthority(text), 0);
    EXPECT_EQ(text, "CORP");
    ASSERT_EQ(read.GetInvokedByCode(text), 0);
    EXPECT_EQ(text, "gc");
    int pid = 0;
    ASSERT_EQ(read.GetInitiatorPID(pid), 0);
    EXPECT_EQ(pid, 4242);
    ConnectProtocolType type = PROTOCOL_TYPE_IPSEC;
    ASSERT_EQ(read.GetVpnType(type), 0);
    EXPECT_EQ(type, PROTOCOL_TYPE_SSL);
    USER_AUTH_METHOD method = USER_AUTH_METHOD_UNKNOWN;
    ASSERT_EQ(read.GetAuthMethod(method), 0);
    EXPECT_EQ(method, USER_AUTH_METHOD_IKE_RSA);
    std::uint16_t proxyType = 0;
    ASSERT_EQ(read.GetProxyType(proxyType), 0);
    EXPECT_EQ(proxyType, 2);
    // The password read takes its room in length (16) and returns the stored size (4), which is
    // why the vector is resized before the comparison.
    Bytes password(16);
    unsigned int length = static_cast<unsigned int>(password.size());
    ASSERT_EQ(read.GetProxyEnPswd(length, password.data()), 0);
    password.resize(length);
    EXPECT_EQ(password, ENCRYPTED_PASSWORD);
    char desktop[16];
    unsigned int size = sizeof(desktop);
    // size comes back as 8 for the seven-character "DISPLAY", so the reported size counts the
    // terminator copied into the buffer.
    ASSERT_EQ(read.GetGUIDesktop(desktop, size), 0);
    EXPECT_STREQ(desktop, "DISPLAY");
    EXPECT_EQ(size, 8u);
    CCertificateInfoTlv readCertificate;
    ASSERT_EQ(read.GetCertificateInfo(readCertificate), 0);
    ASSERT_EQ(readCertificate.GetThumbprint(text), 0);
    EXPECT_EQ(text, "A1B2C3");
    CCertificateInfoTlv none;
    EXPECT_EQ(read.GetAggAuthCertificateInfo(none), TLV_ERROR_NO_ATTRIBUTE);
}

// Each code maps to its number by an exact, case-sensitive two-letter match. "GC", "g", "gcx" and
// the empty code all map to 0, yet they are still accepted and still written as both attributes.
TEST(CStartParameters, InvokedByCodeNumbers)
{
    struct Case
    {
        const char* code;
        std::uint32_t number;
    };
    const Case cases[] = {{"ie", 1}, {"ff", 2}, {"sa", 3}, {"gc", 4}, {"tc", 5}, {"vg", 6},
                          {"GC", 0}, {"g", 0},  {"gcx", 0}, {"", 0}};
    for (const Case& c : cases) {
        long rc = -1;
        CStartParameters start(rc, IIpcResponseCB::AsIncomingMessage());
        ASSERT_EQ(start.SetInvokedByCode(c.code), 0);
        EXPECT_EQ(vxtest::PayloadBytes(start), vxtest::WirePayload().text(15, c.code).u32(12, c.number).bytes()) << c.code;
    }
}

TEST(CStartParameters, ValueFormsAndRefusals)
{
    long rc = -1;
    CStartParameters start(rc, IIpcResponseCB::AsIncomingMessage());
    // A null URL is refused. An empty module list is accepted but writes nothing. A
    // 65535-character profile name or invoked-by code is refused. The empty payload check confirms
    // that none of these left bytes behind.
    EXPECT_EQ(start.SetSGURL(nullptr), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(start.SetCfgModules(""), 0);
    EXPECT_EQ(start.SetProfileName(std::string(65535, 'p')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(start.SetInvokedByCode(std::string(65535, 'i')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(vxtest::PayloadBytes(start).empty());
    // These four setters show the value forms. An empty GUI environment is still written, as one
    // zero byte. The proxy host is cut at its embedded NUL, giving "host". The profile name keeps
    // all three bytes plus a terminator as raw data.
    ASSERT_EQ(start.SetGUIEnv(""), 0);
    ASSERT_EQ(start.SetProxyHost(std::string("host\0evil", 9)), 0);
    ASSERT_EQ(start.SetProfileName(std::string("a\0b", 3)), 0);
    ASSERT_EQ(start.SetCfgProtocol("ikev2ss"), 0);
    EXPECT_EQ(vxtest::PayloadBytes(start), vxtest::WirePayload()
                                               .data(16, {0})
                                               .text(22, "host")
                                               .data(13, {'a', 0, 'b', 0})
                                               .text(8, "ikev2ss")
                                               .bytes());
    char small[4] = {'x', 'x', 'x', 'x'};
    unsigned int size = sizeof(small);
    // The four-byte buffer is too small for "ikev2ss". size comes back as 8 (7 characters plus
    // terminator), and the last byte of the buffer is still set to '\0'.
    EXPECT_EQ(start.GetCfgProtocol(small, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(small[3], '\0');
    bool wait = true;
    // A missing wait flag returns TLV_ERROR_NO_ATTRIBUTE and clears the output to false.
    EXPECT_EQ(start.GetWaitForGUI(wait), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_FALSE(wait);
    CCertificateInfoTlv record;
    EXPECT_EQ(start.SetCertificateInfo(record), 0);
    EXPECT_EQ(start.GetCertificateInfo(record), TLV_ERROR_NO_ATTRIBUTE);

    // A null callback, or a frame whose second header field is 12 rather than the start message's
    // 1, makes the constructor report TLV_ERROR_BAD_PARAMETER through rc.
    CStartParameters refused(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    auto wrong = vxtest::FrameFromBytes(vxtest::WireFrame({1, 12}, {}));
    CStartParameters wrongType(rc, *wrong);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
