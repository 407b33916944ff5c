// Tests of COpenSSLCertUtils: names, usages, validity at the boundary seconds, signature digests,
// key material, DigestInfo and ECDSA forms, ASN.1 times, stacks and issuer chains, and the
// PKCS#12 rewrite, each against OpenSSL, the openssl command or a published constant.
// Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/COpenSSLCertUtils.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>

#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertificate.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;
using Strings = std::list<std::string>;

// Loads a PEM certificate of that name from the test certificate folder.
vxossl::X509Ptr LoadX509(const std::string& name)
{
    return vxtest::X509FromPemFile(vxstandin::CertFile(name + ".pem"));
}

Bytes HexBytes(const std::string& hex)
{
    Bytes bytes;
    // Two hex digits per byte; an odd trailing digit is dropped by the loop bound, and std::stoi
    // throws on a non-hex pair.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An ASN.1 time holding exactly text, of the given type; no check of the text is made.
vxossl::Asn1StringPtr TimeText(int type, const std::string& text)
{
    // The type is set by the caller, so UTCTime, GeneralizedTime and other string types can be
    // built from the same text.
    vxossl::Asn1StringPtr time(ASN1_STRING_type_new(type));
    ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
    return time;
}

// DER of an ECDSA signature from big-endian r and s bytes, the form OpenSSL writes, with leading
// zero bytes dropped and a zero byte added before a high first bit. The first i2d call with a null
// pointer only measures; the second writes through cursor, which advances while der.data() stays
// put.
Bytes DerSignature(const Bytes& r, const Bytes& s)
{
    vxossl::EcdsaSigPtr signature(ECDSA_SIG_new());
    ECDSA_SIG_set0(signature.get(), BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                   BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
    Bytes der(static_cast<std::size_t>(i2d_ECDSA_SIG(signature.get(), nullptr)));
    unsigned char* cursor = der.data();
    i2d_ECDSA_SIG(signature.get(), &cursor);
    return der;
}

// The first common name of each certificate, in stack order.
Strings ChainNames(STACK_OF(X509)* chain)
{
    Strings names;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        std::list<std::string> commonNames;
        EXPECT_EQ(COpenSSLCertUtils::GetCNList(sk_X509_value(chain, i), commonNames), 0);
        names.push_back(commonNames.front());
    }
    return names;
}

}  // namespace

