// Tests of the client API's certificate entry: client lists of the keychain stand-in and the PEM
// folders by store group and key kind, exact thumbprints, gateway chains with the profile's pins,
// the local policy's excluded stores, import and deletion. Part of tests/Api.
// ctest label: gateway
// ctest needs: seams
#include "Certs/ApiCert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "Public/CertObj.h"
#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertificate.h"
#include "ClientIdentities.h"
#include "KeychainFixture.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

using vxtest::ClientIdentity;
using vxtest::DAY;
using vxtest::HOUR;
using vxtest::IdentityHome;
using vxtest::KeychainFixture;
using vxtest::MakeIdentity;

// Collects each object's thumbprint in list order, so comparing with an expected vector checks
// both which certificates were found and their display order; every entry is dereferenced, so the
// list must hold no null.
std::vector<std::string> Thumbprints(const std::list<CertObj*>& list)
{
    std::vector<std::string> out;
    for (CertObj* object : list) out.push_back(object->getCertThumbprint());
    return out;
}

// A preference manager over a private install folder, loaded with one profile; and the local
// policy file beside it.
class LoadedPreferences
{
public:
    // The policy file is written before the profile and before the singleton is created, so the
    // manager sees both when it loads; an empty policy writes no file, and clientSettings goes
    // into the profile beside the single host entry "Main" for gw.test.
    explicit LoadedPreferences(const std::string& clientSettings = "", const std::string& policy = "")
    {
        if (!policy.empty())
            vxtest::WriteBytes(m_folder.install() + "/VexalinkLocalPolicy.xml",
                               ToBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>" + policy +
                                       "</VexalinkLocalPolicy>\n"));
        m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"), clientSettings));
        PreferenceMgr* made = nullptr;
        // The new singleton is handed to m_manager even when loading fails, so it is released when
        // this object goes out of scope and the fixture's TearDown can see an acquisition count of
        // zero.
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(made, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
        m_manager.reset(made);
        // made stays null if creation failed, and loading through it would dereference null.
        if (made != nullptr)
            EXPECT_EQ(made->loadPreferences("", "main.xml", true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
    }

private:
    static vxtest::Bytes ToBytes(const std::string& text) { return vxtest::Bytes(text.begin(), text.end()); }

    // Declared before m_manager, so it is destroyed after the manager: members are destroyed in
    // reverse order of declaration.
    vxtest::ProfileFolder m_folder;
    CInstanceSmartPtr<PreferenceMgr> m_manager;
};

class ApiCertTest : public ::testing::Test
{
protected:
    // Every test must leave no PreferenceMgr acquisition behind; a LoadedPreferences or ApiCert
    // that outlives its scope, or fails to release the manager, fails here.
    void TearDown() override { EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u); }

    KeychainFixture m_keychain;
};

// Sorting rule traced: EC ec-pem (100 days), ec-future (50), ec-23h (23 hours), then RSA rsa-kc
// (300), rsa-pem (200); keychain and PEM identities are mixed in one list.
TEST_F(ApiCertTest, ListsValidUserCertificatesByKeyKindInDisplayOrder)
{
    // EC before RSA, then the later expiry first; expired certificates never listed.
    const ClientIdentity rsaKeychain = MakeIdentity(m_keychain, "rsa-kc", "rsa2048", -DAY, 300 * DAY, IdentityHome::Keychain);
    const ClientIdentity rsaPem = MakeIdentity(m_keychain, "rsa-pem", "rsa2048", -DAY, 200 * DAY, IdentityHome::PemFolder);
    const ClientIdentity ecPem = MakeIdentity(m_keychain, "ec-pem", "ecP-256", -DAY, 100 * DAY, IdentityHome::PemFolder);
    // Expires within a day but is still valid, so it is listed last among the EC keys.
    const ClientIdentity ecSoon = MakeIdentity(m_keychain, "ec-23h", "ecP-256", -DAY, 23 * HOUR, IdentityHome::Keychain);
    // Not valid for two more days, yet listed: only certificates past their end are left out.
    const ClientIdentity ecFuture = MakeIdentity(m_keychain, "ec-future", "ecP-256", 2 * DAY, 50 * DAY, IdentityHome::Keychain);
    (void)MakeIdentity(m_keychain, "rsa-expired", "rsa2048", -30 * DAY, -DAY, IdentityHome::Keychain);
    (void)MakeIdentity(m_keychain, "ec-expired", "ecP-256", -30 * DAY, -1, IdentityHome::PemFolder);

    struct Case
    {
        const char* name;
        USER_AUTH_METHOD method;
        std::vector<std::string> expected;
    };
    // EAP lists both key kinds exactly like the unknown method; only the two IKE methods filter by
    // key kind.
    const Case cases[] = {
        {"any key", USER_AUTH_METHOD_UNKNOWN,
         {ecPem.thumbprint, ecFuture.thumbprint, ecSoon.thumbprint, rsaKeychain.thumbprint, rsaPem.thumbprint}},
        {"IKE RSA", USER_AUTH_METHOD_IKE_RSA, {rsaKeychain.thumbprint, rsaPem.thumbprint}},
        {"IKE ECDSA", USER_AUTH_METHOD_IKE_ECDSA, {ecPem.thumbprint, ecFuture.thumbprint, ecSoon.thumbprint}},
        {"EAP", USER_AUTH_METHOD_EAP_MD5,
         {ecPem.thumbprint, ecFuture.thumbprint, ecSoon.thumbprint, rsaKeychain.thumbprint, rsaPem.thumbprint}},
    };
    ApiCert api;
    ASSERT_TRUE(api.isOpen());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per case, so the count message checked comes from this case's call only.
        vxtest::ScopedLogCapture capture;
        // Arguments are the Login store group, SSL, this case's auth method, and machineOnly off.
        const auto list = api.getCertList(nullptr, "Login", PROTOCOL_TYPE_SSL, c.method, false);
        EXPECT_EQ(Thumbprints(list), c.expected);
        // The logged count equals the number listed, for example 5 for "any key" and 2 for "IKE
        // RSA".
        EXPECT_TRUE(capture.Contains("Number of certificates found in user stores: " + std::to_string(c.expected.size())));
        // A thumbprint only becomes valid once a list has returned it (see
        // ThumbprintsCompareExactly), so this checks the list call records what it returned.
        for (const std::string& thumbprint : c.expected) EXPECT_TRUE(api.isClientThumbprintValid(thumbprint));
    }
}

