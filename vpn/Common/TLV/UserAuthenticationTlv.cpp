// UserAuthenticationTlv: the user-authentication message, its composite operations and fields.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/UserAuthenticationTlv.h"

#include "Logging/CAppLog.h"
#include "Utility/SecureWipe.h"

// A step of a composite operation: a failure is logged with the step's name and ends it.
#define VX_UA_STEP(function, ...)                                               \
    do {                                                                        \
        const long stepRc_ = MapNoMoreData(function(__VA_ARGS__));              \
        if (stepRc_ != 0) {                                                     \
            VX_LOG_RC('E', "UserAuthenticationTlv::" #function, stepRc_);       \
            return stepRc_;                                                     \
        }                                                                       \
    } while (0)

// The sub-type check of a read: another sub-type is logged with its fixed text.
#define VX_UA_CHECK(isType, failure, text) \
    do {                                   \
        if (!(isType)()) {                 \
            VX_LOG_ERROR(text);            \
            return failure;                \
        }                                  \
    } while (0)

namespace {

// The limit equals the largest value a std::uint16_t holds, and setHashData and setCertDER cast
// the size to that type. Checking against it first means a 70000-byte value is refused rather than
// wrapping to a 4464-byte length.
constexpr std::size_t MAX_AUTH_VALUE_LENGTH = 0xFFFF;

}  // namespace

// The base constructor reports through rc, and a non-zero result is only logged and kept. A null
// factory is checked only after the base succeeds, so a base failure code is never overwritten by
// TLV_ERROR_BAD_PARAMETER.
UserAuthenticationTlv::UserAuthenticationTlv(long& rc, IIpcResponseCB* requester, DataCryptFactory factory)
    : CIPCTLV(rc, IPC_MESSAGE_ID::USER_AUTHENTICATION, TYPE, requester, factory)
{
    if (rc != 0)
        VX_LOG_RC('E', "CIPCTLV", rc);
    else if (factory == nullptr)
        rc = TLV_ERROR_BAD_PARAMETER;
}

// Same rule as the requester constructor: a base failure is logged and kept, and a null factory
// after a successful base sets TLV_ERROR_BAD_PARAMETER.
UserAuthenticationTlv::UserAuthenticationTlv(long& rc, const CIpcResponseInfo& request, DataCryptFactory factory)
    : CIPCTLV(rc, IPC_MESSAGE_ID::USER_AUTHENTICATION, TYPE, request, factory)
{
    if (rc != 0)
        VX_LOG_RC('E', "CIPCTLV", rc);
    else if (factory == nullptr)
        rc = TLV_ERROR_BAD_PARAMETER;
}

// This constructor parses a received message. On a base failure rc is logged and nothing is
// cleared. Only the null-factory case drops the parsed attributes.
UserAuthenticationTlv::UserAuthenticationTlv(long& rc, const CIpcMessage& message, DataCryptFactory factory)
    : CIPCTLV(rc, message, factory)
{
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV", rc);
    } else if (factory == nullptr) {
        // Without protection the values would be read as plain bytes; keep none of them.
        rc = TLV_ERROR_BAD_PARAMETER;
        Clear();
    }
}

// Defaulted; any cleanup of attribute storage belongs to the base class.
UserAuthenticationTlv::~UserAuthenticationTlv() = default;

// --- Sub-type ---------------------------------------------------------------------------------

long UserAuthenticationTlv::setUserAuthType(USERAUTHTYPE type)
{
    // Every composite setter calls Clear before this, so the sub-type is the first attribute of a
    // fresh message.
    return MapNoMoreData(addBasicValue(TLV_USERAUTHTYPE, type));
}

// type is written only on success, so on failure the caller's value is left as it was.
long UserAuthenticationTlv::getUserAuthType(USERAUTHTYPE& type) const
{
    std::uint16_t value = 0;
    const long rc = MapNoMoreData(getBasicValue(TLV_USERAUTHTYPE, value));
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::GetInfoByType", rc);
        return rc;
    }
    // The stored value is cast without a range check. A number outside USERAUTHTYPE comes back as
    // that number and simply matches none of the IsType checks.
    type = static_cast<USERAUTHTYPE>(value);
    return 0;
}

// Each SetTypeAs method writes one fixed USERAUTHTYPE value, and every composite setter starts
// with the one for its group.
long UserAuthenticationTlv::SetTypeAsAggAuth() { return setUserAuthType(USERAUTHTYPE_AGGAUTH); }
long UserAuthenticationTlv::SetTypeAsEapCredentials() { return setUserAuthType(USERAUTHTYPE_EAPCREDENTIALS); }
long UserAuthenticationTlv::SetTypeAsCertThumbprint() { return setUserAuthType(USERAUTHTYPE_CERTTHUMBPRINT); }
long UserAuthenticationTlv::SetTypeAsCertSigning() { return setUserAuthType(USERAUTHTYPE_CERTSIGNING); }
long UserAuthenticationTlv::SetTypeAsAuthComplete() { return setUserAuthType(USERAUTHTYPE_AUTHCOMPLETE); }
long UserAuthenticationTlv::SetTypeAsServerCert() { return setUserAuthType(USERAUTHTYPE_SERVERCERT); }