TEST(COpenSSLCertUtils, NamesInCertificateOrder)
{
    Strings names;
    // A subject holding two CNs gives them in certificate order.
    EXPECT_EQ(COpenSSLCertUtils::GetCNList(LoadX509("cm-client").get(), names), 0);
    EXPECT_EQ(names, (Strings{"alice", "bob"}));
    // The list is replaced, not appended to: after this call it holds only the two OUs.
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(LoadX509("cm-server").get(), NID_organizationalUnitName, names), 0);
    EXPECT_EQ(names, (Strings{"sales", "eng"}));
    vxtest::ScopedLogCapture capture;
    // A missing attribute gives NO_SUCH_ENTRY and also empties the list.
    EXPECT_EQ(COpenSSLCertUtils::GetDistNameListByNID(LoadX509("cm-server").get(), NID_surname, names),
              CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(COpenSSLCertUtils::GetCNList(nullptr, names), CERTIFICATE_ERROR_NULL_POINTER);

    // A DER name prints as the certificate's subject does.
    const vxossl::X509Ptr server = LoadX509("cm-server");
    const X509_NAME* subject = X509_get_subject_name(server.get());
    // Two-pass DER encoding of the subject name: measure, then write.
    Bytes der(static_cast<std::size_t>(i2d_X509_NAME(subject, nullptr)));
    unsigned char* cursor = der.data();
    i2d_X509_NAME(subject, &cursor);
    std::string fromDer;
    std::string fromName;
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(static_cast<unsigned int>(der.size()), der.data(), fromDer), 0);
    // NAME_PRINT_FLAGS gives the same text the DER overload prints.
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::NAME_PRINT_FLAGS, fromName), 0);
    EXPECT_EQ(fromDer, fromName);
    // Attributes appear in the order they sit in the certificate, separated by a comma and a
    // space.
    EXPECT_EQ(fromDer, "DC=test, DC=gw, C=US, ST=Somestate, L=Town, O=Acme, OU=sales, OU=eng, CN=gw.test, "
                       "emailAddress=admin@gw.test");
    // Three bytes that do not decode give NULL_POINTER; a zero length gives BAD_PARAMETER.
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(3, der.data(), fromDer), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(COpenSSLCertUtils::GetX509NameString(0, der.data(), fromDer), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(COpenSSLCertUtils, UsageReadersAndTheirMissingExtensionCodes)
{
    // Preset so the test can show that a missing extension leaves the value untouched.
    unsigned long usage = 0x1234;
    EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(LoadX509("cm-noext").get(), usage), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_EQ(usage, 0x1234u);
    EXPECT_EQ(COpenSSLCertUtils::GetKUFromCert(nullptr, usage), CERTIFICATE_ERROR_NULL_POINTER);
    // Usages are given as a comma-separated list; a certificate without the extension gives
    // KEYUSAGE_NOT_FOUND, and an empty list gives BAD_PARAMETER.
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeyUsage(LoadX509("cm-noext").get(), "8"), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND);
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeyUsage(LoadX509("cm-server").get(), ""), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::VerifyKeyUsage(LoadX509("cm-server").get(), "8,6"), 0);
    EXPECT_EQ(COpenSSLCertUtils::VerifyExtKeyUsage(LoadX509("cm-noext").get(), "serverAuth", true),
              CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND);
    // The same pair of usages fails on leaf with the last argument true and passes with it false.
    EXPECT_EQ(COpenSSLCertUtils::VerifyExtKeyUsage(LoadX509("leaf").get(), "serverAuth,clientAuth", true),
              CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
    EXPECT_EQ(COpenSSLCertUtils::VerifyExtKeyUsage(LoadX509("leaf").get(), "serverAuth,clientAuth", false), 0);
}

#ifdef VX_TEST_SEAMS
// Valid from the not-before second on; expired at the not-after second.
TEST(COpenSSLCertUtils, CertificateDateAtTheBoundarySeconds)
{
    const vxossl::X509Ptr certificate = LoadX509("expired");  // 2020-01-01 to 2021-01-01
    struct Case
    {
        std::int64_t now;
        long expected;
    };
    // Two pairs of neighbouring seconds: the second before not-before is NOT_VALID_YET, and
    // not-after itself is already EXPIRED.
    const Case cases[] = {
        {1577836799, CERTIFICATE_ERROR_NOT_VALID_YET},
        {1577836800, 0},
        {1609459199, 0},
        {1609459200, CERTIFICATE_ERROR_EXPIRED},
    };
    // ScopedTestClock supplies the time VerifyCertDate reads; each case sets it to its own second.
    vxtest::ScopedTestClock clock(CTimeVal(0, 0));
    for (const Case& c : cases) {
        clock.set(CTimeVal(c.now, 0));
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(certificate.get()), c.expected) << c.now;
    }
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertDate(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}
#endif

