// Tests of SCEP PKI messages: requests opened by the openssl command (signature, envelope,
// request inside), the transaction identifier and nonce kept over a GetCertInitial, and CertRep
// answers checked for signer, transaction, nonce, status and failInfo.
// Part of tests/CommonCrypt/SCEP/libscep.
// ctest label: crypto
#include "SCEP/libscep/scep_pkcs7.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <string>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "SCEP/libscep/scep_ops.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;

vxossl::PKeyPtr KeyFromFile(const std::string& path)
{
    vxossl::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    // A file that cannot be opened gives a null BIO, and then no read is attempted and the
    // returned pointer is empty; SetUp asserts on that.
    return vxossl::PKeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Bytes ToDer(PKCS7* p7)
{
    Bytes der;
    // i2d_PKCS7 takes a non-const pointer, so the lambda casts the const away to match the
    // callback that EncodeDer expects.
    vxossl::EncodeDer(p7, [](const PKCS7* p, unsigned char** o) { return i2d_PKCS7(const_cast<PKCS7*>(p), o); }, der);
    return der;
}

// A record for the stand-in PKI's root as CA, with a PKCSReq wrapped.
class ScepPkiMessage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every passing library call in this file is expected to return 3; each step is asserted
        // so a later step never runs on a half-built record.
        ASSERT_EQ(scep_init(), 3);
        m_ca = vxtest::X509FromPemFile(vxstandin::CertFile("root.pem"));
        m_caKey = KeyFromFile(vxstandin::CertFile("root.key"));
        ASSERT_TRUE(m_ca && m_caKey);
        // The record is created from this bundle, so TearDown destroys the record first and the
        // bundle after it.
        m_bundle = scep_cert_bundle_new(m_ca.get(), nullptr, nullptr);
        ASSERT_NE(m_bundle, nullptr);
        m_record = scep_request_new(SCEP_HASH_SHA256, SCEP_CIPHER_DES3, m_bundle);
        ASSERT_NE(m_record, nullptr);
        // Generated only on the first SetUp and never freed, so the 2048-bit generation is paid
        // once for all tests of the fixture.
        if (s_key == nullptr) s_key = rsa_keypair_new(2048);
        ASSERT_EQ(scep_request_p10_subject_name_set(m_record, "/CN=dev1.gw.test"), 3);
        ASSERT_EQ(scep_request_p10_challenge_password_set(m_record, "otp"), 3);
        // Subject, challenge password and key must all be set before the wrap below builds the
        // PKCS#10 from them.
        ASSERT_EQ(scep_request_p10_keypair_set(m_record, s_key), 3);
        // No certificate is given for the signer; RequestsOpenWithTheOpensslCommand shows that the
        // wrap then signs with a self-signed certificate carrying the request's subject.
        ASSERT_EQ(scep_request_p7_siginfo_set(m_record, s_key, nullptr), 3);
        ASSERT_EQ(scep_request_p7_wrap(m_record, SCEP_MSG_PKCSREQ), 3);
    }
    void TearDown() override
    {
        scep_request_destroy(m_record);
        scep_cert_bundle_destroy(m_bundle);
    }

    // Defaults describe a well-formed SUCCESS reply signed by the CA that echoes the record's own
    // transaction id and sender nonce; each case changes only the field it tests.
    struct Answer
    {
        int status = SCEP_PKISTATUS_SUCCESS;
        // -1 means no failInfo, the value scep_failinfo_str reports as "No Failinfo provided".
        int failInfo = -1;
        std::string transId;              // empty: the record's
        const scep_nonce* nonce = nullptr;  // null: the record's sender nonce
        // False omits the recipient nonce entirely, whatever nonce holds.
        bool withNonce = true;
        X509* signer = nullptr;             // null: the CA
        EVP_PKEY* signerKey = nullptr;
    };

    // A CertRep as a CA would write it; SUCCESS carries a certificate the CA issued for the
    // request's key, enveloped for the request's signer.
    Bytes CertRep(const Answer& answer)
    {
        Bytes envelope;
        if (answer.status == SCEP_PKISTATUS_SUCCESS) {
            // The issued certificate has serial 4711, the PKCS#10's subject and the shared key, so
            // CertRepsAreCheckedBeforeTheyAreBelieved can recognise it by that serial after
            // analysis.
            vxossl::X509Ptr issued(scep_x509_create(4711, X509_REQ_get_subject_name(m_record->p10.get()), s_key, 3600,
                                                    nullptr, nullptr, nullptr));
            EXPECT_TRUE(issued);
            EXPECT_EQ(scep_x509_sign_cert(issued.get(), m_ca.get(), m_caKey.get(), SCEP_HASH_SHA256), 3);
            // A signed-data with certificates and no signer;
            // SignatureCheckAcceptsOnlyDegenerateUnsignedContainers shows the library accepts only
            // this unsigned form.
            vxossl::Pkcs7Ptr certs(PKCS7_new());
            PKCS7_set_type(certs.get(), NID_pkcs7_signed);
            PKCS7_content_new(certs.get(), NID_pkcs7_data);
            PKCS7_add_certificate(certs.get(), issued.get());
            PKCS7_add_certificate(certs.get(), m_record->signerCert.get());  // a self-signed twin is skipped
            const Bytes inner = ToDer(certs.get());
            // Encrypted with 3DES to the request's signer certificate, the only recipient whose
            // key the record holds.
            EXPECT_GT(inner_pkcs7_encrypt(inner.data(), static_cast<int>(inner.size()), m_record->signerCert.get(),
                                          SCEP_CIPHER_DES3, envelope),
                      0);
        } else {
            // Replies other than SUCCESS carry this fixed two-byte content in place of an envelope
            // with certificates.
            envelope = {0x04, 0x00};
        }
        // A fresh 16-byte sender nonce for the reply; the request's sender nonce goes back as the
        // recipient nonce.
        scep_nonce* fresh = scep_nonce_create(16, nullptr);
        Bytes out;
        const std::string transId = answer.transId.empty() ? m_record->transId : answer.transId;
        // Nonce choice: withNonce false passes null, otherwise answer.nonce when set, else the
        // record's sender nonce; signer and key fall back to the CA.
        EXPECT_EQ(pkcs7_wrap_data(envelope.data(), static_cast<int>(envelope.size()), fresh,
                                  answer.withNonce ? (answer.nonce ? answer.nonce : m_record->senderNonce) : nullptr,
                                  answer.status, answer.failInfo, SCEP_HASH_SHA256,
                                  answer.signer ? answer.signer : m_ca.get(),
                                  answer.signerKey ? answer.signerKey : m_caKey.get(), transId.c_str(), nullptr,
                                  SCEP_MSG_CERTREP, out),
                  3);
        scep_nonce_destroy(fresh);
        // The nonce struct itself is released here after scep_nonce_destroy has run on it.
        std::free(fresh);
        return out;
    }

    static EVP_PKEY* s_key;
    vxossl::X509Ptr m_ca;
    vxossl::PKeyPtr m_caKey;
    scep_cert_bundle* m_bundle = nullptr;
    scep_request_t* m_record = nullptr;
};
EVP_PKEY* ScepPkiMessage::s_key = nullptr;

