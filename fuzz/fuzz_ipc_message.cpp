// Fuzz target of the received-message constructors: the input is a frame as the transport
// delivers it (header and payload), handed to every message class and read through its getters.
// ctest label: ipc
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/TestDataCrypt.h"
#include "CStartParameters.h"
#include "IPC/CIpcMessage.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CConnectIfcDataTLV.h"
#include "TLV/CIpcClosingTlv.h"
#include "TLV/CKeyExchangeTLV.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/CServiceFaultTlv.h"
#include "TLV/CStateTlv.h"
#include "TLV/CTerminateTlv.h"
#include "TLV/UserAuthenticationTlv.h"

namespace {

void readLinkMessages(const CIpcMessage& frame)
{
    long rc = 0;
    {
        CMessageTypeBitmapTlv message(rc, frame);
        unsigned int number = 0;
        std::string text;
        bool flag = false;
        int pid = 0;
        (void)message.GetMessageTypeBitmap(number);
        (void)message.GetApplicationName(text);
        (void)message.GetNotificationFlag(flag);
        (void)message.GetPID(pid);
        (void)message.GetAppOperatingMode(number);
        (void)message.GetToken(text);
    }
    {
        CIpcClosingTlv message(rc, frame);
        int status = 0;
        (void)message.GetExitStatus(status);
    }
    {
        CKeyExchangeTLV message(rc, frame);
        unsigned char* none = nullptr;
        unsigned int length = 0;
        if (message.GetPublicKey(none, length) == TLV_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> key(length);
            unsigned char* buffer = key.data();
            (void)message.GetPublicKey(buffer, length);
        }
        VPN_TUNNEL_SCOPE scope{};
        (void)message.GetVpnTunnelScope(scope);
    }
    {
        CAcknowledge message(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.GetMessageId()));
        int value = 0;
        (void)message.getAckValue(value);
    }
    {
        CTerminateTlv message(rc, frame);
        CTerminateTlv::REASON_CODE reason{};
        unsigned long delay = 0;
        (void)message.GetReasonCode(reason);
        (void)message.GetDelayLimit(delay);
    }
    {
        CServiceFaultTlv message(rc, frame);
        CServiceFaultTlv::TLV_FAULT_TYPE type{};
        bool status = false;
        (void)message.GetType(type);
        (void)message.GetStatus(status);
    }
}

void readState(const CIpcMessage& frame)
{
    long rc = 0;
    CStateTlv message(rc, frame);
    STATE state{};
    VPNCON_SUBSTATE substate{};
    ProtocolVersion version{};
    ProtocolCipher cipher{};
    COMPR_ALGORITHM compression{};
    std::uint32_t count = 0;
    std::string text;
    bool flag = false;
    (void)message.getSessionState(state);
    (void)message.getTunnelCount(count);
    for (unsigned int tunnel = 0; tunnel < std::min<std::uint32_t>(count, 64); ++tunnel) {
        (void)message.getTunnelState(tunnel, state);
        (void)message.getTunnelProtocolVersion(tunnel, version);
        (void)message.getTunnelProtocolCipher(tunnel, cipher);
        (void)message.getTunnelComprAlgorithm(tunnel, compression);
    }
    (void)message.getSessionSubState(substate);
    (void)message.GetMUSHostAddr(text);
    (void)message.getMgmtTunSGHostName(text);
    (void)message.getUserTunnelStateOnly(flag);
    (void)message.getVXBrowserForCPRemediation(flag);
}

void readStartParameters(const CIpcMessage& frame)
{
    long rc = 0;
    CStartParameters message(rc, frame);
    std::string text;
    char buffer[16];
    unsigned int size = sizeof(buffer);
    CCertificateInfoTlv record;
    ConnectProtocolType type{};
    bool flag = false;
    unsigned char bytes[8];
    unsigned int length = sizeof(bytes);
    (void)message.GetSGURL(text);
    (void)message.GetSGCookie(text);
    (void)message.GetGUIDesktop(buffer, size);
    (void)message.GetVpnType(type);
    (void)message.GetWaitForGUI(flag);
    (void)message.GetProxyEnPswd(length, bytes);
    (void)message.GetCertificateInfo(record);
    (void)message.GetAggAuthCertificateInfo(record);
}

