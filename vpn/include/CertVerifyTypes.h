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

// Confirm-reason bit of a failed certificate pin check.
inline constexpr unsigned int CERT_CONFIRM_REASON_PIN_CHECK_FAILED = 0x20000;
