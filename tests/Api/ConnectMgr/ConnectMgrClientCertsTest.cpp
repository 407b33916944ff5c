// Tests of the connection manager's client certificates with identities made by openssl in the
// keychain stand-in and the PEM folders: the order candidates are tried in, the second certificate
// and the multiple-certificate reply (its signature checked by the openssl command), an accepted
// second certificate a gateway asks for again and again, signing for the agent, the failure
// reply, the IPsec choice and the "csport" value. Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "Core/ApiThread.h"
#include "Public/CertObj.h"
#include "CertTestUtil.h"
#include "ConnectMgrCertFixture.h"
#include "ConnectMgr/LocalRequest.h"
#include "HttpStandins.h"
#include "PlatformSettings.h"
#include "StandinProcess.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"
#include "ResultCodes.h"
#include "ScopedDataProtection.h"
#include "CDataCrypt.h"
#include "IPC/IIpcResponseCB.h"
#include "TLV/UserAuthenticationTlv.h"
#include "TestSupport.h"
#include "Prefs/UserPreferences.h"
#include "Gateway/xml/AggAuth.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

using vxtest::CertHome;
using vxtest::ClientIdentity;
using vxtest::ConnectMgrCertFixture;
using vxtest::DAY;

// The identities of the ordering cases, each in its own store, and their certificate objects.
class Identities
{
public:
    explicit Identities(ConnectMgrCertFixture& fixture)
    {
        add(fixture, "kc-user", "rsa2048", -DAY, 60 * DAY, CertHome::UserKeychain);
        add(fixture, "pem-user", "ecP-256", -DAY, 60 * DAY, CertHome::UserPemFolder);
        add(fixture, "kc-system", "ecP-256", -DAY, 60 * DAY, CertHome::SystemKeychain);
        add(fixture, "pem-machine", "rsa2048", -DAY, 60 * DAY, CertHome::MachinePemFolder);
        add(fixture, "kc-expired", "rsa2048", -60 * DAY, -DAY, CertHome::UserKeychain);
        add(fixture, "pem-5days", "ecP-256", -DAY, 5 * DAY + vxtest::HOUR, CertHome::UserPemFolder);
        add(fixture, "machine-expired", "ecP-256", -60 * DAY, -DAY, CertHome::MachinePemFolder);
    }

    CertObj* operator[](const std::string& name) { return m_objects.at(name).get(); }
    const ClientIdentity& identity(const std::string& name) const { return m_identities.at(name); }
    bool IsEc(const std::string& name) const { return m_ecKeys.count(name) != 0; }

    std::list<CertObj*> List(const std::vector<std::string>& names)
    {
        std::list<CertObj*> list;
        for (const std::string& name : names) list.push_back((*this)[name]);
        return list;
    }

    std::string NameOf(const CertObj* certificate) const
    {
        for (const auto& [name, object] : m_objects)
            if (object.get() == certificate) return name;
        return certificate == nullptr ? "(none)" : "(unknown)";
    }

    std::vector<std::string> Names(const std::list<CertObj*>& list) const
    {
        std::vector<std::string> names;
        for (const CertObj* certificate : list) names.push_back(NameOf(certificate));
        return names;
    }

private:
    void add(ConnectMgrCertFixture& fixture, const std::string& name, const std::string& key, long long from,
             long long to, CertHome home)
    {
        m_identities[name] = fixture.Make(name, key, from, to, home);
        if (key.rfind("ec", 0) == 0) m_ecKeys.insert(name);
        auto object = std::make_unique<CertObj>(m_identities[name].thumbprint, CERTTYPE_CLIENT, false);
        EXPECT_EQ(object->getLastResult(), 0) << name;
        m_objects[name] = std::move(object);
    }

    std::map<std::string, ClientIdentity> m_identities;
    std::set<std::string> m_ecKeys;
    std::map<std::string, std::unique_ptr<CertObj>> m_objects;
};

class ConnectMgrClientCertsTest : public ::testing::Test
{
protected:
    ConnectMgrCertFixture m_fixture;
    Identities m_ids{m_fixture};
    ConnectMgr& mgr() { return *m_fixture.manager; }
};

