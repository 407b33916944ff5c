// COpenSSLCertUtils: the X.509 operations the certificate classes share on top of OpenSSL 3:
// names, usages, the checks of server-certificate verification, DER conversions, stacks and
// chains, hash identifiers, signature forms and times. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "Certificates/CertificateTypes.h"

class CCertificate;
class COpenSSLCertificate;

// Static operations only. The caller keeps ownership of the OpenSSL objects it passes and
// receives ownership of what an operation makes for it, as each comment says. Results are codes
// of the certificate rows unless stated. Callable from several threads at once; GMTime's record
// is one per thread.
class COpenSSLCertUtils
{
public:
    // One-line name printing: RFC 2253 escaping with quotes escaped, UTF-8 values, short field
    // names, entries in certificate order separated by ", ".
    static constexpr unsigned long NAME_PRINT_FLAGS = 0x2031F;

    // ---- Names ----
    // The next entry of name with nid after position lastPos (-1 for the first) as UTF-8, and
    // its position in lastPos. CERTIFICATE_ERROR_NO_SUCH_ENTRY (not logged) when there is none;
    // CERTIFICATE_ERROR_VERIFY_MALFORMED (logged) for a value holding a NUL character, which no
    // caller may read as the text before it.
    [[nodiscard]] static long GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value,
                                                     int& lastPos);
    // Every entry of the name with nid, in the name's order; CERTIFICATE_ERROR_NO_SUCH_ENTRY when
    // there is none. Values found before a failure stay in the list.
    [[nodiscard]] static long GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values);
    // The same for the certificate's subject; every failure is logged.
    [[nodiscard]] static long GetDistNameListByNID(const X509* certificate, int nid,
                                                   std::list<std::string>& values);
    // The subject's common names; CERTIFICATE_ERROR_NO_SUCH_ENTRY when there is none.
    [[nodiscard]] static long GetCNList(const X509* certificate, std::list<std::string>& names);
    // The name on one line with OpenSSL's printing flags.
    [[nodiscard]] static long GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text);
    // A DER Name printed with NAME_PRINT_FLAGS.
    [[nodiscard]] static long GetX509NameString(unsigned int length, const unsigned char* der, std::string& text);

    // ---- Key usage and extended key usage ----
    // The KeyUsage bits; CERTIFICATE_ERROR_NO_SUCH_ENTRY (usage unchanged) without the extension
    // or with an empty one.
    [[nodiscard]] static long GetKUFromCert(const X509* certificate, unsigned long& usage);
    [[nodiscard]] static long VerifyKeyUsage(const X509* certificate, const std::string& rules);
    // Each extended-key-usage purpose as dotted-decimal text, in order; CERTIFICATE_ERROR_NO_SUCH_ENTRY
    // without the extension.
    [[nodiscard]] static long GetEKUFromCert(const X509* certificate, std::list<std::string>& oids);
    // All of the rule's usages (matchAll) or at least one of them.
    [[nodiscard]] static long VerifyExtKeyUsage(const X509* certificate, const std::string& rules, bool matchAll);

    // ---- Checks of server-certificate verification ----
    [[nodiscard]] static long VerifyCertName(const X509* certificate, const std::string& serverName);
    // Against the wall clock: valid from the not-before second on, expired at the not-after
    // second. CERTIFICATE_ERROR_NOT_VALID_YET, CERTIFICATE_ERROR_EXPIRED, or
    // CERTIFICATE_ERROR_INVALID_TIMESTAMP when a time is missing or unreadable.
    [[nodiscard]] static long VerifyCertDate(const X509* certificate);
    // The digest of sha1/sha256/sha384/sha512 with RSA or ECDSA; CERTIFICATE_ERROR_UNEXPECTED
    // (digestNid 0) for every other signature algorithm.
    [[nodiscard]] static long GetDigestNidFromSigAlgNid(int sigAlgNid, int& digestNid);
    [[nodiscard]] static long GetDigest(const X509* certificate, const EVP_MD*& md);
    // 0 when the signature's digest is one of allowed; CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED
    // when it is another.
    [[nodiscard]] static long VerifyDigest(const X509* certificate, const std::list<int>& allowed);
    // The public key's largest signature in bytes (the modulus length for RSA).
    [[nodiscard]] static long GetModulusSize(const X509* certificate, unsigned int& size);
    // An RSA key must have at least minBits (counted in whole bytes); other keys pass.
    [[nodiscard]] static long VerifyKeySize(const X509* certificate, unsigned int minBits);
    // The DER SubjectPublicKeyInfo of an RSA or EC key (what certificate pins hash).
    [[nodiscard]] static long GetSubjectPublicKeyInfo(const X509* certificate, std::vector<unsigned char>& spki);
    // Appends the OCSP responder addresses; CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND when none.
    [[nodiscard]] static long GetOCSPExtensions(const X509* certificate, std::list<std::string>& urls);

    // ---- DER and certificate objects ----
    // A new COpenSSLCertificate handed to the caller at once (also when opening fails).
    [[nodiscard]] static long GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                                    COpenSSLCertificate*& certificate);
    // Decodes der into the X509 object certificate points to, reusing it. OpenSSL releases the
    // object when the bytes do not decode: certificate is then null.
    [[nodiscard]] static long GetX509FromDER(unsigned int length, const unsigned char* der, X509*& certificate);
    // The certificate's DER decoded into the object x509 points to (as GetX509FromDER).
    [[nodiscard]] static long GetX509(CCertificate* certificate, X509*& x509);
    // A new array (array delete) holding the DER.
    [[nodiscard]] static long GetDERFromX509(const X509* certificate, unsigned int& length, unsigned char*& der);
    // OpenSSL's comparison (0 equal); -2 when an object or its X509 is missing.
    static int CompareX509(const COpenSSLCertificate* first, const COpenSSLCertificate* second);

    // ---- Stacks and chains ----
    [[nodiscard]] static long CreateX509Stack(STACK_OF(X509)*& stack);
    // Each non-empty DER that decodes is pushed, in order; the others are skipped.
    [[nodiscard]] static long AddToX509Stack(const std::list<std::vector<unsigned char>>& ders, STACK_OF(X509)* stack);
    // Releases the stack with its certificates; nothing for null.
    static void FreeX509Stack(STACK_OF(X509)*& stack);
    // Pushes copies of leaf and of its issuers found in pool onto chain, leaf first, until a
    // self-issued certificate, no issuer, or an issuer already in this chain (a cycle).
    [[nodiscard]] static long GetCertChain(X509* leaf, STACK_OF(X509)* pool, STACK_OF(X509)*& chain);
    // The first certificate of pool that issued certificate (borrowed), or null.
    static X509* FindIssuer(STACK_OF(X509)* pool, X509* certificate);
    [[nodiscard]] static long IsSelfSigned(X509* certificate, bool& selfSigned);

    // ---- Hashes and signature forms ----
    static constexpr unsigned int NO_DIGEST_NID = 0xFFFFFFFF;
    // The digest NID of alg for the key kind, or NO_DIGEST_NID (logged).
    static unsigned int HashEnumToOpenSSLNid(eHashAlg alg, eCertKeyType keyType);
    // The digest of that NID, or null (logged).
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg alg, eCertKeyType keyType);
    // What an RSA PKCS#1 v1.5 signature covers: the hash itself for MD5+SHA-1, else its DigestInfo.
    [[nodiscard]] static long GetX509SIGFromHashInfo(unsigned long length, const unsigned char* hash, eHashAlg alg,
                                                     std::vector<unsigned char>& out);
    // Cuts or left-pads a digest to 32, 48 or 64 bytes for a 256-, 384- or 521-bit key.
    [[nodiscard]] static long AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits, eHashAlg alg);
    // Halves r and s (an odd last byte ignored) into a DER ECDSA-Sig-Value.
    [[nodiscard]] static long GetECDSASigFromRawSig(const std::vector<unsigned char>& raw, std::vector<unsigned char>& der);
    // A DER ECDSA-Sig-Value into r and s, each right-aligned in 32, 48 or 66 bytes.
    // CERTIFICATE_ERROR_INVALID_SIGNATURE when r or s is longer than that.
    [[nodiscard]] static long GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                                    std::vector<unsigned char>& raw);

    // ---- Times and PKCS#12 ----
    // 0 for no time, else X509_cmp_time(time, when): -1 not later than when (now for null), 1
    // later, 0 on error.
    static int CompareTime(const ASN1_TIME* time, std::time_t* when);
    // Seconds since 1970 UTC of a UTCTime or GeneralizedTime; 0 when it cannot be read.
    static long long ASN1_UTCTIME_get(const ASN1_TIME* time);
    // Seconds since 1970 of a broken-down UTC time; -1 for none or a field out of range, 0 for a
    // year before 1970.
    static long long TimeGM(const std::tm* time);
    // The broken-down UTC time of seconds (null or negative count as 0), in a record of the
    // calling thread that the next call overwrites.
    static std::tm* GMTime(const long long* seconds);
    // The PKCS#12 made again with a CSP-name attribute on its private key; a container that
    // vxplatform::CheckPkcs12 refuses is not opened (CERTIFICATE_ERROR_PROVIDER_ERROR).
    [[nodiscard]] static long ChangeCSPName(unsigned int length, const unsigned char* pkcs12,
                                            const std::string& password, const std::string& cspName,
                                            std::vector<unsigned char>& out);
};