// Used by both the multiple-certificate request and its responses, which are told apart by which
// attributes follow.
long UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint()
{
    return setUserAuthType(USERAUTHTYPE_AGGAUTHCERTTHUMBPRINT);
}

// Any read failure, including a message with no sub-type at all, counts as not matching. Because
// of that, the readers below return their fixed failure code instead of the read's own code.
bool UserAuthenticationTlv::isType(USERAUTHTYPE type) const
{
    USERAUTHTYPE held{};
    const long rc = getUserAuthType(held);
    // getUserAuthType has already logged the same failure, so a failed read is logged twice.
    if (rc != 0) {
        VX_LOG_RC('E', "UserAuthenticationTlv::getUserAuthType", rc);
        return false;
    }
    return held == type;
}

// Each IsType method compares the stored sub-type with one value, and the composite readers check
// this before reading any field.
bool UserAuthenticationTlv::IsTypeAggAuth() const { return isType(USERAUTHTYPE_AGGAUTH); }
bool UserAuthenticationTlv::IsTypeEapCredentials() const { return isType(USERAUTHTYPE_EAPCREDENTIALS); }
bool UserAuthenticationTlv::IsTypeCertThumbprint() const { return isType(USERAUTHTYPE_CERTTHUMBPRINT); }
bool UserAuthenticationTlv::IsTypeCertSigning() const { return isType(USERAUTHTYPE_CERTSIGNING); }
bool UserAuthenticationTlv::IsTypeAuthComplete() const { return isType(USERAUTHTYPE_AUTHCOMPLETE); }
bool UserAuthenticationTlv::IsTypeServerCert() const { return isType(USERAUTHTYPE_SERVERCERT); }
bool UserAuthenticationTlv::IsTypeAggAuthCertThumbprint() const { return isType(USERAUTHTYPE_AGGAUTHCERTTHUMBPRINT); }

// --- Aggregate authentication -----------------------------------------------------------------

long UserAuthenticationTlv::SetAggAuthRequest(const std::string& document)
{
    // Clearing first drops whatever an earlier use left, so the message holds only this request's
    // attributes. If a later step fails, the message keeps the steps already written.
    Clear();
    VX_UA_STEP(SetTypeAsAggAuth);
    VX_UA_STEP(setAggAuthMessage, document);
    return 0;
}

// The sub-type must be aggregate authentication, or TLV_ERROR_UNKNOWN is returned before document
// is touched.
long UserAuthenticationTlv::GetAggAuthRequest(std::string& document) const
{
    VX_UA_CHECK(IsTypeAggAuth, TLV_ERROR_UNKNOWN, "Trying to process GetAggAuthResponse with a non-AggAuth Tlv");
    VX_UA_STEP(getAggAuthMessage, document);
    return 0;
}

long UserAuthenticationTlv::SetAggAuthResponse(const std::string& document, bool certificateWanted, bool bannerAccepted,
                                               bool multipleCertificatesWanted)
{
    // The three flags are carried by whether an attribute is present, not by a value. For example,
    // (doc, true, true, false) writes the sub-type, the message and a certificate-info record with
    // an empty thumbprint, and no banner attribute.
    Clear();
    VX_UA_STEP(SetTypeAsAggAuth);
    VX_UA_STEP(setAggAuthMessage, document);
    if (certificateWanted) VX_UA_STEP(setCertThumbprint, std::string());
    if (multipleCertificatesWanted) VX_UA_STEP(setAggAuthCertThumbprint, std::string());
    // The banner result is written only when the banner was declined, and then as false.
    // GetAggAuthResponse reads a missing attribute as accepted.
    if (!bannerAccepted) VX_UA_STEP(setUserAcceptedBannerResult, false);
    return 0;
}

long UserAuthenticationTlv::GetAggAuthResponse(std::string& document, bool& certificateWanted, bool& bannerAccepted,
                                               bool& multipleCertificatesWanted) const
{
    // All three outputs are reset before any check, so every early return leaves them false.
    certificateWanted = false;
    bannerAccepted = false;
    multipleCertificatesWanted = false;
    VX_UA_CHECK(IsTypeAggAuth, TLV_ERROR_UNKNOWN, "Trying to process GetAggAuthResponse with a non-AggAuth Tlv");
    VX_UA_STEP(getAggAuthMessage, document);

    // The same record is reused for both reads. getAggAuthCertificateInfo clears it first, so the
    // second answer never carries over from the first.
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    // A missing certificate-info record is not an error here; it leaves certificateWanted false.
    // Any other read error ends the call.
    if (rc == 0)
        certificateWanted = record.HasThumbprint();
    else if (rc != TLV_ERROR_NO_ATTRIBUTE)
        return rc;
    rc = getAggAuthCertificateInfo(record);
    if (rc == 0)
        multipleCertificatesWanted = record.HasThumbprint();
    else if (rc != TLV_ERROR_NO_ATTRIBUTE)
        return rc;
    // A missing attribute means accepted. Absent gives true, a stored 0 gives false, and a stored
    // 1 gives true.
    bool accepted = true;
    rc = getUserAcceptedBannerResult(accepted);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) return rc;
    bannerAccepted = rc == 0 ? accepted : true;
    return 0;
}

