// VerifySignerList: the list form of a verifier's check, shared by the verifiers.
// Part of vpn/CommonCrypt/CodeSign.
#include "CodeSign/VerifySignerList.h"

#include "IVerifyFileSignature.h"

long VerifySignerList(IVerifyFileSignature& verifier, const char* file, const std::vector<std::string>& signers,
                      std::uint64_t killDate, const char* identifier, const char* version)
{
    if (signers.empty()) return verifier.IsValid(file, static_cast<const char*>(nullptr), killDate, identifier, version);
    long rc = 0;
    for (const std::string& signer : signers) {
        rc = verifier.IsValid(file, signer.c_str(), killDate, identifier, version);
        if (rc == 0) return 0;
    }
    return rc;
}
