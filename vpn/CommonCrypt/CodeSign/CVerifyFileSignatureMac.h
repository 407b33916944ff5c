// CVerifyFileSignatureMac: verifies a program or library by its own code signature, through the
// platform's code-signature check, against a requirement on signer and identifier.
// Part of vpn/CommonCrypt/CodeSign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IVerifyFileSignature.h"

// Stateless: any thread may call it. A missing or unreadable signature fails; the signing time
// checked against the kill date is the one of the signature just validated.
class CVerifyFileSignatureMac : public IVerifyFileSignature
{
public:
    // The process-wide instance.
    static CVerifyFileSignatureMac& Instance();

    // signer: the organisational unit (team identifier) required of the signer; identifier: the
    // file's name; a kill date of 0 is refused (CERTIFICATE_ERROR_BAD_PARAMETER).
    long IsValid(const char* file, const char* signer, std::uint64_t killDate, const char* identifier,
                 const char* version) override;
    long IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate, const char* identifier,
                 const char* version) override;
    long GetTimestamp(const char* file, std::uint64_t& timestamp) override;
};
