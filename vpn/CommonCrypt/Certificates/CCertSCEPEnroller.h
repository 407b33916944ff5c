// CCertSCEPEnroller: builds the subject name of a certificate request and drives one SCEP
// enrollment to a PKCS#12, leaving the HTTP exchange to its caller. Part of
// vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

#include "OpenSSLOwners.h"
#include "Utility/SecureString.h"

struct scep_peer;
struct scep_cert_bundle;
struct scep_request_t;

// Owned by one caller and used on its thread only. The enrollment flow: Initialize, then
// alternately GetRequestData (the path and query to fetch from the SCEP server) and
// ProcessResponse (the server's answer) until the state says the certificate arrived, then
// GetPKCS12. Every failure is logged and returned as a CERTSCEPENROLLER_ code; the state does
// not change on a failure, so a step can be repeated.
class CCertSCEPEnroller
{
public:
    enum EnrollmentState
    {
        STATE_GETCACERT_SENT = 1,
        STATE_CACERT_ACCEPTED = 2,
        STATE_CERT_REQUEST_SENT = 3,
        STATE_PENDING = 4,
        STATE_CERT_RECEIVED = 5,
        STATE_NOTHING_SENT = 6,
    };

    struct AttrToNID
    {
        const char* name;
        int nid;
    };
    static const AttrToNID sm_AttrToNIDTable[];
    static const unsigned int sm_nAttrToNID;
    static const char* const sm_ValidSubjectAltNameSchemes[];
    static const unsigned int sm_nValidSubjectAltNameSchemes;

    // RSA keys below this size are refused.
    static constexpr int MIN_KEY_SIZE_BITS = 2048;

    CCertSCEPEnroller();
    ~CCertSCEPEnroller();
    CCertSCEPEnroller(const CCertSCEPEnroller&) = delete;
    CCertSCEPEnroller& operator=(const CCertSCEPEnroller&) = delete;

    // Subject name.
    void ClearDistName();
    // "NAME=value"; CERTSCEPENROLLER_ERROR_UNKNOWN without "=" or for an unknown name.
    [[nodiscard]] long AddDistNameAttribute(const std::string& text);
    [[nodiscard]] long AddDistNameAttribute(const std::string& name, const std::string& value);
    // Comma-separated "NAME=value" pieces, each trimmed; a list without "," is taken whole.
    [[nodiscard]] long AddDistNameAttributes(const std::string& list);
    [[nodiscard]] long GetDistNameDER(std::vector<unsigned char>& der) const;
    [[nodiscard]] long SetDistNameDER(const std::vector<unsigned char>& der);

    void SetChallengePW(const std::string& password);
    void SetCADomain(const std::string& domain);
    // The expected SHA-1 or SHA-256 fingerprint of the CA certificate in upper-case hexadecimal.
    void SetCAFingerprint(const std::string& fingerprint);
    void SetAccessControl(bool accessControl);
    void SetPendingRetryDelay(unsigned int delayMs);
    void SetKeySize(int bits);
    void SetGetCACertCheckExemption(bool exempt);
    [[nodiscard]] long SetProxy(const std::string& host, unsigned short port, const std::string& user,
                                const std::string& password);
    // Entries "scheme:value" separated by ","; CERTSCEPENROLLER_ERROR_BAD_PARAMETER otherwise.
    [[nodiscard]] long SetSubjectAltName(const std::string& text);
    // Bits 0x1 digitalSignature, 0x2 critical, 0x4 keyEncipherment, 0x8 nonRepudiation,
    // 0x10 dataEncipherment.
    void SetKeyUsage(unsigned int bits);

    const std::string& GetKeyUsage() const { return m_keyUsage; }
    const std::string& GetSubjectAltName() const { return m_subjectAltName; }
    int GetKeySize() const { return m_keySize; }
    int GetState() const { return m_state; }

    // Enrollment flow.
    [[nodiscard]] long Initialize(const std::string& url);
    [[nodiscard]] long GetRequestData(std::string& path);
    // headers: the answer's status line and header lines, ending with the blank line.
    // retryDelayMs: -1 when nothing is to be retried, 0 to go on at once, else the wait asked.
    [[nodiscard]] long ProcessResponse(const unsigned char* body, std::size_t length, const std::string& headers,
                                       int& retryDelayMs);
    [[nodiscard]] long GetPKCS12(const std::string& password, std::vector<unsigned char>& out);
    // The CA certificate's SHA-1 fingerprint in upper-case hexadecimal.
    [[nodiscard]] long GetCAFingerprint(std::string& fingerprint) const;
    // Fetches the CA certificates itself, blocking, instead of the first round trip.
    [[nodiscard]] long getCACerts();

private:
    [[nodiscard]] long validateSubjectAltName(const std::string& text) const;
    [[nodiscard]] long validateCAThumbPrint(const scep_cert_bundle* bundle) const;
    // Takes the bundle (freed when refused) once its CA matches the expected thumbprint.
    [[nodiscard]] long acceptCABundle(scep_cert_bundle* bundle);
    [[nodiscard]] long generatePrivateKey();
    [[nodiscard]] long generatePKCS10();
    [[nodiscard]] long convertHTTPtoRequest(const std::string& request, std::string& path) const;
    [[nodiscard]] long convertResponsetoHTTP(const unsigned char* body, std::size_t length, const std::string& headers,
                                             std::vector<char>& answer) const;
    [[nodiscard]] long wrapRequest(int messageType, std::string& request);

    std::string m_serverUrl;
    std::string m_caDomain;
    std::string m_caFingerprint;
    SecureString<std::string> m_challengePassword;
    std::string m_subjectAltName;
    std::string m_keyUsage;
    std::string m_accessControl;
    int m_keySize = MIN_KEY_SIZE_BITS;
    unsigned int m_pendingRetryDelayMs = 10000;
    int m_state = STATE_NOTHING_SENT;
    scep_peer* m_peer = nullptr;
    scep_cert_bundle* m_caBundle = nullptr;
    vxossl::X509NamePtr m_subject;
    vxossl::PKeyPtr m_keyPair;
    vxossl::Owner<X509_REQ, X509_REQ_free> m_pkcs10;
    vxossl::X509Ptr m_issuedCert;
    scep_request_t* m_request = nullptr;
    int m_digest;
    int m_cipher;
    bool m_getCACertCheckExemption = false;
};