TEST_F(ScepPkiMessage, RequestsOpenWithTheOpensslCommand)
{
    vxtest::TempDir dir;
    vxtest::WriteBytes(dir.file("msg.der"), m_record->p7);
    std::string output;
    // -noverify skips building a chain for the self-signed signer, and -signer writes that signer
    // certificate out for the last check of this test.
    ASSERT_TRUE(vxtest::RunOpenssl("cms -verify -noverify -binary -inform DER -in " + dir.file("msg.der") + " -out " +
                                       dir.file("env.der") + " -signer " + dir.file("signer.pem"),
                                   output))
        << output;
    // The envelope is addressed to the root CA, so only the root key can open it.
    ASSERT_TRUE(vxtest::RunOpenssl("cms -decrypt -binary -inform DER -in " + dir.file("env.der") + " -recip " +
                                       vxstandin::CertFile("root.pem") + " -inkey " + vxstandin::CertFile("root.key") +
                                       " -out " + dir.file("req.der"),
                                   output))
        << output;
    // -verify checks the PKCS#10's own signature before its subject is compared.
    ASSERT_TRUE(vxtest::RunOpenssl("req -inform DER -in " + dir.file("req.der") + " -noout -verify -subject", output)) << output;
    EXPECT_NE(output.find("subject=CN = dev1.gw.test"), std::string::npos) << output;
    ASSERT_TRUE(vxtest::RunOpenssl("cms -cmsout -print -inform DER -in " + dir.file("msg.der"), output));
    // The transaction id must appear among the printed signed attributes of the outer message.
    EXPECT_NE(output.find(m_record->transId), std::string::npos);
    ASSERT_TRUE(vxtest::RunOpenssl("cms -cmsout -print -inform DER -in " + dir.file("env.der"), output));
    EXPECT_NE(output.find("des-ede3-cbc"), std::string::npos) << output;
    // The temporary signer: self-signed, subject of the request, serial from the transaction id.
    ASSERT_TRUE(vxtest::RunOpenssl("x509 -noout -subject -issuer -in " + dir.file("signer.pem"), output));
    // Subject and issuer printed back to back and both equal to the request's subject prove the
    // signer is self-signed.
    EXPECT_NE(output.find("subject=CN = dev1.gw.test\nissuer=CN = dev1.gw.test"), std::string::npos) << output;
}

