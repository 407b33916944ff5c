// Tests of ProxyIfc: credentials kept encrypted and wiped when handed out, the proxy question and
// its answers, and the transfers from start parameters and into downloader arguments.
// Mirrors vpn/Api/Gateway/ProxyIfc.cpp.
// ctest label: gateway
// ctest needs: seams
#include "Gateway/ProxyIfc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CDataCrypt.h"
#include "CStartParameters.h"
#include "Public/ConnectPromptInfo.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TLV/CDnldrArgsTlv.h"
#include "TestSupport.h"
#include "WipeRecorder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The protected form of text as another part of the process (the agent link) makes it.
Bytes Protect(const std::string& text)
{
    // The text is encrypted with its terminating NUL (size + 1), so even an empty string yields a
    // non-empty blob. DataCryptPtr takes ownership of the object the factory hands back in raw.
    IDataCrypt* raw = nullptr;
    EXPECT_EQ(CDataCrypt::CreateDataCrypt(raw), 0);
    DataCryptPtr crypt(raw);
    unsigned char* out = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(crypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(text.c_str()),
                                      static_cast<unsigned int>(text.size() + 1), out, length),
              0);
    // The bytes are copied into the vector before the allocated buffer is given back to
    // CryptMemFree, so the returned Bytes own their own storage.
    Bytes bytes(out, out + length);
    (void)crypt->CryptMemFree(out, false);
    return bytes;
}

// Decodes through ProxyIfc's own static reader, so the round-trip checks exercise the same path
// the class uses. A failed decode records a test failure but still returns whatever the holder
// contains.
std::string Unprotect(const unsigned char* blob, unsigned int length)
{
    ProxyIfc::UnprotectedCredential text;
    EXPECT_EQ(ProxyIfc::getUnencryptedProxyString(length, blob, text), 0);
    return text.str();
}

// Looks for the plaintext as one contiguous byte run inside the stored blob. It is used to show
// that the protected form does not carry the user name in the clear.
bool Contains(const unsigned char* bytes, unsigned int length, const std::string& text)
{
    const auto* end = bytes + length;
    return std::search(bytes, end, text.begin(), text.end()) != end;
}

// Each test in this fixture runs with a ScopedDataProtection in place, and SetUp stops the test if
// it is not ok(). The test that needs protection to be absent therefore uses a plain TEST instead.
class ProxyIfcTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(protection.ok()); }

    vxtest::ScopedDataProtection protection;
};

// A value copy of the four visible fields of a PromptEntry, so whole prompt lists can be compared
// with == and printed when they differ.
struct EntryView
{
    std::string name;
    PromptType type;
    std::string label;
    std::string value;
    bool operator==(const EntryView&) const = default;
};

// Keeps the prompt's entry order, which matters because the cases compare entire vectors.
std::vector<EntryView> Entries(const ConnectPromptInfo& prompt)
{
    std::vector<EntryView> entries;
    for (const PromptEntry* entry : prompt.getListPromptEntry())
        entries.push_back({entry->getPromptName(), entry->getPromptType(), entry->getPromptLabel(), entry->getValue()});
    return entries;
}

// gtest finds this overload through the argument type, so mismatching entries print as readable
// fields rather than raw bytes.
void PrintTo(const EntryView& entry, std::ostream* os)
{
    *os << "{" << entry.name << ", " << entry.type << ", '" << entry.label << "', '" << entry.value << "'}";
}

}  // namespace

TEST_F(ProxyIfcTest, CredentialsAreStoredEncryptedAndReadBack)
{
    // The second constructor argument sets the agent-request flag, which isAgentRequest later
    // reports.
    ProxyIfc proxy(ProxyType_Ntlm, false);
    ASSERT_TRUE(proxy.hasDataProtection());
    const std::string user = "proxy-user-alice";
    ASSERT_EQ(proxy.setProxyUser(user), 0);
    ASSERT_EQ(proxy.setProxyPswd(""), 0);
    EXPECT_EQ(proxy.getProxyUser().str(), user);
    EXPECT_EQ(proxy.getProxyPswd().str(), "");
    EXPECT_EQ(proxy.getProxyAuthority().str(), "");

    unsigned int length = 0;
    const unsigned char* blob = proxy.getEncryptedProxyUser(length);
    ASSERT_NE(blob, nullptr);
    // The protected form is longer than the 16 plain characters, and the exact bytes of the user
    // name must not appear anywhere inside it.
    EXPECT_GT(length, user.size());
    EXPECT_FALSE(Contains(blob, length, user));
    EXPECT_EQ(Unprotect(blob, length), user);

    // An empty password is the protected single NUL byte, not an empty blob.
    blob = proxy.getEncryptedProxyPswd(length);
    ASSERT_NE(blob, nullptr);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(Unprotect(blob, length), "");
    // An authority never set is filled with the protected empty text on demand.
    blob = proxy.getEncryptedProxyAuthority(length);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(Unprotect(blob, length), "");
}

