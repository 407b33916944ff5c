// Tests of the keychain stand-in: domains and refused users, PKCS#12 import with its key kept
// private, certificates found only in files no one else could have planted, signatures checked with
// OpenSSL's own verifier, deletion, and trust evaluation of the stand-in PKI's chains with the
// codes recorded per depth, weak chains judged against `openssl verify -auth_level 2`, and anchors
// taken only from files no one else could have planted. Part of tests/Platform.
// ctest label: crypto
// ctest needs: seams
#include "Keychain/Keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>

#include "CertTestUtil.h"
#include "KeychainFixture.h"
#include "Keychain/KeychainTrust.h"

namespace {

using namespace vxplatform;
using vxtest::KeychainFixture;

TEST(Keychain, UserDomainNeedsAUserWithAHome)
{
    KeychainFixture fixture(false);
    std::unique_ptr<Keychain> keychain;
    ASSERT_EQ(Keychain::Open(KeychainDomain::User, "", keychain), KEYCHAIN_OK);
    EXPECT_EQ(keychain->Path(), fixture.Home() + "/Library/Keychains/login.keychain");
    ASSERT_EQ(Keychain::Open(KeychainDomain::System, "ignored", keychain), KEYCHAIN_OK);
    EXPECT_EQ(keychain->Path(), fixture.InstallDir() + "/keychains/system");
    ASSERT_EQ(Keychain::Open(KeychainDomain::User, "root", keychain), KEYCHAIN_OK);
    EXPECT_EQ(keychain->Path(), "/root/Library/Keychains/login.keychain");
    for (const char* name : {"no-such-user-vx", "../root", "a/b", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Keychain::Open(KeychainDomain::User, name, keychain), KEYCHAIN_NO_SUCH_KEYCHAIN);
        EXPECT_EQ(keychain, nullptr);
    }
}

TEST(Keychain, ImportsPkcs12AsIdentityWithPrivateKeyFile)
{
    KeychainFixture fixture;
    auto keychain = fixture.Open();
    std::vector<KeychainIdentityPtr> imported;
    const auto p12 = fixture.Pkcs12("leaf", "right");
    EXPECT_EQ(keychain->ImportPkcs12(p12, "wrong", imported), KEYCHAIN_AUTH_FAILED);
    EXPECT_EQ(keychain->ImportPkcs12({1, 2, 3}, "right", imported), KEYCHAIN_DECODE);
    ASSERT_EQ(keychain->ImportPkcs12(p12, "right", imported), KEYCHAIN_OK);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0]->CertificateDer(), KeychainFixture::Der("leaf"));

    std::vector<KeychainIdentityPtr> listed;
    ASSERT_EQ(keychain->CopyIdentities(listed), KEYCHAIN_OK);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->Id(), KeychainItemName(KeychainFixture::Der("leaf")));
    struct stat info{};
    ASSERT_EQ(::stat((keychain->Path() + "/identities/" + listed[0]->Id() + ".key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The container's other certificates become certificates of the domain.
    std::vector<KeychainBytes> certificates;
    ASSERT_EQ(keychain->CopyCertificates(certificates), KEYCHAIN_OK);
    EXPECT_EQ(certificates.size(), 2u);
    for (const char* name : {"leaf", "inter", "root"}) EXPECT_TRUE(keychain->ContainsCertificate(KeychainFixture::Der(name))) << name;
    EXPECT_FALSE(keychain->ContainsCertificate(KeychainFixture::Der("leaf2")));
    EXPECT_EQ(keychain->AddCertificate(KeychainFixture::Der("inter")), KEYCHAIN_DUPLICATE_ITEM);

    ASSERT_EQ(listed[0]->Delete(), KEYCHAIN_OK);
    EXPECT_NE(::stat((keychain->Path() + "/identities/" + listed[0]->Id() + ".key").c_str(), &info), 0);
    EXPECT_EQ(listed[0]->Delete(), KEYCHAIN_ITEM_NOT_FOUND);
    listed.clear();
    ASSERT_EQ(keychain->CopyIdentities(listed), KEYCHAIN_OK);
    EXPECT_TRUE(listed.empty());
}

// A certificate of the domain vouches for a server the user once accepted: it is found only in a
// file of root's or the user's, in a folder neither group nor others may write, below folders no
// one else may write either.
TEST(Keychain, FindsCertificatesOnlyInFilesNoOneElseCouldHavePlanted)
{
    KeychainFixture fixture;
    auto keychain = fixture.Open();
    const KeychainBytes der = KeychainFixture::Der("leaf2");
    ASSERT_EQ(keychain->AddCertificate(der), KEYCHAIN_OK);
    const std::string folder = keychain->Path() + "/certificates";
    const std::string file = folder + "/" + KeychainItemName(der) + ".pem";
    std::vector<std::string> ignored;
    EXPECT_TRUE(keychain->ContainsCertificate(der, &ignored));
    EXPECT_TRUE(ignored.empty());

    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    EXPECT_FALSE(keychain->ContainsCertificate(der, &ignored));
    EXPECT_EQ(ignored, std::vector<std::string>{file + ": writable by its group or others"});
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    ignored.clear();
    EXPECT_FALSE(keychain->ContainsCertificate(der, &ignored));
    EXPECT_EQ(ignored, std::vector<std::string>{folder + ": writable by its group or others"});
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // Nor below a folder others may write: they could put another keychain in its place.
    ASSERT_EQ(::chmod(fixture.Home().c_str(), 0777), 0);
    ignored.clear();
    EXPECT_FALSE(keychain->ContainsCertificate(der, &ignored));
    EXPECT_EQ(ignored,
              std::vector<std::string>{folder + ": parent " + fixture.Home() + " writable by its group or others"});
    ASSERT_EQ(::chmod(fixture.Home().c_str(), 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 4242, static_cast<gid_t>(-1)), 0);
        EXPECT_FALSE(keychain->ContainsCertificate(der));
        ASSERT_EQ(::chown(file.c_str(), 0, static_cast<gid_t>(-1)), 0);
    }
    EXPECT_TRUE(keychain->ContainsCertificate(der));
}

// The signature is checked with OpenSSL's verifier and the certificate's public key.
bool VerifiesWithCertificate(const KeychainBytes& certificateDer, KeyAlgorithm scheme, const KeychainBytes& digest,
                             const KeychainBytes& signature)
{
    vxossl::X509Ptr certificate = vxtest::X509FromDer(certificateDer);
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    vxossl::PKeyCtxPtr context(key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    if (!context || EVP_PKEY_verify_init(context.get()) != 1) return false;
    const EVP_MD* md = nullptr;
    int padding = RSA_PKCS1_PADDING;
    switch (scheme) {
    case KeyAlgorithm::RsaPkcs1Raw: break;
    case KeyAlgorithm::RsaPkcs1Sha1: md = EVP_sha1(); break;
    case KeyAlgorithm::RsaPkcs1Sha256: md = EVP_sha256(); break;
    case KeyAlgorithm::RsaPkcs1Sha384: md = EVP_sha384(); break;
    case KeyAlgorithm::RsaPkcs1Sha512: md = EVP_sha512(); break;
    case KeyAlgorithm::RsaPssSha256: md = EVP_sha256(); padding = RSA_PKCS1_PSS_PADDING; break;
    case KeyAlgorithm::RsaPssSha384: md = EVP_sha384(); padding = RSA_PKCS1_PSS_PADDING; break;
    case KeyAlgorithm::RsaPssSha512: md = EVP_sha512(); padding = RSA_PKCS1_PSS_PADDING; break;
    case KeyAlgorithm::EcdsaSha256:
    case KeyAlgorithm::EcdsaSha384:
    case KeyAlgorithm::EcdsaSha512: padding = 0; break;
    }
    if (padding != 0) {
        if (EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1) return false;
        if (md != nullptr && EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return false;
        if (padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST) != 1)
            return false;
    }
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

TEST(Keychain, SignsInsideTheLayerWithEveryScheme)
{
    KeychainFixture fixture;
    ASSERT_TRUE(fixture.ImportIdentity("leaf"));
    ASSERT_TRUE(fixture.ImportIdentity("cm-ec384"));
    auto keychain = fixture.Open();
    std::vector<KeychainIdentityPtr> identities;
    ASSERT_EQ(keychain->CopyIdentities(identities), KEYCHAIN_OK);
    ASSERT_EQ(identities.size(), 2u);
    auto byCertificate = [&](const std::string& name) {
        const KeychainBytes der = KeychainFixture::Der(name);
        for (const KeychainIdentityPtr& identity : identities)
            if (identity->CertificateDer() == der) return identity;
        return KeychainIdentityPtr();
    };
    const KeychainIdentityPtr rsa = byCertificate("leaf");
    const KeychainIdentityPtr ec = byCertificate("cm-ec384");
    ASSERT_TRUE(rsa && ec);

    struct Case
    {
        KeyAlgorithm scheme;
        std::size_t digestLength;
        bool rsaKey;
    };
    const Case cases[] = {
        {KeyAlgorithm::RsaPkcs1Raw, 36, true},    {KeyAlgorithm::RsaPkcs1Sha1, 20, true},
        {KeyAlgorithm::RsaPkcs1Sha256, 32, true}, {KeyAlgorithm::RsaPkcs1Sha384, 48, true},
        {KeyAlgorithm::RsaPkcs1Sha512, 64, true}, {KeyAlgorithm::RsaPssSha256, 32, true},
        {KeyAlgorithm::RsaPssSha384, 48, true},   {KeyAlgorithm::RsaPssSha512, 64, true},
        {KeyAlgorithm::EcdsaSha256, 32, false},   {KeyAlgorithm::EcdsaSha384, 48, false},
        {KeyAlgorithm::EcdsaSha512, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.scheme));
        const KeychainIdentityPtr& signer = c.rsaKey ? rsa : ec;
        const KeychainIdentityPtr& other = c.rsaKey ? ec : rsa;
        KeychainBytes digest(c.digestLength, 0x5A);
        digest[0] = static_cast<unsigned char>(c.digestLength);
        KeychainBytes signature;
        EXPECT_TRUE(signer->IsAlgorithmSupported(c.scheme));
        EXPECT_FALSE(other->IsAlgorithmSupported(c.scheme));
        ASSERT_EQ(signer->Sign(c.scheme, digest.data(), digest.size(), signature), KEYCHAIN_OK);
        EXPECT_TRUE(VerifiesWithCertificate(signer->CertificateDer(), c.scheme, digest, signature));
        digest[1] ^= 1;
        EXPECT_FALSE(VerifiesWithCertificate(signer->CertificateDer(), c.scheme, digest, signature));
        EXPECT_EQ(other->Sign(c.scheme, digest.data(), digest.size(), signature), KEYCHAIN_UNSUPPORTED);
    }
    KeychainBytes signature;
    const KeychainBytes shortDigest(31, 1);
    EXPECT_EQ(rsa->Sign(KeyAlgorithm::RsaPkcs1Sha256, shortDigest.data(), shortDigest.size(), signature), KEYCHAIN_PARAM);
    EXPECT_EQ(rsa->Sign(KeyAlgorithm::RsaPkcs1Sha256, nullptr, 32, signature), KEYCHAIN_PARAM);
}

TEST(Keychain, KeyFileThatNoLongerMatchesSignsNothing)
{
    KeychainFixture fixture;
    ASSERT_TRUE(fixture.ImportIdentity("leaf"));
    auto keychain = fixture.Open();
    std::vector<KeychainIdentityPtr> identities;
    ASSERT_EQ(keychain->CopyIdentities(identities), KEYCHAIN_OK);
    ASSERT_EQ(identities.size(), 1u);
    const std::string keyPath = keychain->Path() + "/identities/" + identities[0]->Id() + ".key";
    vxtest::TempDir scratch;
    std::string output;
    ASSERT_TRUE(vxtest::RunCommand("cp '" + vxstandin::CertFile("leaf2.key") + "' '" + keyPath + "'", output)) << output;
    KeychainBytes signature;
    const KeychainBytes digest(32, 7);
    EXPECT_EQ(identities[0]->Sign(KeyAlgorithm::RsaPkcs1Sha256, digest.data(), digest.size(), signature), KEYCHAIN_DECODE);
    EXPECT_TRUE(signature.empty());
}

struct TrustCase
{
    const char* name;
    std::vector<const char*> chain;  // leaf first
    TrustPolicy policy;
    const char* host;
    TrustResultType result;
    std::uint32_t leafCodes;  // the status code expected at depth 0 (0: none)
    std::uint32_t leafBits;
};

TEST(KeychainTrust, EvaluatesStandInChainsWithCodesPerDepth)
{
    KeychainFixture fixture;
    auto keychain = fixture.Open();
    ASSERT_EQ(keychain->AddDistrusted(KeychainFixture::Der("leaf2")), KEYCHAIN_OK);
    const TrustCase cases[] = {
        {"trusted", {"leaf", "inter"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_UNSPECIFIED, 0, 0},
        {"trusted address", {"leaf", "inter"}, TrustPolicy::Ssl, "127.0.0.1", TRUST_RESULT_UNSPECIFIED, 0, 0},
        {"wrong name", {"wrongname", "inter"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_HOST_NAME_MISMATCH, 0},
        {"wrong name, basic", {"wrongname", "inter"}, TrustPolicy::Basic, "", TRUST_RESULT_UNSPECIFIED, 0, 0},
        {"expired", {"expired", "inter"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_EXPIRED, TRUST_STATUS_EXPIRED},
        {"not yet valid", {"future", "inter"}, TrustPolicy::Basic, "", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_NOT_VALID_YET, TRUST_STATUS_NOT_VALID_YET},
        {"unknown CA", {"unknownca"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_NOT_TRUSTED, 0},
        {"self-signed", {"selfsigned"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_INVALID_ANCHOR, TRUST_STATUS_IS_ROOT},
        {"no intermediate", {"leaf"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_NOT_TRUSTED, 0},
        {"client purpose", {"cm-client", "inter"}, TrustPolicy::Ssl, "", TRUST_RESULT_RECOVERABLE_FAILURE,
         TRUST_CODE_BAD_SSL_EXTENDED_KEY_USAGE, 0},
        {"distrusted", {"leaf2", "inter"}, TrustPolicy::Ssl, "gw.test", TRUST_RESULT_DENY, 0, 0},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KeychainBytes> certificates;
        for (const char* name : c.chain) certificates.push_back(KeychainFixture::Der(name));
        // OpenSSL's own verdict over the same anchors, as the reference for "trusted".
        TrustEvaluation evaluation;
        ASSERT_EQ(EvaluateTrust(certificates, c.policy, c.host, TrustScope{}, evaluation), KEYCHAIN_OK);
        EXPECT_EQ(evaluation.result, c.result);
        ASSERT_FALSE(evaluation.status.empty());
        ASSERT_EQ(evaluation.status.size(), evaluation.chain.size());
        EXPECT_EQ(evaluation.chain.front(), certificates.front());
        const auto& leafCodes = evaluation.status.front().statusCodes;
        if (c.leafCodes == 0 && c.result != TRUST_RESULT_DENY) {
            EXPECT_TRUE(leafCodes.empty());
        } else if (c.leafCodes != 0) {
            EXPECT_NE(std::find(leafCodes.begin(), leafCodes.end(), c.leafCodes), leafCodes.end());
        }
        EXPECT_EQ(evaluation.status.front().statusBits & (TRUST_STATUS_EXPIRED | TRUST_STATUS_NOT_VALID_YET |
                                                          (evaluation.chain.size() == 1 ? TRUST_STATUS_IS_ROOT : 0)),
                  c.leafBits);
        if (c.result == TRUST_RESULT_UNSPECIFIED) {
            ASSERT_EQ(evaluation.chain.size(), 3u);
            EXPECT_EQ(evaluation.chain.back(), KeychainFixture::Der("root"));
            EXPECT_EQ(evaluation.status.back().statusBits & (TRUST_STATUS_IS_ROOT | TRUST_STATUS_IN_ANCHORS),
                      TRUST_STATUS_IS_ROOT | TRUST_STATUS_IN_ANCHORS);
        }
    }
}

TEST(KeychainTrust, SeesAnchorsAddedAfterAnEvaluation)
{
    KeychainFixture fixture(false);
    const std::vector<KeychainBytes> chain = {KeychainFixture::Der("leaf"), KeychainFixture::Der("inter")};
    TrustEvaluation evaluation;
    ASSERT_EQ(EvaluateTrust(chain, TrustPolicy::Ssl, "gw.test", TrustScope{}, evaluation), KEYCHAIN_OK);
    EXPECT_EQ(evaluation.result, TRUST_RESULT_RECOVERABLE_FAILURE);
    // An anchor of the system domain serves every user.
    ASSERT_EQ(fixture.Open(KeychainDomain::System)->AddTrustAnchor(KeychainFixture::Der("root")), KEYCHAIN_OK);
    ASSERT_EQ(EvaluateTrust(chain, TrustPolicy::Ssl, "gw.test", TrustScope{}, evaluation), KEYCHAIN_OK);
    EXPECT_EQ(evaluation.result, TRUST_RESULT_UNSPECIFIED);
    // The system domain does not see a user's anchors.
    ASSERT_EQ(fixture.Open(KeychainDomain::User)->AddTrustAnchor(KeychainFixture::Der("unknownroot")), KEYCHAIN_OK);
    ASSERT_EQ(EvaluateTrust({KeychainFixture::Der("unknownca")}, TrustPolicy::Basic, "",
                            TrustScope{KeychainDomain::System, ""}, evaluation),
              KEYCHAIN_OK);
    EXPECT_EQ(evaluation.result, TRUST_RESULT_RECOVERABLE_FAILURE);
    ASSERT_EQ(EvaluateTrust({KeychainFixture::Der("unknownca")}, TrustPolicy::Basic, "", TrustScope{}, evaluation),
              KEYCHAIN_OK);
    EXPECT_EQ(evaluation.result, TRUST_RESULT_UNSPECIFIED);
}

// What `openssl verify -auth_level 2` says of a chain for the server gw.test: "OK", or the number
// and depth of the first error it met ("66@0").
std::string OpensslVerdictAtLevel2(const std::vector<std::string>& chain, const std::string& anchor)
{
    std::string untrusted;
    for (std::size_t i = 1; i < chain.size(); ++i) untrusted += " -untrusted '" + vxstandin::CertFile(chain[i] + ".pem") + "'";
    std::string output;
    if (vxtest::RunOpenssl("verify -auth_level 2 -purpose sslserver -verify_hostname gw.test -CAfile '" +
                               vxstandin::CertFile(anchor + ".pem") + "'" + untrusted + " '" +
                               vxstandin::CertFile(chain[0] + ".pem") + "'",
                           output))
        return "OK";
    int error = 0;
    int depth = 0;
    const std::size_t at = output.find("error ");
    if (at == std::string::npos || std::sscanf(output.c_str() + at, "error %d at %d depth", &error, &depth) != 2)
        return output;
    return std::to_string(error) + "@" + std::to_string(depth);
}

// Chains with short keys or weak signature digests anywhere but in an anchor's own signature:
// OpenSSL's verifier at security level 2 is the reference, which is what curl --cacert and the
// TLS library's defaults refuse. A short key is reported as an unsupported key size, a weak
// digest with a code of its own, each at the depth OpenSSL names.
TEST(KeychainTrust, RefusesWhatOpensslRefusesAtSecurityLevel2)
{
    KeychainFixture fixture;
    auto keychain = fixture.Open();
    for (const char* root : {"wk-rootsha1", "wk-root1024"})
        ASSERT_EQ(keychain->AddTrustAnchor(KeychainFixture::Der(root)), KEYCHAIN_OK);
    struct Case
    {
        const char* name;
        std::vector<std::string> chain;  // leaf first
        const char* anchor;
        const char* openssl;  // the reference's verdict
        std::uint32_t code;   // the evaluation's code at that depth (0: trusted)
        std::size_t depth;
    } const cases[] = {
        {"sound", {"leaf", "inter"}, "root", "OK", 0, 0},
        // OpenSSL rates a 2,047-bit RSA key at 112 bits, as it does one of 2,048.
        {"RSA-2047 leaf", {"cm-rsa2047", "inter"}, "root", "OK", 0, 0},
        {"EC P-224 leaf", {"cm-ec224", "inter"}, "root", "OK", 0, 0},
        {"SHA-224 signature", {"cm-sha224", "inter"}, "root", "OK", 0, 0},
        {"RSA-1024 leaf", {"wk-rsa1024", "inter"}, "root", "66@0", TRUST_CODE_UNSUPPORTED_KEY_SIZE, 0},
        {"RSA-512 leaf", {"wk-rsa512", "inter"}, "root", "66@0", TRUST_CODE_UNSUPPORTED_KEY_SIZE, 0},
        {"EC P-192 leaf", {"wk-ec192", "inter"}, "root", "66@0", TRUST_CODE_UNSUPPORTED_KEY_SIZE, 0},
        {"MD5 signature", {"wk-md5", "inter"}, "root", "68@0", TRUST_CODE_WEAK_SIGNATURE_ALGORITHM, 0},
        {"SHA-1 signature", {"wk-sha1", "inter"}, "root", "68@0", TRUST_CODE_WEAK_SIGNATURE_ALGORITHM, 0},
        {"RSA-1024 intermediate", {"wk-under1024", "wk-inter1024"}, "root", "67@1", TRUST_CODE_UNSUPPORTED_KEY_SIZE, 1},
        {"SHA-1 intermediate", {"wk-undersha1", "wk-intersha1"}, "root", "68@1", TRUST_CODE_WEAK_SIGNATURE_ALGORITHM, 1},
        {"SHA-1 self-signed root", {"wk-undersha1root"}, "wk-rootsha1", "OK", 0, 0},
        {"RSA-1024 root", {"wk-under1024root"}, "wk-root1024", "67@1", TRUST_CODE_UNSUPPORTED_KEY_SIZE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpensslVerdictAtLevel2(c.chain, c.anchor), c.openssl);
        std::vector<KeychainBytes> certificates;
        for (const std::string& name : c.chain) certificates.push_back(KeychainFixture::Der(name));
        TrustEvaluation evaluation;
        ASSERT_EQ(EvaluateTrust(certificates, TrustPolicy::Ssl, "gw.test", TrustScope{}, evaluation), KEYCHAIN_OK);
        if (c.code == 0) {
            EXPECT_EQ(evaluation.result, TRUST_RESULT_UNSPECIFIED);
            EXPECT_EQ(evaluation.resultCode, 0u);
            continue;
        }
        EXPECT_EQ(evaluation.result, TRUST_RESULT_RECOVERABLE_FAILURE);
        EXPECT_EQ(evaluation.resultCode, c.code);
        ASSERT_GT(evaluation.status.size(), c.depth);
        const auto& codes = evaluation.status[c.depth].statusCodes;
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end());
    }
}

// An anchor counts only in a file of root or the user, in a folder of theirs that neither group
// nor others may write, below folders no one else may write either, in the user and the system
// domain alike: whoever else could put a file there could make the user trust any server. What is
// passed over is reported, and the evaluation sees a folder or file put right again.
TEST(KeychainTrust, TakesAnchorsOnlyFromFilesNoOneElseCouldHavePlanted)
{
    constexpr unsigned int OTHER_USER = 4242;
    enum class Plant
    {
        Nothing,
        FileOfOtherUser,
        FileGroupWritable,
        FileWorldWritable,
        FileThroughLink,
        FolderOfOtherUser,
        FolderGroupWritable,
        FolderWorldWritable,
        ParentWorldWritable,
        ParentLinkedToOtherUsersFolder,
        StickyParentOfRoot,
    };
    struct Case
    {
        const char* name;
        KeychainDomain domain;
        Plant plant;
        const char* reason;  // in the report of what was passed over; null: trusted
    } const cases[] = {
        {"user's own anchor", KeychainDomain::User, Plant::Nothing, nullptr},
        {"system's own anchor", KeychainDomain::System, Plant::Nothing, nullptr},
        {"file of another user", KeychainDomain::User, Plant::FileOfOtherUser, "owned by another user (uid 4242)"},
        {"group-writable file", KeychainDomain::User, Plant::FileGroupWritable, "writable by its group or others"},
        {"world-writable file", KeychainDomain::System, Plant::FileWorldWritable, "writable by its group or others"},
        {"file through a link", KeychainDomain::User, Plant::FileThroughLink, "no regular file"},
        {"folder of another user", KeychainDomain::User, Plant::FolderOfOtherUser, "owned by another user (uid 4242)"},
        {"group-writable folder", KeychainDomain::User, Plant::FolderGroupWritable, "writable by its group or others"},
        {"world-writable folder", KeychainDomain::System, Plant::FolderWorldWritable,
         "writable by its group or others"},
        // A folder above counts as the folder does, as its path resolves; root may own it, and a
        // folder of root's with the sticky bit (as /tmp) may be writable by all.
        {"world-writable home", KeychainDomain::User, Plant::ParentWorldWritable, "writable by its group or others"},
        {"home's folder linked to another user's", KeychainDomain::User, Plant::ParentLinkedToOtherUsersFolder,
         "owned by another user (uid 4242)"},
        {"sticky install folder of root's", KeychainDomain::System, Plant::StickyParentOfRoot, nullptr},
    };
    const std::vector<KeychainBytes> chain = {KeychainFixture::Der("leaf"), KeychainFixture::Der("inter")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool chowns = c.plant == Plant::FileOfOtherUser || c.plant == Plant::FolderOfOtherUser ||
                            c.plant == Plant::ParentLinkedToOtherUsersFolder || c.plant == Plant::StickyParentOfRoot;
        if (chowns && ::geteuid() != 0) continue;  // only root can give a file away or own one
        KeychainFixture fixture(false);
        auto keychain = fixture.Open(c.domain);
        ASSERT_EQ(keychain->AddTrustAnchor(KeychainFixture::Der("root")), KEYCHAIN_OK);
        const std::string folder = keychain->AnchorsPath();
        const std::string file = folder + "/" + KeychainItemName(KeychainFixture::Der("root")) + ".pem";
        TrustEvaluation evaluation;
        ASSERT_EQ(EvaluateTrust(chain, TrustPolicy::Ssl, "gw.test", TrustScope{}, evaluation), KEYCHAIN_OK);
        ASSERT_EQ(evaluation.result, TRUST_RESULT_UNSPECIFIED);

        const std::string reported = c.plant == Plant::Nothing || c.plant >= Plant::FolderOfOtherUser ? folder : file;
        std::string parent;  // the folder above that is refused
        switch (c.plant) {
        case Plant::Nothing: break;
        case Plant::FileOfOtherUser: ASSERT_EQ(::chown(file.c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0); break;
        case Plant::FileGroupWritable: ASSERT_EQ(::chmod(file.c_str(), 0664), 0); break;
        case Plant::FileWorldWritable: ASSERT_EQ(::chmod(file.c_str(), 0646), 0); break;
        case Plant::FileThroughLink: {
            // A file of root's elsewhere, named in the folder by a link.
            const std::string target = fixture.Scratch("elsewhere.pem");
            ASSERT_EQ(::rename(file.c_str(), target.c_str()), 0);
            ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
            break;
        }
        case Plant::FolderOfOtherUser: ASSERT_EQ(::chown(folder.c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0); break;
        case Plant::FolderGroupWritable: ASSERT_EQ(::chmod(folder.c_str(), 0770), 0); break;
        case Plant::FolderWorldWritable: ASSERT_EQ(::chmod(folder.c_str(), 0757), 0); break;
        case Plant::ParentWorldWritable:
            parent = fixture.Home();
            ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
            break;
        case Plant::ParentLinkedToOtherUsersFolder:
            // The home's Library a link to another user's folder, whose content is the user's.
            parent = fixture.Scratch("other-library");
            ASSERT_EQ(::rename((fixture.Home() + "/Library").c_str(), parent.c_str()), 0);
            ASSERT_EQ(::chown(parent.c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::symlink(parent.c_str(), (fixture.Home() + "/Library").c_str()), 0);
            break;
        case Plant::StickyParentOfRoot: ASSERT_EQ(::chmod(fixture.InstallDir().c_str(), 01777), 0); break;
        }
        ASSERT_EQ(EvaluateTrust(chain, TrustPolicy::Ssl, "gw.test", TrustScope{}, evaluation), KEYCHAIN_OK);
        if (c.reason == nullptr) {
            EXPECT_EQ(evaluation.result, TRUST_RESULT_UNSPECIFIED);
            EXPECT_TRUE(evaluation.ignoredAnchors.empty());
            continue;
        }
        EXPECT_EQ(evaluation.result, TRUST_RESULT_RECOVERABLE_FAILURE);
        EXPECT_EQ(evaluation.resultCode, TRUST_CODE_NOT_TRUSTED);
        const std::string why = parent.empty() ? std::string(c.reason) : "parent " + parent + " " + c.reason;
        EXPECT_EQ(evaluation.ignoredAnchors, std::vector<std::string>{reported + ": " + why});

        // Put right, the anchor counts again.
        if (c.plant == Plant::ParentWorldWritable) {
            ASSERT_EQ(::chmod(parent.c_str(), 0700), 0);
        } else if (c.plant == Plant::ParentLinkedToOtherUsersFolder) {
            ASSERT_EQ(::unlink((fixture.Home() + "/Library").c_str()), 0);
            ASSERT_EQ(::chown(parent.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::rename(parent.c_str(), (fixture.Home() + "/Library").c_str()), 0);
        } else if (c.plant == Plant::FileThroughLink) {
            ASSERT_EQ(::unlink(file.c_str()), 0);
            ASSERT_EQ(::rename(fixture.Scratch("elsewhere.pem").c_str(), file.c_str()), 0);
        } else if (c.plant >= Plant::FolderOfOtherUser) {
            ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        } else {
            ASSERT_EQ(::chown(file.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
        ASSERT_EQ(EvaluateTrust(chain, TrustPolicy::Ssl, "gw.test", TrustScope{}, evaluation), KEYCHAIN_OK);
        EXPECT_EQ(evaluation.result, TRUST_RESULT_UNSPECIFIED);
        EXPECT_TRUE(evaluation.ignoredAnchors.empty());
    }
}

TEST(KeychainTrust, RefusesWhatIsNoCertificate)
{
    KeychainFixture fixture;
    TrustEvaluation evaluation;
    EXPECT_EQ(EvaluateTrust({}, TrustPolicy::Basic, "", TrustScope{}, evaluation), KEYCHAIN_PARAM);
    EXPECT_EQ(EvaluateTrust({{0x30, 0x03, 0x02, 0x01, 0x00}}, TrustPolicy::Basic, "", TrustScope{}, evaluation),
              KEYCHAIN_PARAM);
    KeychainBytes trailing = KeychainFixture::Der("leaf");
    trailing.push_back(0);
    EXPECT_EQ(EvaluateTrust({trailing}, TrustPolicy::Basic, "", TrustScope{}, evaluation), KEYCHAIN_PARAM);
    EXPECT_EQ(evaluation.result, TRUST_RESULT_INVALID);
}

}  // namespace
