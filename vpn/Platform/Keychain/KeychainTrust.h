// KeychainTrust: our stand-in for the platform's trust evaluation: a certificate chain judged
// against the trust anchors and distrusted certificates of keychain domains, with the verdict,
// the overall result code and one status record per chain certificate. Part of vpn/Platform.
//
// Where Linux differs: OpenSSL's X509_verify_cert builds and checks the chain at security level
// CERT_VERIFY_SECURITY_LEVEL, as the platform refuses weak keys and digests by default; every error
// it finds is recorded at its depth (the evaluation goes on past an error) and translated into the
// platform's result codes below. Revocation is not checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Keychain/Keychain.h"

namespace vxplatform {

// The verdict of an evaluation.
enum TrustResultType : int
{
    TRUST_RESULT_INVALID = 0,
    TRUST_RESULT_PROCEED = 1,
    TRUST_RESULT_CONFIRM = 2,
    TRUST_RESULT_DENY = 3,  // a certificate of the chain is distrusted
    TRUST_RESULT_UNSPECIFIED = 4,  // trusted through the anchors
    TRUST_RESULT_RECOVERABLE_FAILURE = 5,  // problems a user could accept
    TRUST_RESULT_FATAL_FAILURE = 6,
    TRUST_RESULT_OTHER_ERROR = 7,
};

// Result codes of the evaluation: the overall one and those of the status records.
inline constexpr std::uint32_t TRUST_CODE_EXPIRED = 0x8001210A;
inline constexpr std::uint32_t TRUST_CODE_NOT_VALID_YET = 0x8001210B;
inline constexpr std::uint32_t TRUST_CODE_REVOKED = 0x8001210C;
inline constexpr std::uint32_t TRUST_CODE_INVALID_ANCHOR = 0x80012112;
inline constexpr std::uint32_t TRUST_CODE_NOT_TRUSTED = 0x8001212A;
inline constexpr std::uint32_t TRUST_CODE_HOST_NAME_MISMATCH = 0x80012400;
inline constexpr std::uint32_t TRUST_CODE_UNKNOWN_CRITICAL_EXTENSION = 0x80012401;
inline constexpr std::uint32_t TRUST_CODE_INVALID_KEY_USAGE = 0x80012406;
inline constexpr std::uint32_t TRUST_CODE_INVALID_EXTENDED_KEY_USAGE = 0x80012407;
inline constexpr std::uint32_t TRUST_CODE_CRL_NOT_FOUND = 0x8001240D;
inline constexpr std::uint32_t TRUST_CODE_VERIFICATION_FAILURE = 0x80012418;  // signature, path, CA, ...
inline constexpr std::uint32_t TRUST_CODE_BAD_SSL_EXTENDED_KEY_USAGE = 0x8001241E;
inline constexpr std::uint32_t TRUST_CODE_UNSUPPORTED_KEY_SIZE = 0x80010918;
// The stand-in's own code: a signature digest below the evaluation's security level (MD5, SHA-1).
inline constexpr std::uint32_t TRUST_CODE_WEAK_SIGNATURE_ALGORITHM = 0x80010919;

// Status bits of a chain certificate.
inline constexpr std::uint32_t TRUST_STATUS_EXPIRED = 0x1;
inline constexpr std::uint32_t TRUST_STATUS_NOT_VALID_YET = 0x2;
inline constexpr std::uint32_t TRUST_STATUS_IN_ANCHORS = 0x8;
inline constexpr std::uint32_t TRUST_STATUS_IS_ROOT = 0x10;  // self-signed

enum class TrustPolicy
{
    Basic,  // chain and dates
    Ssl,    // also the server name (host or address) and the server purpose
};

struct TrustStatusRecord
{
    std::uint32_t statusBits = 0;
    std::vector<std::uint32_t> statusCodes;
};

struct TrustEvaluation
{
    TrustResultType result = TRUST_RESULT_INVALID;
    std::uint32_t resultCode = 0;  // the leaf-most problem; 0 when there is none
    std::vector<KeychainBytes> chain;  // leaf first, as far as it could be built
    std::vector<TrustStatusRecord> status;  // one per chain certificate, same order
    // The anchor files and folders passed over, each "path: reason": only files of root, of the
    // user running the program or of the domain's named user, in a folder of theirs that neither
    // group nor others may write, below folders no one else may write either, stand as anchors.
    std::vector<std::string> ignoredAnchors;
};

// Whose anchors, distrusted certificates and kept certificates (chain helpers) an evaluation uses: the domain's, and for the user
// and token domains the system domain's too (the system's anchors serve every user).
struct TrustScope
{
    KeychainDomain domain = KeychainDomain::User;
    std::string userName;
};

// Evaluates certificates[0] with the others as untrusted helpers. serverName is checked as an
// address when it reads as one, else as a host name; empty means no name check (an SSL policy
// without a name only checks the purpose). KEYCHAIN_PARAM for no or undecodable certificates,
// KEYCHAIN_INTERNAL when OpenSSL fails; otherwise KEYCHAIN_OK with the verdict in out. The
// anchors of a folder are read again only when the folder changed.
[[nodiscard]] int EvaluateTrust(const std::vector<KeychainBytes>& certificates, TrustPolicy policy,
                                const std::string& serverName, const TrustScope& scope, TrustEvaluation& out);

}  // namespace vxplatform