TEST_F(ProxyIfcTest, HandedOutCredentialsAreWipedWhenReleased)
{
    ProxyIfc proxy(ProxyType_Basic, false);
    const std::string password(48, 'P');  // past any inline string buffer
    ASSERT_EQ(proxy.setProxyPswd(password), 0);
    // The recorder gathers the size of each wipe in sizes and reports in allZero whether every
    // wiped byte ended as zero.
    vxtest::WipeRecorder wipes;
    std::size_t before = 0;
    {
        const ProxyIfc::UnprotectedCredential plain = proxy.getProxyPswd();
        EXPECT_EQ(plain.str(), password);
        const ProxyIfc::UnprotectedCredential copy(plain);  // independent copy, wiped too
        EXPECT_EQ(copy.str(), password);
        // Counts the wipes made while fetching and copying, so that only the wipes at scope exit
        // are compared below.
        before = wipes.sizes.size();
    }
    // Both holders wiped their text when they went; every temporary on the way was wiped too.
    const std::vector<std::size_t> atRelease(wipes.sizes.begin() + static_cast<long>(before), wipes.sizes.end());
    // Exactly two wipes of 48 bytes are expected at scope exit, one for each holder, and no
    // others.
    EXPECT_EQ(atRelease, (std::vector<std::size_t>{password.size(), password.size()}));
    EXPECT_TRUE(wipes.allZero);
}

TEST_F(ProxyIfcTest, QualifiedUserAndHostData)
{
    struct Case
    {
        ProxyType type;
        const char* authority;
        const char* port;
        const char* qualified;
        const char* hostData;
    };
    const Case cases[] = {
        {ProxyType_Ntlm, "CORP", "3128", "CORP\\alice", "proxy.gw.test:3128"},
        {ProxyType_Ntlm, "", "", "alice", "proxy.gw.test"},
        {ProxyType_Basic, "CORP", "8080", "alice", "proxy.gw.test:8080"},
    };
    for (const Case& c : cases) {
        ProxyIfc proxy(c.type, false);
        proxy.setProxyHost("proxy.gw.test");
        proxy.setProxyPort(c.port);
        ASSERT_EQ(proxy.setProxyUser("alice"), 0);
        ASSERT_EQ(proxy.setProxyAuthority(c.authority), 0);
        // Streaming the type and authority identifies which case failed.
        EXPECT_EQ(proxy.getProxyQualifiedUser().str(), c.qualified) << c.type << c.authority;
        EXPECT_EQ(proxy.getProxyHostData(), c.hostData);
    }
}

TEST_F(ProxyIfcTest, CopiesDecryptToTheSameCredentials)
{
    ProxyIfc proxy(ProxyType_Ntlm, true);
    proxy.setProxyHost("proxy.gw.test");
    proxy.setProxyPort("3128");
    proxy.setProxyRealm("corp");
    proxy.setProxyMessage("Sign in to the proxy");
    ASSERT_EQ(proxy.setProxyUser("alice"), 0);
    ASSERT_EQ(proxy.setProxyPswd("s3cret"), 0);
    ASSERT_EQ(proxy.setProxyAuthority("CORP"), 0);

    // The copy constructor and the assignment from a Basic object must both replace every field,
    // including the protected credentials.
    const ProxyIfc copy(proxy);
    ProxyIfc assigned(ProxyType_Basic, false);
    assigned = proxy;
    ProxyIfc& alias = assigned;
    // Assigning through a reference performs a real self-assignment at runtime. Afterwards the
    // object must still decrypt to the same values.
    assigned = alias;  // self-assignment keeps everything
    // The static_cast gives both braced elements the type const ProxyIfc*, so the initializer list
    // can deduce one element type.
    for (const ProxyIfc* other : {&copy, static_cast<const ProxyIfc*>(&assigned)}) {
        EXPECT_EQ(other->getProxyType(), ProxyType_Ntlm);
        EXPECT_TRUE(other->isAgentRequest());
        EXPECT_EQ(other->getProxyHostData(), "proxy.gw.test:3128");
        EXPECT_EQ(other->getProxyRealm(), "corp");
        EXPECT_EQ(other->getProxyMessage(), "Sign in to the proxy");
        EXPECT_EQ(other->getProxyUser().str(), "alice");
        EXPECT_EQ(other->getProxyPswd().str(), "s3cret");
        EXPECT_EQ(other->getProxyAuthority().str(), "CORP");
    }
}