TEST(COpenSSLCertUtils, SignatureDigestsAndKeyMaterial)
{
    const EVP_MD* md = nullptr;
    EXPECT_EQ(COpenSSLCertUtils::GetDigest(LoadX509("cm-sha384").get(), md), 0);
    EXPECT_EQ(EVP_MD_get_type(md), NID_sha384);
    // A SHA-224 signature is not mapped: UNEXPECTED, and md is set back to null.
    EXPECT_EQ(COpenSSLCertUtils::GetDigest(LoadX509("cm-sha224").get(), md), CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_EQ(md, nullptr);
    // The second argument lists the digests allowed; the SHA-1 certificate passes only when SHA-1
    // is among them.
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(LoadX509("cm-sha1").get(), {NID_sha256}),
              CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED);
    EXPECT_EQ(COpenSSLCertUtils::VerifyDigest(LoadX509("cm-sha1").get(), {NID_sha256, NID_sha1}), 0);

    unsigned int size = 0;
    EXPECT_EQ(COpenSSLCertUtils::GetModulusSize(LoadX509("cm-sha384").get(), size), 0);
    EXPECT_EQ(size, 384u);

    // The SubjectPublicKeyInfo is the DER openssl writes for the public key.
    for (const char* name : {"cm-server", "cm-ec384"}) {
        SCOPED_TRACE(name);
        vxtest::TempDir dir;
        std::string output;
        // openssl writes the public key as DER to a temporary file; the bytes must match exactly
        // for both an RSA and an EC certificate.
        ASSERT_TRUE(vxtest::RunOpenssl("x509 -in " + vxstandin::CertFile(std::string(name) + ".pem") +
                                           " -noout -pubkey | openssl pkey -pubin -outform DER -out " + dir.file("spki"),
                                       output))
            << output;
        const std::string expected = vxtest::ReadFile(dir.file("spki"));
        Bytes spki;
        EXPECT_EQ(COpenSSLCertUtils::GetSubjectPublicKeyInfo(LoadX509(name).get(), spki), 0);
        EXPECT_EQ(spki, Bytes(expected.begin(), expected.end()));
    }

    // Found URLs are appended, so "kept" stays first.
    Strings urls{"kept"};
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(LoadX509("cm-server").get(), urls), 0);
    EXPECT_EQ(urls, (Strings{"kept", "http://ocsp.gw.test/"}));
    // A certificate without an OCSP responder URL gives OCSP_RESPONDER_NOT_FOUND.
    EXPECT_EQ(COpenSSLCertUtils::GetOCSPExtensions(LoadX509("leaf").get(), urls),
              CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND);
}

TEST(COpenSSLCertUtils, HashIdentifiersByKeyKind)
{
    struct Case
    {
        eHashAlg alg;
        eCertKeyType key;
        unsigned int nid;
    };
    // NO_DIGEST_NID is returned whenever no digest fits the pair.
    const unsigned int NONE = COpenSSLCertUtils::NO_DIGEST_NID;
    // MD5 and MD5+SHA-1 map only for RSA keys and give none for EC; an unknown key type and the
    // cast value 7 give none as well.
    const Case cases[] = {
        {HASH_ALG_MD5_SHA1, CERT_KEY_TYPE_RSA, NID_md5_sha1}, {HASH_ALG_MD5_SHA1, CERT_KEY_TYPE_EC, NONE},
        {HASH_ALG_MD5, CERT_KEY_TYPE_RSA, NID_md5},           {HASH_ALG_MD5, CERT_KEY_TYPE_EC, NONE},
        {HASH_ALG_SHA1, CERT_KEY_TYPE_EC, NID_sha1},          {HASH_ALG_SHA256, CERT_KEY_TYPE_EC, NID_sha256},
        {HASH_ALG_SHA384, CERT_KEY_TYPE_RSA, NID_sha384},     {HASH_ALG_SHA512, CERT_KEY_TYPE_RSA, NID_sha512},
        {HASH_ALG_NONE, CERT_KEY_TYPE_RSA, NONE},             {HASH_ALG_SHA256, CERT_KEY_TYPE_UNKNOWN, NONE},
        {static_cast<eHashAlg>(7), CERT_KEY_TYPE_RSA, NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COpenSSLCertUtils::HashEnumToOpenSSLNid(c.alg, c.key), c.nid) << c.alg << " " << c.key;
        const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(c.alg, c.key);
        // The EVP_MD lookup agrees with the NID lookup: null exactly where no NID is given, else
        // the same type.
        if (c.nid == NONE)
            EXPECT_EQ(md, nullptr);
        else
            EXPECT_EQ(EVP_MD_get_type(md), static_cast<int>(c.nid));
    }
}