TEST_F(ScepPkiMessage, GetCertInitialKeepsTransactionAndNonce)
{
    // Snapshots of the PKCSReq's transaction id, sender nonce and message, compared after the
    // rewrap.
    const std::string transId = m_record->transId;
    const Bytes nonce(m_record->senderNonce->data, m_record->senderNonce->data + m_record->senderNonce->length);
    const Bytes first = m_record->p7;
    // Rewrapping the same record as GetCertInitial must keep the transaction id and nonce, so the
    // CA can tie the poll to the pending request.
    ASSERT_EQ(scep_request_p7_wrap(m_record, SCEP_MSG_GETCERTINITIAL), 3);
    EXPECT_EQ(m_record->transId, transId);
    EXPECT_EQ(Bytes(m_record->senderNonce->data, m_record->senderNonce->data + m_record->senderNonce->length), nonce);
    // The message itself must still change, since its content and type differ.
    EXPECT_NE(m_record->p7, first);

    vxtest::TempDir dir;
    vxtest::WriteBytes(dir.file("msg.der"), m_record->p7);
    std::string output;
    ASSERT_TRUE(vxtest::RunOpenssl("cms -verify -noverify -binary -inform DER -in " + dir.file("msg.der") + " -out " +
                                       dir.file("env.der"),
                                   output));
    ASSERT_TRUE(vxtest::RunOpenssl("cms -decrypt -binary -inform DER -in " + dir.file("env.der") + " -recip " +
                                       vxstandin::CertFile("root.pem") + " -inkey " + vxstandin::CertFile("root.key") +
                                       " -out " + dir.file("ias.der"),
                                   output));
    // The decrypted content of a GetCertInitial is an IssuerAndSubject, parsed here straight from
    // DER.
    const Bytes content = vxtest::ReadBytes(dir.file("ias.der"));
    const unsigned char* cursor = content.data();
    vxossl::Owner<PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT_free> pair(
        d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &cursor, static_cast<long>(content.size())));
    ASSERT_TRUE(pair);
    // The root is self-signed, so its issuer name is also the CA name the poll has to carry.
    EXPECT_EQ(X509_NAME_cmp(pair->issuer, X509_get_issuer_name(m_ca.get())), 0);
    EXPECT_EQ(X509_NAME_cmp(pair->subject, m_record->subject.get()), 0);

    // The same record refuses to be wrapped as GetCert and returns 0.
    EXPECT_EQ(scep_request_p7_wrap(m_record, SCEP_MSG_GETCERT), 0);
}

TEST_F(ScepPkiMessage, IssuerAndSubjectRefusesEmptyNames)
{
    vxossl::Owner<PKCS7_ISSUER_AND_SUBJECT, PKCS7_ISSUER_AND_SUBJECT_free> pair(PKCS7_ISSUER_AND_SUBJECT_new());
    ASSERT_TRUE(pair);
    Bytes der;
    // A freshly allocated pair with empty names must fail to encode.
    EXPECT_FALSE(vxossl::EncodeDer(pair.get(), [](const PKCS7_ISSUER_AND_SUBJECT* p, unsigned char** o) {
        return i2d_PKCS7_ISSUER_AND_SUBJECT(p, o);
    }, der));
    // A hand-written encoding of the same shape must also fail to decode.
    const unsigned char empty[] = {0x30, 0x04, 0x30, 0x00, 0x30, 0x00};
    const unsigned char* cursor = empty;
    EXPECT_EQ(d2i_PKCS7_ISSUER_AND_SUBJECT(nullptr, &cursor, sizeof(empty)), nullptr);
    // Clears the errors left by the refused calls so they do not show up in later tests.
    ERR_clear_error();
}

