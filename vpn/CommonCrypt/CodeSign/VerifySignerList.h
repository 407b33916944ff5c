// VerifySignerList: the list form of a verifier's check, shared by the verifiers.
// Part of vpn/CommonCrypt/CodeSign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IVerifyFileSignature;

// The single form once per signer in order, 0 at the first success, else the last result; an
// empty list checks with no signer.
[[nodiscard]] long VerifySignerList(IVerifyFileSignature& verifier, const char* file,
                                    const std::vector<std::string>& signers, std::uint64_t killDate,
                                    const char* identifier, const char* version);