// The DigestInfo prefixes are those of RFC 8017, section 9.2, note 1.
TEST(COpenSSLCertUtils, DigestInfoAsThePkcs1StandardWritesIt)
{
    struct Case
    {
        eHashAlg alg;
        std::size_t length;
        const char* prefix;
    };
    const Case cases[] = {
        {HASH_ALG_MD5, 16, "3020300c06082a864886f70d020505000410"},
        {HASH_ALG_SHA1, 20, "3021300906052b0e03021a05000414"},
        {HASH_ALG_SHA256, 32, "3031300d060960864801650304020105000420"},
        {HASH_ALG_SHA384, 48, "3041300d060960864801650304020205000430"},
        {HASH_ALG_SHA512, 64, "3051300d060960864801650304020305000440"},
    };
    for (const Case& c : cases) {
        // Each expected value is the prefix followed by the hash bytes, with 0xA5 as filler.
        const Bytes hash(c.length, 0xA5);
        Bytes expected = HexBytes(c.prefix);
        expected.insert(expected.end(), hash.begin(), hash.end());
        Bytes out;
        EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(hash.size(), hash.data(), c.alg, out), 0) << c.alg;
        EXPECT_EQ(out, expected) << c.alg;
    }
    // 36 bytes of MD5+SHA-1 come back unchanged, with no prefix.
    const Bytes combined(36, 0x11);
    Bytes out;
    EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(combined.size(), combined.data(), HASH_ALG_MD5_SHA1, out), 0);
    EXPECT_EQ(out, combined);
    // HASH_ALG_NONE and a zero length are both refused as bad parameters.
    EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(combined.size(), combined.data(), HASH_ALG_NONE, out),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetX509SIGFromHashInfo(0, combined.data(), HASH_ALG_SHA1, out),
              CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(COpenSSLCertUtils, EcdsaDigestAndSignatureForms)
{
    Bytes digest(20, 0x77);
    // A 20-byte digest for a 256-bit key is left-padded with 12 zero bytes to 32.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(digest, 256, HASH_ALG_SHA1), 0);
    Bytes expected(12, 0);
    expected.insert(expected.end(), 20, 0x77);
    EXPECT_EQ(digest, expected);
    Bytes long64(64);
    for (std::size_t i = 0; i < long64.size(); ++i) long64[i] = static_cast<unsigned char>(i);
    Bytes cut = long64;
    // A 64-byte digest for a 384-bit key is cut to its first 48 bytes.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(cut, 384, HASH_ALG_SHA512), 0);
    EXPECT_EQ(cut, Bytes(long64.begin(), long64.begin() + 48));
    cut = long64;
    // A 521-bit key needs 66 bytes, more than 64, so the digest stays as it is.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(cut, 521, HASH_ALG_SHA512), 0);
    EXPECT_EQ(cut, long64);
    // A 224-bit key size is not supported here and gives UNEXPECTED.
    EXPECT_EQ(COpenSSLCertUtils::AdjustECDSADigest(cut, 224, HASH_ALG_SHA256), CERTIFICATE_ERROR_UNEXPECTED);

    // r of 31 significant bytes is right-aligned in its 32-byte field.
    const Bytes r(31, 0x5A);
    const Bytes s(32, 0xC3);
    Bytes raw;
    // Raw form is r then s, each in a field of the key's byte size, 32 for 256 bits.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, DerSignature(r, s), raw), 0);
    ASSERT_EQ(raw.size(), 64u);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(Bytes(raw.begin() + 1, raw.begin() + 32), r);
    EXPECT_EQ(Bytes(raw.begin() + 32, raw.end()), s);
    // And back: the halves become the two INTEGERs again.
    Bytes der;
    EXPECT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der), 0);
    EXPECT_EQ(der, DerSignature(r, s));

    // At 521 bits each field is 66 bytes, 132 in all; the 65-byte s is padded on the left.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(521, DerSignature(Bytes(66, 1), Bytes(65, 2)), raw), 0);
    EXPECT_EQ(raw.size(), 132u);
    // A number longer than its field belongs to no key of that size; nothing is written past it.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, DerSignature(Bytes(33, 0x7F), s), raw),
              CERTIFICATE_ERROR_INVALID_SIGNATURE);
    // The failed conversion also leaves raw empty.
    EXPECT_TRUE(raw.empty());
    // A 224-bit key size gives BAD_PARAMETER, and DER that does not parse gives PROVIDER_ERROR.
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(224, DerSignature(r, s), raw), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(256, Bytes{0x30, 0x02, 0x02}, raw), CERTIFICATE_ERROR_PROVIDER_ERROR);

    // 65 bytes: 32 each for r and s, the last byte ignored.
    Bytes odd(65, 0x01);
    odd[64] = 0xFF;
    // An odd length is split at 65 / 2 = 32 bytes per half.
    EXPECT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(odd, der), 0);
    EXPECT_EQ(der, DerSignature(Bytes(32, 0x01), Bytes(32, 0x01)));
    // An empty raw signature is refused as a bad parameter.
    EXPECT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(Bytes(), der), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(COpenSSLCertUtils, AsnTimesAsSecondsSince1970)
{
    struct Case
    {
        int type;
        const char* text;
        long long seconds;
    };
    // Each invalid input gives 0, the same value as the before-1970 case, so callers cannot tell
    // failure from the epoch. Offsets move the result against their sign: +0100 gives 1577836800 −
    // 3600 = 1577833200, and −0130 gives 1577836800 + 5400 = 1577842200.
    const Case cases[] = {
        {V_ASN1_UTCTIME, "200101000000Z", 1577836800},
        {V_ASN1_UTCTIME, "491231235959Z", 2524607999},   // 49 is 2049
        {V_ASN1_UTCTIME, "500101000000Z", 0},            // 50 is 1950: before 1970
        {V_ASN1_UTCTIME, "200101000000+0100", 1577833200},  // one hour earlier than Z
        {V_ASN1_UTCTIME, "200101000000-0130", 1577842200},
        {V_ASN1_UTCTIME, "200101000000+01", 1577836800},    // too short for an offset: UTC
        {V_ASN1_GENERALIZEDTIME, "20991231235959Z", 4102444799},
        {V_ASN1_GENERALIZEDTIME, "20240229120000Z", 1709208000},
        {V_ASN1_UTCTIME, "2001010000Z", 0},            // too short
        {V_ASN1_UTCTIME, "201301000000Z", 0},          // month 13
        {V_ASN1_UTCTIME, "20AB01000000Z", 0},          // not digits
        {V_ASN1_GENERALIZEDTIME, "200101000000Z", 0},  // too short for its type
        {V_ASN1_OCTET_STRING, "200101000000Z", 0},
    };
    for (const Case& c : cases) {
        const vxossl::Asn1StringPtr time = TimeText(c.type, c.text);
        EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(time.get()), c.seconds) << c.text;
    }
    // A null time also gives 0.
    EXPECT_EQ(COpenSSLCertUtils::ASN1_UTCTIME_get(nullptr), 0);
}

