// Tests of the connection manager's certificate lifetime: expiry warnings and thresholds with
// openssl-made identities, the enrollment decisions over profiles, the password questions and the
// import of an enrollment CA's PKCS#12 answer fetched from the gateway stand-in. Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Gateway/CTransportCurlStatic.h"
#include "Public/CertObj.h"
#include "CertTestUtil.h"
#include "ConnectMgrCertFixture.h"
#include "HttpStandins.h"
#include "ConnectMgr/LocalRequest.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CIPAddr.h"

namespace {

using vxtest::CertHome;
using vxtest::ConnectMgrCertFixture;
using vxtest::DAY;
using vxtest::HOUR;

// Builds a `CertificateEnrollment` profile fragment. An empty threshold omits the threshold
// element, `scep` adds a `CertificateSCEP` block, and the button element appears only inside that
// block. For example, `Enrollment("30", false)` gives the threshold 30 and the `AutomaticSCEPHost`
// `gw.test/enroll` with no SCEP block.
std::string Enrollment(const std::string& threshold, bool scep, bool getCertButton = false)
{
    std::string text = "<CertificateEnrollment>";
    if (!threshold.empty())
        text += "<CertificateExpirationThreshold>" + threshold + "</CertificateExpirationThreshold>";
    text += "<AutomaticSCEPHost>gw.test/enroll</AutomaticSCEPHost>";
    if (scep)
        text += std::string("<CertificateSCEP><Name_CN>user</Name_CN>") +
                (getCertButton ? "<DisplayGetCertButton>true</DisplayGetCertButton>" : "") + "</CertificateSCEP>";
    return text + "</CertificateEnrollment>";
}

// Matches the whole notice text exactly, not a part of it.
bool HasNotice(const vxtest::RecordingClientIfc& client, const std::string& text)
{
    for (const auto& notice : client.notices)
        if (notice.text == text) return true;
    return false;
}

// Expiry is 5 or 6 days plus an hour, so the whole-day count the manager reports is 5 or 6. A
// threshold equal to the days left still counts as expiring ("5 days, threshold 5").
TEST(ConnectMgrEnroll, ExpiryThresholdAndWarning)
{
    struct Case
    {
        const char* name;
        std::string settings;
        long long notAfter;  // seconds from now
        bool expiring;
        long days;
        bool warned;
    };
    const std::string FIVE_DAYS = "Your VPN client certificate will expire in 5 days.";
    // When the SCEP block is present, the certificate still counts as expiring but no warning is
    // shown. Without a threshold it never counts as expiring. A past expiry reports -1 days and
    // logs that the certificate is expired.
    const Case cases[] = {
        {"5 days, threshold 30", Enrollment("30", false), 5 * DAY + HOUR, true, 5, true},
        {"5 days, threshold 5", Enrollment("5", false), 5 * DAY + HOUR, true, 5, true},
        {"5 days, threshold 4", Enrollment("4", false), 5 * DAY + HOUR, false, 5, false},
        {"6 days, threshold 5", Enrollment("5", false), 6 * DAY + HOUR, false, 6, false},
        {"renewed by enrollment", Enrollment("30", true), 5 * DAY + HOUR, true, 5, false},
        {"no threshold set", Enrollment("", false), 5 * DAY + HOUR, false, 5, false},
        {"no enrollment settings", "", 5 * DAY + HOUR, false, 5, false},
        {"expired", Enrollment("30", false), -HOUR, false, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgrCertFixture fixture(c.settings);
        const vxtest::ClientIdentity identity =
            fixture.Make("expiring", "ecP-256", -30 * DAY, c.notAfter, CertHome::UserKeychain);
        CertObj certificate(identity.thumbprint, CERTTYPE_CLIENT, false);
        vxtest::ScopedLogCapture capture;
        // Seeded with 1000 so each case proves the manager wrote the day count. The null
        // certificate case below seeds 7 and expects it left alone.
        long days = 1000;
        EXPECT_EQ(fixture.manager->isCertExpiringWithinThreshold(&certificate, days), c.expiring);
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(capture.Contains("Certificate is expired"), c.days < 0);
        fixture.manager->warnClientCertExpiry(&certificate);
        EXPECT_EQ(HasNotice(fixture.client, FIVE_DAYS), c.warned);
        // A case without a warning must leave no notice of any kind, not just no expiry text.
        if (!c.warned) EXPECT_TRUE(fixture.client.notices.empty());
    }

    ConnectMgrCertFixture fixture(Enrollment("30", false));
    long days = 7;
    // A null certificate is answered with false, leaves `days` unchanged, and the warning call
    // raises no notice.
    EXPECT_FALSE(fixture.manager->isCertExpiringWithinThreshold(nullptr, days));
    EXPECT_EQ(days, 7);
    fixture.manager->warnClientCertExpiry(nullptr);
    EXPECT_TRUE(fixture.client.notices.empty());
}

// All four conditions are needed for the offer: the gateway asked for a client certificate, one is
// set, it is within the threshold, and certificate authentication has not already failed.
TEST(ConnectMgrEnroll, GetCertificateOfferBeforeExpiry)
{
    {
        ConnectMgrCertFixture fixture(Enrollment("30", true, true));
        const vxtest::ClientIdentity soon =
            fixture.Make("soon", "rsa2048", -DAY, 5 * DAY + HOUR, CertHome::UserPemFolder);
        const vxtest::ClientIdentity later = fixture.Make("later", "rsa2048", -DAY, 90 * DAY, CertHome::UserPemFolder);
        CertObj soonCert(soon.thumbprint, CERTTYPE_CLIENT, false);
        CertObj laterCert(later.thumbprint, CERTTYPE_CLIENT, false);
        struct Case
        {
            const char* name;
            bool certNeeded;
            CertObj* certificate;
            bool failed;
            bool offered;
        };
        const Case cases[] = {
            {"expiring within the threshold", true, &soonCert, false, true},
            {"gateway did not ask for a certificate", false, &soonCert, false, false},
            {"not expiring", true, &laterCert, false, false},
            {"no certificate", true, nullptr, false, false},
            {"authentication already failed", true, &soonCert, true, false},
        };
        // The same fixture serves every case, so each case sets all three record fields and
        // nothing carries over from the previous one.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fixture.record().setClientAuthCertNeeded(c.certNeeded);
            fixture.record().setClientAuthCert(c.certificate);
            fixture.record().setCertAuthHasFailed(c.failed);
            EXPECT_EQ(fixture.manager->displayGetCertFromExpirationThreshold(), c.offered);
        }

        ConnectPromptInfo prompt("");
        fixture.record().setEnrollmentCAHref("https://gw.test/+PLOQE+/enroll");
        // With the get-certificate button in the profile, the record's enrollment CA link moves
        // into the prompt: the prompt gains it and the record no longer has it.
        fixture.manager->updateConnectPromptForManualSCEP("gw.test", prompt);
        EXPECT_TRUE(prompt.hasEnrollmentCA());
        EXPECT_FALSE(fixture.record().hasEnrollmentCAHref());
    }

    // Without the button, or without enrollment data, nothing changes.
    for (const std::string& settings : {Enrollment("30", true, false), Enrollment("30", false), std::string()}) {
        ConnectMgrCertFixture other(settings);
        ConnectPromptInfo unchanged("");
        other.record().setEnrollmentCAHref("https://gw.test/+PLOQE+/enroll");
        other.manager->updateConnectPromptForManualSCEP("gw.test", unchanged);
        EXPECT_FALSE(unchanged.hasEnrollmentCA());
        EXPECT_TRUE(other.record().hasEnrollmentCAHref());
    }
}

TEST(ConnectMgrEnroll, GroupAddressesAndEnrollmentNeed)
{
    const std::string hosts =
        vxtest::HostEntryText("GW", "gw.test") + vxtest::HostEntryText("Sales Group", "gw.test/sales");
    ConnectMgrCertFixture fixture(Enrollment("30", true), "", hosts);
    struct GroupCase
    {
        const char* host;
        bool group;
    };
    const GroupCase groups[] = {
        {"gw.test", false},          {"gw.test/sales", true}, {"other.test/sales", true},
        {"Sales Group", false},      {"GW", false},           {"", false},
        {"https://gw.test/", false},
    };
    // Traced: an address with a path after the host (`gw.test/sales`, even on another host) is a
    // group address. A profile name, an empty host, or a full URL ending in `/` is not.
    for (const GroupCase& c : groups) {
        fixture.manager->SetConnectHost(c.host);
        EXPECT_EQ(fixture.manager->isConnectHostAGroupURL(), c.group) << c.host;
    }

    struct NeedCase
    {
        const char* name;
        const char* host;
        bool recordFailed;
        std::uint32_t modes;
        bool needed;
    };
    // Enrollment is needed only after certificate authentication failed for a host that has
    // enrollment data, or for a group address of that host, and never in a management tunnel.
    const NeedCase needs[] = {
        {"failed, host with enrollment data", "gw.test", true, 0, true},
        {"failed, group address of that host", "gw.test/sales", true, 0, true},
        {"not failed", "gw.test", false, 0, false},
        {"management tunnel", "gw.test", true, OM_MANAGEMENT_TUNNEL, false},
    };
    for (const NeedCase& c : needs) {
        SCOPED_TRACE(c.name);
        // Command-line mode is always set. For cases without modes, the management-tunnel bit is
        // unset explicitly, so only the management-tunnel case runs with it.
        fixture.client.setOperatingMode(static_cast<OperatingMode>(c.modes | OM_COMMAND_LINE));
        if (c.modes == 0) fixture.client.unsetOperatingMode(OM_MANAGEMENT_TUNNEL);
        fixture.manager->SetConnectHost(c.host);
        fixture.record().setCertAuthHasFailed(c.recordFailed);
        EXPECT_EQ(fixture.manager->needsCertEnrollment(), c.needed);
    }
}

TEST(ConnectMgrEnroll, NoEnrollmentDataNoEnrollment)
{
    // Without the SCEP block the profile has no enrollment data, so even a failed certificate
    // authentication asks for no enrollment.
    ConnectMgrCertFixture plain(Enrollment("30", false));
    plain.manager->SetConnectHost("gw.test");
    plain.record().setCertAuthHasFailed(true);
    EXPECT_FALSE(plain.manager->needsCertEnrollment());
}

TEST(ConnectMgrEnroll, AutomaticEnrollmentHost)
{
    struct Case
    {
        const char* name;
        std::string entryMore;  // inside the host entry
        std::string defaultGroup;
        bool failed;
        bool clearGroup;
        bool answer;
    };
    // Traced: `GW.Test/SALES` matches the entry's address `gw.test` plus group `Sales` regardless
    // of letter case. With no group anywhere, `gw.test` matches but `gw.test/` does not. An entry
    // without its own `AutomaticSCEPHost` falls back to the enrollment settings' `gw.test/enroll`
    // with group `enroll`.
    const Case cases[] = {
        {"address and group, letters mixed",
         "<UserGroup>Sales</UserGroup><AutomaticSCEPHost>GW.Test/SALES</"
         "AutomaticSCEPHost>",
         "", true, false, true},
        {"default group when the entry has none", "<AutomaticSCEPHost>gw.test/eng</AutomaticSCEPHost>", "eng", true,
         false, true},
        {"no group at all: address alone", "<AutomaticSCEPHost>gw.test</AutomaticSCEPHost>", "", true, false, true},
        {"no group at all: no slash", "<AutomaticSCEPHost>gw.test/</AutomaticSCEPHost>", "", true, false, false},
        {"connect host itself", "<AutomaticSCEPHost>GW</AutomaticSCEPHost>", "eng", true, false, true},
        {"another host", "<AutomaticSCEPHost>other.test</AutomaticSCEPHost>", "", true, false, false},
        {"from the enrollment settings", "<UserGroup>enroll</UserGroup>", "", true, false, true},
        {"no failure", "<AutomaticSCEPHost>gw.test</AutomaticSCEPHost>", "", false, false, false},
        {"clears the default group", "<AutomaticSCEPHost>gw.test/eng</AutomaticSCEPHost>", "eng", true, true, true},
        {"keeps it when the answer is no", "<AutomaticSCEPHost>other.test</AutomaticSCEPHost>", "eng", true, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectMgrCertFixture fixture(Enrollment("30", true), "", vxtest::HostEntryText("GW", "gw.test", c.entryMore));
        UserPreferences* user = nullptr;
        ASSERT_EQ(fixture.preferences()->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
        // The default group is stored in the user's preference file, so clearing it can be checked
        // both in memory and on disk.
        user->setDefaultGroup(c.defaultGroup);
        ASSERT_EQ(user->storeAutomaticPreferences(), 0);
        fixture.manager->SetConnectHost("GW");
        fixture.record().setCertAuthHasFailed(c.failed);

        // `clearGroup` asks the manager to clear the default group; it is cleared only when the
        // answer is yes.
        EXPECT_EQ(fixture.manager->ShouldAutoSCEPEnroll(c.clearGroup), c.answer);
        const bool cleared = c.answer && c.clearGroup;
        EXPECT_EQ(user->getDefaultGroup(), cleared ? "" : c.defaultGroup);
        if (!c.defaultGroup.empty()) {
            const std::string file = vxtest::ReadFile(user->getFilePath());
            // A stored default group shows up as `>eng<` in the file text. It must be absent
            // exactly when the group was cleared.
            EXPECT_EQ(file.find(">" + c.defaultGroup + "<") == std::string::npos, cleared) << file;
        }
    }
}

TEST(ConnectMgrEnroll, PasswordQuestions)
{
    ConnectMgrCertFixture fixture;
    struct Case
    {
        bool forImport;
        const char* entry;
        const char* message;
        const char* button;
        ConnectPromptType type;
    };
    const Case cases[] = {
        {true, "password", "Please enter the password for certificate import.", "Import", ConnectPrompt_CertPassword},
        {false, "certstorepswd", "Please enter your Certificate store password.", "Connect", ConnectPrompt_Credentials},
    };
    for (const Case& c : cases) {
        // The import question is a certificate-password prompt with an "Import" button and entry
        // `password`. The store question is a credentials prompt with a "Connect" button and entry
        // `certstorepswd`. Each has one empty password field.
        const ConnectPromptInfo prompt = fixture.manager->getCertPasswordRequestPrompts(c.forImport);
        EXPECT_EQ(prompt.getMessage(), c.message);
        EXPECT_EQ(prompt.getSubmitButtonName(), c.button);
        EXPECT_EQ(prompt.getConnectPromptType(), c.type);
        ASSERT_EQ(prompt.countPromptEntry(), 1u);
        const PromptEntry* entry = prompt.getPromptEntry(c.entry);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getPromptType(), Prompt_Password);
        EXPECT_EQ(entry->getPromptLabel(), "Password");
        EXPECT_EQ(entry->getValue(), "");
    }

    // The store-password question replaces a pending request with a fresh one.
    fixture.manager->setPendingLocalRequestForTest(std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT));
    // An enrollment CA request is pending at this point. Afterwards it must be a fresh
    // store-password request, not yet pending, with one prompt sent and the record marked as
    // showing a prompt.
    fixture.manager->promptForCertPassword();
    ASSERT_NE(fixture.manager->getPendingLocalRequestForTest(), nullptr);
    EXPECT_EQ(fixture.manager->getPendingLocalRequestForTest()->m_requestType, LocalRequest::CERT_STORE_PASSWORD);
    EXPECT_EQ(fixture.manager->getPendingLocalRequestForTest()->m_pending, 0u);
    ASSERT_EQ(fixture.client.prompts.size(), 1u);
    EXPECT_NE(fixture.client.prompts[0].getPromptEntry("certstorepswd"), nullptr);
    EXPECT_TRUE(fixture.record().getUserPromptDisplayed());
}

// The enrollment CA's answer as the gateway stand-in sends it (a PKCS#12 body), fetched through the
// gateway transport.
std::vector<unsigned char> FetchPkcs12(const std::vector<unsigned char>& pkcs12)
{
    std::string body;
    for (const unsigned char byte : pkcs12) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        body += escaped;
    }
    vxstandin::GatewayOptions options;
    options.tls = true;
    options.script =
        "{\"routes\": {\"/+PLOQE+/enroll\": {\"status\": 200, \"headers\": "
        "[[\"Content-Type\", \"application/x-pkcs12\"]], \"body\": \"" +
        body + "\"}}}";
    vxstandin::GatewayServer server;
    bool started = false;
    // Up to three start attempts are made before giving up.
    for (int attempt = 0; attempt < 3 && !started; ++attempt) started = server.Start(options);
    EXPECT_TRUE(started);
    long rc = -1;
    CTransportCurlStatic transport(rc);
    EXPECT_EQ(transport.SetPeerURL("https://gw.test:" + std::to_string(server.port()) + "/+PLOQE+/enroll", true), 0);
    CIPAddr loopback(rc, "127.0.0.1");
    // The peer address is pinned to loopback, so `gw.test` in the URL needs no name lookup.
    transport.SetPeerAddress(loopback);
    EXPECT_EQ(transport.SendRequest(), 0);
    unsigned int length = 0;
    const unsigned char* data = transport.GetResponseData(length);
    // A null response yields an empty vector, which then fails the caller's byte-for-byte
    // comparison.
    return data == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(data, data + length);
}

