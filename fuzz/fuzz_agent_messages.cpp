// Fuzz target of the other received agent messages: the input is a frame as the transport
// delivers it, handed to each message class and read through its getters.
// ctest label: ipc
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzFrame.h"
#include "TLV/CApiCommandTlv.h"
#include "TLV/CConnectFailureTlv.h"
#include "TLV/CDnldrArgsTlv.h"
#include "TLV/CEventNotificationTlv.h"
#include "TLV/CLocalLAN.h"
#include "TLV/CPreferenceUpdateTlv.h"
#include "TLV/CProxyAuthentication.h"
#include "TLV/CRedirectTlv.h"
#include "TLV/CSessionCommandTlv.h"
#include "TLV/CUserMessageTlv.h"
#include "TLV/NotifyAgentTlv.h"
#include "TLV/SCEPTlv.h"

namespace {

// Counts come from the peer: walks stop at the first missing item, and at a bound.
constexpr unsigned int MAX_ITEMS = 256;

void readUserMessage(const CIpcMessage& frame)
{
    long rc = 0;
    CUserMessageTlv message(rc, frame);
    USER_MESSAGE_TYPE type{};
    std::uint16_t count = 0;
    std::string text;
    bool translate = true;
    (void)message.GetUserMessageType(type);
    if (message.GetMessageCount(count) == 0 && count != 0) {
        for (unsigned int i = 0; i < count && i < MAX_ITEMS; ++i)
            if (message.GetMessage(i, text, translate) != 0) break;
    } else {
        (void)message.GetArgumentCount(count);
        (void)message.GetMessageText(text);
        for (unsigned int i = 0; i < count && i < MAX_ITEMS; ++i)
            if (message.GetArgument(i, text) != 0) break;
    }
}

void readProxyAuthentication(const CIpcMessage& frame)
{
    long rc = 0;
    CProxyAuthentication message(rc, frame);
    std::string text;
    (void)message.GetServerName(text);
    (void)message.GetRealm(text);
    (void)message.GetScheme(text);
    (void)message.GetErrorMessage(text);
    (void)message.GetSGDomainName(text);
    unsigned char small[8];
    unsigned int length = sizeof(small);
    (void)message.GetEnPrincipal(small, length);
    length = 0;
    if (message.GetEnPassword(nullptr, length) == TLV_ERROR_INSUFFICIENT_BUFFER) {
        std::vector<unsigned char> buffer(length);
        (void)message.GetEnPassword(buffer.data(), length);
    }
    length = sizeof(small);
    (void)message.GetEnAuthority(small, length);
}

void readPreferenceUpdate(const CIpcMessage& frame)
{
    long rc = 0;
    CPreferenceUpdateTlv message(rc, frame);
    unsigned int count = 0;
    std::string value;
    (void)message.GetProfileName(value);
    if (message.getPreferenceCount(count) == 0) {
        PreferenceId id{};
        for (unsigned int i = 0; i < count && i < MAX_ITEMS; ++i)
            if (message.getPreferenceSetting(i, id, value) != 0) break;
    }
    if (message.getAutoPreferenceCount(count) == 0) {
        AutoPreferenceId id{};
        for (unsigned int i = 0; i < count && i < MAX_ITEMS; ++i)
            if (message.getAutoPreferenceSetting(i, id, value) != 0) break;
    }
}

void readSmallMessages(const CIpcMessage& frame)
{
    const auto id = static_cast<IPC_MESSAGE_ID>(frame.GetMessageId());
    long rc = 0;
    std::string text;
    {
        CEventNotificationTlv message(rc, frame);
        CEventNotificationTlv::EVENT_CODE code{};
        CEventNotificationTlv::SYSTEM_RESTART_REASON reason{};
        (void)message.GetEventCode(code);
        (void)message.GetSystemRestartReason(reason);
    }
    {
        CConnectFailureTlv message(rc, frame);
        CONNECT_FAILURE_REASON reason{};
        (void)message.GetFailureReason(reason);
    }
    {
        CSessionCommandTlv message(rc, frame, id);
    }
    {
        CRedirectTlv message(rc, frame);
        (void)message.GetRedirectAddress(text);
        (void)message.GetPrimaryIPAddress(text);
        (void)message.GetSecondaryIPAddress(text);
    }
    {
        CLocalLAN message(rc, frame);
        std::uint16_t flag = 0;
        (void)message.GetBasicAttribute(CLocalLAN::ATTR_LOCAL_LAN, flag);
    }
    {
        CApiCommandTlv message(rc, frame, id);
        (void)message.GetStringParam(text);
    }
    {
        NotifyAgentTlv message(rc, frame, id);
        (void)message.GetSCEPHostUrl(text);
    }
}

void readDownloaderArguments(const CIpcMessage& frame)
{
    long rc = 0;
    CDnldrArgsTlv message(rc, frame);
    std::string text;
    ConnectProtocolType type{};
    STATE state{};
    DnldrOperatingMode mode{};
    bool flag = false;
    std::uint16_t proxyType = 0;
    CCertificateInfoTlv record;
    (void)message.GetConfigXml(text);
    (void)message.GetSessionToken(text);
    (void)message.GetConnectionType(type);
    (void)message.GetTunnelState(state);
    (void)message.GetOperatingMode(mode);
    (void)message.GetDetermineProxy(flag);
    (void)message.GetProxyType(proxyType);
    (void)message.GetProxyPassword(text);
    (void)message.GetUsingSmartcard(flag);
    if (message.HasCertificateInfo()) (void)message.GetCertificateInfo(record);
    (void)message.GetAggAuthCertificateInfo(record);
}

void readScep(const CIpcMessage& frame)
{
    long rc = 0;
    SCEPTlv message(rc, frame, IPC_MESSAGE_ID::SCEP);
    SCEP_TLV_TYPE type{};
    SCEP_INFO_REQUEST_TYPE request{};
    SCEP_NOTIFICATION_TYPE notification{};
    std::int64_t number = 0;
    std::int32_t access = 0;
    std::string text;
    std::vector<unsigned char> bytes;
    (void)message.GetMessageType(type);
    (void)message.GetMessageStatus(number);
    (void)message.GetInfoRequestType(request);
    (void)message.GetNotificationID(notification);
    (void)message.GetDistName(bytes);
    (void)message.GetCAPass(text);
    (void)message.GetP12Data(bytes);
    (void)message.GetP12Cookie(text);
    (void)message.GetCertExpiry(number);
    (void)message.GetCertAccessControl(access);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    readUserMessage(*frame);
    readProxyAuthentication(*frame);
    readPreferenceUpdate(*frame);
    readSmallMessages(*frame);
    readDownloaderArguments(*frame);
    readScep(*frame);
    return 0;
}