TEST(COpenSSLCertUtils, BrokenDownTimesAgreeWithTheCLibrary)
{
    // Each value is checked against the C library's gmtime_r.
    for (long long seconds : {0LL, 86399LL, 951782400LL, 1709208000LL, 4102444799LL, 4107542400LL}) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm reference{};
        gmtime_r(&t, &reference);
        const std::tm* ours = COpenSSLCertUtils::GMTime(&seconds);
        EXPECT_EQ(ours->tm_year, reference.tm_year) << seconds;
        EXPECT_EQ(ours->tm_mon, reference.tm_mon) << seconds;
        EXPECT_EQ(ours->tm_mday, reference.tm_mday) << seconds;
        // Time of day is compared as total seconds past midnight.
        EXPECT_EQ(ours->tm_hour * 3600 + ours->tm_min * 60 + ours->tm_sec,
                  reference.tm_hour * 3600 + reference.tm_min * 60 + reference.tm_sec)
            << seconds;
        // TimeGM turns the library's broken-down time back into the same seconds.
        EXPECT_EQ(COpenSSLCertUtils::TimeGM(&reference), seconds);
    }
    const long long negative = -5;
    // A negative input is clamped to the epoch year, tm_year 70.
    EXPECT_EQ(COpenSSLCertUtils::GMTime(&negative)->tm_year, 70);
    std::tm outOfRange{};
    outOfRange.tm_year = 120;
    outOfRange.tm_mon = 12;
    // Month 12 lies outside 0–11 and gives -1.
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(&outOfRange), -1);
    outOfRange.tm_mon = 0;
    outOfRange.tm_year = 60;
    // tm_year 60 lies before 70 and gives 0, not a negative count.
    EXPECT_EQ(COpenSSLCertUtils::TimeGM(&outOfRange), 0);
}