TEST_F(ConnectMgrClientCertsTest, StoresAreWhereTheIdentitiesWerePut)
{
    const std::map<std::string, unsigned int> kinds = {
        {"kc-user", CERT_STORE_MAC},
        {"pem-user", CERT_STORE_FILE_USER},
        {"kc-system", CERT_STORE_MAC_SYSTEM},
        {"pem-machine", CERT_STORE_FILE_MACHINE},
        {"kc-expired", CERT_STORE_MAC},
        {"pem-5days", CERT_STORE_FILE_USER},
        {"machine-expired", CERT_STORE_FILE_MACHINE},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(m_ids[name]->GetStoreType(), kind) << name;
    EXPECT_EQ(mgr().getMultiClientCertStoreId(CERT_STORE_FILE_MACHINE), "1M");
    EXPECT_EQ(mgr().getMultiClientCertStoreId(CERT_STORE_MAC_SYSTEM), "1M");
    EXPECT_EQ(mgr().getMultiClientCertStoreId(CERT_STORE_MAC), "1U");
    EXPECT_EQ(mgr().getMultiClientCertStoreId(CERT_STORE_FILE_USER), "1U");
}

// The order in which candidates are handed out, whatever order the stores gave them in: machine
// stores first, otherwise as given; expired ones skipped (and logged) on the way.
TEST_F(ConnectMgrClientCertsTest, CandidateOrderAndNextClientCert)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> given;
        std::vector<std::string> sorted;
        std::vector<std::string> handedOut;  // nextClientCert(true) until it gives none
        std::size_t invalidLogged;
    };
    const Case cases[] = {
        {"user keychain, system keychain, machine folder",
         {"kc-user", "kc-system", "pem-machine"},
         {"kc-system", "pem-machine", "kc-user"},
         {"kc-system", "pem-machine", "kc-user"},
         0},
        {"user A, machine B, user C tried as B, A, C",
         {"pem-user", "kc-system", "kc-user"},
         {"kc-system", "pem-user", "kc-user"},
         {"kc-system", "pem-user", "kc-user"},
         0},
        {"expired before valid", {"kc-expired", "pem-5days"}, {"kc-expired", "pem-5days"}, {"pem-5days"}, 1},
        {"expired machine certificate first, then skipped",
         {"pem-user", "machine-expired", "kc-user", "pem-machine"},
         {"machine-expired", "pem-machine", "pem-user", "kc-user"},
         {"pem-machine", "pem-user", "kc-user"},
         1},
        {"only expired", {"kc-expired", "machine-expired"}, {"machine-expired", "kc-expired"}, {}, 2},
        {"empty", {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mgr().setClientCertList(m_ids.List(c.given));
        EXPECT_EQ(m_ids.Names(mgr().getClientCertListForTest()), c.sorted);
        vxtest::ScopedLogCapture capture;
        std::vector<std::string> handedOut;
        for (int i = 0; i < 10; ++i) {
            CertObj* next = mgr().nextClientCert(true);
            if (next == nullptr) break;
            handedOut.push_back(m_ids.NameOf(next));
        }
        EXPECT_EQ(handedOut, c.handedOut);
        EXPECT_EQ(capture.logger().Count("Certificate not valid, getting next."), c.invalidLogged);
        EXPECT_TRUE(mgr().getClientCertListForTest().empty());
    }
}

TEST_F(ConnectMgrClientCertsTest, PeekLeavesAValidFrontAndDropsWhatItSkips)
{
    struct Case
    {
        std::vector<std::string> given;
        std::string peeked;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"kc-user", "pem-user"}, "kc-user", {"kc-user", "pem-user"}},
        // Past an invalid front, the entries looked at are taken off, the valid one included.
        {{"kc-expired", "pem-5days", "kc-user"}, "pem-5days", {"kc-user"}},
        {{"kc-expired"}, "(none)", {}},
    };
    for (const Case& c : cases) {
        mgr().setClientCertList(m_ids.List(c.given));
        EXPECT_EQ(m_ids.NameOf(mgr().peekNextClientCert()), c.peeked);
        EXPECT_EQ(m_ids.Names(mgr().getClientCertListForTest()), c.left);
    }
    mgr().setClientCertList(m_ids.List({"kc-user", "pem-user"}));
    EXPECT_EQ(m_ids.NameOf(mgr().getNextClientCert()), "kc-user");
    EXPECT_EQ(m_ids.Names(mgr().getClientCertListForTest()), std::vector<std::string>{"pem-user"});
}

// The second certificate: a user-store one outside start-before-logon; before logon any store other
// than the first certificate's.
TEST_F(ConnectMgrClientCertsTest, SecondCertificateByStoreAndMode)
{
    struct Case
    {
        const char* name;
        bool startBeforeLogon;
        std::string first;
        std::vector<std::string> given;
        std::string second;
    };
    const Case cases[] = {
        {"machine ones skipped", false, "pem-machine", {"kc-system", "pem-machine", "kc-user"}, "kc-user"},
        {"expired user one skipped", false, "pem-machine", {"kc-expired", "pem-user"}, "pem-user"},
        {"none acceptable", false, "kc-user", {"kc-system", "pem-machine"}, "(none)"},
        {"before logon: other store kind", true, "pem-machine", {"pem-machine", "kc-system"}, "kc-system"},
        {"before logon: same kind skipped", true, "kc-user", {"kc-user", "pem-user"}, "pem-user"},
        // The first certificate stays at the front of the list while in use (the attempt's setup
        // only looked at it): it is never its own second.
        {"the first one itself skipped", false, "kc-user", {"kc-user", "pem-user"}, "pem-user"},
        {"only the first one left", false, "kc-user", {"kc-user"}, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startBeforeLogon)
            m_fixture.client.setOperatingMode(OM_START_BEFORE_LOGON);
        else
            m_fixture.client.unsetOperatingMode(OM_START_BEFORE_LOGON);
        m_fixture.record().setClientAuthCert(m_ids[c.first]);
        m_fixture.record().clearAggAuthClientCert();
        m_fixture.record().setMultiCertAuthenticated(true);
        mgr().setClientCertList(m_ids.List(c.given));
        vxtest::ScopedLogCapture capture;
        CertObj* second = mgr().getNextAggAuthClientCert();
        EXPECT_EQ(m_ids.NameOf(second), c.second);
        EXPECT_FALSE(m_fixture.record().getMultiCertAuthenticated());
        EXPECT_EQ(m_fixture.record().getAggAuthClientCert(), second);
        if (second != nullptr) EXPECT_TRUE(capture.Contains("[MCA] called ConnectIfcData:setAggAuthClientCert()"));
    }
}

// What the multiple-certificate reply carries for each certificate.
struct ReplyChain
{
    std::string store;
    bool sentViaProtocol = false;
    std::string signatureBase64;
    std::string hashAlgorithm;
};

std::vector<ReplyChain> ChainsOf(const std::string& xml)
{
    std::vector<ReplyChain> chains;
    const std::regex chainPattern("<client-cert-chain cert-store=\"([^\"]*)\">(.*?)</client-cert-chain>");
    const std::regex signaturePattern(
        "<client-cert-auth-signature "
        "hash-algorithm-chosen=\"([^\"]*)\">([^<]*)"
        "</client-cert-auth-signature>");
    std::string flat = xml;
    flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
    for (std::sregex_iterator it(flat.begin(), flat.end(), chainPattern), end; it != end; ++it) {
        ReplyChain chain;
        chain.store = (*it)[1];
        const std::string body = (*it)[2];
        chain.sentViaProtocol = body.find("<client-cert-sent-via-protocol") != std::string::npos;
        std::smatch signature;
        if (std::regex_search(body, signature, signaturePattern)) {
            chain.hashAlgorithm = signature[1];
            chain.signatureBase64 = signature[2];
        }
        chains.push_back(chain);
    }
    return chains;
}

