// The purpose of a certificate verification and the confirm-reason bits it reports: the small
// contract between the HTTP session's server check and the certificate verifier. Crosses libraries.
#pragma once

// The purpose of a verification; CERT_CONTEXT_ANY is refused for verification.
enum eCertContextID : unsigned int
{
    CERT_CONTEXT_ANY = 0,
    CERT_CONTEXT_TLS_SERVER = 1,
    CERT_CONTEXT_IPSEC_SERVER = 2,
    CERT_CONTEXT_CODE_SIGNING = 3,
};

// How revocation is checked; callers pass the value through unchanged (the TLS transport passes 2).
enum eCertVerifyRevocationType : unsigned int
{
};

// Confirm-reason bits: why a server certificate is not trusted outright. A verification adds
// bits and never clears any; bits above 0x800000 are not used.
inline constexpr unsigned int CONFIRM_REASON_OTHER = 0x1;  // a result with no reason of its own
inline constexpr unsigned int CONFIRM_REASON_NAME_MISMATCH = 0x2;
inline constexpr unsigned int CONFIRM_REASON_EXPIRED = 0x4;
inline constexpr unsigned int CONFIRM_REASON_NOT_YET_VALID = 0x8;
inline constexpr unsigned int CONFIRM_REASON_UNTRUSTED = 0x10;
inline constexpr unsigned int CONFIRM_REASON_WRONG_PURPOSE = 0x20;
inline constexpr unsigned int CONFIRM_REASON_REVOKED = 0x40;
inline constexpr unsigned int CONFIRM_REASON_MALFORMED = 0x80;
inline constexpr unsigned int CONFIRM_REASON_NOT_FIPS = 0x100;
inline constexpr unsigned int CONFIRM_REASON_INVALID_DATE = 0x200;
inline constexpr unsigned int CONFIRM_REASON_DISTRUSTED = 0x400;
inline constexpr unsigned int CONFIRM_REASON_NO_REVOCATION_INFO = 0x800;
inline constexpr unsigned int CONFIRM_REASON_SIGNATURE_ALGORITHM = 0x1000;  // qualifies NOT_FIPS
inline constexpr unsigned int CONFIRM_REASON_KEY_SIZE = 0x2000;             // qualifies NOT_FIPS
inline constexpr unsigned int CONFIRM_REASON_SIGNATURE = 0x4000;
inline constexpr unsigned int CONFIRM_REASON_INVALID_NAME = 0x8000;
inline constexpr unsigned int CONFIRM_REASON_INVALID_POLICY = 0x10000;
inline constexpr unsigned int CONFIRM_REASON_PIN_FAILED = 0x20000;
inline constexpr unsigned int CONFIRM_REASON_OCSP_UNAVAILABLE = 0x40000;
inline constexpr unsigned int CONFIRM_REASON_OCSP_SIGNER_NOT_FOUND = 0x80000;
inline constexpr unsigned int CONFIRM_REASON_OCSP_UNTRUSTED_RESPONSE = 0x100000;
inline constexpr unsigned int CONFIRM_REASON_OCSP_INVALID_RESPONDER = 0x200000;
inline constexpr unsigned int CONFIRM_REASON_OCSP_INVALID_REQUEST = 0x400000;
inline constexpr unsigned int CONFIRM_REASON_OCSP_CLIENT_ERROR = 0x800000;
// The FIPS-related bits.
inline constexpr unsigned int CONFIRM_REASON_FIPS_MASK = 0x3100;

// The OpenSSL security level at which every server chain is evaluated, whatever the system's own
// configuration: keys of fewer than 112 bits of strength (RSA, DSA and DH under 2,048 bits, EC under
// 224 bits) and MD5 and SHA-1 signatures are refused anywhere in the chain, except the signature a
// self-signed anchor made on itself. A short key is CONFIRM_REASON_KEY_SIZE, a weak digest
// CONFIRM_REASON_SIGNATURE_ALGORITHM; no user may accept either.
inline constexpr int CERT_VERIFY_SECURITY_LEVEL = 2;