void readPreTunnel(const CIpcMessage& frame)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv message(rc, frame, static_cast<IPC_MESSAGE_ID>(frame.GetMessageId()));
    std::string text;
    bool flag = false;
    int pid = 0;
    std::map<std::string, bool> macs;
    VPN_TUNNEL_SCOPE scope{};
    (void)message.GetHostAddress(text);
    (void)message.GetUIProcessPID(pid);
    (void)message.GetConnectContinue(flag);
    (void)message.GetMacAddresses(macs);
    (void)message.GetVpnTunnelScope(scope);
    (void)message.GetDecodedSSOToken(text);
}

void readUserAuthentication(const CIpcMessage& frame)
{
    long rc = 0;
    UserAuthenticationTlv message(rc, frame, &vxtest::CTestDataCrypt::Create);
    if (rc != 0) return;
    std::string a, b, c, d, e, f, g;
    std::vector<unsigned char> bytes;
    bool x = false, y = false, z = false;
    long status = 0;
    std::uint32_t u = 0, v = 0;
    USER_AUTH_METHOD method{};
    CCertificateInfoTlv record;
    if (message.IsTypeAggAuth()) {
        (void)message.GetAggAuthRequest(a);
        (void)message.GetAggAuthResponse(a, x, y, z);
        (void)message.GetAggAuthFailureResponse(status);
    }
    if (message.IsTypeEapCredentials()) (void)message.GetEapCredentialsRequest(a, b, c, d);
    (void)message.GetCertThumbprintRequest(method);
    (void)message.GetCertThumbprintResponse(record);
    (void)message.GetCertSigningRequest(a, u, bytes, v);
    (void)message.GetCertSigningResponse(bytes, record);
    (void)message.GetAuthCompleteRequest(a, b, bytes, c, d, e, f, g);
    (void)message.GetServerCertRequest(a, bytes);
    (void)message.GetAggAuthCertThumbprintResponse(record);
    (void)message.GetAggAuthCertThumbprintFailureResponse(status);
}

void readConnectIfcData(const CIpcMessage& frame)
{
    long rc = 0;
    CConnectIfcDataTLV message(rc, frame, &vxtest::CTestDataCrypt::Create);
    if (rc != 0) return;
    std::uint16_t count = 0;
    std::string text;
    long result = 0;
    bool flag = false;
    ConnectProtocolType protocol{};
    unsigned char bytes[32];
    std::uint32_t length = sizeof(bytes);
    (void)message.GetConnectMessageResult(result);
    (void)message.GetAuthCookie(text);
    (void)message.GetProxyEnPassword(length, bytes);
    if (message.GetCredentialsCount(count) == 0) {
        for (unsigned int i = 0; i < std::min<unsigned int>(count, 64); ++i) {
            (void)message.GetCredentialsName(i, text);
            (void)message.GetCredentialsValue(i, text);
        }
    }
    (void)message.GetProtocolType(protocol);
    (void)message.GetIsSBL(flag);
    (void)message.GetStrapDHPubKey(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < CIpcMessage::HEADER_LENGTH || size > CIpcMessage::MAX_MESSAGE_LENGTH) return 0;
    // The transport sizes the block from the header; a frame shorter than its header says is
    // padded with zeros, as the block it reads into would be.
    std::uint16_t headerLength = 0, payloadLength = 0;
    std::memcpy(&headerLength, data + 4, 2);
    std::memcpy(&payloadLength, data + 6, 2);
    const std::size_t total = std::max<std::size_t>(size, std::size_t{headerLength} + payloadLength);
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, data, static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(total + 1)) != 0)
        return 0;
    CIpcMessagePtr frame(raw);
    readLinkMessages(*frame);
    readState(*frame);
    readStartParameters(*frame);
    readPreTunnel(*frame);
    readUserAuthentication(*frame);
    readConnectIfcData(*frame);
    if (vxtest::CTestDataCrypt::LiveObjects() != 0 || vxtest::CTestDataCrypt::LiveBuffers() != 0) std::abort();
    return 0;
}
