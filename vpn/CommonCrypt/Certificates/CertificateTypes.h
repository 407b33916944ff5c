// The plain records and kinds every certificate class, store and caller exchange: hashes,
// entries, decoded properties, store kinds and key usages. Part of vpn/CommonCrypt/Certificates.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CertVerifyTypes.h"

// The digest of a hash record or a signature; not every value exists for every key kind.
enum eHashAlg : unsigned int
{
    HASH_ALG_NONE = 0,      // refused by every operation that hashes
    HASH_ALG_MD5_SHA1 = 1,  // MD5 and SHA-1 concatenated (36 bytes), RSA only
    HASH_ALG_MD5 = 2,       // RSA only
    HASH_ALG_SHA1 = 3,      // the thumbprint digest
    HASH_ALG_SHA256 = 4,
    HASH_ALG_SHA384 = 5,
    HASH_ALG_SHA512 = 6,
};

enum eCertKeyType : unsigned int
{
    CERT_KEY_TYPE_RSA = 0,
    CERT_KEY_TYPE_EC = 1,
    CERT_KEY_TYPE_UNKNOWN = 2,  // before a key query, and after one that failed
};

enum eRSAPaddingType : unsigned int
{
    RSA_PADDING_PKCS1 = 1,
    RSA_PADDING_PSS = 2,
};

enum eCertType : unsigned int
{
    CERT_TYPE_CLIENT = 0,   // end entity, neither self-signed nor a CA
    CERT_TYPE_CA = 1,       // a CA that is not self-signed
    CERT_TYPE_ROOT = 2,     // self-signed
    CERT_TYPE_SERVER = 3,   // assigned by a store from its folder, never computed
    CERT_TYPE_UNKNOWN = 4,  // before classification, and after a failed one
};

// Store kinds: one bit each; a mask of several names a set of stores.
inline constexpr unsigned int CERT_STORE_MSCAPI_USER = 0x1;
inline constexpr unsigned int CERT_STORE_MSCAPI_MACHINE = 0x2;
inline constexpr unsigned int CERT_STORE_MAC = 0x4;
inline constexpr unsigned int CERT_STORE_NSS = 0x8;
inline constexpr unsigned int CERT_STORE_OSSL = 0x10;
inline constexpr unsigned int CERT_STORE_OSSL_PKCS12 = 0x20;
inline constexpr unsigned int CERT_STORE_MSCAPI_SCARD_USER = 0x40;
inline constexpr unsigned int CERT_STORE_MSCAPI_SCARD_MACHINE = 0x80;
inline constexpr unsigned int CERT_STORE_MAC_SCARD = 0x100;
inline constexpr unsigned int CERT_STORE_APPLE_SSLVPN = 0x200;
inline constexpr unsigned int CERT_STORE_FILE_USER = 0x400;
inline constexpr unsigned int CERT_STORE_FILE_MACHINE = 0x800;
inline constexpr unsigned int CERT_STORE_VRIM = 0x1000;
inline constexpr unsigned int CERT_STORE_MAC_SYSTEM = 0x2000;
inline constexpr unsigned int CERT_STORE_WINAPP = 0x4000;
inline constexpr unsigned int CERT_STORE_YUBIKEY = 0x8000;

// Key-usage bits: the first octet of the extension's bit string in the low byte, the second
// octet (decipherOnly) in the next.
inline constexpr unsigned long CERT_KU_DIGITAL_SIGNATURE = 0x80;
inline constexpr unsigned long CERT_KU_NON_REPUDIATION = 0x40;
inline constexpr unsigned long CERT_KU_KEY_ENCIPHERMENT = 0x20;
inline constexpr unsigned long CERT_KU_DATA_ENCIPHERMENT = 0x10;
inline constexpr unsigned long CERT_KU_KEY_AGREEMENT = 0x08;
inline constexpr unsigned long CERT_KU_KEY_CERT_SIGN = 0x04;
inline constexpr unsigned long CERT_KU_CRL_SIGN = 0x02;
inline constexpr unsigned long CERT_KU_ENCIPHER_ONLY = 0x01;
inline constexpr unsigned long CERT_KU_DECIPHER_ONLY = 0x8000;

// A digest and its algorithm; copied by value. The bytes after length are zero.
struct CERT_HASH
{
    std::uint32_t algorithm;  // eHashAlg; 0 when unset
    std::uint32_t length;     // valid bytes in hash
    unsigned char hash[64];
};

// Fixed widths of the text fields of CERT_ENTRY, terminator included.
inline constexpr unsigned int CERT_ENTRY_SUBJECT_SIZE = 520;
inline constexpr unsigned int CERT_ENTRY_COMMON_NAME_SIZE = 130;
inline constexpr unsigned int CERT_ENTRY_RULE_SIZE = 512;

// One certificate's identity (made by GetEntry: store kind, serial hash, subject, common name)
// or the filter of a certificate listing (the rules and flags, set by the caller). Zero-filled
// when made; every text field is NUL-terminated.
struct CERT_ENTRY
{
    std::uint32_t storeKind;  // never compared
    CERT_HASH serialHash;     // SHA-1 of the serial number's magnitude bytes
    char subject[CERT_ENTRY_SUBJECT_SIZE];
    char commonName[CERT_ENTRY_COMMON_NAME_SIZE];
    char distNameRule[CERT_ENTRY_RULE_SIZE];
    char keyUsageRule[CERT_ENTRY_RULE_SIZE];
    char extKeyUsageRule[CERT_ENTRY_RULE_SIZE];
    char templateIdentifierRule[CERT_ENTRY_RULE_SIZE];
    bool requireExtKeyUsage;  // a certificate without the extension is skipped
    bool requireKeyUsage;
};

// The decoded properties of one certificate. Made only by GetProperties and released only by
// FreeProperties, so that every certificate class frees what it made.
struct CERT_PROPERTIES
{
    std::string subject;     // one line: OpenSSL name printing with the flags 0x2031F
    std::string commonName;  // first commonName of the subject, UTF-8
    std::string email;
    std::string domain;
    std::string department;
    std::string company;
    std::string state;
    std::string country;
    std::string ipAddress;   // the common name again when it is an IPv4 address
    std::string issuer;
    std::int64_t notBefore = 0;  // seconds since 1970 UTC; 0 when unreadable
    std::int64_t notAfter = 0;
    std::string notBeforeText;   // OpenSSL's certificate-time print form
    std::string notAfterText;
    std::string serial;          // upper-case hexadecimal, "-" first when negative
    std::string md5Fingerprint;  // empty in FIPS mode or under the strict FIPS switch
    std::string sha1Fingerprint; // the thumbprint
    std::vector<unsigned char> signature;  // the certificate's signature value
    std::uint32_t keyLength = 0;           // public-key size in bits
    std::uint32_t keyUsage = 0;            // key-usage bits; 0 without the extension
    eCertType certType = CERT_TYPE_UNKNOWN;
    eCertKeyType keyType = CERT_KEY_TYPE_UNKNOWN;
    std::list<std::string> dnsNames;       // subject-alternative-name entries, in order
    std::list<std::string> emailAddresses;
    std::list<std::string> ipAddresses;
    std::list<std::string> crlDistributionPoints;  // HTTP and LDAP addresses
};