TEST(COpenSSLCertUtils, IssuerChainsEndAtTheRootOrWhenAnIssuerRepeats)
{
    STACK_OF(X509)* pool = nullptr;
    ASSERT_EQ(COpenSSLCertUtils::CreateX509Stack(pool), 0);
    const Bytes leafDer = vxtest::PemCertificateToDer(vxstandin::CertFile("cm-server.pem"));
    std::list<Bytes> ders;
    for (const char* name : {"root", "cm-loopa", "inter", "cm-loopb"})
        ders.push_back(vxtest::PemCertificateToDer(vxstandin::CertFile(std::string(name) + ".pem")));
    ders.push_back({});
    ders.push_back({0x30, 0x00});
    EXPECT_EQ(COpenSSLCertUtils::AddToX509Stack(ders, pool), 0);
    EXPECT_EQ(sk_X509_num(pool), 4);  // the empty and the undecodable entries are skipped

    // The chain begins with the leaf itself, then each issuer found in the pool.
    STACK_OF(X509)* chain = sk_X509_new_null();
    const vxossl::X509Ptr leaf = LoadX509("cm-server");
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), pool, chain), 0);
    EXPECT_EQ(ChainNames(chain), (Strings{"gw.test", "Stand-in Intermediate CA", "Stand-in Root CA"}));
    // FreeX509Stack takes the pointer by reference and nulls it.
    COpenSSLCertUtils::FreeX509Stack(chain);
    EXPECT_EQ(chain, nullptr);

    // Loop A and Loop B issue each other: the walk stops when Loop B would come round again.
    chain = sk_X509_new_null();
    const vxossl::X509Ptr loopLeaf = LoadX509("cm-loopleaf");
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(loopLeaf.get(), pool, chain), 0);
    EXPECT_EQ(ChainNames(chain), (Strings{"loop.gw.test", "Loop B", "Loop A"}));

    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(nullptr, pool, chain), CERTIFICATE_ERROR_NULL_POINTER);
    STACK_OF(X509)* none = nullptr;
    EXPECT_EQ(COpenSSLCertUtils::GetCertChain(leaf.get(), pool, none), CERTIFICATE_ERROR_NULL_POINTER);
    // The loop chain holds no issuer of cm-server, so FindIssuer finds none.
    EXPECT_EQ(COpenSSLCertUtils::FindIssuer(chain, leaf.get()), nullptr);
    COpenSSLCertUtils::FreeX509Stack(chain);
    COpenSSLCertUtils::FreeX509Stack(pool);
    // pool was nulled by FreeX509Stack just above, so this is the null-stack case.
    EXPECT_EQ(COpenSSLCertUtils::AddToX509Stack(ders, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);

    // Preset to true so the call must write false; a null certificate also sets false.
    bool selfSigned = true;
    EXPECT_EQ(COpenSSLCertUtils::IsSelfSigned(leaf.get(), selfSigned), 0);
    EXPECT_FALSE(selfSigned);
    EXPECT_EQ(COpenSSLCertUtils::IsSelfSigned(LoadX509("selfsigned").get(), selfSigned), 0);
    EXPECT_TRUE(selfSigned);
    EXPECT_EQ(COpenSSLCertUtils::IsSelfSigned(nullptr, selfSigned), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_FALSE(selfSigned);
}

TEST(COpenSSLCertUtils, DerConversions)
{
    const Bytes der = vxtest::PemCertificateToDer(vxstandin::CertFile("inter.pem"));
    X509* reused = X509_new();
    // The X509 passed in is filled in place.
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(static_cast<unsigned int>(der.size()), der.data(), reused), 0);
    unsigned int length = 0;
    unsigned char* copy = nullptr;
    // The DER copy is allocated with new[]; the caller deletes it.
    EXPECT_EQ(COpenSSLCertUtils::GetDERFromX509(reused, length, copy), 0);
    EXPECT_EQ(Bytes(copy, copy + length), der);
    delete[] copy;
    // Bytes that do not decode: OpenSSL releases the object it was to fill, and the pointer says so.
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(5, der.data(), reused), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(reused, nullptr);
    // With the pointer now null, the call is refused as a bad parameter; it needs an object to
    // fill.
    EXPECT_EQ(COpenSSLCertUtils::GetX509FromDER(static_cast<unsigned int>(der.size()), der.data(), reused),
              CERTIFICATE_ERROR_BAD_PARAMETER);

    COpenSSLCertificate* made = nullptr;
    EXPECT_EQ(COpenSSLCertUtils::GetOpenSSLCertFromDER(static_cast<unsigned int>(der.size()), der.data(), made), 0);
    std::unique_ptr<COpenSSLCertificate> first(made);
    EXPECT_EQ(COpenSSLCertUtils::GetOpenSSLCertFromDER(3, der.data(), made), CERTIFICATE_ERROR_PROVIDER_ERROR);
    std::unique_ptr<COpenSSLCertificate> failed(made);  // handed out also on failure
    ASSERT_NE(made, nullptr);
    // 0 for the same certificate; -2 when a side is null or was not decoded.
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(first.get(), first.get()), 0);
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(first.get(), failed.get()), -2);
    EXPECT_EQ(COpenSSLCertUtils::CompareX509(nullptr, first.get()), -2);

    X509* target = X509_new();
    // target receives the certificate, and X509_cmp finds it equal to the one first holds; target
    // is freed on its own.
    EXPECT_EQ(COpenSSLCertUtils::GetX509(first.get(), target), 0);
    EXPECT_EQ(X509_cmp(target, first->GetX509Cert()), 0);
    X509_free(target);
}