TEST_F(ApiCertTest, StoreGroupsChooseTheStoresSearched)
{
    const ClientIdentity user = MakeIdentity(m_keychain, "user", "ecP-256", -DAY, 30 * DAY, IdentityHome::PemFolder);
    const ClientIdentity machine = MakeIdentity(m_keychain, "machine", "ecP-256", -DAY, 60 * DAY, IdentityHome::PemFolder);
    // The second identity moves to the machine's PEM folder.
    const std::string userFolder = m_keychain.Home() + "/.tovik/certificates/client/";
    // Both the certificate and its key under private/ must move; the list below expects the
    // machine identity to be found in the machine store.
    const std::string machineFolder = m_keychain.MachineRoot() + "/.tovik/certificates/client/";
    std::filesystem::create_directories(machineFolder + "private");
    std::filesystem::rename(userFolder + "machine.pem", machineFolder + "machine.pem");
    std::filesystem::rename(userFolder + "private/machine.key", machineFolder + "private/machine.key");

    struct Case
    {
        const char* group;
        bool machineOnly;
        std::vector<std::string> expected;
        const char* logged;
    };
    // An unknown group logs a message and lists what "All" lists, in the same order: the machine
    // identity first, then the user one.
    const Case cases[] = {
        {"Login", false, {user.thumbprint}, "Number of certificates found in user stores: 1"},
        {"System", false, {machine.thumbprint}, "Number of certificates found in system stores: 1"},
        {"System", true, {machine.thumbprint},
         "Number of certificates found in the machine certificate store (system, vpn machine file): 1"},
        {"All", false, {machine.thumbprint, user.thumbprint}, "Number of certificates found: 2"},
        {"Elsewhere", false, {machine.thumbprint, user.thumbprint}, "Unknown certificate store type"},
    };
    ApiCert api;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(Thumbprints(api.getCertList(nullptr, c.group, PROTOCOL_TYPE_SSL, USER_AUTH_METHOD_UNKNOWN,
                                              c.machineOnly)),
                  c.expected);
        EXPECT_TRUE(capture.Contains(c.logged));
    }
    // The short forms search with no filter and no machine-only choice.
    EXPECT_EQ(Thumbprints(api.getCertList("System")), std::vector<std::string>{machine.thumbprint});
    // In the two-argument form the group comes from the second argument, as the Login-only result
    // shows.
    EXPECT_EQ(Thumbprints(api.getCertList("ignored", "Login")), std::vector<std::string>{user.thumbprint});
}