TEST_F(ScepPkiMessage, CertRepsAreCheckedBeforeTheyAreBelieved)
{
    vxossl::X509Ptr other(vxtest::X509FromPemFile(vxstandin::CertFile("unknownroot.pem")));
    vxossl::PKeyPtr otherKey(KeyFromFile(vxstandin::CertFile("unknownroot.key")));
    // A nonce unrelated to the request, used for the "other nonce" case and freed at the end.
    scep_nonce* wrongNonce = scep_nonce_create(16, nullptr);
    struct Case
    {
        const char* what;
        Answer answer;
        int rc;
        int status;
        int failInfo;
        const char* logged;
    };
    // Accepted replies return 3 and set pkiStatus and failInfo; rejected ones return 8 and leave
    // both at -1; failInfo 5 and status 1 are values scep_failinfo_str and scep_reply_status_str
    // also have no text for.
    const Case cases[] = {
        {"success", {}, 3, 0, -1, "signature ok"},
        {"pending", {SCEP_PKISTATUS_PENDING, -1, ""}, 3, 3, -1, "signature ok"},
        {"failure 4", {SCEP_PKISTATUS_FAILURE, 4, ""}, 3, 2, 4, "No certificate could be identified matching"},
        {"failure 5", {SCEP_PKISTATUS_FAILURE, 5, ""}, 8, -1, -1, "wrong failInfo(5) in reply"},
        {"status 1", {1, -1, ""}, 8, -1, -1, "wrong pkistatus in reply"},
        {"other nonce", {0, -1, "", wrongNonce}, 8, -1, -1, "corrupted nonce received"},
        {"no nonce", {0, -1, "", nullptr, false}, 8, -1, -1, "cannot find recipientNonce"},
        {"prefix of the id", {0, -1, m_record->transId.substr(0, 20)}, 8, -1, -1, "transaction id mismatch"},
        {"longer id", {0, -1, m_record->transId + "0"}, 8, -1, -1, "transaction id mismatch"},
        {"foreign signer", {0, -1, "", nullptr, true, other.get(), otherKey.get()}, 8, -1, -1, "Could not verify signature."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is built before the capture starts, so only messages logged by the unwrap are
        // searched.
        const Bytes answer = CertRep(c.answer);
        vxtest::ScopedLogCapture capture;
        // All cases write into the same m_record->reply, so the -1 expectations require a rejected
        // reply to reset what an earlier accepted case stored.
        EXPECT_EQ(pkcs7_unwrap_and_verify(answer.data(), answer.size(), &m_record->reply, m_record), c.rc);
        EXPECT_EQ(m_record->reply.pkiStatus, c.status);
        EXPECT_EQ(m_record->reply.failInfo, c.failInfo);
        EXPECT_TRUE(capture.Contains(c.logged));
        // Analysis yields a certificate only for status 0, and that certificate must be the one
        // CertRep issued with serial 4711.
        X509* issued = scep_enrollment_analyze_response(m_record);
        EXPECT_EQ(issued != nullptr, c.status == 0);
        if (issued != nullptr) {
            EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(issued)), 4711);
        }
    }
    scep_nonce_destroy(wrongNonce);
    std::free(wrongNonce);
}

TEST_F(ScepPkiMessage, SignatureCheckAcceptsOnlyDegenerateUnsignedContainers)
{
    // Certificates only, no content and no signer: the degenerate form, accepted with 3.
    vxossl::Pkcs7Ptr degenerate(PKCS7_new());
    PKCS7_set_type(degenerate.get(), NID_pkcs7_signed);
    PKCS7_content_new(degenerate.get(), NID_pkcs7_data);
    PKCS7_add_certificate(degenerate.get(), m_ca.get());
    EXPECT_EQ(pkcs7_check_signature(degenerate.get(), m_bundle), 3);

    vxossl::Pkcs7Ptr withContent(PKCS7_new());
    PKCS7_set_type(withContent.get(), NID_pkcs7_signed);
    PKCS7_content_new(withContent.get(), NID_pkcs7_data);
    // Signed-data with content but no signer must be refused with 8, because unsigned content
    // cannot be believed.
    ASN1_OCTET_STRING_set(withContent->d.sign->contents->d.data, reinterpret_cast<const unsigned char*>("x"), 1);
    EXPECT_EQ(pkcs7_check_signature(withContent.get(), m_bundle), 8);

    vxossl::Pkcs7Ptr enveloped(PKCS7_new());
    // A type other than signed-data is refused outright.
    PKCS7_set_type(enveloped.get(), NID_pkcs7_enveloped);
    EXPECT_EQ(pkcs7_check_signature(enveloped.get(), m_bundle), 8);
}

TEST(scep_pkcs7, StatusAndFailInfoTexts)
{
    // -1 has a text of its own, while 1 and 4 have none and must return null.
    const std::pair<int, const char*> statuses[] = {{-1, "unknown"}, {0, "SUCCESS"}, {2, "FAILURE"}, {3, "PENDING"},
                                                    {1, nullptr}, {4, nullptr}};
    for (const auto& [status, text] : statuses) {
        const char* got = scep_reply_status_str(status);
        // Null-ness is compared first so EXPECT_STREQ never runs on a null pointer.
        EXPECT_EQ(got == nullptr, text == nullptr) << status;
        if (got != nullptr && text != nullptr) {
            EXPECT_STREQ(got, text);
        }
    }
    EXPECT_STREQ(scep_failinfo_str(-1), "No Failinfo provided");
    EXPECT_STREQ(scep_failinfo_str(2), "Transaction not permitted or supported");
    EXPECT_EQ(scep_failinfo_str(5), nullptr);
}

}  // namespace