long UserAuthenticationTlv::SetAggAuthFailureResponse(long status)
{
    // A failure response has the same sub-type as the request and response. It is distinguished
    // only by carrying a status code in place of the message.
    Clear();
    VX_UA_STEP(SetTypeAsAggAuth);
    VX_UA_STEP(setStatusCode, status);
    return 0;
}

// status is written only when the read succeeds; a wrong sub-type leaves it as it was.
long UserAuthenticationTlv::GetAggAuthFailureResponse(long& status) const
{
    VX_UA_CHECK(IsTypeAggAuth, TLV_ERROR_UNKNOWN, "Trying to process GetAggAuthResponse with a non-AggAuth Tlv");
    VX_UA_STEP(getStatusCode, status);
    return 0;
}

// --- EAP credentials --------------------------------------------------------------------------

long UserAuthenticationTlv::SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                                     const std::string& password, const std::string& verifyPassword)
{
    // The four strings are stored in this order, and each is written even when empty.
    Clear();
    VX_UA_STEP(SetTypeAsEapCredentials);
    VX_UA_STEP(setCredentialsMessage, message);
    VX_UA_STEP(setCredentialsIdentity, identity);
    VX_UA_STEP(setCredentialsPassword, password);
    VX_UA_STEP(setCredentialsVerifyPassword, verifyPassword);
    return 0;
}

// All four fields are required. A missing one ends the call with its error, and the outputs read
// before it keep their new values.
long UserAuthenticationTlv::GetEapCredentialsRequest(std::string& message, std::string& identity,
                                                     std::string& password, std::string& verifyPassword) const
{
    VX_UA_CHECK(IsTypeEapCredentials, TLV_ERROR_UNKNOWN,
                "Trying to process GetEapCredentialsRequest with a non-AggAuth Tlv");
    VX_UA_STEP(getCredentialsMessage, message);
    VX_UA_STEP(getCredentialsIdentity, identity);
    VX_UA_STEP(getCredentialsPassword, password);
    VX_UA_STEP(getCredentialsVerifyPassword, verifyPassword);
    return 0;
}

long UserAuthenticationTlv::SetEapCredentialsResponse(const std::string& identity, const std::string& password)
{
    // The response carries only identity and password, so GetEapCredentialsRequest on it would
    // stop at the missing message attribute.
    Clear();
    VX_UA_STEP(SetTypeAsEapCredentials);
    VX_UA_STEP(setCredentialsIdentity, identity);
    VX_UA_STEP(setCredentialsPassword, password);
    return 0;
}

// Reads the two fields written by SetEapCredentialsResponse, in the same order.
long UserAuthenticationTlv::GetEapCredentialsResponse(std::string& identity, std::string& password) const
{
    VX_UA_CHECK(IsTypeEapCredentials, TLV_ERROR_UNKNOWN,
                "Trying to process GetEapCredentialsResponse with a non-AggAuth Tlv");
    VX_UA_STEP(getCredentialsIdentity, identity);
    VX_UA_STEP(getCredentialsPassword, password);
    return 0;
}

// --- Certificate thumbprint -------------------------------------------------------------------