// The rewritten container carries the CSP name on its key, as openssl reads it back; a container
// without a MAC is not rewritten, as no reader of PKCS#12 opens one.
TEST(COpenSSLCertUtils, ChangesTheCspNameOfAPkcs12)
{
    vxtest::TempDir dir;
    std::string output;
    // The export of cm-server under "enroll", with the options given.
    const auto exported = [&](const std::string& options) {
        EXPECT_TRUE(vxtest::RunOpenssl("pkcs12 -export " + options + " -in " + vxstandin::CertFile("cm-server.pem") +
                                           " -inkey " + vxstandin::CertFile("cm-server.key") +
                                           " -passout pass:enroll -out " + dir.file("in.p12"),
                                       output))
            << output;
        return vxtest::ReadFile(dir.file("in.p12"));
    };
    const auto change = [](const std::string& input, const char* password, const char* name, Bytes& out) {
        return COpenSSLCertUtils::ChangeCSPName(static_cast<unsigned int>(input.size()),
                                                reinterpret_cast<const unsigned char*>(input.data()), password, name,
                                                out);
    };
    const std::string input = exported("");
    Bytes out;
    // The rewrite uses the container's own password; openssl then reads the output back, printing
    // the new CSP name on the key and the certificate's CN.
    EXPECT_EQ(change(input, "enroll", "Vexalink Key Provider", out), 0);
    dir.write("out.p12", std::string(out.begin(), out.end()));
    ASSERT_TRUE(vxtest::RunOpenssl("pkcs12 -in " + dir.file("out.p12") + " -info -nodes -passin pass:enroll", output))
        << output;
    EXPECT_NE(output.find("Microsoft CSP Name: Vexalink Key Provider"), std::string::npos) << output;
    EXPECT_NE(output.find("CN = gw.test"), std::string::npos) << output;

    // A wrong password gives PROVIDER_ERROR.
    EXPECT_EQ(change(input, "wrong", "x", out), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(COpenSSLCertUtils::ChangeCSPName(0, nullptr, "enroll", "x", out), CERTIFICATE_ERROR_BAD_PARAMETER);

    vxtest::ScopedLogCapture capture;
    // A container exported without a MAC gives PROVIDER_ERROR, leaves out empty and logs the
    // reason.
    EXPECT_EQ(change(exported("-nomac"), "enroll", "x", out), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(capture.Contains("PKCS12 has no MAC"));
}
