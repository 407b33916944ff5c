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

// The input is read either as a list of messages or as one text with arguments. The list is taken
// only when its count is read and is not zero. Return codes are dropped here and in every reader
// below, because any outcome of a getter is accepted and only the reading itself is exercised.
void readUserMessage(const CIpcMessage& frame)
{
    // rc is never read afterwards, so the getters run whatever the constructor made of the frame.
    long rc = 0;
    CUserMessageTlv message(rc, frame);
    USER_MESSAGE_TYPE type{};
    std::uint16_t count = 0;
    std::string text;
    bool translate = true;
    (void)message.GetUserMessageType(type);
    // With a count of 3, GetMessage is called for indexes 0, 1 and 2, unless one of them returns
    // nonzero first.
    if (message.GetMessageCount(count) == 0 && count != 0) {
        for (unsigned int i = 0; i < count && i < MAX_ITEMS; ++i)
            if (message.GetMessage(i, text, translate) != 0) break;
    } else {
        (void)message.GetArgumentCount(count);
        (void)message.GetMessageText(text);
        // The count is a 16-bit value from the peer, up to 65535, so MAX_ITEMS caps the walk at
        // 256 calls.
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
    // An 8-byte buffer, with its size given as the length, lets a longer principal reach the
    // getter's too-small-buffer path.
    unsigned char small[8];
    unsigned int length = sizeof(small);
    (void)message.GetEnPrincipal(small, length);
    // A null buffer with length 0 asks for the size first. The vector is then sized from the
    // length that first call left behind.
    length = 0;
    if (message.GetEnPassword(nullptr, length) == TLV_ERROR_INSUFFICIENT_BUFFER) {
        std::vector<unsigned char> buffer(length);
        (void)message.GetEnPassword(buffer.data(), length);
    }
    // The length is reset because the password calls may have changed it.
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
    // count is reused for the auto preferences. Their loop runs only when getAutoPreferenceCount
    // succeeds, so a stale count from the first list is never walked.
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

void readEvent(const CIpcMessage& frame)
{
    long rc = 0;
    CEventNotificationTlv message(rc, frame);
    CEventNotificationTlv::EVENT_CODE code{};
    CEventNotificationTlv::SYSTEM_RESTART_REASON reason{};
    (void)message.GetEventCode(code);
    (void)message.GetSystemRestartReason(reason);
}

void readConnectFailure(const CIpcMessage& frame)
{
    long rc = 0;
    CConnectFailureTlv message(rc, frame);
    CONNECT_FAILURE_REASON reason{};
    (void)message.GetFailureReason(reason);
}

void readRedirect(const CIpcMessage& frame)
{
    long rc = 0;
    CRedirectTlv message(rc, frame);
    std::string text;
    (void)message.GetRedirectAddress(text);
    (void)message.GetPrimaryIPAddress(text);
    (void)message.GetSecondaryIPAddress(text);
}

void readLocalLan(const CIpcMessage& frame)
{
    long rc = 0;
    CLocalLAN message(rc, frame);
    std::uint16_t flag = 0;
    (void)message.GetBasicAttribute(CLocalLAN::ATTR_LOCAL_LAN, flag);
}

// This reader gets every id the switch does not name. The frame's own id is passed through, so the
// class judges the id itself.
void readApiCommand(const CIpcMessage& frame, IPC_MESSAGE_ID id)
{
    long rc = 0;
    CApiCommandTlv message(rc, frame, id);
    std::string text;
    (void)message.GetStringParam(text);
}

void readScepInitiate(const CIpcMessage& frame)
{
    long rc = 0;
    // The id is fixed, and this reader is reached only for frames carrying that same id.
    NotifyAgentTlv message(rc, frame, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    std::string text;
    (void)message.GetSCEPHostUrl(text);
}

// Only the constructor runs, so only its parsing of the frame is exercised.
void readSessionCommand(const CIpcMessage& frame, IPC_MESSAGE_ID id)
{
    long rc = 0;
    CSessionCommandTlv message(rc, frame, id);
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
    // One record serves both certificate-info getters.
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
    // The plain certificate info is read only when the message reports having it. The
    // aggregate-auth info is read either way.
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
    // Input that yields no frame is skipped.
    CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    // As the agent link does, each frame goes to the class its id names; the classes still check
    // the id and type themselves. A CONNECT_FAILURE reader takes any header, so it reads them all.
    const auto id = static_cast<IPC_MESSAGE_ID>(frame->GetMessageId());
    switch (id) {
    case IPC_MESSAGE_ID::USER_MESSAGE: readUserMessage(*frame); break;
    case IPC_MESSAGE_ID::PROXYAUTH: readProxyAuthentication(*frame); break;
    case IPC_MESSAGE_ID::PREFERENCE_UPDATE: readPreferenceUpdate(*frame); break;
    case IPC_MESSAGE_ID::EVENT_NOTIFICATION: readEvent(*frame); break;
    case IPC_MESSAGE_ID::REDIRECT: readRedirect(*frame); break;
    case IPC_MESSAGE_ID::LOCALLAN: readLocalLan(*frame); break;
    case IPC_MESSAGE_ID::DOWNLOADER_ARGS: readDownloaderArguments(*frame); break;
    case IPC_MESSAGE_ID::SCEP: readScep(*frame); break;
    case IPC_MESSAGE_ID::NAAT_SCEP_INITIATE: readScepInitiate(*frame); break;
    // Both command ids go to the session command class, together with the id.
    case IPC_MESSAGE_ID::CMD_RESETSTATS:
    case IPC_MESSAGE_ID::CMD_DISCONNECT: readSessionCommand(*frame, id); break;
    default: readApiCommand(*frame, id); break;
    }
    // This runs after the switch on the same frame, so each frame is read by two classes.
    readConnectFailure(*frame);
    return 0;
}