// An EC signature as the certificates make it (r and s, each the key's size, one after the other)
// in the DER form the openssl command reads.
vxtest::Bytes EcdsaRawToDer(const vxtest::Bytes& raw)
{
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* signature = ECDSA_SIG_new();
    if (signature == nullptr) return {};
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    vxtest::Bytes der;
    if (r != nullptr && s != nullptr && ECDSA_SIG_set0(signature, r, s) == 1) {
        const int length = i2d_ECDSA_SIG(signature, nullptr);
        der.resize(static_cast<std::size_t>(std::max(length, 0)));
        unsigned char* cursor = der.data();
        i2d_ECDSA_SIG(signature, &cursor);
    } else {
        BN_free(r);
        BN_free(s);
    }
    ECDSA_SIG_free(signature);
    return der;
}

// The openssl command's verdict on a signature of data by the certificate in certPath.
bool OpensslVerifies(const vxtest::TempDir& dir, const std::string& certPath, bool ecKey, const std::string& digest,
                     const std::string& data, const std::string& signatureBase64)
{
    dir.write("data.bin", data);
    dir.write("signature.b64", signatureBase64 + "\n");
    std::string output;
    if (!vxtest::RunOpenssl(
            "base64 -d -in '" + dir.file("signature.b64") + "' -out '" + dir.file("signature.bin") + "'", output) ||
        !vxtest::RunOpenssl("x509 -in '" + certPath + "' -pubkey -noout -out '" + dir.file("public.pem") + "'", output))
        return false;
    if (ecKey)
        vxtest::WriteBytes(dir.file("signature.bin"), EcdsaRawToDer(vxtest::ReadBytes(dir.file("signature.bin"))));
    const bool ran = vxtest::RunOpenssl("dgst -" + digest + " -verify '" + dir.file("public.pem") + "' -signature '" +
                                            dir.file("signature.bin") + "' '" + dir.file("data.bin") + "'",
                                        output);
    return ran && output.find("Verified OK") != std::string::npos;
}

TEST_F(ConnectMgrClientCertsTest, MultipleCertificateReplySignedWithTheSecond)
{
    const std::string request = "<multiple-client-cert-request>nonce 8d1f</multiple-client-cert-request>";
    struct Case
    {
        const char* name;
        std::string first;
        std::string second;  // empty: the IPsec path's first step
        unsigned int algorithm;
        const char* algorithmText;
        std::vector<std::string> stores;
    };
    const Case cases[] = {
        {"machine first, RSA user second", "pem-machine", "kc-user", HASH_ALG_SHA256, "sha256", {"1M", "1U"}},
        {"machine first, P-256 user second", "kc-system", "pem-user", HASH_ALG_SHA512, "sha512", {"1M", "1U"}},
        {"user first, user second", "pem-user", "kc-user", HASH_ALG_SHA384, "sha384", {"1U", "1U"}},
        {"first only", "pem-machine", "", HASH_ALG_SHA256, "sha256", {"1M"}},
    };
    mgr().getAggAuthForTest().SetAggAuthVersion(AGGAUTH_VERSION_2);
    vxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fixture.record().setClientAuthCert(m_ids[c.first]);
        m_fixture.record().setMultiClientCertRequestMessageData(request);
        m_fixture.record().setHashAlgorithm(c.algorithm);
        m_fixture.record().setHashAlgorithmText(c.algorithmText);
        std::string xml;
        ASSERT_EQ(mgr().createMultiCertAuthReplyXML(c.second.empty() ? nullptr : m_ids[c.second], xml), 0);
        const std::vector<ReplyChain> chains = ChainsOf(xml);
        ASSERT_EQ(chains.size(), c.stores.size()) << xml;
        EXPECT_EQ(chains[0].store, c.stores[0]);
        EXPECT_TRUE(chains[0].sentViaProtocol);
        EXPECT_TRUE(chains[0].signatureBase64.empty());
        if (c.second.empty()) continue;
        EXPECT_EQ(chains[1].store, c.stores[1]);
        EXPECT_FALSE(chains[1].sentViaProtocol);
        EXPECT_EQ(chains[1].hashAlgorithm, c.algorithmText);
        std::string compact = chains[1].signatureBase64;
        const bool ec = m_ids.IsEc(c.second);
        EXPECT_TRUE(OpensslVerifies(dir, m_ids.identity(c.second).certPath, ec, c.algorithmText, request, compact));
        // Not by the first certificate's key.
        EXPECT_FALSE(OpensslVerifies(dir, m_ids.identity(c.first).certPath, ec, c.algorithmText, request, compact));
    }

    m_fixture.record().clearClientAuthCert();
    std::string xml = "kept";
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(mgr().createMultiCertAuthReplyXML(m_ids["kc-user"], xml), CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE);
    EXPECT_EQ(xml, "kept");
    EXPECT_TRUE(
        capture.Contains("[MCA] First certificate for multiple "
                         "certificate authentication not found."));
}

