// CMessageTypeBitmapTlv: the message-type negotiation (MESSAGE_TYPE_BITMAP, type 5): an
// application's request, the depot's answer and its notice to other connections.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <string>

#include "TLV/CIPCTLV.h"

// Getters return 0 in place of TLV_ERROR_NO_MORE_DATA. Not locked.
class CMessageTypeBitmapTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 5;

    // Expects no response; adds attribute 1 (a failure is logged and left in rc).
    CMessageTypeBitmapTlv(long& rc, const unsigned int& bitmap);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 0 and type 5.
    CMessageTypeBitmapTlv(long& rc, const CIpcMessage& message);
    ~CMessageTypeBitmapTlv() override;

    [[nodiscard]] long GetMessageTypeBitmap(unsigned int& bitmap) const;
    // Null text: TLV_ERROR_BAD_PARAMETER; more than 65534 characters: TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    [[nodiscard]] long SetApplicationName(const std::string& name);
    [[nodiscard]] long SetApplicationName(const char* name);
    [[nodiscard]] long GetApplicationName(std::string& name) const;
    [[nodiscard]] long SetNotificationFlag(bool isNotification);
    // False unless a non-zero value is read.
    [[nodiscard]] long GetNotificationFlag(bool& isNotification) const;
    [[nodiscard]] long SetPID(const int& pid);
    [[nodiscard]] long GetPID(int& pid) const;
    [[nodiscard]] long SetAppOperatingMode(unsigned int mode);
    [[nodiscard]] long GetAppOperatingMode(unsigned int& mode) const;
    [[nodiscard]] long SetActiveClientPolicy(unsigned int policy);
    [[nodiscard]] long GetActiveClientPolicy(unsigned int& policy) const;
    [[nodiscard]] long SetNumSameAppRegistration(unsigned int count);
    [[nodiscard]] long GetNumSameAppRegistration(unsigned int& count) const;
    [[nodiscard]] long SetToken(const std::string& token);
    [[nodiscard]] long SetToken(const char* token);
    [[nodiscard]] long GetToken(std::string& token) const;
};
