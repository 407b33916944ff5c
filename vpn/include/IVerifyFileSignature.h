// IVerifyFileSignature: the interface of file-signature verifiers.
// Shared by the process launcher (vpn/Common) and the verifiers of vpn/CommonCrypt (vpn/include).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A verifier accepts a file (result 0) when it carries a valid signature of one of the expected
// signers whose time stamp is not earlier than the kill date (seconds since 1970); any other
// result is a code the caller passes on unchanged. A null signer, identifier or version skips
// the check it stands for. Callers may hand a path of an open descriptor ("/dev/fd/N") so that
// the file verified is the very file then used; verifiers must read the file through the path
// given, never through a name of their own.
class IVerifyFileSignature
{
public:
    virtual ~IVerifyFileSignature() = default;
    virtual long IsValid(const char* file, const char* signer, std::uint64_t killDate, const char* identifier,
                         const char* version) = 0;
    virtual long IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate,
                         const char* identifier, const char* version) = 0;
    virtual long GetTimestamp(const char* file, std::uint64_t& timestamp) = 0;
};