// A PEM key under a passphrase: the user is asked for the store password and nothing is sent.
TEST_F(ConnectMgrClientCertsTest, KeyNeedingTheStorePasswordAsksAndKeepsTheSigningRequest)
{
    const std::string folder = m_fixture.keychain().Home() + "/.tovik/certificates/client/";
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("pkey -in '" + m_ids.identity("pem-user").keyPath + "' -aes256 -passout pass:vault" +
                                       " -out '" + folder + "private/pem-user.key'",
                                   output))
        << output;
    CertObj locked(m_ids.identity("pem-user").thumbprint, CERTTYPE_CLIENT, false);
    ASSERT_EQ(locked.getLastResult(), 0);

    // The multiple-certificate reply.
    m_fixture.record().setClientAuthCert(m_ids["pem-machine"]);
    m_fixture.record().setMultiClientCertRequestMessageData("<multiple-client-cert-request/>");
    m_fixture.record().setHashAlgorithm(HASH_ALG_SHA256);
    m_fixture.record().setHashAlgorithmText("sha256");
    std::string xml;
    EXPECT_EQ(mgr().createMultiCertAuthReplyXML(&locked, xml), CERTIFICATE_ERROR_BAD_PASSWORD);
    EXPECT_TRUE(xml.empty());
    ASSERT_EQ(m_fixture.client.prompts.size(), 1u);
    EXPECT_NE(m_fixture.client.prompts.back().getPromptEntry("certstorepswd"), nullptr);
    ASSERT_NE(mgr().getPendingLocalRequestForTest(), nullptr);
    EXPECT_EQ(mgr().getPendingLocalRequestForTest()->m_requestType, LocalRequest::CERT_STORE_PASSWORD);
    EXPECT_TRUE(m_fixture.record().getUserPromptDisplayed());

    // Signing for the agent: 0, the request kept for the retry after the answer.
    const std::vector<unsigned char> data = {'s', 'i', 'g', 'n'};
    mgr().setCertSigningRequest(&locked, data, HASH_ALG_SHA256);
    EXPECT_EQ(mgr().handleCertSigningRequest(), 0);
    EXPECT_EQ(m_fixture.client.prompts.size(), 2u);
    EXPECT_TRUE(mgr().hasCertSigningRequestForTest());
}

