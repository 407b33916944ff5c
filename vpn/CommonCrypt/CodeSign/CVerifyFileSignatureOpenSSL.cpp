// CVerifyFileSignatureOpenSSL: verifies a signed script or XML document by its signature record.
// Part of vpn/CommonCrypt/CodeSign.
#include "CodeSign/CVerifyFileSignatureOpenSSL.h"

#include <strings.h>

#include <memory>

#include "Certificates/COpenSSLCertificate.h"
#include "CodeSign/CCodeSignTlv.h"
#include "CodeSign/CSignFile.h"
#include "CodeSign/CodeSignature.h"
#include "CodeSign/VerifySignerList.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

namespace {

// Reads attribute type of the record in two steps: its size, then its bytes. An empty
// attribute is CERTIFICATE_ERROR_UNKNOWN; other failures are returned as the record gives them.
long readAttribute(const CCodeSignTlv& tlv, CCodeSignTlv::TLV_TYPE type, std::vector<unsigned char>& bytes)
{
    // The first call passes no buffer and a length of 0 as a size query. A populated attribute is
    // expected to answer TLV_ERROR_INSUFFICIENT_BUFFER with length set to its size.
    std::uint32_t length = 0;
    // Types other than the two certificate types are read as a signature of that type.
    long rc = type == CCodeSignTlv::TLV_TYPE_CERT       ? tlv.GetCert(nullptr, length)
              : type == CCodeSignTlv::TLV_TYPE_IM_CERT ? tlv.GetImCert(nullptr, length)
                                                       : tlv.GetSignature(nullptr, nullptr, length, type);
    // Success on the size query means there is nothing to copy, so an empty attribute is treated
    // as an error; other codes, such as a missing attribute, pass through unchanged.
    if (rc == 0) return CERTIFICATE_ERROR_UNKNOWN;
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
    bytes.resize(length);
    rc = type == CCodeSignTlv::TLV_TYPE_CERT      ? tlv.GetCert(bytes.data(), length)
         : type == CCodeSignTlv::TLV_TYPE_IM_CERT ? tlv.GetImCert(bytes.data(), length)
                                                  : tlv.GetSignature(nullptr, bytes.data(), length, type);
    // The vector is trimmed to the length the second call reports, in case it wrote fewer bytes
    // than the query announced.
    bytes.resize(length);
    return rc;
}

}  // namespace

CVerifyFileSignatureOpenSSL& CVerifyFileSignatureOpenSSL::Instance()
{
    // This is the same lazily built process-wide instance as in the other verifier.
    static CVerifyFileSignatureOpenSSL instance;
    return instance;
}