long UserAuthenticationTlv::SetCertThumbprintRequest(USER_AUTH_METHOD method)
{
    // The request carries only the method, stored as a basic value by setCertType.
    Clear();
    VX_UA_STEP(SetTypeAsCertThumbprint);
    VX_UA_STEP(setCertType, method);
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintRequest(USER_AUTH_METHOD& method) const
{
    // method is zeroed before the check. A wrong sub-type returns TLV_ERROR_UNEXPECTED, unlike the
    // other readers, which return TLV_ERROR_UNKNOWN.
    method = static_cast<USER_AUTH_METHOD>(0);
    VX_UA_CHECK(IsTypeCertThumbprint, TLV_ERROR_UNEXPECTED,
                "Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv");
    VX_UA_STEP(getCertType, method);
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintResponse(const CCertificateInfoTlv& record)
{
    // The whole certificate record is stored as one nested attribute by setCertificateInfo.
    Clear();
    VX_UA_STEP(SetTypeAsCertThumbprint);
    VX_UA_STEP(setCertificateInfo, record);
    return 0;
}

// A missing record ends the call with the code from getCertificateInfo.
long UserAuthenticationTlv::GetCertThumbprintResponse(CCertificateInfoTlv& record) const
{
    VX_UA_CHECK(IsTypeCertThumbprint, TLV_ERROR_UNKNOWN,
                "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv");
    VX_UA_STEP(getCertificateInfo, record);
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintFailureResponse(long status)
{
    // Same sub-type as the thumbprint request and response; only the status code marks it as a
    // failure.
    Clear();
    VX_UA_STEP(SetTypeAsCertThumbprint);
    VX_UA_STEP(setStatusCode, status);
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintFailureResponse(long& status) const
{
    VX_UA_CHECK(IsTypeCertThumbprint, TLV_ERROR_UNKNOWN,
                "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv");
    VX_UA_STEP(getStatusCode, status);
    return 0;
}

// --- Certificate signing ----------------------------------------------------------------------

long UserAuthenticationTlv::SetCertSigningRequest(const std::string& thumbprint, std::uint32_t storeType,
                                                  const std::vector<unsigned char>& data, std::uint32_t hashAlgorithm)
{
    // setCertThumbprint reads the certificate record, finds none after Clear, and writes a new one
    // holding just the thumbprint. The data must fit in 0xFFFF bytes or setHashData refuses it.
    Clear();
    VX_UA_STEP(SetTypeAsCertSigning);
    VX_UA_STEP(setCertThumbprint, thumbprint);
    VX_UA_STEP(setCertStoreType, storeType);
    VX_UA_STEP(setHashData, data);
    VX_UA_STEP(setHashAlg, hashAlgorithm);
    return 0;
}

// Fields are read in the order they were written; the first missing one ends the call.
long UserAuthenticationTlv::GetCertSigningRequest(std::string& thumbprint, std::uint32_t& storeType,
                                                  std::vector<unsigned char>& data, std::uint32_t& hashAlgorithm) const
{
    VX_UA_CHECK(IsTypeCertSigning, TLV_ERROR_UNKNOWN, "GetCertSigningRequest not valid for non Cert Signing Tlv");
    VX_UA_STEP(getCertThumbprint, thumbprint);
    VX_UA_STEP(getCertStoreType, storeType);
    VX_UA_STEP(getHashData, data);
    VX_UA_STEP(getHashAlg, hashAlgorithm);
    return 0;
}

long UserAuthenticationTlv::SetCertSigningResponse(const std::vector<unsigned char>& signature,
                                                   const CCertificateInfoTlv& record)
{
    // The signature goes into the same hash-data attribute the request used for the data to sign,
    // so it has the same 0xFFFF-byte limit.
    Clear();
    VX_UA_STEP(SetTypeAsCertSigning);
    VX_UA_STEP(setHashData, signature);
    VX_UA_STEP(setCertificateInfo, record);
    return 0;
}

// The signature is read through getVectorAttribute, so a present but empty attribute yields an
// empty vector.
long UserAuthenticationTlv::GetCertSigningResponse(std::vector<unsigned char>& signature,
                                                   CCertificateInfoTlv& record) const
{
    VX_UA_CHECK(IsTypeCertSigning, TLV_ERROR_UNKNOWN, "GetCertSigningResponse not valid for non Cert Signing Tlv");
    VX_UA_STEP(getHashData, signature);
    VX_UA_STEP(getCertificateInfo, record);
    return 0;
}

long UserAuthenticationTlv::SetCertSigningFailureResponse(long status)
{
    // Same sub-type as the signing request and response, told apart by the status code.
    Clear();
    VX_UA_STEP(SetTypeAsCertSigning);
    VX_UA_STEP(setStatusCode, status);
    return 0;
}

long UserAuthenticationTlv::GetCertSigningFailureResponse(long& status) const
{
    VX_UA_CHECK(IsTypeCertSigning, TLV_ERROR_UNKNOWN, "GetCertSigningResponse not valid for non Cert Signing Tlv");
    VX_UA_STEP(getStatusCode, status);
    return 0;
}

// --- End of authentication --------------------------------------------------------------------

long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& token, const std::string& id,
                                                   const std::vector<unsigned char>& data,
                                                   const std::string& profileUri, const std::string& profileHash,
                                                   const std::string& primaryAddress,
                                                   const std::string& secondaryAddress, const std::string& banner)
{
    // Every string field is written even when empty, but the auth data is written only when
    // non-empty. The matching reader accepts its absence.
    Clear();
    VX_UA_STEP(SetTypeAsAuthComplete);
    VX_UA_STEP(setAuthToken, token);
    VX_UA_STEP(setAuthID, id);
    if (!data.empty()) VX_UA_STEP(setAuthData, data);
    VX_UA_STEP(setProfileURI, profileUri);
    VX_UA_STEP(setProfileHash, profileHash);
    VX_UA_STEP(setPrimarySGIPAddress, primaryAddress);
    VX_UA_STEP(setSecondarySGIPAddress, secondaryAddress);
    VX_UA_STEP(setBanner, banner);
    return 0;
}

// This shorter form writes only the two addresses. The eight-field reader would stop at the
// missing token, so such a message has to be read with the two-address overload.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& primaryAddress,
                                                   const std::string& secondaryAddress)
{
    Clear();
    VX_UA_STEP(SetTypeAsAuthComplete);
    VX_UA_STEP(setPrimarySGIPAddress, primaryAddress);
    VX_UA_STEP(setSecondarySGIPAddress, secondaryAddress);
    return 0;
}

// The token and ID are required, the auth data is optional, and the remaining fields are required,
// in the same order the setter wrote them.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& token, std::string& id,
                                                   std::vector<unsigned char>& data, std::string& profileUri,
                                                   std::string& profileHash, std::string& primaryAddress,
                                                   std::string& secondaryAddress, std::string& banner) const
{
    VX_UA_CHECK(IsTypeAuthComplete, TLV_ERROR_UNKNOWN, "GetAuthCompleteRequest not valid for non Auth Complete Tlv");
    VX_UA_STEP(getAuthToken, token);
    VX_UA_STEP(getAuthID, id);
    // This read bypasses VX_UA_STEP so that TLV_ERROR_NO_ATTRIBUTE can be accepted. In that case
    // data is left as getVectorValue leaves it.
    const long rc = MapNoMoreData(getAuthData(data));
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VX_LOG_RC('E', "UserAuthenticationTlv::getAuthData", rc);
        return rc;
    }
    VX_UA_STEP(getProfileURI, profileUri);
    VX_UA_STEP(getProfileHash, profileHash);
    VX_UA_STEP(getPrimarySGIPAddress, primaryAddress);
    VX_UA_STEP(getSecondarySGIPAddress, secondaryAddress);
    VX_UA_STEP(getBanner, banner);
    return 0;
}