TEST_F(ApiCertTest, ThumbprintsCompareExactly)
{
    const ClientIdentity identity = MakeIdentity(m_keychain, "exact", "ecP-256", -DAY, 30 * DAY, IdentityHome::Keychain);
    ApiCert api;
    // Before any getCertList call, even a real thumbprint is rejected.
    EXPECT_FALSE(api.isClientThumbprintValid(identity.thumbprint));  // no list yet
    ASSERT_EQ(api.getCertList("Login").size(), 1u);
    std::string lower = identity.thumbprint;
    // Converting through unsigned char keeps std::tolower defined for every byte value.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const struct
    {
        std::string thumbprint;
        bool valid;
    } cases[] = {
        {identity.thumbprint, true},
        {lower, false},
        {identity.thumbprint.substr(1), false},
        {"", false},
    };
    // Case differences, a missing first character and the empty string all fail; only the exact
    // string passes.
    for (const auto& c : cases) EXPECT_EQ(api.isClientThumbprintValid(c.thumbprint), c.valid) << c.thumbprint;
}

// Only the keychain can take gateway certificates: excluding it leaves a store mask of 0 and logs
// both warnings, while excluding PEM files changes nothing.
TEST_F(ApiCertTest, ThePolicyCanLeaveNoStoreForGatewayCertificates)
{
    struct Case
    {
        const char* name;
        std::string policy;
        unsigned int stores;
        bool warned;
    };
    const Case cases[] = {
        {"no policy", "", CERT_STORE_MAC, false},
        {"keychain excluded", "<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore>", 0, true},
        {"PEM files excluded", "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>", CERT_STORE_MAC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before ApiCert, so ApiCert reads this case's policy; ApiCert, declared later, is
        // destroyed first at the end of each iteration.
        LoadedPreferences preferences("", c.policy);
        vxtest::ScopedLogCapture capture;
        ApiCert api;
        EXPECT_EQ(api.getServerCertImportStores(), c.stores);
        EXPECT_EQ(api.getServerCertFindStores(), c.stores);
        // The message is matched verbatim, so it must stay identical to the logged text, spelling
        // included.
        EXPECT_EQ(capture.Contains("No certificate store available for server certificate import.Untrusted server "
                                   "certificatre import feature will not function."),
                  c.warned);
        EXPECT_EQ(capture.Contains("No certificate store available to find imported server certificate."), c.warned);
    }
}

TEST_F(ApiCertTest, ExcludedStoresListNothing)
{
    const ClientIdentity pem = MakeIdentity(m_keychain, "pem", "ecP-256", -DAY, 30 * DAY, IdentityHome::PemFolder);
    const ClientIdentity keychain = MakeIdentity(m_keychain, "kc", "ecP-256", -DAY, 60 * DAY, IdentityHome::Keychain);
    LoadedPreferences preferences("", "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>");
    ApiCert api;
    // The PEM identity is valid but excluded by policy, so "All" returns only the keychain one.
    EXPECT_EQ(Thumbprints(api.getCertList("All")), std::vector<std::string>{keychain.thumbprint});
}

// The gateway chain leaf + intermediate as a certificates-only PKCS#7.
vxtest::Bytes GatewayChain(const KeychainFixture& fixture)
{
    // Builds a DER PKCS#7 holding leaf then intermediate with no CRL; the root is not included,
    // and the single quotes keep the paths as one shell word each.
    const std::string path = fixture.Scratch("gateway.p7b");
    std::string output;
    // The openssl output is streamed only when the command fails.
    EXPECT_TRUE(vxtest::RunOpenssl("crl2pkcs7 -nocrl -outform DER -out '" + path + "' -certfile '" +
                                       vxstandin::CertFile("leaf.pem") + "' -certfile '" +
                                       vxstandin::CertFile("inter.pem") + "'",
                                   output))
        << output;
    return vxtest::ReadBytes(path);
}

// A pin of the root passes although the PKCS#7 carries only leaf and intermediate; a pin of an
// unrelated key fails with the pin-check error.
TEST_F(ApiCertTest, GatewayChainsAreVerifiedWithTheProfilesPins)
{
    const auto chain = GatewayChain(m_keychain);
    struct Case
    {
        const char* name;
        std::string pins;  // empty: pinning off
        eCertContextID context;
        long result;
    };
    const std::string pinOfRoot = "<CertificatePinning>true</CertificatePinning><CertificatePinList><Pin>" +
                                  KeychainFixture::PinOf("root") + "</Pin></CertificatePinList>";
    const std::string pinOfOther = "<CertificatePinning>true</CertificatePinning><CertificatePinList><Pin>" +
                                   KeychainFixture::PinOf("leaf2") + "</Pin></CertificatePinList>";
    const Case cases[] = {
        {"no pins", "", CERT_CONTEXT_TLS_SERVER, 0},
        {"pinned root", pinOfRoot, CERT_CONTEXT_TLS_SERVER, 0},
        {"pin of another key", pinOfOther, CERT_CONTEXT_TLS_SERVER, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pin settings go into the profile's client settings; the empty string leaves pinning
        // off.
        LoadedPreferences preferences(c.pins);
        ApiCert api;
        // Out-parameter for failure reasons; only the return code is checked here.
        unsigned int reasons = 0;
        EXPECT_EQ(api.VerifyServerCertificate(chain, c.context, "gw.test", reasons, eCertVerifyRevocationType{}, true),
                  c.result);
    }
    // Every LoadedPreferences from the loop is gone, so no manager exists and verification fails
    // with PREFERENCEMGR_ERROR_NO_INSTANCE.
    ApiCert withoutPreferences;
    unsigned int reasons = 0;
    EXPECT_EQ(withoutPreferences.VerifyServerCertificate(chain, CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                                         eCertVerifyRevocationType{}, true),
              PREFERENCEMGR_ERROR_NO_INSTANCE);
}

TEST_F(ApiCertTest, FingerprintsMatchOpenssl)
{
    const auto chain = GatewayChain(m_keychain);
    std::string expected;
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -fingerprint -sha1 -in '" + vxstandin::CertFile("leaf.pem") + "'",
                                   expected));
    // Reduces openssl's "SHA1 Fingerprint=..." line to the form the API returns.
    expected = vxtest::HexDigits(vxtest::ValueAfterEquals(expected));
    ApiCert api;
    std::string fromChain;
    std::string fromDer;
    // Fingerprinting a PKCS#7 uses its first certificate, the leaf, and must equal the leaf DER's
    // fingerprint.
    ASSERT_EQ(api.GetFingerprintPKCS7(chain, fromChain, HASH_ALG_SHA1), 0);
    ASSERT_EQ(api.GetFingerprint(KeychainFixture::Der("leaf"), fromDer, HASH_ALG_SHA1), 0);
    EXPECT_EQ(fromChain, expected);
    EXPECT_EQ(fromDer, expected);
    vxtest::Bytes der;
    // The server certificate taken from the chain is the leaf's DER, byte for byte.
    ASSERT_EQ(api.GetServerCertificate(chain, der), 0);
    EXPECT_EQ(der, KeychainFixture::Der("leaf"));
}

