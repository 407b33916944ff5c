// UserAuthenticationTlv: the USER_AUTHENTICATION message (id 24, type 12): the agent's requests
// for a step of user authentication and the API's answers, always protected.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLV/CCertificateInfoTlv.h"
#include "TLV/CIPCTLV.h"
#include "UserAuthMethod.h"

// One message carries one sub-type (attribute 0, always first) and that sub-type's attributes.
// Every value, the sub-type included, is encrypted by the message's IDataCrypt when added and
// decrypted when read; a constructor without a factory fails. Attributes 1, 3, 4, 5, 9, 10, 11
// and 12 carry secrets: the list wipes them when cleared or destroyed, and nothing here logs a
// value. A composite Set… clears the list first and stops at the first failing step (logged,
// nothing rolled back); a Get… checks the sub-type, then reads the fields in order. Operations
// return 0 in place of TLV_ERROR_NO_MORE_DATA. Not locked.
class UserAuthenticationTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;

    enum USERAUTHTYPE : std::uint16_t {
        USERAUTHTYPE_AGGAUTH = 1,
        USERAUTHTYPE_EAPCREDENTIALS = 2,
        USERAUTHTYPE_CERTTHUMBPRINT = 3,
        USERAUTHTYPE_CERTSIGNING = 4,
        USERAUTHTYPE_AUTHCOMPLETE = 5,
        USERAUTHTYPE_SERVERCERT = 6,
        USERAUTHTYPE_AGGAUTHCERTTHUMBPRINT = 7,
    };

    // The attribute numbers; 6 and 16 are not used.
    enum TLVTYPE : std::uint16_t {
        TLV_USERAUTHTYPE = 0,
        TLV_AGGAUTH_MESSAGE = 1,
        TLV_CREDENTIALS_MESSAGE = 2,
        TLV_CREDENTIALS_IDENTITY = 3,
        TLV_CREDENTIALS_PASSWORD = 4,
        TLV_CREDENTIALS_VERIFY_PASSWORD = 5,
        TLV_CERT_STORE_TYPE = 7,
        TLV_HASH_ALG = 8,
        TLV_HASH_DATA = 9,
        TLV_AUTH_TOKEN = 10,
        TLV_AUTH_ID = 11,
        TLV_AUTH_DATA = 12,
        TLV_PROFILE_URI = 13,
        TLV_PROFILE_HASH = 14,
        TLV_CERT_DER = 15,
        TLV_STATUS_CODE = 17,
        TLV_USER_ACCEPTED_BANNER = 18,
        TLV_PRIMARY_SG_IP_ADDRESS = 19,
        TLV_SECONDARY_SG_IP_ADDRESS = 20,
        TLV_CERT_SERVER_ADDRESS = 21,
        TLV_CERTIFICATE_INFO = 22,
        TLV_BANNER = 23,
        TLV_CERT_TYPE = 24,
        TLV_AGGAUTH_CERTIFICATE_INFO = 25,
    };

    // A request whose answer goes to requester (null: TLV_ERROR_BAD_PARAMETER from the base).
    UserAuthenticationTlv(long& rc, IIpcResponseCB* requester, DataCryptFactory factory);
    // The answer to a received request.
    UserAuthenticationTlv(long& rc, const CIpcResponseInfo& request, DataCryptFactory factory);
    // A received message; id and type are not checked (the dispatcher chose the class by id).
    UserAuthenticationTlv(long& rc, const CIpcMessage& message, DataCryptFactory factory);
    ~UserAuthenticationTlv() override;

    // Sub-type.
    [[nodiscard]] long setUserAuthType(USERAUTHTYPE type);
    [[nodiscard]] long getUserAuthType(USERAUTHTYPE& type) const;
    [[nodiscard]] long SetTypeAsAggAuth();
    [[nodiscard]] long SetTypeAsEapCredentials();
    [[nodiscard]] long SetTypeAsCertThumbprint();
    [[nodiscard]] long SetTypeAsCertSigning();
    [[nodiscard]] long SetTypeAsAuthComplete();
    [[nodiscard]] long SetTypeAsServerCert();
    [[nodiscard]] long SetTypeAsAggAuthCertThumbprint();
    bool IsTypeAggAuth() const;
    bool IsTypeEapCredentials() const;
    bool IsTypeCertThumbprint() const;
    bool IsTypeCertSigning() const;
    bool IsTypeAuthComplete() const;
    bool IsTypeServerCert() const;
    bool IsTypeAggAuthCertThumbprint() const;

    // Composite operations, one pair per sub-type and direction.
    [[nodiscard]] long SetAggAuthRequest(const std::string& document);
    [[nodiscard]] long GetAggAuthRequest(std::string& document) const;
    // Records 22 and 25 (with an empty thumbprint) stand for the two certificate flags; 18 is
    // written only when the banner was not accepted.
    [[nodiscard]] long SetAggAuthResponse(const std::string& document, bool certificateWanted, bool bannerAccepted,
                                          bool multipleCertificatesWanted);
    [[nodiscard]] long GetAggAuthResponse(std::string& document, bool& certificateWanted, bool& bannerAccepted,
                                          bool& multipleCertificatesWanted) const;
    [[nodiscard]] long SetAggAuthFailureResponse(long status);
    [[nodiscard]] long GetAggAuthFailureResponse(long& status) const;
    [[nodiscard]] long SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                                const std::string& password, const std::string& verifyPassword);
    [[nodiscard]] long GetEapCredentialsRequest(std::string& message, std::string& identity, std::string& password,
                                                std::string& verifyPassword) const;
    [[nodiscard]] long SetEapCredentialsResponse(const std::string& identity, const std::string& password);
    [[nodiscard]] long GetEapCredentialsResponse(std::string& identity, std::string& password) const;
    [[nodiscard]] long SetCertThumbprintRequest(USER_AUTH_METHOD method);
    // Another sub-type gives TLV_ERROR_UNEXPECTED.
    [[nodiscard]] long GetCertThumbprintRequest(USER_AUTH_METHOD& method) const;
    [[nodiscard]] long SetCertThumbprintResponse(const CCertificateInfoTlv& record);
    [[nodiscard]] long GetCertThumbprintResponse(CCertificateInfoTlv& record) const;
    [[nodiscard]] long SetCertThumbprintFailureResponse(long status);
    [[nodiscard]] long GetCertThumbprintFailureResponse(long& status) const;
    [[nodiscard]] long SetCertSigningRequest(const std::string& thumbprint, std::uint32_t storeType,
                                             const std::vector<unsigned char>& data, std::uint32_t hashAlgorithm);
    [[nodiscard]] long GetCertSigningRequest(std::string& thumbprint, std::uint32_t& storeType,
                                             std::vector<unsigned char>& data, std::uint32_t& hashAlgorithm) const;
    [[nodiscard]] long SetCertSigningResponse(const std::vector<unsigned char>& signature,
                                              const CCertificateInfoTlv& record);
    [[nodiscard]] long GetCertSigningResponse(std::vector<unsigned char>& signature, CCertificateInfoTlv& record) const;
    [[nodiscard]] long SetCertSigningFailureResponse(long status);
    [[nodiscard]] long GetCertSigningFailureResponse(long& status) const;
    // Attribute 12 is written only when data is not empty, and its absence is accepted.
    [[nodiscard]] long SetAuthCompleteRequest(const std::string& token, const std::string& id,
                                              const std::vector<unsigned char>& data, const std::string& profileUri,
                                              const std::string& profileHash, const std::string& primaryAddress,
                                              const std::string& secondaryAddress, const std::string& banner);
    [[nodiscard]] long SetAuthCompleteRequest(const std::string& primaryAddress, const std::string& secondaryAddress);
    [[nodiscard]] long GetAuthCompleteRequest(std::string& token, std::string& id, std::vector<unsigned char>& data,
                                              std::string& profileUri, std::string& profileHash,
                                              std::string& primaryAddress, std::string& secondaryAddress,
                                              std::string& banner) const;
    [[nodiscard]] long GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const;
    [[nodiscard]] long SetAuthCompleteResponse(long status);
    [[nodiscard]] long GetAuthCompleteResponse(long& status) const;
    [[nodiscard]] long SetServerCertRequest(const std::string& serverAddress, const std::vector<unsigned char>& pkcs7);
    [[nodiscard]] long GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const;
    [[nodiscard]] long SetServerCertResponse(long status);
    [[nodiscard]] long GetServerCertResponse(long& status) const;
    [[nodiscard]] long SetAggAuthCertThumbprintRequest();
    [[nodiscard]] long SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& record);
    [[nodiscard]] long GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& record) const;
    [[nodiscard]] long SetAggAuthCertThumbprintFailureResponse(long status);
    // status starts as TLV_ERROR_UNKNOWN.
    [[nodiscard]] long GetAggAuthCertThumbprintFailureResponse(long& status) const;

    // Field accessors: texts with their zero byte (more than 65534 characters:
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED), byte lists of at most 65535 bytes.
    [[nodiscard]] long setAggAuthMessage(const std::string& document);
    [[nodiscard]] long getAggAuthMessage(std::string& document) const;
    [[nodiscard]] long setCredentialsMessage(const std::string& message);
    [[nodiscard]] long getCredentialsMessage(std::string& message) const;
    [[nodiscard]] long setCredentialsIdentity(const std::string& identity);
    [[nodiscard]] long getCredentialsIdentity(std::string& identity) const;
    [[nodiscard]] long setCredentialsPassword(const std::string& password);
    [[nodiscard]] long getCredentialsPassword(std::string& password) const;
    [[nodiscard]] long setCredentialsVerifyPassword(const std::string& password);
    [[nodiscard]] long getCredentialsVerifyPassword(std::string& password) const;
    [[nodiscard]] long setCertStoreType(std::uint32_t storeType);
    [[nodiscard]] long getCertStoreType(std::uint32_t& storeType) const;
    [[nodiscard]] long setHashAlg(std::uint32_t hashAlgorithm);
    [[nodiscard]] long getHashAlg(std::uint32_t& hashAlgorithm) const;
    [[nodiscard]] long setHashData(const std::vector<unsigned char>& data);
    [[nodiscard]] long getHashData(std::vector<unsigned char>& data) const;
    [[nodiscard]] long setAuthToken(const std::string& token);
    [[nodiscard]] long getAuthToken(std::string& token) const;
    [[nodiscard]] long setAuthID(const std::string& id);
    [[nodiscard]] long getAuthID(std::string& id) const;
    [[nodiscard]] long setAuthData(const std::vector<unsigned char>& data);
    [[nodiscard]] long getAuthData(std::vector<unsigned char>& data) const;
    [[nodiscard]] long setProfileURI(const std::string& uri);
    [[nodiscard]] long getProfileURI(std::string& uri) const;
    [[nodiscard]] long setProfileHash(const std::string& hash);
    [[nodiscard]] long getProfileHash(std::string& hash) const;
    [[nodiscard]] long setCertDER(const std::vector<unsigned char>& der);
    [[nodiscard]] long getCertDER(std::vector<unsigned char>& der) const;
    // The result code as the API holds it (the 32-bit code zero-extended), 8 host-order bytes.
    [[nodiscard]] long setStatusCode(long status);
    [[nodiscard]] long getStatusCode(long& status) const;
    [[nodiscard]] long setUserAcceptedBannerResult(bool accepted);
    [[nodiscard]] long getUserAcceptedBannerResult(bool& accepted) const;
    [[nodiscard]] long setPrimarySGIPAddress(const std::string& address);
    [[nodiscard]] long getPrimarySGIPAddress(std::string& address) const;
    [[nodiscard]] long setSecondarySGIPAddress(const std::string& address);
    [[nodiscard]] long getSecondarySGIPAddress(std::string& address) const;
    [[nodiscard]] long setCertServerAddress(const std::string& address);
    [[nodiscard]] long getCertServerAddress(std::string& address) const;
    [[nodiscard]] long setBanner(const std::string& banner);
    [[nodiscard]] long getBanner(std::string& banner) const;
    [[nodiscard]] long setCertType(USER_AUTH_METHOD method);
    // method is 0 unless read.
    [[nodiscard]] long getCertType(USER_AUTH_METHOD& method) const;
    [[nodiscard]] long setCertificateInfo(const CCertificateInfoTlv& record);
    [[nodiscard]] long getCertificateInfo(CCertificateInfoTlv& record) const;
    [[nodiscard]] long setAggAuthCertificateInfo(const CCertificateInfoTlv& record);
    // Clears record first.
    [[nodiscard]] long getAggAuthCertificateInfo(CCertificateInfoTlv& record) const;
    // One field of record 22 (25): the record held is read, changed and stored as the only one.
    [[nodiscard]] long setCertThumbprint(const std::string& thumbprint);
    [[nodiscard]] long getCertThumbprint(std::string& thumbprint) const;
    [[nodiscard]] long setCertPKCS7(const std::vector<unsigned char>& pkcs7);
    [[nodiscard]] long getCertPKCS7(std::vector<unsigned char>& pkcs7) const;
    [[nodiscard]] long setAggAuthCertThumbprint(const std::string& thumbprint);
    [[nodiscard]] long getAggAuthCertThumbprint(std::string& thumbprint) const;
    // Any attribute as a byte list sized exactly to it.
    [[nodiscard]] long getVectorAttribute(TLVTYPE attribute, std::vector<unsigned char>& bytes) const;

private:
    bool isType(USERAUTHTYPE type) const;
};