// Works on either form of the request, since both write the two addresses.
long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const
{
    VX_UA_CHECK(IsTypeAuthComplete, TLV_ERROR_UNKNOWN, "GetAuthCompleteRequest not valid for non Auth Complete Tlv");
    VX_UA_STEP(getPrimarySGIPAddress, primaryAddress);
    VX_UA_STEP(getSecondarySGIPAddress, secondaryAddress);
    return 0;
}

long UserAuthenticationTlv::SetAuthCompleteResponse(long status)
{
    // The response carries only a status code under the auth-complete sub-type.
    Clear();
    VX_UA_STEP(SetTypeAsAuthComplete);
    VX_UA_STEP(setStatusCode, status);
    return 0;
}

long UserAuthenticationTlv::GetAuthCompleteResponse(long& status) const
{
    VX_UA_CHECK(IsTypeAuthComplete, TLV_ERROR_UNKNOWN, "GetAuthCompleteResponse not valid for non Auth  Complete Tlv");
    VX_UA_STEP(getStatusCode, status);
    return 0;
}

// --- Server certificate -----------------------------------------------------------------------

long UserAuthenticationTlv::SetServerCertRequest(const std::string& serverAddress,
                                                 const std::vector<unsigned char>& pkcs7)
{
    // The address is a plain string, while the PKCS7 bytes are stored inside a certificate-info
    // record by setCertPKCS7.
    Clear();
    VX_UA_STEP(SetTypeAsServerCert);
    VX_UA_STEP(setCertServerAddress, serverAddress);
    VX_UA_STEP(setCertPKCS7, pkcs7);
    return 0;
}

// getCertPKCS7 returns the record read's error without logging when the record is missing.
long UserAuthenticationTlv::GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const
{
    VX_UA_CHECK(IsTypeServerCert, TLV_ERROR_UNKNOWN,
                "Trying to process GetServerCertRequest with a non-Server Cert Tlv");
    VX_UA_STEP(getCertServerAddress, serverAddress);
    VX_UA_STEP(getCertPKCS7, pkcs7);
    return 0;
}

long UserAuthenticationTlv::SetServerCertResponse(long status)
{
    // Status-only message under the server-cert sub-type.
    Clear();
    VX_UA_STEP(SetTypeAsServerCert);
    VX_UA_STEP(setStatusCode, status);
    return 0;
}

long UserAuthenticationTlv::GetServerCertResponse(long& status) const
{
    VX_UA_CHECK(IsTypeServerCert, TLV_ERROR_UNKNOWN,
                "Trying to process GetServerCertResponse with a non-Server Cert Tlv");
    VX_UA_STEP(getStatusCode, status);
    return 0;
}

// --- Multiple-certificate authentication ------------------------------------------------------

