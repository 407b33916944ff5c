// CVerifyFileSignatureCollective: the verifier callers use: asks the code-signature verifier,
// then the signed-file verifier, and accepts a file when either does.
// Part of vpn/CommonCrypt/CodeSign.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "IVerifyFileSignature.h"

// Holds borrowed pointers to the process-wide verifiers; stateless otherwise, any thread.
class CVerifyFileSignatureCollective : public IVerifyFileSignature
{
public:
    CVerifyFileSignatureCollective();
    ~CVerifyFileSignatureCollective() override;
    CVerifyFileSignatureCollective(const CVerifyFileSignatureCollective&) = delete;
    CVerifyFileSignatureCollective& operator=(const CVerifyFileSignatureCollective&) = delete;

    // The first verifier's 0, else the last one's result; CERTIFICATE_ERROR_UNKNOWN without any.
    long IsValid(const char* file, const char* signer, std::uint64_t killDate, const char* identifier,
                 const char* version) override;
    long IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate, const char* identifier,
                 const char* version) override;
    // The first verifier's timestamp; CERTIFICATE_ERROR_NO_TIMESTAMP (timestamp 0) when none has one.
    long GetTimestamp(const char* file, std::uint64_t& timestamp) override;

protected:
    // For tests: the verifiers asked, in order.
    std::list<IVerifyFileSignature*> m_verifiers;

private:
    void CreateVerifyFileSignList();
};