long CVerifyFileSignatureOpenSSL::IsValid(const char* file, const char* signer, std::uint64_t killDate,
                                          const char* identifier, const char* version)
{
    // Only file is required. A null signer, identifier or version skips its check, and a kill date
    // of 0 passes every time.
    if (file == nullptr) {
        VX_LOG_ERROR("Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const std::string path = LogSafeText::Escape(file);
    CCodeSignTlv tlv;
    long rc = 0;
    // The certificate reports construction failure through rc, and that failure aborts before the
    // file is read.
    COpenSSLCertificate certificate(rc);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertificate", rc);
        return rc;
    }
    // One read of the file: the record, the body, the name and the time all come from it.
    CSignFile signFile;
    // GetTlv runs only after Open succeeds, so rc holds whichever step failed first.
    if ((rc = signFile.Open(file)) != 0 || (rc = signFile.GetTlv(tlv)) != 0) {
        VX_LOG_RC_MSG('E', "ExtractTLV_File", rc, "File (%s)", path.c_str());
        return rc;
    }
    if (tlv.IsValid() != 0) {
        VX_LOG_ERROR("%s does not contain a valid code sign TLV", path.c_str());
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    std::vector<unsigned char> signature;
    // The signature is read before the signer certificate. An empty or missing attribute stops
    // here.
    if ((rc = readAttribute(tlv, CCodeSignTlv::TLV_TYPE_SIGNATURE, signature)) != 0) {
        VX_LOG_RC_MSG('E', "CCodeSignTlv::GetSignature", rc, "File (%s)", path.c_str());
        return rc;
    }
    std::vector<unsigned char> signerDer;
    if ((rc = readAttribute(tlv, CCodeSignTlv::TLV_TYPE_CERT, signerDer)) != 0) {
        VX_LOG_RC_MSG('E', "CCodeSignTlv::GetCert", rc, "File (%s)", path.c_str());
        return rc;
    }
    // The certificate object is loaded from the signer's DER bytes taken from the record.
    if ((rc = certificate.Open(static_cast<unsigned int>(signerDer.size()), signerDer.data())) != 0) {
        VX_LOG_RC_MSG('E', "COpenSSLCertificate::Open", rc, "File (%s)", path.c_str());
        return rc;
    }
    // Bytes after the body that the signature does not cover must be exactly the record the
    // signing tool wrote: a script runs past its body, and a second signature, certificate or
    // marker could otherwise stand where a reader looks first.
    if (!tlv.IsCanonical() || !signFile.HasCanonicalSignatureBlock()) {
        // The record itself and the block that holds it must both be canonical; either one failing
        // rejects the file.
        VX_LOG_ERROR("%s does not carry the canonical signature block", path.c_str());
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    const unsigned char* body = nullptr;
    std::uint32_t bodyLength = 0;
    // body is used only while signFile is alive in this scope, so the verification below checks
    // the same bytes that were opened.
    if ((rc = signFile.GetBinary(body, bodyLength)) != 0) {
        VX_LOG_RC_MSG('E', "ISignFileInterface::GetBinary", rc, "File (%s)", path.c_str());
        return rc;
    }
    // The signature is checked against the body alone. The name and time fields lie inside the
    // body, so they are covered too.
    if ((rc = certificate.VerifyBufferSignature(body, bodyLength, signature.data(),
                                                static_cast<unsigned int>(signature.size()))) != 0) {
        VX_LOG_RC_MSG('E', "COpenSSLCertificate::VerifyBufferSignature", rc, "File (%s)", path.c_str());
        return rc;
    }
    CERT_PROPERTIES* properties = nullptr;
    // The two strings are copied before FreeProperties, so no early return below can use or leak
    // the properties.
    if ((rc = certificate.GetProperties(properties)) != 0) {
        VX_LOG_RC_MSG('E', "COpenSSLCertificate::GetProperties", rc, "File (%s)", path.c_str());
        return rc;
    }
    const std::string commonName = properties->commonName;
    const std::string unit = properties->department;
    (void)certificate.FreeProperties(properties);
    // An empty name never stands for a signer.
    if (signer != nullptr && (commonName.empty() || ::strcasecmp(signer, commonName.c_str()) != 0)) {
        VX_LOG_ERROR("Common name does not match.  Expect(%s) Actual(%s)", LogSafeText::Escape(signer).c_str(),
                     LogSafeText::Escape(commonName).c_str());
        if (unit.empty() || ::strcasecmp(signer, unit.c_str()) != 0) {
            VX_LOG_ERROR("Organizational Unit does not match.  Expect(%s) Actual(%s)",
                         LogSafeText::Escape(signer).c_str(), LogSafeText::Escape(unit).c_str());
            return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        }
    }
    // The expected name is compared with the one embedded in the same read of the file.
    if (identifier != nullptr && (rc = checkObjname(signFile, file, identifier)) != 0) {
        VX_LOG_RC_MSG('E', "checkObjname failed", rc, "Original name (%s)", LogSafeText::Escape(identifier).c_str());
        return rc;
    }
    // A non-null version always fails, after every earlier check has passed.
    if (version != nullptr) {
        VX_LOG_RC_MSG('E', "IsValid", VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
                      "File version check not implemented on this platform.");
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    std::uint64_t timestamp = 0;
    // The time comes from the signed body, so it is already covered by the verified signature. It
    // feeds the chain check, the kill-date check and the certificate's sign-date check, in that
    // order.
    if ((rc = signFile.GetTimestamp(timestamp)) != 0) {
        VX_LOG_RC_MSG('E', "ISignFileInterface::GetTimestamp", rc, "File (%s)", path.c_str());
        return rc;
    }
    // The chain is judged at the embedded signing time rather than the current time.
    if ((rc = verifyCodeSigningCertificate(tlv, timestamp)) != 0) {
        VX_LOG_RC_MSG('E', "VerifyCodeSignCertificate", rc, "File (%s)", path.c_str());
        return rc;
    }
    // Equal times pass; a kill date of 0 never rejects.
    if (timestamp < killDate) {
        VX_LOG_RC_MSG('E', "IsValid", CERTIFICATE_ERROR_INVALID_TIMESTAMP, "Timestamp predates valid epoch");
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // As the last step, the signing time is handed to the certificate object's own date check.
    if ((rc = certificate.VerifySignDate(timestamp)) != 0) {
        VX_LOG_RC_MSG('E', "COpenSSLCertificate::VerifySignDate", rc, "File (%s)", path.c_str());
        return rc;
    }
    VX_LOG_INFO("Code-signing verification succeeded. File (%s)", path.c_str());
    return 0;
}

long CVerifyFileSignatureOpenSSL::IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate,
                                          const char* identifier, const char* version)
{
    return VerifySignerList(*this, file, signers, killDate, identifier, version);
}

long CVerifyFileSignatureOpenSSL::verifyCodeSigningCertificate(const CCodeSignTlv& tlv, std::uint64_t timestamp) const
{
    // The chain starts with one slot, which is filled with the signer's DER. An intermediate, when
    // one is read, becomes the second entry.
    vxplatform::CodeSignChain chain(1);
    long rc = readAttribute(tlv, CCodeSignTlv::TLV_TYPE_CERT, chain[0]);
    if (rc != 0) {
        VX_LOG_RC('E', "CCodeSignTlv::GetCert", rc);
        return rc;
    }
    std::vector<unsigned char> intermediate;
    rc = readAttribute(tlv, CCodeSignTlv::TLV_TYPE_IM_CERT, intermediate);
    // A missing or empty intermediate is accepted, and the chain then holds the signer alone; any
    // other read error aborts.
    if (rc == 0) {
        chain.push_back(std::move(intermediate));
    } else if (rc != TLV_ERROR_NO_ATTRIBUTE && rc != CERTIFICATE_ERROR_UNKNOWN) {
        VX_LOG_RC('E', "CCodeSignTlv::GetImCert", rc);
        return rc;
    }
    // Only the maker's pinned anchors vouch for a signer, and only for code signing.
    std::string detail;
    // Every non-OK status collapses to CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, and the
    // platform's detail is only logged.
    if (vxplatform::VerifyCodeSigningChain(chain, timestamp, detail) != vxplatform::CODESIGN_OK) {
        VX_LOG_ERROR("An unrecoverable error has been encountered with the code signing certificate: %s",
                     LogSafeText::Escape(detail).c_str());
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    return 0;
}

long CVerifyFileSignatureOpenSSL::checkObjname(const CSignFile& signFile, const char* file, const char* expected) const
{
    std::string embedded;
    // The name comes from the object already verified, not from a fresh read of the file.
    if (const long rc = signFile.GetObjname(embedded); rc != 0) {
        VX_LOG_RC('E', "CSignFile::GetObjname", rc);
        return rc;
    }
    const std::string wanted = expected;
    // An exact, case-sensitive match comes first. Otherwise a wanted name with no dot matches a
    // prefix plus a dot plus at least one character: for "tool", "tool.sh" passes, "tool." fails
    // because 5 is not above 4 + 1, and a wanted "tool.sh" rejects "tool.sh.bak".
    if (embedded == wanted) return 0;
    // A name without extension stands for itself with any extension.
    if (wanted.find('.') == std::string::npos && embedded.size() > wanted.size() + 1 &&
        embedded.compare(0, wanted.size(), wanted) == 0 && embedded[wanted.size()] == '.')
        return 0;
    VX_LOG_ERROR("Embedded original filename (%s) in file %s does not match %s.", LogSafeText::Escape(embedded).c_str(),
                 LogSafeText::Escape(file).c_str(), LogSafeText::Escape(wanted).c_str());
    // Every other pair is reported as a name mismatch.
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

long CVerifyFileSignatureOpenSSL::GetTimestamp(const char* file, std::uint64_t& timestamp)
{
    // Only the time field is read. The signature, record and signer are not checked on this path,
    // so the value is unverified.
    timestamp = 0;
    CSignFile signFile;
    if (const long rc = signFile.Open(file); rc != 0) {
        VX_LOG_RC('E', "CSignFile::Open", rc);
        return rc;
    }
    if (const long rc = signFile.GetTimestamp(timestamp); rc != 0) {
        VX_LOG_RC('E', "CSignFile::GetTimestamp", rc);
        // The value is reset so that a failure never returns a partial time.
        timestamp = 0;
        return rc;
    }
    return 0;
}

bool CVerifyFileSignatureOpenSSL::IsBASHFile(const char* file)
{
    // The test is forwarded to CSignFile, which judges the file by its first bytes and returns
    // false when the file cannot be read.
    return CSignFile::IsBashFile(file);
}

bool CVerifyFileSignatureOpenSSL::IsXmlFile(const char* file)
{
    return CSignFile::IsXmlFile(file);
}

long CVerifyFileSignatureOpenSSL::MakeCatFilePath(const char* source, std::string& catFilePath)
{
    if (source == nullptr) {
        VX_LOG_ERROR("Bad parameter to MakeCatFilePath");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    catFilePath = source;
    // Only the last dot is removed, not the extension that follows it: "dir/a.xml" gives
    // "dir/axml.ctl", and "dir/a" with no dot gives "dir/a.ctl".
    if (const std::size_t dot = catFilePath.rfind('.'); dot != std::string::npos) catFilePath.erase(dot, 1);
    catFilePath += ".ctl";
    return 0;
}