TEST(ConnectMgrEnroll, ImportOfTheEnrollmentAnswer)
{
    struct Case
    {
        const char* name;
        std::string given;  // the PKCS#12 password the user gave
        bool imported;
        bool importQuestion;
        bool requestKept;
    };
    // The certificate stores here report a wrong PKCS#12 password as a container that does not
    // open (not as CERTSTORE_ERROR_BAD_PKCS12_PASSWORD), so a wrong one ends as a failed import.
    const Case cases[] = {
        {"right password", "enrolled", true, false, false},
        {"wrong password", "guess", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The PKCS#12 reader keeps the passwords encrypted under the session key.
        vxtest::ScopedDataProtection protection;
        ConnectMgrCertFixture fixture;
        const vxtest::ClientIdentity identity =
            fixture.Make("enrolled-user", "rsa2048", -DAY, 365 * DAY, CertHome::UserPemFolder);
        std::string output;
        const std::string p12 = fixture.keychain().Scratch("enrolled.p12");
        // openssl exports the made identity with the password `enrolled`; only the "right
        // password" case gives that same value.
        ASSERT_TRUE(vxtest::RunOpenssl("pkcs12 -export -in '" + identity.certPath + "' -inkey '" + identity.keyPath +
                                           "' -passout pass:enrolled -out '" + p12 + "'",
                                       output))
            << output;
        const std::vector<unsigned char> body = FetchPkcs12(vxtest::ReadBytes(p12));
        // The fetched body must equal the exported file byte for byte before it is used as the
        // CA's answer.
        ASSERT_EQ(body, vxtest::ReadBytes(p12));

        fixture.record().setURL("https://gw.test/+PLOQE+/enroll");
        auto request = std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT);
        // The request points into `body` rather than holding a copy; `body` lives until the end of
        // this loop iteration, past `processCertImport`.
        request->m_pkcs12 = body.data();
        request->m_pkcs12Length = static_cast<std::uint32_t>(body.size());
        request->m_password = c.given;
        fixture.manager->setPendingLocalRequestForTest(std::move(request));

        vxtest::ScopedLogCapture capture;
        fixture.manager->processCertImport(false);

        CertObj* now = fixture.record().getClientAuthCert();
        EXPECT_EQ(now != nullptr && now->getCertThumbprint() == identity.thumbprint, c.imported);
        EXPECT_EQ(HasNotice(fixture.client, "Certificate successfully imported. Establishing VPN..."), c.imported);
        // In both cases the request is dropped after processing.
        EXPECT_EQ(fixture.manager->getPendingLocalRequestForTest() != nullptr, c.requestKept);
        if (c.imported) {
            EXPECT_TRUE(capture.Contains("Certificate successfully imported. Attempting to Establish VPN."));
            // A fresh connect request followed: admitted for the record's host, or refused (the agent
            // link here reports no state) with the warning.
            const bool admitted = fixture.manager->getConnectHost() == "gw.test";
            EXPECT_TRUE(admitted || capture.Contains("A new connection will not be initiated"));
            if (!admitted)
                EXPECT_TRUE(
                    HasNotice(fixture.client, "Unable to establish connection with newly imported Certificate."));
            UserPreferences* user = nullptr;
            ASSERT_EQ(fixture.preferences()->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
            // A successful import also stores the certificate's thumbprint in the user's
            // preferences.
            EXPECT_EQ(user->getClientCertThumbprint(), identity.thumbprint);
        }
        // Neither case here expects an import question, so only the `else` branch runs and no
        // prompt may appear.
        if (c.importQuestion) {
            ASSERT_EQ(fixture.client.prompts.size(), 1u);
            EXPECT_EQ(fixture.client.prompts[0].getSubmitButtonName(), "Import");
            EXPECT_NE(fixture.client.prompts[0].getPromptEntry("password"), nullptr);
            EXPECT_EQ(fixture.manager->getPendingLocalRequestForTest()->m_pending, 0u);
            EXPECT_TRUE(capture.Contains("Unable to import certificate, store has password, prompting user."));
        } else {
            EXPECT_TRUE(fixture.client.prompts.empty());
        }
        // The failure notice appears exactly when the import neither succeeded nor turned into a
        // password question.
        EXPECT_EQ(HasNotice(fixture.client, "Certificate Enrollment - Certificate import has failed."),
                  !c.imported && !c.importQuestion);
    }
}

TEST(ConnectMgrEnroll, ImportFailuresAndMissingRequest)
{
    ConnectMgrCertFixture fixture;
    vxtest::ScopedLogCapture capture;
    // With no pending request, processing only logs the fact and raises no notice.
    fixture.manager->processCertImport(false);
    EXPECT_TRUE(capture.Contains("No Certificate request to process."));
    EXPECT_TRUE(fixture.client.notices.empty());

    // Not a PKCS#12 at all: two notices and the request dropped.
    const std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'p', '1', '2'};
    auto request = std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT);
    request->m_pkcs12 = junk.data();
    request->m_pkcs12Length = static_cast<std::uint32_t>(junk.size());
    fixture.manager->setPendingLocalRequestForTest(std::move(request));
    fixture.manager->processCertImport(false);
    // A body that is not PKCS#12 drops the request, sets no client certificate and raises no
    // prompt.
    EXPECT_EQ(fixture.manager->getPendingLocalRequestForTest(), nullptr);
    EXPECT_TRUE(HasNotice(fixture.client, "Certificate Enrollment - Certificate import has failed."));
    EXPECT_FALSE(fixture.record().hasClientAuthCert());
    EXPECT_TRUE(fixture.client.prompts.empty());
}

