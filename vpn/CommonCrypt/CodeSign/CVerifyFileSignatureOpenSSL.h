// CVerifyFileSignatureOpenSSL: verifies a signed script or XML document by the signature record
// it carries: signature over the body, signer, object name, signing time and the signer's chain.
// Part of vpn/CommonCrypt/CodeSign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IVerifyFileSignature.h"

class CCodeSignTlv;
class CSignFile;

// Stateless: any thread may call it. The file is read once; every check runs on that one copy,
// and only a file whose record and signature block are exactly what a signing tool writes is
// judged at all. The signer's chain is checked for code signing against the maker's pinned
// anchors at the signing time.
class CVerifyFileSignatureOpenSSL : public IVerifyFileSignature
{
public:
    // The process-wide instance.
    static CVerifyFileSignatureOpenSSL& Instance();

    long IsValid(const char* file, const char* signer, std::uint64_t killDate, const char* identifier,
                 const char* version) override;
    long IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate, const char* identifier,
                 const char* version) override;
    long GetTimestamp(const char* file, std::uint64_t& timestamp) override;

    static bool IsBASHFile(const char* file);
    static bool IsXmlFile(const char* file);
    // source without its last "." and with ".ctl" appended; GLOBAL_ERROR_BAD_PARAMETER for null.
    [[nodiscard]] static long MakeCatFilePath(const char* source, std::string& catFilePath);

private:
    [[nodiscard]] long verifyCodeSigningCertificate(const CCodeSignTlv& tlv, std::uint64_t timestamp) const;
    [[nodiscard]] long checkObjname(const CSignFile& signFile, const char* file, const char* expected) const;
};