TEST_F(ApiCertTest, GatewayCertificatesAreImportedToTheKeychainAndFoundThere)
{
    ApiCert api;
    const auto der = KeychainFixture::Der("unknownca");
    // Empty input is rejected on import and is never found.
    EXPECT_EQ(api.ImportServerCert({}), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(api.FindServerCert({}));
    // The certificate is not in the keychain before import, so a later true result comes from
    // ImportServerCert.
    EXPECT_FALSE(api.FindServerCert(der));
    ASSERT_EQ(api.ImportServerCert(der), 0);
    EXPECT_TRUE(api.FindServerCert(der));
}

TEST_F(ApiCertTest, DeletesAUserCertificateAndItsChainCanBeAskedFor)
{
    const ClientIdentity identity = MakeIdentity(m_keychain, "gone", "rsa2048", -DAY, 30 * DAY, IdentityHome::Keychain);
    ApiCert api;
    vxtest::Bytes pkcs7;
    // The chain is fetched while the identity still exists.
    ASSERT_EQ(api.GetCertPKCS7(identity.thumbprint, pkcs7), 0);
    EXPECT_FALSE(pkcs7.empty());
    ASSERT_EQ(api.DeleteCertificate(identity.thumbprint), 0);
    // A fresh CertObj looks the thumbprint up again, so a null certificate shows the keychain
    // entry itself is gone.
    CertObj reopened(identity.thumbprint, CERTTYPE_CLIENT, false);
    EXPECT_EQ(reopened.getClientCertificate(), nullptr);
    EXPECT_TRUE(api.getCertList("Login").empty());
}

TEST_F(ApiCertTest, RemovesCertificatesOfAGroupFromAList)
{
    // Certificates that only tell their store.
    class StoreOnly : public COpenSSLCertificate
    {
    public:
        // Overrides only the store type, so RemoveCertOfType decides on that alone.
        explicit StoreOnly(unsigned int kind) : COpenSSLCertificate(m_rc), m_kind(kind) {}
        unsigned int GetStoreType() const override { return m_kind; }

    private:
        long m_rc = 0;
        unsigned int m_kind;
    };
    StoreOnly keychainCert(CERT_STORE_MAC);
    StoreOnly systemCert(CERT_STORE_MAC_SYSTEM);
    CertObj user(&keychainCert, CERTTYPE_CLIENT, false);
    CertObj machine(&systemCert, CERTTYPE_CLIENT, false);
    // Holds a null and a duplicate: group removal keeps the null, both copies of user go together,
    // and "All" clears everything.
    const std::list<CertObj*> mixed = {&user, &machine, nullptr, &user};

    struct Case
    {
        const char* group;
        long result;
        std::list<CertObj*> left;
    };
    // Machine drops the system-store entry, User drops both keychain entries, and a store group
    // such as "Login" is refused with the list left untouched.
    const Case cases[] = {
        {"Machine", 0, {&user, nullptr, &user}},
        {"User", 0, {&machine, nullptr}},
        {"All", 0, {}},
        {"Login", CERTIFICATE_ERROR_BAD_PARAMETER, mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        // Each case starts from its own copy, since RemoveCertOfType edits the list in place.
        std::list<CertObj*> list = mixed;
        EXPECT_EQ(ApiCert::RemoveCertOfType(c.group, list), c.result);
        EXPECT_EQ(list, c.left);
    }
    ApiCert api;
    CertObj* chosen = &user;
    // Not implemented; the chosen pointer must come back unchanged.
    EXPECT_EQ(api.PromptUserToSelectCert(chosen), GLOBAL_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(chosen, &user);
}

}  // namespace