TEST(ConnectMgrEnroll, PendingEnrollmentCaRequestSeenFromAnotherThread)
{
    ConnectMgrCertFixture fixture;
    ConnectMgr& manager = *fixture.manager;
    EXPECT_FALSE(manager.isEnrollmentCaRequestPending());
    // The client core asks from the agent's thread while the worker replaces the request.
    std::atomic<bool> stop{false};
    // The reader thread polls while the main thread replaces the request 200 times, so the query
    // overlaps both replacement and `promptForCertPassword`.
    std::thread reader([&] {
        while (!stop.load()) (void)manager.isEnrollmentCaRequestPending();
    });
    for (int round = 0; round < 200; ++round) {
        manager.replacePendingLocalRequest(std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT));
        manager.promptForCertPassword();
    }
    stop.store(true);
    reader.join();
    // The table is not `const`, so each `unique_ptr` can be moved into the manager.
    struct Case
    {
        const char* what;
        std::unique_ptr<LocalRequest> request;
        bool pending;
    } cases[] = {
        {"enrollment CA", std::make_unique<LocalRequest>(LocalRequest::LOCAL_CA_ENROLLMENT), true},
        {"store password", std::make_unique<LocalRequest>(LocalRequest::CERT_STORE_PASSWORD), false},
        {"none", nullptr, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager.replacePendingLocalRequest(std::move(c.request));
        // Only an enrollment CA request counts as pending. A store-password request or no request
        // at all answers false.
        EXPECT_EQ(manager.isEnrollmentCaRequestPending(), c.pending);
    }
}

}  // namespace