TEST_F(ConnectMgrClientCertsTest, SigningRequestWithoutCertificateOrDataIsRefused)
{
    const std::vector<unsigned char> data = {1, 2, 3};
    struct Case
    {
        CertObj* certificate;
        std::vector<unsigned char> data;
    };
    const Case cases[] = {{nullptr, data}, {m_ids["kc-user"], {}}};
    for (const Case& c : cases) {
        mgr().setCertSigningRequest(c.certificate, c.data, HASH_ALG_SHA256);
        EXPECT_EQ(mgr().handleCertSigningRequest(), CONNECTMGR_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(m_fixture.client.prompts.empty());
    }
}

TEST_F(ConnectMgrClientCertsTest, NoCertificateLeftReportsTheFailureToTheGateway)
{
    UserPreferences* user = nullptr;
    ASSERT_EQ(m_fixture.preferences()->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
    ASSERT_NE(user, nullptr);
    user->setClientCertThumbprint(m_ids.identity("kc-user").thumbprint);
    user->setMultiClientCertThumbprints({m_ids.identity("pem-user").thumbprint});
    m_fixture.record().setClientAuthCert(m_ids["kc-user"]);
    m_fixture.record().setProtocolType(PROTOCOL_TYPE_SSL);
    mgr().getAggAuthForTest().setAggAuthFlag("1");

    mgr().setClientCertList({});
    ConnectPromptInfo prompt("");
    vxtest::ScopedLogCapture capture;
    mgr().getCertForSslProtocol(prompt);

    EXPECT_TRUE(mgr().isCertAuthFailedForTest());
    EXPECT_TRUE(m_fixture.record().getCertAuthHasFailed());
    EXPECT_FALSE(m_fixture.record().hasClientAuthCert());
    EXPECT_EQ(user->getClientCertThumbprint(), "");
    EXPECT_TRUE(user->getMultiClientCertThumbprints().empty());
    ASSERT_FALSE(m_fixture.client.vpnErrors.empty());
    EXPECT_EQ(m_fixture.client.vpnErrors.front(), VPNERROR_CERT_UNREADABLE);
    ASSERT_FALSE(m_fixture.client.notices.empty());
    EXPECT_EQ(m_fixture.client.notices.back().text, "No valid certificates available for authentication.");
    EXPECT_EQ(m_fixture.client.notices.back().type, MSGTYPE_WARNING);
    EXPECT_TRUE(capture.Contains("no valid certs found in users cert store."));
    // The gateway learns of the failure when it speaks aggregate authentication.
    if (mgr().isAggAuthEnabled()) {
        EXPECT_NE(m_fixture.record().getAggAuthRequest().find("client-cert-fail"), std::string::npos);
        EXPECT_TRUE(m_fixture.record().getResendRequest());
    }

    // The two-argument form hands the same document out.
    std::string document;
    mgr().certAuthHasFailed(prompt, document);
    EXPECT_NE(document.find("<client-cert-fail"), std::string::npos);
}

TEST_F(ConnectMgrClientCertsTest, SslChoiceTakesTheNextCandidateAndAsksForAResend)
{
    UserPreferences* user = nullptr;
    ASSERT_EQ(m_fixture.preferences()->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
    mgr().setClientCertList(m_ids.List({"kc-expired", "pem-user", "kc-user"}));
    ConnectPromptInfo prompt("");
    mgr().getCertForSslProtocol(prompt);
    EXPECT_EQ(m_fixture.record().getClientAuthCert(), m_ids["pem-user"]);
    EXPECT_EQ(user->getClientCertThumbprint(), m_ids.identity("pem-user").thumbprint);
    EXPECT_TRUE(m_fixture.record().getResendRequest());
    EXPECT_EQ(m_fixture.client.vpnErrors.back(), VPNERROR_NO_CLIENT_CERT);
    EXPECT_FALSE(mgr().isCertAuthFailedForTest());

    // Asked again once it was offered: that one has had its turn, although the attempt's setup
    // left it at the front of the list, and the next is offered.
    mgr().setClientCertList(m_ids.List({"kc-user", "pem-user"}));
    m_fixture.record().setClientAuthCert(m_ids["kc-user"]);
    mgr().getCertForSslProtocol(prompt);
    EXPECT_EQ(m_fixture.record().getClientAuthCert(), m_ids["pem-user"]);
    EXPECT_TRUE(mgr().getClientCertListForTest().empty());
}

TEST_F(ConnectMgrClientCertsTest, IpsecChoiceKeepsTheChosenCertificateInFront)
{
    UserPreferences* user = nullptr;
    ASSERT_EQ(m_fixture.preferences()->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
    mgr().setClientCertList(m_ids.List({"kc-user", "machine-expired", "pem-user"}));
    mgr().getCertForIpsecProtocol();
    EXPECT_EQ(m_fixture.record().getClientAuthCert(), m_ids["kc-user"]);
    EXPECT_EQ(m_ids.Names(mgr().getClientCertListForTest()), (std::vector<std::string>{"kc-user", "pem-user"}));
    EXPECT_EQ(user->getClientCertThumbprint(), m_ids.identity("kc-user").thumbprint);

    mgr().setClientCertList(m_ids.List({"kc-expired"}));
    m_fixture.record().setClientAuthCert(m_ids["pem-user"]);
    mgr().getCertForIpsecProtocol();
    EXPECT_FALSE(m_fixture.record().hasClientAuthCert());
    EXPECT_TRUE(mgr().getClientCertListForTest().empty());
}

// A gateway that refuses every client certificate (openssl s_server over TLS 1.3: it takes the
// certificate, then ends the connection on it), and more candidates than the attempt may send
// requests without progress: each valid candidate is offered once, in the order of the list, and
// then the attempt ends as a walk that found none does.
TEST_F(ConnectMgrClientCertsTest, EveryCandidateIsOfferedBeforeTheAttemptGivesUp)
{
    std::map<std::string, std::string> nameOf;  // thumbprint -> subject name
    for (const char* name :
         {"kc-user", "pem-user", "kc-system", "pem-machine", "kc-expired", "pem-5days", "machine-expired"})
        nameOf[m_ids.identity(name).thumbprint] = name;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "walk-" + std::to_string(10 + i);
        nameOf[m_fixture.Make(name, "ecP-256", -DAY, 60 * DAY, CertHome::UserPemFolder).thumbprint] = name;
    }

    // Each certificate fails the server's check at its own level, which s_server reports as one
    // "depth=0" line naming it; no certificate at all fails without one.
    vxstandin::ScratchDir dir;
    vxstandin::OpensslServer gateway;
    ASSERT_TRUE(gateway.Start({"-Verify", "2", "-CAfile", vxstandin::CertFile("root.pem"), "-verify_email",
                               "nobody@nowhere.test", "-verify_return_error"},
                              dir.file("gateway.err")));
    const std::string host = "gw.test:" + std::to_string(gateway.port());

    ASSERT_EQ(mgr().setConnectionData("GW"), 0);
    std::vector<std::string> candidates;
    for (CertObj* candidate : mgr().getClientCertListForTest())
        if (candidate->isCertificateValid()) candidates.push_back(nameOf[candidate->getCertThumbprint()]);
    ASSERT_GE(candidates.size(), 16U);
    ASSERT_NE(m_fixture.record().getClientAuthCert(), nullptr);
    m_fixture.record().setURL("https://" + host + "/");
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE goAhead;
    goAhead.hostAddress = host;
    goAhead.valid = true;
    goAhead.connectContinue = true;
    goAhead.primaryHostAddress = "127.0.0.1";
    mgr().setAgentNotifyConnectResponseForTest(goAhead);

    EXPECT_FALSE(mgr().connect(host, false, AGGAUTH_VERSION_2));

    std::vector<std::string> offered;
    std::istringstream diagnostics(vxtest::ReadFile(dir.file("gateway.err")));
    const std::string marker = "depth=0 CN = ";
    for (std::string line; std::getline(diagnostics, line);)
        if (line.rfind(marker, 0) == 0) offered.push_back(line.substr(marker.size()));
    EXPECT_EQ(offered, candidates);
    std::size_t shown = 0;
    for (const auto& notice : m_fixture.client.notices)
        if (notice.text == "No valid certificates available for authentication." && notice.type == MSGTYPE_WARNING)
            ++shown;
    EXPECT_EQ(shown, 1U);
    EXPECT_TRUE(mgr().isCertAuthFailedForTest());
    EXPECT_EQ(mgr().getFailureReportForTest(), 1);
}

// On IPsec a gateway that turns down each second certificate asks for one again: each candidate of
// the user's stores answers it once, in the order of the list, and only what the client then
// answers by itself with nothing new to offer (the certificate failure, again and again) is
// bounded, so that the attempt is given up.
TEST_F(ConnectMgrClientCertsTest, EverySecondCertificateIsOfferedBeforeAnIpsecAttemptGivesUp)
{
    // The digest the documents name must be one the manager knows, or nothing below is signed.
    eHashAlg probe = HASH_ALG_NONE;
    ASSERT_EQ(mgr().getHashAlgorithmType("sha256", probe), 0);
    vxtest::ScopedDataProtection protection;
    ASSERT_TRUE(protection.ok());
    std::vector<std::unique_ptr<CertObj>> objects;
    std::list<CertObj*> candidates;
    std::map<const CertObj*, std::string> nameOf;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "second-" + std::to_string(10 + i);
        objects.push_back(std::make_unique<CertObj>(
            m_fixture.Make(name, "ecP-256", -DAY, 60 * DAY, CertHome::UserPemFolder).thumbprint, CERTTYPE_CLIENT,
            false));
        ASSERT_EQ(objects.back()->getLastResult(), 0) << name;
        candidates.push_back(objects.back().get());
        nameOf[objects.back().get()] = name;
    }
    m_fixture.record().setProtocolType(PROTOCOL_TYPE_IPSEC);
    m_fixture.record().setClientAuthCert(m_ids["pem-machine"]);
    mgr().setClientCertList(candidates);

    const std::string request =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config-auth client=\"vpn\" type=\"auth-request\" "
        "aggregate-auth-version=\"2\"><multiple-client-cert-request><hash-algorithm>sha256</hash-algorithm>"
        "<cert-authenticated/></multiple-client-cert-request></config-auth>";
    vxtest::ScopedLogCapture capture;
    const std::string givingUp = "times in a row without the user; giving up";
    std::vector<std::string> offered;
    std::size_t requests = 0;
    while (!capture.Contains(givingUp) && requests < 40) {
        long rc = 0;
        UserAuthenticationTlv tlv(rc, IIpcResponseCB::AsIncomingMessage(), &CDataCrypt::CreateDataCrypt);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(tlv.SetTypeAsAggAuth(), 0);
        ASSERT_EQ(tlv.SetAggAuthRequest(request), 0);
        // Without an agent request to answer, the answer itself goes nowhere; what it carries
        // is chosen all the same.
        (void)mgr().processAggAuthRequest(tlv);
        ++requests;
        CertObj* second = m_fixture.record().getAggAuthClientCert();
        if (second != nullptr && (offered.empty() || offered.back() != nameOf[second]))
            offered.push_back(nameOf[second]);
    }
    std::vector<std::string> expected;
    for (const CertObj* candidate : candidates) expected.push_back(nameOf[candidate]);
    EXPECT_EQ(offered, expected);
    EXPECT_TRUE(capture.Contains(givingUp));
    // The twelve, then the failure and its repeats up to the bound.
    EXPECT_GT(requests, expected.size() + 1);
    EXPECT_LE(requests, expected.size() + 9);
    EXPECT_TRUE(capture.Contains("No more users certificates found.  Multiple Certificate Authentication has failed."));
}

// A text as a JSON string, for the gateway stand-in's settings.
std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An aggregate-auth document of the gateway's, of type, holding content.
std::string GatewayDocument(const std::string& type, const std::string& content)
{
    return "<?xml version='1.0' encoding='UTF-8'?><config-auth client='vpn' type='" + type +
           "' aggregate-auth-version='2'><opaque is-for='sg'><tunnel-group>Staff</tunnel-group></opaque>" + content +
           "</config-auth>";
}

// The agent link a connection manager of the event model needs (its worker takes events only
// while the link is attached): agent-standin lets one host go ahead to the loopback address and
// leaves the state request the link sends as it attaches unanswered, so that the state set here
// is the one the manager reads.
class GoAheadAgentLink
{
public:
    explicit GoAheadAgentLink(vxtest::RecordingClientIfc& client) : m_client(client) {}
    ~GoAheadAgentLink()
    {
        if (m_agent) m_agent->AgentDetach();
        m_agent.reset();
        ApiIpc::SetDelayDivisorForTest(1);
    }
    GoAheadAgentLink(const GoAheadAgentLink&) = delete;
    GoAheadAgentLink& operator=(const GoAheadAgentLink&) = delete;

    // False when the stand-in or the attach fails.
    bool Attach(const std::string& host)
    {
        ApiIpc::SetDelayDivisorForTest(100);
        CExecutionContext* raw = nullptr;
        if (CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT) != 0) return false;
        m_context.reset(raw);
        std::ofstream(m_dir.file("agent.script"))
            << "on recv:23 reply 23 1:str=" << host << " 13:str= 14:bool=0 15:bool=0 4:bool=1 6:str=127.0.0.1\n"
            << "on recv:15 ignore\n";
        if (!m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_agentSettings.port()), "--script",
                                           m_dir.file("agent.script"), "--transcript", m_dir.file("transcript")}))
            return false;
        // The link takes the execution context as it is made.
        m_agent = std::make_unique<AgentIfc>(&m_client);
        if (!m_agent->AgentAttach(true, false)) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(15000);
        while (vxtest::ReadFile(m_dir.file("transcript")).find("session key taken") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!m_client.WaitFor([&] { return !m_client.states.empty(); }, 15000)) return false;
        // No tunnel and no attempt: a new one may start, and the user's answers are taken.
        m_agent->setCurrentState(STATE_DISCONNECTED);
        return true;
    }
    AgentIfc& agent() { return *m_agent; }
    // Waits until the agent has received a message of one of ids; the first such id, or 0 after
    // the limit.
    unsigned int WaitForReceived(const std::vector<unsigned int>& ids)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(15000);
        for (;;) {
            std::istringstream transcript(vxtest::ReadFile(m_dir.file("transcript")));
            for (std::string line; std::getline(transcript, line);)
                for (unsigned int id : ids)
                    if (line.rfind("recv id=" + std::to_string(id) + " ", 0) == 0) return id;
            if (std::chrono::steady_clock::now() >= deadline) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    vxtest::RecordingClientIfc& m_client;
    vxstandin::ScratchDir m_dir;
    vxtest::LoopbackAgentSettings m_agentSettings;
    CInstanceSmartPtr<CExecutionContext> m_context;
    vxstandin::StandinProcess m_standin;
    std::unique_ptr<AgentIfc> m_agent;
};

