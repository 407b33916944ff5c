// CVerifyFileSignatureCollective: asks each verifier in turn and accepts the first acceptance.
// Part of vpn/CommonCrypt/CodeSign.
#include "CodeSign/CVerifyFileSignatureCollective.h"

#include "CodeSign/CVerifyFileSignatureMac.h"
#include "CodeSign/CVerifyFileSignatureOpenSSL.h"
#include "ResultCodes.h"

// The list is filled once here, and its order decides who is asked first: the code-signature
// verifier, then the signed-file verifier.
CVerifyFileSignatureCollective::CVerifyFileSignatureCollective()
{
    CreateVerifyFileSignList();
}

CVerifyFileSignatureCollective::~CVerifyFileSignatureCollective()
{
    // Only the pointers are dropped; they point at the function-local statics returned by each
    // Instance(), which this object never owns or deletes.
    m_verifiers.clear();
}

void CVerifyFileSignatureCollective::CreateVerifyFileSignList()
{
    m_verifiers.push_back(&CVerifyFileSignatureMac::Instance());
    m_verifiers.push_back(&CVerifyFileSignatureOpenSSL::Instance());
}

long CVerifyFileSignatureCollective::IsValid(const char* file, const char* signer, std::uint64_t killDate,
                                             const char* identifier, const char* version)
{
    // Starting from CERTIFICATE_ERROR_UNKNOWN makes an empty list fail. Otherwise the last
    // verifier's code wins: if one verifier returns CERTIFICATE_ERROR_SIGN_VERIFY_FAILED and the
    // next returns CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV, the caller gets the latter.
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        rc = verifier->IsValid(file, signer, killDate, identifier, version);
        if (rc == 0) return 0;
    }
    return rc;
}

long CVerifyFileSignatureCollective::IsValid(const char* file, std::vector<std::string> signers,
                                             std::uint64_t killDate, const char* identifier, const char* version)
{
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        // The signer list is passed by value, so each verifier asked receives its own copy.
        rc = verifier->IsValid(file, signers, killDate, identifier, version);
        if (rc == 0) return 0;
    }
    return rc;
}

long CVerifyFileSignatureCollective::GetTimestamp(const char* file, std::uint64_t& timestamp)
{
    timestamp = 0;
    for (IVerifyFileSignature* verifier : m_verifiers)
        if (verifier->GetTimestamp(file, timestamp) == 0) return 0;
    // Cleared again so that nothing a failed verifier wrote reaches the caller; each verifier's
    // own error code is dropped for this one code.
    timestamp = 0;
    return CERTIFICATE_ERROR_NO_TIMESTAMP;
}