long UserAuthenticationTlv::SetAggAuthCertThumbprintRequest()
{
    // The request is the sub-type alone, with no fields.
    Clear();
    VX_UA_STEP(SetTypeAsAggAuthCertThumbprint);
    return 0;
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& record)
{
    Clear();
    VX_UA_STEP(SetTypeAsAggAuthCertThumbprint);
    VX_UA_STEP(setAggAuthCertificateInfo, record);
    return 0;
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& record) const
{
    // The record is cleared before the sub-type check, so a mismatch hands back an empty record.
    record.Clear();
    VX_UA_CHECK(IsTypeAggAuthCertThumbprint, TLV_ERROR_UNKNOWN,
                "GetAggAuthCertThumbprintResponse not valid for non agg auth cert thumbprint Tlv");
    VX_UA_STEP(getAggAuthCertificateInfo, record);
    return 0;
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse(long status)
{
    // Status-only message under the multiple-certificate sub-type.
    Clear();
    VX_UA_STEP(SetTypeAsAggAuthCertThumbprint);
    VX_UA_STEP(setStatusCode, status);
    return 0;
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse(long& status) const
{
    // status is preset, so a wrong sub-type or a failed read still leaves it at TLV_ERROR_UNKNOWN.
    status = TLV_ERROR_UNKNOWN;
    VX_UA_CHECK(IsTypeAggAuthCertThumbprint, TLV_ERROR_UNKNOWN,
                "GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv");
    VX_UA_STEP(getStatusCode, status);
    return 0;
}

// --- Fields -----------------------------------------------------------------------------------

long UserAuthenticationTlv::setAggAuthMessage(const std::string& document)
{
    // Each string field setter and getter pairs one attribute ID with addStringValue or
    // getStringValue and passes the result through MapNoMoreData.
    return MapNoMoreData(addStringValue(TLV_AGGAUTH_MESSAGE, document));
}

long UserAuthenticationTlv::getAggAuthMessage(std::string& document) const
{
    return MapNoMoreData(getStringValue(TLV_AGGAUTH_MESSAGE, document));
}

long UserAuthenticationTlv::setCredentialsMessage(const std::string& message)
{
    return MapNoMoreData(addStringValue(TLV_CREDENTIALS_MESSAGE, message));
}

long UserAuthenticationTlv::getCredentialsMessage(std::string& message) const
{
    return MapNoMoreData(getStringValue(TLV_CREDENTIALS_MESSAGE, message));
}

long UserAuthenticationTlv::setCredentialsIdentity(const std::string& identity)
{
    return MapNoMoreData(addStringValue(TLV_CREDENTIALS_IDENTITY, identity));
}

long UserAuthenticationTlv::getCredentialsIdentity(std::string& identity) const
{
    return MapNoMoreData(getStringValue(TLV_CREDENTIALS_IDENTITY, identity));
}

long UserAuthenticationTlv::setCredentialsPassword(const std::string& password)
{
    return MapNoMoreData(addStringValue(TLV_CREDENTIALS_PASSWORD, password));
}

long UserAuthenticationTlv::getCredentialsPassword(std::string& password) const
{
    return MapNoMoreData(getStringValue(TLV_CREDENTIALS_PASSWORD, password));
}

long UserAuthenticationTlv::setCredentialsVerifyPassword(const std::string& password)
{
    return MapNoMoreData(addStringValue(TLV_CREDENTIALS_VERIFY_PASSWORD, password));
}

long UserAuthenticationTlv::getCredentialsVerifyPassword(std::string& password) const
{
    return MapNoMoreData(getStringValue(TLV_CREDENTIALS_VERIFY_PASSWORD, password));
}

long UserAuthenticationTlv::setCertStoreType(std::uint32_t storeType)
{
    return MapNoMoreData(addFixedValue(TLV_CERT_STORE_TYPE, storeType));
}

// Unlike the string getters, the fixed-value getters log a failed read before returning it.
long UserAuthenticationTlv::getCertStoreType(std::uint32_t& storeType) const
{
    const long rc = MapNoMoreData(getFixedValue(TLV_CERT_STORE_TYPE, storeType));
    if (rc != 0) VX_LOG_RC('E', "UserAuthenticationTlv::GetInfoByType", rc);
    return rc;
}

long UserAuthenticationTlv::setHashAlg(std::uint32_t hashAlgorithm)
{
    return MapNoMoreData(addFixedValue(TLV_HASH_ALG, hashAlgorithm));
}

long UserAuthenticationTlv::getHashAlg(std::uint32_t& hashAlgorithm) const
{
    const long rc = MapNoMoreData(getFixedValue(TLV_HASH_ALG, hashAlgorithm));
    if (rc != 0) VX_LOG_RC('E', "UserAuthenticationTlv::GetInfoByType", rc);
    return rc;
}

long UserAuthenticationTlv::setHashData(const std::vector<unsigned char>& data)
{
    // The explicit size check guards the cast below. For example, 65535 bytes is stored, while
    // 65536 returns TLV_ERROR_MAX_VALUE_LEN_EXCEEDED before anything is added.
    if (data.size() > MAX_AUTH_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return MapNoMoreData(AddAttribute(TLV_HASH_DATA, static_cast<std::uint16_t>(data.size()), data.data(), false));
}

long UserAuthenticationTlv::getHashData(std::vector<unsigned char>& data) const
{
    // The bytes are written raw with AddAttribute, so they are read back by the local two-step
    // helper rather than getVectorValue.
    return getVectorAttribute(TLV_HASH_DATA, data);
}

long UserAuthenticationTlv::setAuthToken(const std::string& token)
{
    return MapNoMoreData(addStringValue(TLV_AUTH_TOKEN, token));
}

long UserAuthenticationTlv::getAuthToken(std::string& token) const
{
    return MapNoMoreData(getStringValue(TLV_AUTH_TOKEN, token));
}

long UserAuthenticationTlv::setAuthID(const std::string& id) { return MapNoMoreData(addStringValue(TLV_AUTH_ID, id)); }
long UserAuthenticationTlv::getAuthID(std::string& id) const { return MapNoMoreData(getStringValue(TLV_AUTH_ID, id)); }

// Auth data goes through addVectorValue, so it is read with getVectorValue, not
// getVectorAttribute.
long UserAuthenticationTlv::setAuthData(const std::vector<unsigned char>& data)
{
    return MapNoMoreData(addVectorValue(TLV_AUTH_DATA, data));
}

long UserAuthenticationTlv::getAuthData(std::vector<unsigned char>& data) const
{
    return MapNoMoreData(getVectorValue(TLV_AUTH_DATA, data));
}

long UserAuthenticationTlv::setProfileURI(const std::string& uri)
{
    return MapNoMoreData(addStringValue(TLV_PROFILE_URI, uri));
}

long UserAuthenticationTlv::getProfileURI(std::string& uri) const
{
    return MapNoMoreData(getStringValue(TLV_PROFILE_URI, uri));
}

long UserAuthenticationTlv::setProfileHash(const std::string& hash)
{
    return MapNoMoreData(addStringValue(TLV_PROFILE_HASH, hash));
}

long UserAuthenticationTlv::getProfileHash(std::string& hash) const
{
    return MapNoMoreData(getStringValue(TLV_PROFILE_HASH, hash));
}

long UserAuthenticationTlv::setCertDER(const std::vector<unsigned char>& der)
{
    // Same size rule as setHashData: above 0xFFFF bytes the attribute is not added.
    if (der.size() > MAX_AUTH_VALUE_LENGTH) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return MapNoMoreData(AddAttribute(TLV_CERT_DER, static_cast<std::uint16_t>(der.size()), der.data(), false));
}

long UserAuthenticationTlv::getCertDER(std::vector<unsigned char>& der) const
{
    return getVectorAttribute(TLV_CERT_DER, der);
}

long UserAuthenticationTlv::setStatusCode(long status)
{
    // The status is widened to a fixed 64-bit field so the stored size does not depend on the
    // width of long on either side.
    const std::int64_t value = status;
    return MapNoMoreData(addFixedValue(TLV_STATUS_CODE, value));
}

long UserAuthenticationTlv::getStatusCode(long& status) const
{
    std::int64_t value = 0;
    const long rc = MapNoMoreData(getFixedValue(TLV_STATUS_CODE, value));
    if (rc == 0) {
        status = value;
        return 0;
    }
    // A missing status is returned without logging. Other read errors are logged before being
    // returned.
    if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "UserAuthenticationTlv::GetInfoByType", rc);
    return rc;
}

long UserAuthenticationTlv::setUserAcceptedBannerResult(bool accepted)
{
    // Stored as a single byte 1 or 0, and the reader treats any non-zero byte as true.
    const std::uint8_t byte = accepted ? 1 : 0;
    return MapNoMoreData(addFixedValue(TLV_USER_ACCEPTED_BANNER, byte));
}

long UserAuthenticationTlv::getUserAcceptedBannerResult(bool& accepted) const
{
    std::uint8_t byte = 0;
    const long rc = MapNoMoreData(getFixedValue(TLV_USER_ACCEPTED_BANNER, byte));
    // accepted changes only on success, so the caller's default survives a missing attribute;
    // GetAggAuthResponse relies on this.
    if (rc == 0) {
        accepted = byte != 0;
        return 0;
    }
    if (rc != TLV_ERROR_NO_ATTRIBUTE) VX_LOG_RC('E', "UserAuthenticationTlv::GetInfoByType", rc);
    return rc;
}

long UserAuthenticationTlv::setPrimarySGIPAddress(const std::string& address)
{
    return MapNoMoreData(addStringValue(TLV_PRIMARY_SG_IP_ADDRESS, address));
}

long UserAuthenticationTlv::getPrimarySGIPAddress(std::string& address) const
{
    return MapNoMoreData(getStringValue(TLV_PRIMARY_SG_IP_ADDRESS, address));
}

long UserAuthenticationTlv::setSecondarySGIPAddress(const std::string& address)
{
    return MapNoMoreData(addStringValue(TLV_SECONDARY_SG_IP_ADDRESS, address));
}

long UserAuthenticationTlv::getSecondarySGIPAddress(std::string& address) const
{
    return MapNoMoreData(getStringValue(TLV_SECONDARY_SG_IP_ADDRESS, address));
}

long UserAuthenticationTlv::setCertServerAddress(const std::string& address)
{
    return MapNoMoreData(addStringValue(TLV_CERT_SERVER_ADDRESS, address));
}

long UserAuthenticationTlv::getCertServerAddress(std::string& address) const
{
    return MapNoMoreData(getStringValue(TLV_CERT_SERVER_ADDRESS, address));
}

long UserAuthenticationTlv::setBanner(const std::string& banner)
{
    return MapNoMoreData(addStringValue(TLV_BANNER, banner));
}

long UserAuthenticationTlv::getBanner(std::string& banner) const
{
    return MapNoMoreData(getStringValue(TLV_BANNER, banner));
}

long UserAuthenticationTlv::setCertType(USER_AUTH_METHOD method)
{
    return MapNoMoreData(addBasicValue(TLV_CERT_TYPE, method));
}

long UserAuthenticationTlv::getCertType(USER_AUTH_METHOD& method) const
{
    // method is zeroed first, so a failed read leaves 0 rather than the caller's earlier value.
    // Failures are returned without logging.
    method = static_cast<USER_AUTH_METHOD>(0);
    std::uint16_t value = 0;
    const long rc = MapNoMoreData(getBasicValue(TLV_CERT_TYPE, value));
    if (rc == 0) method = static_cast<USER_AUTH_METHOD>(value);
    return rc;
}

// Reads a raw attribute in two passes: a size probe with no buffer, then a read into a vector of
// that size. Temporary copies are wiped before they are released.
long UserAuthenticationTlv::getVectorAttribute(TLVTYPE attribute, std::vector<unsigned char>& bytes) const
{
    std::uint32_t length = 0;
    // The probe passes a null buffer and zero length. The second read is sized by the length this
    // call leaves.
    long rc = GetInfoByType(attribute, static_cast<unsigned char*>(nullptr), length, 0);
    // Success with zero room means the attribute is present but empty, so the output is emptied.
    if (rc == 0) {
        bytes.clear();
        return 0;
    }
    // Any error other than too-small buffer, such as a missing attribute, is returned with bytes
    // left untouched.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) return MapNoMoreData(rc);
    std::vector<unsigned char> read(length);
    rc = MapNoMoreData(GetInfoByType(attribute, read.data(), length, 0));
    if (rc != 0) {
        // The partly filled buffer may hold sensitive bytes, so it is wiped before it is freed.
        VxSecureWipe(read.data(), read.size());
        return rc;
    }
    // The second read may report fewer bytes than the probe, so the vector is trimmed to that
    // count.
    read.resize(length);
    // After the swap, read holds the caller's old contents, which are wiped so the previous data
    // does not linger in freed memory.
    bytes.swap(read);
    VxSecureWipe(read.data(), read.size());
    return 0;
}

// --- Nested certificate records ---------------------------------------------------------------

long UserAuthenticationTlv::setCertificateInfo(const CCertificateInfoTlv& record)
{
    // The two certificate records sit under separate attribute IDs and are written and read with
    // setRecord and getRecord.
    return setRecord(TLV_CERTIFICATE_INFO, record);
}

long UserAuthenticationTlv::getCertificateInfo(CCertificateInfoTlv& record) const
{
    return getRecord(TLV_CERTIFICATE_INFO, record);
}

long UserAuthenticationTlv::setAggAuthCertificateInfo(const CCertificateInfoTlv& record)
{
    return setRecord(TLV_AGGAUTH_CERTIFICATE_INFO, record);
}

long UserAuthenticationTlv::getAggAuthCertificateInfo(CCertificateInfoTlv& record) const
{
    // Clearing first means a missing record leaves an empty record rather than the caller's
    // earlier contents.
    record.Clear();
    return getRecord(TLV_AGGAUTH_CERTIFICATE_INFO, record);
}

// Read, modify, rewrite: an existing record keeps its other fields, and a missing one starts
// empty. After Clear, this creates a record holding only the thumbprint.
long UserAuthenticationTlv::setCertThumbprint(const std::string& thumbprint)
{
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) return rc;
    rc = record.SetThumbprint(thumbprint);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetThumbprint", rc);
        return rc;
    }
    // The record read is replaced, never doubled.
    RemoveAttributes(TLV_CERTIFICATE_INFO);
    return setCertificateInfo(record);
}

