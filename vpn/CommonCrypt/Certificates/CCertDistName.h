// CCertDistName: one X.509 distinguished name held as its DER encoding; two names are equal
// exactly when their encodings are. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <openssl/x509.h>

#include <vector>

// Set once by its constructor (or setName) and read thereafter; used by one thread at a time.
// The bytes are taken as they are: nothing checks that they form a valid name. Results are codes
// of the certificate-store row.
class CCertDistName
{
public:
    // A copy of length bytes; CERTSTORE_ERROR_BAD_PARAMETER (logged) for null or 0, leaving the
    // name empty.
    CCertDistName(long& rc, const unsigned char* der, unsigned int length);
    CCertDistName(long& rc, const std::vector<unsigned char>& der);
    // The encoding of an OpenSSL name; CERTSTORE_ERROR_BAD_PARAMETER (not logged) for null,
    // CERTSTORE_ERROR_NULL_POINTER when it cannot be encoded.
    CCertDistName(long& rc, const X509_NAME* name);
    virtual ~CCertDistName() = default;

    // Replaces the name; CERTSTORE_ERROR_BAD_PARAMETER (name unchanged) for null or 0.
    [[nodiscard]] long setName(const unsigned char* der, unsigned int length);
    // CERTSTORE_ERROR_NULL_POINTER (der unchanged) for an empty name.
    [[nodiscard]] long GetDER(std::vector<unsigned char>& der) const;
    // A new OpenSSL name the caller frees with X509_NAME_free; CERTSTORE_ERROR_NULL_POINTER for
    // an empty name, CERTSTORE_ERROR_MEMALLOC_FAILED (name null) for bytes that do not decode.
    [[nodiscard]] long GetName(X509_NAME*& name) const;
    // False when this name is empty (even against itself); otherwise byte equality.
    bool operator==(const CCertDistName& other) const;
    bool operator!=(const CCertDistName& other) const { return !(*this == other); }

private:
    std::vector<unsigned char> m_name;
};
