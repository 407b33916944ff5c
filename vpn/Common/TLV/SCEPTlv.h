// SCEPTlv: the SCEP message (id 27, type 12): the agent's certificate-enrollment requests to the
// API and the API's answers. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TLV/CIPCTLV.h"

// The kind of a SCEP message; the enrollment front end logs any other kind as unknown.
enum SCEP_TLV_TYPE : std::uint16_t
{
    SCEP_TLV_TYPE_DISPLAY_STATUS = 1,
    SCEP_TLV_TYPE_CERT_INFO_REQUEST = 2,
    SCEP_TLV_TYPE_IMPORT_CERT = 3,
    SCEP_TLV_TYPE_DELETE_CERT = 5,
};
// Which certificate information the agent asks for, and which status the API is to show; the
// enrollment front end gives the numbers their meaning.
enum SCEP_INFO_REQUEST_TYPE : std::uint16_t
{
};
enum SCEP_NOTIFICATION_TYPE : std::uint16_t
{
};

// Never protected by the message layer. It carries the challenge password, the PKCS#12 data and
// its cookie: nothing here logs a value, and the attribute list wipes every value when freed.
// Only the enumeration and byte readers log their failures. Not locked: one thread per message.
class SCEPTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 12;

    // The id must be 27 (SCEP), else TLV_ERROR_BAD_PARAMETER. None of these log.
    SCEPTlv(long& rc, IPC_MESSAGE_ID id);
    SCEPTlv(long& rc, IPC_MESSAGE_ID id, IIpcResponseCB* requester);
    SCEPTlv(long& rc, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Received; TLV_ERROR_BAD_PARAMETER unless the id is 27, equals expected, and the type is 12.
    SCEPTlv(long& rc, const CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~SCEPTlv() override;

    [[nodiscard]] static long validateMessageId(IPC_MESSAGE_ID id);

    // Enumeration readers leave the output unchanged and log on failure.
    [[nodiscard]] long SetMessageType(SCEP_TLV_TYPE type);
    [[nodiscard]] long GetMessageType(SCEP_TLV_TYPE& type) const;
    [[nodiscard]] long SetMessageStatus(std::int64_t status);
    [[nodiscard]] long GetMessageStatus(std::int64_t& status) const;
    [[nodiscard]] long SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type);
    [[nodiscard]] long GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const;
    [[nodiscard]] long SetProfileName(const std::string& name);
    [[nodiscard]] long GetProfileName(std::string& name) const;
    [[nodiscard]] long SetSGHost(const std::string& host);
    [[nodiscard]] long GetSGHost(std::string& host) const;
    [[nodiscard]] long SetNotificationID(SCEP_NOTIFICATION_TYPE id);
    [[nodiscard]] long GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const;
    // Byte values over 65535 bytes are TLV_ERROR_MAX_VALUE_LEN_EXCEEDED and add nothing. The
    // readers size the vector to the value; an empty value leaves the vector as it was.
    [[nodiscard]] long SetDistName(const std::vector<unsigned char>& der);
    [[nodiscard]] long GetDistName(std::vector<unsigned char>& der) const;
    [[nodiscard]] long SetCAPass(const std::string& password);
    [[nodiscard]] long GetCAPass(std::string& password) const;
    [[nodiscard]] long SetP12Data(const std::vector<unsigned char>& pkcs12);
    [[nodiscard]] long GetP12Data(std::vector<unsigned char>& pkcs12) const;
    [[nodiscard]] long SetP12Cookie(const std::string& cookie);
    [[nodiscard]] long GetP12Cookie(std::string& cookie) const;
    [[nodiscard]] long SetCertThumbprint(const std::string& thumbprint);
    [[nodiscard]] long GetCertThumbprint(std::string& thumbprint) const;
    [[nodiscard]] long SetCertExpiry(std::int64_t expiry);
    [[nodiscard]] long GetCertExpiry(std::int64_t& expiry) const;
    [[nodiscard]] long SetCertAccessControl(std::int32_t accessControl);
    [[nodiscard]] long GetCertAccessControl(std::int32_t& accessControl) const;

private:
    template <typename T>
    [[nodiscard]] long getEnumeration(std::uint16_t attribute, T& value) const;
    [[nodiscard]] long getBytes(std::uint16_t attribute, std::vector<unsigned char>& bytes) const;
};