// A gateway that accepts the first client certificate at the protocol level, asks for a second,
// accepts it and shows a form, and from the reply to the user's answers on asks for the
// multiple-certificate step at every reply. The accepted second certificate is all the client
// has to offer, and it sends it again by itself each time, offering nothing new: after the
// user's answers only so many go out before the attempt ends, saying why. Without the event
// model each is sent from within the handling of the reply before it; with it, by the worker.
TEST_F(ConnectMgrClientCertsTest, AnAcceptedSecondCertificateAskedForAgainEndsTheAttempt)
{
    // The digest the documents name must be one the manager knows, or nothing below is signed.
    eHashAlg probe = HASH_ALG_NONE;
    ASSERT_EQ(mgr().getHashAlgorithmType("sha256", probe), 0);
    const std::string multiCertRequest = GatewayDocument(
        "auth-request", "<multiple-client-cert-request><hash-algorithm>sha256</hash-algorithm><cert-authenticated/>"
                        "</multiple-client-cert-request>");
    const std::string loginFields = "<form method='post' action='/+PLOQE+/login'>"
                                    "<input type='text' name='username' label='Username:'/>"
                                    "<input type='password' name='password' label='Password:'/></form>";
    const std::string accepted =
        GatewayDocument("auth-request", "<auth id='main'><multi-cert-authenticated/>" + loginFields + "</auth>");
    // What the agent is told of an attempt that ends before its tunnel: that it failed, or that
    // it was given up.
    constexpr unsigned int CONNECT_FAILED_NOTICE = 21;
    constexpr unsigned int CONNECT_CANCELLED_NOTICE = 32;
    // Far more than the attempt may send by itself; the attempt ends after the last of them
    // anyway, at the error that follows.
    constexpr std::size_t ASKED_AGAIN = 40;
    const std::string refusal = GatewayDocument(
        "auth-request", "<auth id='main'><error id='9'>Your account is locked.</error>" + loginFields + "</auth>");
    std::string replies = JsonQuoted(accepted);
    for (std::size_t i = 0; i < ASKED_AGAIN; ++i) replies += ", " + JsonQuoted(multiCertRequest);
    replies += ", " + JsonQuoted(refusal);

    struct Row
    {
        const char* name;
        bool eventModel;
    };
    const Row rows[] = {
        {"without the event model", false},
        {"with the event model", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vxtest::TempDir dir;
        vxstandin::GatewayServer gateway;
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.aggauth = "{\"username\": \"alice\", \"password\": \"pw-Secret-1\", \"groups\": [\"Staff\"], "
                          "\"profile\": " +
                          JsonQuoted(dir.file("profile.xml")) + ", \"replies\": {\"init\": [" +
                          JsonQuoted(multiCertRequest) + "], \"auth-reply\": [" + replies + "]}}";
        ASSERT_TRUE(gateway.Start(options));
        const std::string host = "gw.test:" + std::to_string(gateway.port());

        vxtest::RecordingClientIfc& client = m_fixture.client;
        GoAheadAgentLink link(client);
        ASSERT_TRUE(link.Attach(host));
        vxtest::RecordingClientIfc::Answers answers;
        answers.usingEventModel = row.eventModel;
        client.SetAnswers(answers);
        ConnectMgr manager(client, link.agent());
        ApiThread worker(&manager);
        // The worker ends before the checks, and on every way out of the row.
        struct WorkerJoin
        {
            ConnectMgr& manager;
            ApiThread& worker;
            void Stop()
            {
                if (!worker.IsJoinable()) return;
                manager.stopEventLoop();
                worker.JoinThread();
            }
            ~WorkerJoin() { Stop(); }
        } join{manager, worker};
        if (row.eventModel) {
            ASSERT_TRUE(worker.StartThread());
            ASSERT_EQ(manager.WaitForConnectThreadToStart(), 0);
        }

        // The first certificate is accepted, the second one offered and accepted: the form.
        std::size_t promptsBefore = 0;
        (void)client.WaitFor([&] { return (promptsBefore = client.prompts.size(), true); }, 0);
        ASSERT_TRUE(manager.connectRequest(host, row.eventModel, true));
        ConnectPromptInfo form("");
        ASSERT_TRUE(client.WaitFor(
            [&] {
                for (std::size_t i = promptsBefore; i < client.prompts.size(); ++i)
                    if (client.prompts[i].getPromptEntry("username") != nullptr) {
                        form = client.prompts[i];
                        return true;
                    }
                return false;
            },
            15000));
        const std::size_t noticesBefore = client.Notices().size();
        const std::size_t statesBefore = client.States().size();

        // The user answers; the reply to the answers asks for the second certificate again.
        form.getPromptEntry("username")->setValue("alice");
        form.getPromptEntry("password")->setValue("pw-Secret-1");
        client.SetHeldPrompt(form);
        manager.userResponse(row.eventModel);
        const bool disconnected = client.WaitFor(
            [&] {
                for (std::size_t i = statesBefore; i < client.states.size(); ++i)
                    if (client.states[i].state == VPNSTATE_DISCONNECTED) return true;
                return false;
            },
            15000);
        join.Stop();
        EXPECT_TRUE(disconnected);

        // What the gateway received after the user's answers: the second certificate again, a
        // bounded number of times.
        const std::vector<std::string> requests = gateway.Requests();
        std::size_t answered = requests.size();
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].find("pw-Secret-1") != std::string::npos) answered = i;
        ASSERT_LT(answered, requests.size()) << "the user's answers never reached the gateway";
        std::size_t sentAgain = 0;
        for (std::size_t i = answered + 1; i < requests.size(); ++i)
            if (requests[i].find("<client-cert-chain") != std::string::npos) ++sentAgain;
        EXPECT_GE(sentAgain, 1U);
        EXPECT_LE(sentAgain, 9U);

        // The attempt ended on the certificate the gateway kept asking for, and says so; the
        // agent is told the attempt failed (not that it was given up).
        std::size_t shown = 0;
        const auto notices = client.Notices();
        for (std::size_t i = noticesBefore; i < notices.size(); ++i)
            if (notices[i].text == "No valid certificates available for authentication.") ++shown;
        EXPECT_EQ(shown, 1U);
        EXPECT_EQ(link.WaitForReceived({CONNECT_FAILED_NOTICE, CONNECT_CANCELLED_NOTICE}), CONNECT_FAILED_NOTICE);
    }
}

