// CVerifyFileSignatureMac: a program's own code signature, checked by the platform layer.
// Part of vpn/CommonCrypt/CodeSign.
#include "CodeSign/CVerifyFileSignatureMac.h"

#include "CodeSign/CodeSignature.h"
#include "CodeSign/VerifySignerList.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

CVerifyFileSignatureMac& CVerifyFileSignatureMac::Instance()
{
    // A function-local static is built on the first call, and the language makes that first
    // construction thread-safe; every later call returns the same object.
    static CVerifyFileSignatureMac instance;
    return instance;
}

long CVerifyFileSignatureMac::IsValid(const char* file, const char* signer, std::uint64_t killDate,
                                      const char* identifier, const char* version)
{
    // Unlike the signed-file verifier, a kill date of 0 is refused here before the platform check
    // runs.
    if (file == nullptr || killDate == 0) {
        VX_LOG_ERROR("Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The escaped copy is used only in log lines; the raw path is what the platform check
    // receives.
    const std::string path = LogSafeText::Escape(file);
    vxplatform::CodeSignInfo info;
    // info is filled with the signing time and a detail text; the text is used only in the failure
    // log below.
    const int status = vxplatform::CheckCodeSignature(file, signer, identifier, info);
    if (status != vxplatform::CODESIGN_OK) {
        // A missing or unreadable signature fails like a wrong one: nothing vouches for the file.
        VX_LOG_RC_MSG('E', "CVerifyFileSignatureMac::checkValidity", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                      "file (%s): %s", path.c_str(), LogSafeText::Escape(info.detail).c_str());
        // A missing timestamp keeps its own code so callers can tell it apart; every other non-OK
        // status becomes CERTIFICATE_ERROR_SIGN_VERIFY_FAILED.
        return status == vxplatform::CODESIGN_NO_TIMESTAMP ? CERTIFICATE_ERROR_NO_TIMESTAMP
                                                           : CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    // The signing time of the signature just validated, not of a second read.
    if (info.signingTime < killDate) {
        // A signing time equal to the kill date passes. With a kill date of 1000, a time of 999
        // fails and a time of 1000 passes.
        VX_LOG_ERROR("Time stamp on the file %s is earlier than the kill date.", path.c_str());
        VX_LOG_RC('E', "CVerifyFileSignatureMac::checkKillDate", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // Any non-null version fails, even after the signature and kill date have passed, so a
    // version-constrained request never succeeds here.
    if (version != nullptr) {
        VX_LOG_RC_MSG('E', "IsValid", VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED,
                      "File version check not implemented on this platform.");
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    VX_LOG_INFO("Code-signing verification succeeded. File (%s)", path.c_str());
    return 0;
}

long CVerifyFileSignatureMac::IsValid(const char* file, std::vector<std::string> signers, std::uint64_t killDate,
                                      const char* identifier, const char* version)
{
    // The list and this verifier are handed to VerifySignerList, which decides how the signers are
    // tried.
    return VerifySignerList(*this, file, signers, killDate, identifier, version);
}

long CVerifyFileSignatureMac::GetTimestamp(const char* file, std::uint64_t& timestamp)
{
    // Zeroed first so that every failure path leaves 0. This path needs no kill date and checks no
    // signer.
    timestamp = 0;
    if (file == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    std::string detail;
    const int status = vxplatform::ReadCodeSigningTime(file, timestamp, detail);
    if (status == vxplatform::CODESIGN_NO_TIMESTAMP) {
        VX_LOG_ERROR("Failed to find the timestamp in the signature");
        return CERTIFICATE_ERROR_NO_TIMESTAMP;
    }
    if (status != vxplatform::CODESIGN_OK) {
        // Every status other than OK and NO_TIMESTAMP is reported as CERTIFICATE_ERROR_BAD_HANDLE,
        // with the escaped detail logged.
        VX_LOG_RC_MSG('E', "CVerifyFileSignatureMac::getSigningInfo", CERTIFICATE_ERROR_BAD_HANDLE, "%s",
                      LogSafeText::Escape(detail).c_str());
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    return 0;
}