long UserAuthenticationTlv::getCertThumbprint(std::string& thumbprint) const
{
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    // A missing record is returned as is, without logging.
    if (rc != 0) return rc;
    rc = record.GetThumbprint(thumbprint);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::GetThumbprint", rc);
    return rc;
}

// Same read-modify-rewrite as setCertThumbprint, so a thumbprint already in the record survives
// the PKCS7 update.
long UserAuthenticationTlv::setCertPKCS7(const std::vector<unsigned char>& pkcs7)
{
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) return rc;
    rc = record.SetCertPKCS7(pkcs7);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetCertPKCS7", rc);
        return rc;
    }
    // The old record is removed before the rewrite so exactly one certificate-info attribute
    // remains.
    RemoveAttributes(TLV_CERTIFICATE_INFO);
    return setCertificateInfo(record);
}

// A missing record returns its error unlogged; a record without PKCS7 fails in GetCertPKCS7 and is
// logged.
long UserAuthenticationTlv::getCertPKCS7(std::vector<unsigned char>& pkcs7) const
{
    CCertificateInfoTlv record;
    long rc = getCertificateInfo(record);
    if (rc != 0) return rc;
    rc = record.GetCertPKCS7(pkcs7);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::GetCertPKCS7", rc);
    return rc;
}

// Same pattern on the multiple-certificate record. getAggAuthCertificateInfo clears the record
// first, so a missing one starts empty.
long UserAuthenticationTlv::setAggAuthCertThumbprint(const std::string& thumbprint)
{
    CCertificateInfoTlv record;
    long rc = getAggAuthCertificateInfo(record);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) return rc;
    rc = record.SetThumbprint(thumbprint);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificateInfoTlv::SetThumbprint", rc);
        return rc;
    }
    // Removing before re-adding keeps a single agg-auth certificate record in the message.
    RemoveAttributes(TLV_AGGAUTH_CERTIFICATE_INFO);
    return setAggAuthCertificateInfo(record);
}

long UserAuthenticationTlv::getAggAuthCertThumbprint(std::string& thumbprint) const
{
    // Cleared first, so every failure path returns an empty thumbprint.
    thumbprint.clear();
    CCertificateInfoTlv record;
    long rc = getAggAuthCertificateInfo(record);
    if (rc != 0) return rc;
    rc = record.GetThumbprint(thumbprint);
    if (rc != 0) VX_LOG_RC('E', "CCertificateInfoTlv::GetThumbprint", rc);
    return rc;
}

#undef VX_UA_STEP
#undef VX_UA_CHECK