TEST(ConnectMgrMultiCertRequest, StrongestOfferedDigestWins)
{
    struct Case
    {
        const char* name;
        std::string algorithms;  // the request's hash-algorithm elements
        std::uint32_t before;    // the algorithm an earlier request stored
        bool taken;
        std::uint32_t algorithm;
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"SHA-256 and SHA-512 in capitals",
         "<hash-algorithm>sha256</hash-algorithm><hash-algorithm>SHA512</"
         "hash-algorithm>",
         HASH_ALG_NONE, true, HASH_ALG_SHA512, "SHA512", nullptr},
        {"document order does not matter",
         "<hash-algorithm>sha384</hash-algorithm><hash-algorithm>sha256</"
         "hash-algorithm>",
         HASH_ALG_NONE, true, HASH_ALG_SHA384, "sha384", nullptr},
        {"unknown names skipped",
         "<hash-algorithm>md5</hash-algorithm><hash-algorithm>sha256</"
         "hash-algorithm>",
         HASH_ALG_NONE, true, HASH_ALG_SHA256, "sha256", "received invalid hash algorithm element md5"},
        {"MD5 only", "<hash-algorithm>md5</hash-algorithm>", HASH_ALG_NONE, false, HASH_ALG_NONE, "",
         "no valid <hash-algorithm> elements"},
        {"no element", "", HASH_ALG_NONE, false, HASH_ALG_NONE, "", "with no <hash-algorithm> element"},
        {"an earlier stronger choice stays", "<hash-algorithm>sha256</hash-algorithm>", HASH_ALG_SHA512, true,
         HASH_ALG_SHA512, "earlier", nullptr},
    };
    ConnectMgrCertFixture fixture;
    // The digest the documents name must be one the manager knows, or nothing below is signed.
    eHashAlg probe = HASH_ALG_NONE;
    ASSERT_EQ(fixture.manager->getHashAlgorithmType("sha256", probe), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth "
            "client=\"vpn\" "
            "type=\"auth-request\" "
            "aggregate-auth-version=\"2\"><multiple-client-cert-request>" +
            c.algorithms + "</multiple-client-cert-request></config-auth>";
        AggAuth parser;
        XmlAggAuthMgr tree;
        ASSERT_EQ(parser.processXML(reply, tree, false), 0);
        fixture.record().clearMultiClientCertRequestInfo();
        fixture.record().setHashAlgorithm(c.before);
        fixture.record().setHashAlgorithmText(c.before == HASH_ALG_NONE ? "" : "earlier");
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(fixture.manager->setMultiClientCertRequestMessageData(reply, tree), c.taken);
        EXPECT_EQ(fixture.record().getHashAlgorithm(), c.algorithm);
        EXPECT_EQ(fixture.record().getHashAlgorithmText(), c.text);
        EXPECT_EQ(fixture.record().getMultiClientCertRequestMessageData(), reply);
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged));
    }
}