// No fixture is used here, so no data protection is set up, and the constructor logs a message
// mentioning CDataCrypt.
TEST(ProxyIfc, WithoutDataProtectionStoresNothing)
{
    vxtest::ScopedLogCapture capture;
    ProxyIfc proxy(ProxyType_Basic, false);
    EXPECT_FALSE(proxy.hasDataProtection());
    EXPECT_TRUE(capture.Contains("CDataCrypt"));
    // The setter still reports success, yet nothing is stored: the user reads back empty and no
    // blob is handed out.
    EXPECT_EQ(proxy.setProxyUser("alice"), 0);
    EXPECT_EQ(proxy.getProxyUser().str(), "");
    // Starting at 7 shows that the getter resets the length to 0 when it returns null.
    unsigned int length = 7;
    EXPECT_EQ(proxy.getEncryptedProxyUser(length), nullptr);
    EXPECT_EQ(length, 0u);
    // Starting from "stale" shows that a rejected call clears the output.
    ProxyIfc::UnprotectedCredential out("stale");
    EXPECT_EQ(ProxyIfc::getUnencryptedProxyString(0, nullptr, out), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(out.str(), "");
    // A non-empty blob without data protection is rejected with a different code from the
    // zero-length or null case above.
    const unsigned char blob[] = {1, 2, 3};
    EXPECT_EQ(ProxyIfc::getUnencryptedProxyString(3, blob, out), OBFUSCATIONMGR_ERROR_NULL_POINTER);
}

TEST_F(ProxyIfcTest, BuildsTheQuestionPerProxyType)
{
    struct Case
    {
        ProxyType type;
        const char* host;
        const char* realm;
        const char* promptMessage;  // already on the prompt
        const char* expectedMessage;
        std::vector<EntryView> entries;
    };
    // Basic asks for host, user and password; NTLM adds a realm header and an authority input. An
    // empty host makes the header "Proxy Credentials:" followed directly by the port, and None
    // yields no entries at all. An empty prompt message is replaced by the default, while a
    // non-empty one is kept.
    const std::vector<Case> cases = {
        {ProxyType_Basic,
         "proxy.gw.test",
         "",
         "",
         "Please enter the requested proxy credentials.",
         {{"proxyhostdata", Prompt_Header, "Proxy Server:   proxy.gw.test:3128", ""},
          {"proxyuser", Prompt_Input, "Proxy User:", "alice"},
          {"proxypswd", Prompt_Password, "Proxy Password:", "s3cret"}}},
        {ProxyType_Ntlm,
         "proxy.gw.test",
         "corp",
         "Kept message",
         "Kept message",
         {{"proxyhostdata", Prompt_Header, "Proxy Server:   proxy.gw.test:3128", ""},
          {"proxyrealm", Prompt_Header, "Proxy Realm:    corp", ""},
          {"proxyuser", Prompt_Input, "Proxy User:", "alice"},
          {"proxypswd", Prompt_Password, "Proxy Password:", "s3cret"},
          {"proxyauthority", Prompt_Input, "Domain/Authority:", "CORP"}}},
        {ProxyType_Basic,
         "",
         "",
         "",
         "Please enter the requested proxy credentials.",
         {{"proxyhostdata", Prompt_Header, "Proxy Credentials:3128", ""},
          {"proxyuser", Prompt_Input, "Proxy User:", "alice"},
          {"proxypswd", Prompt_Password, "Proxy Password:", "s3cret"}}},
        {ProxyType_None, "proxy.gw.test", "corp", "", "Please enter the requested proxy credentials.", {}},
    };
    for (const Case& c : cases) {
        ProxyIfc proxy(c.type, true);
        proxy.setProxyHost(c.host);
        proxy.setProxyPort("3128");
        proxy.setProxyRealm(c.realm);
        ASSERT_EQ(proxy.setProxyUser("alice"), 0);
        ASSERT_EQ(proxy.setProxyPswd("s3cret"), 0);
        ASSERT_EQ(proxy.setProxyAuthority("CORP"), 0);

        ConnectPromptInfo prompt("Connect");
        prompt.setMessage(c.promptMessage);
        // Every case expects this entry to be gone, so setConnectPromptInfo clears the existing
        // entries before adding its own.
        prompt.addPromptEntry(new PromptEntry("stale", "Stale", Prompt_Input, "x"));
        proxy.setConnectPromptInfo(prompt);
        EXPECT_EQ(Entries(prompt), c.entries) << c.type << " " << c.host;
        EXPECT_EQ(prompt.getMessage(), c.expectedMessage);
        // Every case also expects the Continue button, the proxy prompt type and the agent flag,
        // since each proxy is built with true.
        EXPECT_EQ(prompt.getSubmitButtonName(), "Continue");
        EXPECT_EQ(prompt.getConnectPromptType(), ConnectPrompt_Proxy);
        EXPECT_TRUE(prompt.isAgentRequest());
    }
}

TEST_F(ProxyIfcTest, TakesTheAnswersOfTheQuestion)
{
    ProxyIfc proxy(ProxyType_Ntlm, false);
    proxy.setProxyHost("proxy.gw.test");
    ConnectPromptInfo prompt("Connect");
    proxy.setConnectPromptInfo(prompt);
    // The question built from an NTLM proxy provides the user, password and authority entries that
    // are answered here by name.
    ASSERT_TRUE(prompt.getPromptEntry("proxyuser")->setValue("bob"));
    ASSERT_TRUE(prompt.getPromptEntry("proxypswd")->setValue("hunter2"));
    ASSERT_TRUE(prompt.getPromptEntry("proxyauthority")->setValue("LAB"));
    // An unrelated "username" entry must not be read as the proxy user, which shows the transfer
    // reads only the proxy-named entries.
    prompt.addPromptEntry(new PromptEntry("username", "User", Prompt_Input, "not-a-proxy-user"));

    proxy.transferFromConnectPromptInfo(prompt);
    EXPECT_EQ(proxy.getProxyUser().str(), "bob");
    EXPECT_EQ(proxy.getProxyPswd().str(), "hunter2");
    EXPECT_EQ(proxy.getProxyAuthority().str(), "LAB");
    // Taking the answers leaves the host untouched.
    EXPECT_EQ(proxy.getProxyHost(), "proxy.gw.test");
}

TEST_F(ProxyIfcTest, TakesTheProxyOfTheStartParameters)
{
    const std::string longUser(600, 'u');  // its protected form is well past 512 bytes
    const Bytes protectedUser = Protect(longUser);
    const Bytes protectedAuthority = Protect("CORP");
    ASSERT_GT(protectedUser.size(), 600u);

    long rc = -1;
    CStartParameters params(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(params.SetProxyHost("proxy.gw.test"), 0);
    ASSERT_EQ(params.SetProxyPort("3128"), 0);
    // Type 1 turns into ProxyType_Ntlm and replaces the Basic given to the constructor.
    ASSERT_EQ(params.SetProxyType(std::uint16_t{1}), 0);
    ASSERT_EQ(params.SetProxyEnUser(static_cast<unsigned int>(protectedUser.size()), protectedUser.data()), 0);
    // The password arrives only in plain form, so the plain value is used. The authority is sent
    // in both forms below, and the protected one is chosen.
    ASSERT_EQ(params.SetProxyPswd("plain-fallback"), 0);
    ASSERT_EQ(params.SetProxyAuthority("IGNORED"), 0);  // the protected form wins
    ASSERT_EQ(params.SetProxyEnAuthority(static_cast<unsigned int>(protectedAuthority.size()),
                                         protectedAuthority.data()),
              0);

    ProxyIfc proxy(ProxyType_Basic, false);
    // With a host present, the realm is overwritten by the absent one and the message reset to
    // DefaultMessage.
    proxy.setProxyRealm("old realm");
    ASSERT_EQ(proxy.transferFromStartParams(params), 0);
    EXPECT_EQ(proxy.getProxyHostData(), "proxy.gw.test:3128");
    EXPECT_EQ(proxy.getProxyType(), ProxyType_Ntlm);
    EXPECT_EQ(proxy.getProxyRealm(), "");  // absent realm reads as empty
    EXPECT_EQ(proxy.getProxyMessage(), ProxyIfc::DefaultMessage);
    EXPECT_EQ(proxy.getProxyUser().str(), longUser);
    EXPECT_EQ(proxy.getProxyPswd().str(), "plain-fallback");
    EXPECT_EQ(proxy.getProxyAuthority().str(), "CORP");
}

TEST_F(ProxyIfcTest, StartParametersWithoutHostOrWithABadBlob)
{
    long rc = -1;
    // These parameters carry a port but no host.
    CStartParameters empty(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(empty.SetProxyPort("3128"), 0);
    ProxyIfc proxy(ProxyType_Basic, false);
    proxy.setProxyRealm("kept");
    // Without a host, the transfer still succeeds but takes nothing: the realm stays "kept" and
    // the port stays empty.
    EXPECT_EQ(proxy.transferFromStartParams(empty), 0);
    EXPECT_EQ(proxy.getProxyRealm(), "kept");
    EXPECT_EQ(proxy.getProxyPort(), "");

    CStartParameters bad(rc, IIpcResponseCB::AsIncomingMessage());
    // Bytes that do not form a protected blob.
    const unsigned char garbage[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    ASSERT_EQ(bad.SetProxyHost("proxy.gw.test"), 0);
    ASSERT_EQ(bad.SetProxyEnPswd(sizeof garbage, garbage), 0);
    vxtest::ScopedLogCapture capture;
    // The failed decode makes the transfer return non-zero and logs from
    // getUnencryptedProxyString.
    EXPECT_NE(proxy.transferFromStartParams(bad), 0);
    EXPECT_TRUE(capture.Contains("ProxyIfc::getUnencryptedProxyString"));
    // The host taken before the failure is not rolled back, and the password stays unset.
    EXPECT_EQ(proxy.getProxyHost(), "proxy.gw.test");  // what came before the failure stays
    EXPECT_EQ(proxy.getProxyPswd().str(), "");
}

TEST_F(ProxyIfcTest, FillsTheDownloaderArguments)
{
    struct Case
    {
        const char* realm;
        bool typeSet;
    };
    // As these two cases show, the type attribute is written only when the realm is non-empty.
    for (const Case& c : {Case{"corp", true}, Case{"", false}}) {
        ProxyIfc proxy(ProxyType_Ntlm, false);
        proxy.setProxyHost("proxy.gw.test");
        proxy.setProxyPort("3128");
        proxy.setProxyRealm(c.realm);
        ASSERT_EQ(proxy.setProxyUser("alice"), 0);
        ASSERT_EQ(proxy.setProxyPswd("s3cret"), 0);

        long rc = -1;
        CDnldrArgsTlv args(rc);
        ASSERT_EQ(rc, 0);
        // The recorder is installed just before the transfer, so allZero covers only the wipes
        // made while the arguments were filled.
        vxtest::WipeRecorder wipes;
        ASSERT_EQ(proxy.transferToDnldrArgsTlv(args), 0);
        EXPECT_TRUE(wipes.allZero);

        std::string text;
        EXPECT_EQ(args.GetProxyHost(text), 0);
        EXPECT_EQ(text, "proxy.gw.test");
        EXPECT_EQ(args.GetProxyPort(text), 0);
        EXPECT_EQ(text, "3128");
        EXPECT_EQ(args.GetProxyMessage(text), 0);
        EXPECT_EQ(text, ProxyIfc::DefaultMessage);
        EXPECT_EQ(args.GetProxyUser(text), 0);
        EXPECT_EQ(text, "alice");
        EXPECT_EQ(args.GetProxyPassword(text), 0);
        EXPECT_EQ(text, "s3cret");
        // The authority was never set, so that attribute is absent from the arguments.
        EXPECT_EQ(args.GetProxyAuthority(text), TLV_ERROR_NO_ATTRIBUTE);  // never set
        // Starting at 99 makes a written value visible, and the type is checked only in the case
        // where it is written.
        std::uint16_t type = 99;
        EXPECT_EQ(args.GetProxyType(type) == 0, c.typeSet) << c.realm;
        if (c.typeSet) {
            // 1 is the same NTLM code the start parameters use.
            EXPECT_EQ(type, 1);
        }
    }
}
