// Tests of ConnectIfcData: the gateway address rules with the posture-scan token, the reply
// text, addresses, reset and copy against the record's field rules, the posture event, and the
// record's trip through the agent's protected message and back. Mirrors vpn/Api/Gateway/ConnectIfcData.cpp.
// ctest label: gateway
#include "Gateway/ConnectIfcData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <string>
#include <vector>

#include "CDataCrypt.h"
#include "Public/CertObj.h"
#include "Certificates/COpenSSLCertificate.h"
#include "IPC/CCEvent.h"
#include "IpcTestUtil.h"
#include "Gateway/ProxyIfc.h"
#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TLV/CConnectIfcDataTLV.h"
#include "TestDataCrypt.h"
#include "TestSupport.h"
#include "ThreadCpuTime.h"

namespace {

// Both sides of RoundTrip build their TLVs with this same factory, so the writer and the reader
// protect and unprotect data the same way.
const DataCryptFactory CRYPT = &CDataCrypt::CreateDataCrypt;

// The record written into a request, framed, received as the agent's answer and read back.
long RoundTrip(ConnectIfcData& from, ConnectIfcData& to, std::vector<unsigned char>* frame = nullptr)
{
    // RoundTrip writes `from` into a request TLV and turns it into bytes. It then rebuilds a
    // received frame from those bytes and reads it into `to`. The reader therefore sees only what
    // survived serialization.
    long rc = -1;
    CConnectIfcDataTLV request(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    EXPECT_EQ(rc, 0);
    rc = from.populateTlvFromData(request);
    // A failing write returns its code before any framing, so tests can check write-side limits
    // through the return value.
    if (rc != 0) return rc;
    const vxtest::Bytes bytes = vxtest::FrameBytes(request);
    EXPECT_FALSE(bytes.empty());
    // The optional copy of the raw bytes lets a caller search the frame for text that must not
    // appear in plain form.
    if (frame != nullptr) *frame = bytes;
    auto received = vxtest::FrameFromBytes(bytes);
    CConnectIfcDataTLV answer(rc, *received, CRYPT);
    EXPECT_EQ(rc, 0);
    return to.populateDataFromTlv(answer);
}

// A certificate without a key whose signature is the bytes 0, 1, ... 99, or a refusal.
class SigningCertificate : public COpenSSLCertificate
{
public:
    // The base constructor reports through a long reference. The static s_rc gives every instance
    // a place to put that value, and the value is never checked.
    SigningCertificate() : COpenSSLCertificate(s_rc) {}
    // The input and the algorithms are ignored. A null buffer, or one shorter than 100 bytes, gets
    // length 100 and INSUFFICIENT_BUFFER, which is the size-query step. Otherwise the buffer is
    // filled with the bytes 0 to 99.
    long HashAndSignData(const unsigned char*, unsigned int, unsigned char* signature, unsigned int& length, eHashAlg,
                         eRSAPaddingType) override
    {
        // A nonzero refusal is returned before anything else, so a test can stand in a password
        // error without a real key.
        if (refusal != 0) return refusal;
        if (signature == nullptr || length < 100) {
            length = 100;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        for (unsigned int i = 0; i < 100; ++i) signature[i] = static_cast<unsigned char>(i);
        length = 100;
        return 0;
    }
    long refusal = 0;

private:
    static inline long s_rc = 0;
};

class ConnectIfcDataWire : public ::testing::Test
{
protected:
    // If data protection did not come up, every wire test stops here, before any encrypted field
    // is written.
    void SetUp() override { ASSERT_TRUE(protection.ok()); }
    vxtest::ScopedDataProtection protection;
};

}  // namespace

// A "#hxttoken=" fragment sets the token to everything after the "=", later "#" characters
// included: "A#B" stays whole. "xhxttoken=" does not match. An empty "hxttoken=" clears the token,
// and text with no token leaves "old" in place.
TEST(ConnectIfcData, HostAndUrlCarryThePostureToken)
{
    struct Case
    {
        bool asURL;
        const char* text;
        const char* host;
        const char* token;  // after the call; the record starts with "old"
    };
    const Case cases[] = {
        {false, "gw.test", "gw.test", "old"},
        {false, "gw.test#other=1#hxttoken=T0K", "gw.test", "T0K"},
        {false, "gw.test#xhxttoken=skip#hxttoken=", "gw.test", ""},
        {false, "gw.test#nothing", "gw.test", "old"},
        {false, "", "", "old"},  // changes nothing
        {true, "https://gw.test:8443/corp#hxttoken=A#B", "gw.test", "A#B"},
        {true, "https://gw.test/path", "gw.test", "old"},
    };
    for (const Case& c : cases) {
        ConnectIfcData record;
        // The token is seeded with "old" so that "left alone" can be told apart from "cleared to
        // empty".
        record.setHXTData("old", "", "", "");
        c.asURL ? record.setURL(c.text) : record.setHost(c.text);
        EXPECT_EQ(record.getHost(), c.host) << c.text;
        EXPECT_EQ(record.getHXTToken(), c.token) << c.text;
    }
    ConnectIfcData record;
    record.setURL("https://gw.test:8443/corp#hxttoken=A");
    // The token fragment is removed from the stored URL. The port is reported as the string
    // "8443".
    EXPECT_EQ(record.getURL(), "https://gw.test:8443/corp");
    EXPECT_EQ(record.getPort(), "8443");
    // Called with no argument, setOrigURL copies the current URL. The empty host that follows
    // leaves the URL unchanged.
    record.setOrigURL();
    record.setHost("");
    EXPECT_EQ(record.getURL(), "https://gw.test:8443/corp");

    // A host the parser refuses is kept as given, with no scheme.
    vxtest::ScopedLogCapture capture;
    // A host the parser refuses is logged, kept verbatim with no scheme, and does not touch the
    // original URL.
    record.setHost("gw.test:notaport");
    EXPECT_TRUE(capture.Contains("Failed to parse URL"));
    EXPECT_EQ(record.getHost(), "gw.test:notaport");
    EXPECT_EQ(record.getProtocol(), URL::PROTOCOL_NONE);
    EXPECT_EQ(record.getOrigURL(), "https://gw.test:8443/corp");
}

TEST(ConnectIfcData, ValueRules)
{
    ConnectIfcData record;
    // Values 0 and 3 are refused and leave the default GET in place. Only a listed operation such
    // as POST is taken.
    EXPECT_FALSE(record.setOpcode(static_cast<Operation>(0)));
    EXPECT_FALSE(record.setOpcode(static_cast<Operation>(3)));
    EXPECT_EQ(record.getOpcode(), OPERATION_GET);
    EXPECT_TRUE(record.setOpcode(OPERATION_POST));
    EXPECT_EQ(record.getOpcode(), OPERATION_POST);

    record.addCredential("username", "alice");
    // A second value for a name already present is dropped, so "username" keeps "alice".
    record.addCredential("username", "mallory");
    record.addCredential("answer", "42");
    EXPECT_EQ(record.getCredentialValue("username").str(), "alice");
    EXPECT_EQ(record.getCredentialValue("absent").str(), "");
    std::list<std::string> names = {"first"};
    // The names are appended after the caller's "first" and come out in alphabetical order:
    // "answer" comes before "username" even though it was added later.
    EXPECT_EQ(record.getCredentialNames(names), (std::list<std::string>{"first", "answer", "username"}));

    struct Text
    {
        std::uint32_t value;
        const char* text;
    };
    // Unlisted values, including 15, 34 and the largest 32-bit value, all map to "undefined". The
    // listed texts are expected character for character.
    for (const Text& t : {Text{0, "failed"}, Text{15, "undefined"}, Text{22, "IPv6 connnection not supported"},
                          Text{27, "Waiting for the authentication."}, Text{33, "connect already pending"},
                          Text{34, "undefined"}, Text{0xFFFFFFFF, "undefined"}})
        EXPECT_EQ(ConnectIfcData::GetResponseTypeString(static_cast<ResponseType>(t.value)), t.text) << t.value;
    EXPECT_EQ(ConnectIfcData::GetContentTypeString(CONTENT_PKCS12), "pkcs12");
    EXPECT_EQ(ConnectIfcData::GetContentTypeString(static_cast<ContentType>(5)), "undefined");

    record.setLastError("Refused", 7, true);
    EXPECT_TRUE(record.isLastErrorCritical());
    // A null message clears both the text and the critical flag, but the code 9 is still stored.
    record.setLastError(nullptr, 9, true);
    EXPECT_EQ(record.getLastError(), "");
    EXPECT_FALSE(record.isLastErrorCritical());
    EXPECT_EQ(record.getLastErrorCode(), 9);
    EXPECT_EQ(record.getHXTWaitUrl(), "/+PLOQE+/pravlet/wait.html");
    // hasHXTData needs all four parts. An empty fourth part alone makes it false.
    record.setHXTData("t", "k", "s", "");
    EXPECT_FALSE(record.hasHXTData());
    record.setHXTData("t", "k", "s", "u");
    EXPECT_TRUE(record.hasHXTData());
}

// With three bytes before the first "<", the stored reply starts at the "<", and a warning is
// logged. The log must hold neither secret from the reply.
TEST(ConnectIfcData, ResponseStringDropsBytesBeforeTheDocument)
{
    const std::string reply = "xyz<config-auth><session-token>SECRET1</session-token>"
                              "<session-id>SECRET2</session-id></config-auth>";
    ConnectIfcData record;
    {
        vxtest::ScopedLogCapture capture;
        record.setResponseString(reply);
        EXPECT_EQ(record.getResponseString().str(), reply.substr(3));
        EXPECT_TRUE(capture.Contains("Incorrectly constructed response string."));
        EXPECT_FALSE(capture.Contains("SECRET1"));
        EXPECT_FALSE(capture.Contains("SECRET2"));
    }
    // For RESPONSE_USER_AUTHENTICATED the leading bytes are kept as given. For RESPONSE_FAILED,
    // text with no "<" is stored as empty.
    record.setResponseType(RESPONSE_USER_AUTHENTICATED);
    record.setResponseString("xyz<a/>");
    EXPECT_EQ(record.getResponseString().str(), "xyz<a/>");
    record.setResponseType(RESPONSE_FAILED);
    record.setResponseString("no document");
    EXPECT_EQ(record.getResponseString().str(), "");
}

// An empty or invalid primary clears both addresses and returns BAD_PARAMETER, even when the
// secondary is valid. An invalid secondary keeps the new primary and clears only the secondary. A
// form with a prefix length counts as invalid.
TEST(ConnectIfcData, HostAddresses)
{
    struct Case
    {
        const char* primary;
        const char* secondary;
        long rc;
        bool primarySet;
        bool secondarySet;
        const char* logged;
    };
    const Case cases[] = {
        {"192.0.2.10", "2001:db8::1", 0, true, true, nullptr},
        {"192.0.2.10", "", 0, true, false, nullptr},
        {"", "192.0.2.11", GLOBAL_ERROR_BAD_PARAMETER, false, false, "Primary IP address is not available."},
        {"not-an-ip", "", GLOBAL_ERROR_BAD_PARAMETER, false, false, "Invalid primary address not-an-ip"},
        {"192.0.2.10", "999.1.1.1", GLOBAL_ERROR_BAD_PARAMETER, true, false, "Invalid secondary address 999.1.1.1"},
        // A network with its prefix length is no host to connect to.
        {"2001:db8:8::/10", "", GLOBAL_ERROR_BAD_PARAMETER, false, false, "Invalid primary address 2001:db8:8::/10"},
        {"192.0.2.10", "2001:db8::/128", GLOBAL_ERROR_BAD_PARAMETER, true, false,
         "Invalid secondary address 2001:db8::/128"},
    };
    for (const Case& c : cases) {
        ConnectIfcData record;
        // Both addresses are seeded first, so a cleared address shows up as zero rather than as
        // "never set".
        ASSERT_EQ(record.updateHostAddresses("198.51.100.1", "198.51.100.2"), 0);
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(record.updateHostAddresses(c.primary, c.secondary), c.rc) << c.primary;
        EXPECT_EQ(!record.getPeerPrimaryIPAddress().isZero(), c.primarySet) << c.primary;
        EXPECT_EQ(!record.getPeerSecondaryIPAddress().isZero(), c.secondarySet) << c.secondary;
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
    }
}

// Reset and copy follow the record's per-field rules: a few fields of each kind.
TEST(ConnectIfcData, ResetAndCopyKeepWhatTheyShould)
{
    ConnectIfcData record;
    record.setURL("https://gw.test/a");
    record.setOrigURL();
    record.setServerCertThumbprint("AB12");
    record.setOpcode(OPERATION_POST);
    record.setResponseType(RESPONSE_USER_AUTHENTICATED);
    record.setContentType(CONTENT_HTML);
    record.setVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
    record.setUsePeerPrimaryIPAddress(false);
    record.setAuthCookie("qelvix=C00KIE");
    record.addCredential("username", "alice");
    // The record is given the raw pointer, and the test never deletes it.
    record.setProxy(new ProxyIfc(ProxyType_None, false));
    record.setProtocolType(PROTOCOL_TYPE_IPSEC);  // not copied, not reset
    record.setAvailableVersion("5.0");           // not copied, reset
    record.setLastError("x", 5, true);           // code and flag not copied, not reset
    record.setSsoBrowserMode("external");        // not copied, not reset
    record.setHxtErrorText("scan failed");       // not copied, reset
    record.setAggAuthRequest("<config-auth/>");
    record.certificatePinList().push_back("pin");

    // The copy holds its own ProxyIfc: the pointer differs from the record's. The protocol type
    // returns to SSL, the available version is empty, the error code is GLOBAL_ERROR_UNEXPECTED,
    // the SSO mode is not external and the scan text is the default.
    const ConnectIfcData copy(record);
    EXPECT_EQ(copy.getURL(), "https://gw.test/a");
    EXPECT_EQ(copy.getOpcode(), OPERATION_POST);
    EXPECT_EQ(copy.getAuthCookie().str(), "qelvix=C00KIE");
    EXPECT_EQ(copy.getCredentialValue("username").str(), "alice");
    ASSERT_TRUE(copy.hasProxy());
    EXPECT_NE(copy.getProxy(), record.getProxy());
    EXPECT_EQ(copy.getAggAuthRequest(), "<config-auth/>");
    EXPECT_EQ(copy.getProtocolType(), PROTOCOL_TYPE_SSL);
    EXPECT_EQ(copy.getAvailableVersion(), "");
    EXPECT_EQ(copy.getLastErrorCode(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_FALSE(copy.isSsoBrowserModeExternal());
    EXPECT_EQ(copy.getHxtErrorText(), ConnectIfcData::DEFAULT_SCAN_TEXT);

    // Reset clears the fields of a single attempt: operation, response and content types, tunnel
    // scope, host, cookie, credentials, proxy, version, pins and scan text. The lines below list
    // what it keeps.
    record.reset();
    EXPECT_EQ(record.getOpcode(), OPERATION_GET);
    EXPECT_EQ(record.getResponseType(), RESPONSE_FAILED);
    EXPECT_EQ(record.getContentType(), CONTENT_UNKNOWN);
    EXPECT_EQ(record.getVpnTunnelScope(), VPN_TUNNEL_SCOPE_UNDEFINED);
    EXPECT_TRUE(record.getUsePeerPrimaryIPAddress());
    EXPECT_FALSE(record.hasHost());
    EXPECT_FALSE(record.hasAuthCookie());
    EXPECT_FALSE(record.hasCredentials());
    EXPECT_FALSE(record.hasProxy());
    EXPECT_EQ(record.getAvailableVersion(), "");
    EXPECT_TRUE(record.certificatePinList().empty());
    EXPECT_EQ(record.getHxtErrorText(), ConnectIfcData::DEFAULT_SCAN_TEXT);
    // Kept across attempts.
    EXPECT_EQ(record.getOrigURL(), "https://gw.test/a");
    EXPECT_EQ(record.getServerCertThumbprint(), "AB12");
    EXPECT_EQ(record.getProtocolType(), PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(record.getLastErrorCode(), 5);
    EXPECT_TRUE(record.isSsoBrowserModeExternal());
    EXPECT_EQ(record.getAggAuthRequest(), "<config-auth/>");
}

TEST(ConnectIfcData, PostureEventAndPollTime)
{
    ConnectIfcData record;
    // No event can be made without a token.
    EXPECT_FALSE(record.createHXTEvent());  // no token
    record.setHXTData("T0K", "", "", "");
    // The event name is "Local\" followed by 40 characters, so its size is 6 plus 40.
    EXPECT_EQ(record.getHXTEventName().rfind("Local\\", 0), 0u);
    EXPECT_EQ(record.getHXTEventName().size(), 6u + 40u);
    EXPECT_TRUE(record.createHXTEvent());
    ASSERT_NE(record.getHXTEvent(), nullptr);
    // Calling create while an event is held destroys that event and returns false. A third call
    // makes a new one.
    EXPECT_FALSE(record.createHXTEvent());  // destroys the one held
    EXPECT_EQ(record.getHXTEvent(), nullptr);
    EXPECT_TRUE(record.createHXTEvent());

    // A copy refers to the event, and writing the copy into a message lets go of it; the
    // record that made the event still holds it.
    ConnectIfcData copy(record);
    // The copy refers to the same event handle as the record.
    EXPECT_EQ(copy.getHXTEvent(), record.getHXTEvent());
    long rc = -1;
    // This message is written only, never framed, and uses the test crypt factory rather than
    // CRYPT.
    CConnectIfcDataTLV message(rc, IIpcResponseCB::AsIncomingMessage(), &vxtest::CTestDataCrypt::Create);
    ASSERT_EQ(copy.populateTlvFromData(message), 0);
    // Writing the copy lets go of its event, while the record still holds its own.
    EXPECT_EQ(copy.getHXTEvent(), nullptr);
    EXPECT_NE(record.getHXTEvent(), nullptr);

    // A fresh record counts as expired. An expire time of 3000 puts expiry ahead, and 0 makes it
    // expired at once.
    EXPECT_TRUE(record.isSsoAuthPollTimeExpired());
    record.setSsoAuthPollExpireTime(3000);
    EXPECT_FALSE(record.isSsoAuthPollTimeExpired());
    record.setSsoAuthPollExpireTime(0);
    EXPECT_TRUE(record.isSsoAuthPollTimeExpired());
}

TEST(ConnectIfcData, MultiCertificateSignatureNeedsItsParts)
{
    ConnectIfcData record;
    CertObj empty(static_cast<CCertificate*>(nullptr), CERTTYPE_CLIENT, false);
    std::string out = "kept";
    // Signing needs the message data, a hash algorithm and a non-null CertObj. Each missing part
    // gives BAD_PARAMETER.
    EXPECT_EQ(record.HashAndSignMultiCertRequestData(&empty, out), GLOBAL_ERROR_BAD_PARAMETER);
    record.setMultiClientCertRequestMessageData("data to sign");
    EXPECT_EQ(record.HashAndSignMultiCertRequestData(&empty, out), GLOBAL_ERROR_BAD_PARAMETER);  // no algorithm
    record.setHashAlgorithm(HASH_ALG_SHA256);
    EXPECT_EQ(record.HashAndSignMultiCertRequestData(nullptr, out), GLOBAL_ERROR_BAD_PARAMETER);
    vxtest::ScopedLogCapture capture;
    // A CertObj with no certificate fails inside signing. The failure is logged, and `out` keeps
    // "kept".
    EXPECT_NE(record.HashAndSignMultiCertRequestData(&empty, out), 0);
    EXPECT_TRUE(capture.Contains("CertObj::HashAndSignData"));
    EXPECT_EQ(out, "kept");

    // The signature in base64 with 64-character lines, as the openssl command writes it.
    SigningCertificate certificate;
    CertObj signer(&certificate, CERTTYPE_CLIENT, false);
    ASSERT_EQ(record.HashAndSignMultiCertRequestData(&signer, out), 0);
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
    std::string expected;
    // 100 bytes form 34 base64 groups, which is 136 characters, written as lines of 64, 64 and 8.
    // Trailing newlines are trimmed from both sides below, so only the breaks inside have to
    // match.
    ASSERT_TRUE(vxtest::RunTool({"openssl", "base64"}, bytes, expected));
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, expected);
    // A key that wants its password is answered without a log line: the caller asks for it.
    certificate.refusal = CERTIFICATE_ERROR_BAD_PASSWORD;
    vxtest::ScopedLogCapture quiet;
    // The password code passes through unchanged and is not logged.
    EXPECT_EQ(record.HashAndSignMultiCertRequestData(&signer, out), CERTIFICATE_ERROR_BAD_PASSWORD);
    EXPECT_FALSE(quiet.Contains("CertObj::HashAndSignData"));

    // Clearing sets the algorithm back to 0 and the message data back to empty.
    record.clearMultiClientCertRequestInfo();
    EXPECT_EQ(record.getHashAlgorithm(), 0u);
    EXPECT_EQ(record.getMultiClientCertRequestMessageData(), "");
}

TEST_F(ConnectIfcDataWire, RecordTravelsThroughTheAgentMessage)
{
    // Proxy credentials of 600 characters check that long values come back whole.
    const std::string longUser(600, 'u');
    const std::string longPassword(600, 'p');
    ConnectIfcData record;
    record.setURL("https://gw.test/+PLOQE+/corp");
    record.setOrigURL("https://gw.test/");
    record.setAuthCookie("qelvix=0123456789ABCDEF");
    record.setConfigCookie("cfg");
    record.setResponseType(RESPONSE_USER_AUTHENTICATED);
    record.setResponseString("<config-auth/>");
    record.setOpcode(OPERATION_POST);
    record.setContentType(CONTENT_PKCS12);
    ASSERT_EQ(record.updateHostAddresses("192.0.2.10", "2001:db8::2"), 0);
    record.setUsePeerPrimaryIPAddress(false);
    record.setVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
    record.addCredential("username", "alice");
    record.addCredential("password", "s3cret");
    record.setHXTData("tok", "tick", "stub", "start");
    record.setHXTTokenVerified();
    record.setProtocolType(PROTOCOL_TYPE_IPSEC);
    record.setIKEIdentity("alice@corp");
    record.setAggAuthRequest("<config-auth type=\"auth-reply\"/>");
    record.setAggAuthFlag("1");
    record.setSBL(true);
    record.setStrapPubKeys("PUB", "DHPUB");
    record.setSGFriendlyHostName("Corp gateway");
    auto* proxy = new ProxyIfc(ProxyType_Ntlm, false);
    proxy->setProxyHost("proxy.gw.test");
    proxy->setProxyPort("3128");
    proxy->setProxyRealm("corp");
    ASSERT_EQ(proxy->setProxyUser(longUser), 0);
    ASSERT_EQ(proxy->setProxyPswd(longPassword), 0);
    record.setProxy(proxy);

    ConnectIfcData back;
    // The stale cached proxy string must be empty after the read, which shows that reading
    // replaces it rather than keeping it.
    back.setCachedProxyString("stale");
    std::vector<unsigned char> frame;
    ASSERT_EQ(RoundTrip(record, back, &frame), 0);
    const std::string cookie = "0123456789ABCDEF";
    // The cookie value must not appear in plain form anywhere in the raw frame.
    EXPECT_EQ(std::search(frame.begin(), frame.end(), cookie.begin(), cookie.end()), frame.end());

    EXPECT_EQ(back.getURL(), "https://gw.test/+PLOQE+/corp");
    EXPECT_EQ(back.getOrigURL(), "https://gw.test/");
    EXPECT_EQ(back.getAuthCookie().str(), "qelvix=0123456789ABCDEF");
    EXPECT_EQ(back.getConfigCookie(), "cfg");
    EXPECT_EQ(back.getResponseType(), RESPONSE_USER_AUTHENTICATED);
    EXPECT_EQ(back.getResponseString().str(), "<config-auth/>");
    EXPECT_EQ(back.getOpcode(), OPERATION_POST);
    EXPECT_EQ(back.getContentType(), CONTENT_PKCS12);
    EXPECT_EQ(back.getPeerPrimaryIPAddress(), record.getPeerPrimaryIPAddress());
    EXPECT_EQ(back.getPeerSecondaryIPAddress(), record.getPeerSecondaryIPAddress());
    EXPECT_FALSE(back.getUsePeerPrimaryIPAddress());
    EXPECT_EQ(back.getVpnTunnelScope(), VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(back.getCachedProxyString(), "");
    EXPECT_EQ(back.getCredentialValue("password").str(), "s3cret");
    EXPECT_TRUE(back.hasHXTData());
    EXPECT_TRUE(back.isHXTTokenVerified());
    EXPECT_EQ(back.getProtocolType(), PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(back.getIKEIdentity(), "alice@corp");
    EXPECT_EQ(back.getAggAuthRequest(), "<config-auth type=\"auth-reply\"/>");
    EXPECT_EQ(back.getAggAuthFlag(), "1");
    EXPECT_TRUE(back.isSBL());
    EXPECT_EQ(back.getStrapPubKey(), "PUB");
    EXPECT_EQ(back.getStrapDHPubKey(), "DHPUB");
    EXPECT_EQ(back.getSGFriendlyHostName(), "Corp gateway");
    ASSERT_TRUE(back.hasProxy());
    // The host and port come back joined as "host:port". The message is ProxyIfc's default, and
    // the authority was never set, so it comes back empty.
    EXPECT_EQ(back.getProxy()->getProxyHostData(), "proxy.gw.test:3128");
    EXPECT_EQ(back.getProxy()->getProxyType(), ProxyType_Ntlm);
    EXPECT_EQ(back.getProxy()->getProxyRealm(), "corp");
    EXPECT_EQ(back.getProxy()->getProxyMessage(), ProxyIfc::DefaultMessage);
    EXPECT_EQ(back.getProxy()->getProxyUser().str(), longUser);
    EXPECT_EQ(back.getProxy()->getProxyPswd().str(), longPassword);
    EXPECT_EQ(back.getProxy()->getProxyAuthority().str(), "");  // empty: never written
}

// A body near the message's limit arrives whole: its size is asked for first.
TEST_F(ConnectIfcDataWire, LargeResponseBlob)
{
    std::vector<unsigned char> blob(60 * 1024);
    // The bytes follow i*7 cut to one byte, so a dropped or shifted byte changes the content that
    // is compared.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(i * 7);
    ConnectIfcData record;
    record.setContentType(CONTENT_PKCS12);
    record.setResponseBlob(blob.data(), static_cast<std::uint32_t>(blob.size()));
    ConnectIfcData back;
    ASSERT_EQ(RoundTrip(record, back), 0);
    EXPECT_EQ(back.getResponseBlob(), blob);

    // 65,536 bytes or more cannot be written.
    std::vector<unsigned char> tooBig(0x10000, 1);
    record.setResponseBlob(tooBig.data(), static_cast<std::uint32_t>(tooBig.size()));
    long rc = -1;
    CConnectIfcDataTLV request(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(record.populateTlvFromData(request), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_TRUE(capture.Contains("CConnectIfcDataTLV::SetDataBlobBuffer"));
}

TEST_F(ConnectIfcDataWire, EmptyRecordsAndAbsentAttributes)
{
    // An empty record's own write reads back as the reset values, without a proxy.
    ConnectIfcData empty;
    ConnectIfcData back;
    // The empty record's write must clear this proxy when it is read back.
    back.setProxy(new ProxyIfc(ProxyType_Basic, false));
    ASSERT_EQ(RoundTrip(empty, back), 0);
    EXPECT_EQ(back.getOpcode(), OPERATION_GET);
    EXPECT_EQ(back.getContentType(), CONTENT_UNKNOWN);
    EXPECT_EQ(back.getVpnTunnelScope(), VPN_TUNNEL_SCOPE_UNDEFINED);
    EXPECT_TRUE(back.getUsePeerPrimaryIPAddress());
    EXPECT_TRUE(back.getPeerPrimaryIPAddress().isZero());
    EXPECT_FALSE(back.hasProxy());
    EXPECT_FALSE(back.hasCredentials());

    // A message with almost nothing: absent attributes read as their defaults; a missing
    // operation is a GET; a name given twice keeps its first value.
    long rc = -1;
    // This message is built by hand. Response type 2 reads back as RESPONSE_REQUEST_CLIENT_CERT.
    // With no content type given, the content type reads as CONTENT_XML.
    CConnectIfcDataTLV sparse(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(sparse.SetResponseType(2), 0);
    ASSERT_EQ(sparse.AddCredentialsName("username"), 0);
    ASSERT_EQ(sparse.AddCredentialsValue("first"), 0);
    ASSERT_EQ(sparse.AddCredentialsName("username"), 0);
    ASSERT_EQ(sparse.AddCredentialsValue("second"), 0);
    // The count says 2, but both pairs use one name, so only the first value stays.
    ASSERT_EQ(sparse.SetCredentialsCount(2), 0);
    auto received = vxtest::FrameFromBytes(vxtest::FrameBytes(sparse));
    CConnectIfcDataTLV answer(rc, *received, CRYPT);
    ASSERT_EQ(rc, 0);
    ConnectIfcData read;
    ASSERT_EQ(read.populateDataFromTlv(answer), 0);
    EXPECT_EQ(read.getResponseType(), RESPONSE_REQUEST_CLIENT_CERT);
    EXPECT_EQ(read.getOpcode(), OPERATION_GET);
    EXPECT_EQ(read.getContentType(), CONTENT_XML);
    EXPECT_EQ(read.getCredentialValue("username").str(), "first");
    EXPECT_TRUE(read.getResponseBlob().empty());
}

// The agent's count of credential pairs is walked only as far as the names go: a count of 65,535
// in a frame padded to its largest size with empty attributes (some 16,000, each walked by every
// lookup) is read in milliseconds, not seconds, and adds no pair without a name.
TEST_F(ConnectIfcDataWire, CredentialCountIsWalkedOnlyAsFarAsTheNamesGo)
{
    long rc = -1;
    CConnectIfcDataTLV sparse(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(sparse.AddCredentialsName("username"), 0);
    ASSERT_EQ(sparse.AddCredentialsValue("alice"), 0);
    // A value with no name before it must never become a pair of its own.
    ASSERT_EQ(sparse.AddCredentialsValue("orphan"), 0);  // a value without its name
    ASSERT_EQ(sparse.SetCredentialsCount(0xFFFF), 0);
    vxtest::Bytes bytes = vxtest::FrameBytes(sparse);
    ASSERT_FALSE(bytes.empty());
    // Empty attributes are four zero bytes each; the payload length in the header follows.
    bytes.resize(bytes.size() + (CIpcMessage::MAX_MESSAGE_LENGTH - bytes.size()) / 4 * 4, 0);
    const std::size_t payload = bytes.size() - CIpcMessage::HEADER_LENGTH;
    // The new payload length is written into the header as a low byte and then a high byte.
    // Without it the padding would not be counted as part of the message.
    bytes[6] = static_cast<unsigned char>(payload & 0xFF);
    bytes[7] = static_cast<unsigned char>(payload >> 8);
    auto received = vxtest::FrameFromBytes(bytes);
    ASSERT_NE(received, nullptr);
    CConnectIfcDataTLV answer(rc, *received, CRYPT);
    ASSERT_EQ(rc, 0);
    ConnectIfcData read;
    // Thread CPU time is measured, so work on other threads does not count against the bound that
    // CpuBound gives for 500 ms.
    const auto start = vxtest::ThreadCpuTime();
    EXPECT_EQ(read.populateDataFromTlv(answer), 0);
    EXPECT_LT(vxtest::ThreadCpuTime() - start, vxtest::CpuBound(std::chrono::milliseconds(500)));
    std::list<std::string> names;
    // Only "username" becomes a pair, despite the count of 65,535.
    EXPECT_EQ(read.getCredentialNames(names), (std::list<std::string>{"username"}));
    EXPECT_EQ(read.getCredentialValue("username").str(), "alice");
}

TEST_F(ConnectIfcDataWire, ReadFailuresStopTheRead)
{
    long rc = -1;
    CConnectIfcDataTLV bad(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    // The PID comes before the bad address, and the friendly name after it, so the test can show
    // exactly where the read stops.
    ASSERT_EQ(bad.SetPID(77), 0);
    ASSERT_EQ(bad.SetPeerPrimaryIPAddress("not-an-address"), 0);
    ASSERT_EQ(bad.SetSGFriendlyHostName("after"), 0);
    auto received = vxtest::FrameFromBytes(vxtest::FrameBytes(bad));
    CConnectIfcDataTLV answer(rc, *received, CRYPT);
    ASSERT_EQ(rc, 0);
    ConnectIfcData read;
    vxtest::ScopedLogCapture capture;
    EXPECT_NE(read.populateDataFromTlv(answer), 0);
    EXPECT_TRUE(capture.Contains("CIPAddr::setIPAddress"));
    EXPECT_EQ(read.getPID(), 77);                  // read before the failure
    EXPECT_EQ(read.getSGFriendlyHostName(), "");  // never reached

    // A proxy credential that does not decrypt ends the read too.
    CConnectIfcDataTLV proxy(rc, IIpcResponseCB::AsIncomingMessage(), CRYPT);
    // These eight bytes are not valid protected data, so decrypting the proxy password fails. The
    // same `read` and `capture` are used again.
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(proxy.SetProxyHost("proxy.gw.test"), 0);
    ASSERT_EQ(proxy.SetProxyEnPassword(sizeof garbage, garbage), 0);
    received = vxtest::FrameFromBytes(vxtest::FrameBytes(proxy));
    CConnectIfcDataTLV proxyAnswer(rc, *received, CRYPT);
    EXPECT_NE(read.populateDataFromTlv(proxyAnswer), 0);
    EXPECT_TRUE(capture.Contains("ConnectIfcData::getUnencryptedProxyString"));
}