TEST(ConnectMgrClientServicesPort, CsportValues)
{
    struct Case
    {
        const char* text;
        ConnectProtocolType protocol;
        std::string port;  // the record's port afterwards ("8443" before)
        const char* logged;
    };
    const Case cases[] = {
        {"4443", PROTOCOL_TYPE_IPSEC, "4443", nullptr},
        {"1", PROTOCOL_TYPE_IPSEC, "1", nullptr},
        {"65535", PROTOCOL_TYPE_IPSEC, "65535", nullptr},
        {"443", PROTOCOL_TYPE_IPSEC, "8443", nullptr},
        {"0", PROTOCOL_TYPE_IPSEC, "8443", "HTTP access is not allowed due to SG policy."},
        {"abc", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (abc), defaulting to: 8443"},
        {"", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (), defaulting to: 8443"},
        // Not a port: trailing text, past 16 bits, a sign, blanks, too many digits.
        {"123abc", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (123abc)"},
        {"70000", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (70000)"},
        {"65979", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (65979)"},
        {"-443", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (-443)"},
        {" 4443", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port ( 4443)"},
        {"000443", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (000443)"},
        {"00", PROTOCOL_TYPE_IPSEC, "8443", "Invalid Client Services port (00)"},
        // Never on the SSL path.
        {"4443", PROTOCOL_TYPE_SSL, "8443", nullptr},
        {"abc", PROTOCOL_TYPE_SSL, "8443", nullptr},
    };
    ConnectMgrCertFixture fixture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fixture.record().setPort(8443);
        fixture.record().setProtocolType(c.protocol);
        vxtest::ScopedLogCapture capture;
        fixture.manager->handleClientServicesPort(c.text);
        EXPECT_EQ(fixture.record().getPort(), c.port);
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged));
        EXPECT_FALSE(capture.Contains("Invalid Client Services port") && c.logged == nullptr);
    }
}

TEST(ConnectMgrCertConfirmReasons, BitsToValues)
{
    struct Case
    {
        unsigned int mask;
        std::vector<std::uint32_t> values;
    };
    const Case cases[] = {
        {0x2014, {2, 4, 11}}, {0x400, {}},       {0x0, {}}, {0x3FFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0xFFFFC000, {}},     {0x1001, {0, 10}},
    };
    vxtest::RecordingClientIfc client;
    AgentIfc agent(&client);
    ConnectMgr manager(client, agent);
    for (const Case& c : cases) {
        std::vector<std::uint32_t> values;
        for (const CertConfirmReason reason : manager.GetCertConfirmReasonEnums(c.mask))
            values.push_back(static_cast<std::uint32_t>(reason));
        EXPECT_EQ(values, c.values) << std::hex << c.mask;
    }
    EXPECT_EQ(&ConnectMgr::createCertConfirmEnumMap(), &ConnectMgr::createCertConfirmEnumMap());
}

}  // namespace
