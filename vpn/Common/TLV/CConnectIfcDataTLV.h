// CConnectIfcDataTLV: the CONNECTIFCDATA message (id 19, type 1) that carries the API's
// per-connection record (cookies, URLs, certificates, proxy, posture data, credentials) to the
// agent and back; always protected. Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <cstdint>
#include <string>

#include "IPC/VpnTunnelScope.h"
#include "ProtocolTypes.h"
#include "TLV/CIPCTLV.h"
#include "UserAuthMethod.h"

// Every value, basic values included, is encrypted by the message's IDataCrypt when added and
// decrypted when read; the record holds session cookies and credentials, so a constructor
// without a factory is refused rather than sending them in plain. Strings carry their zero
// byte; numbers are host-order; flags one byte. Accessors return their underlying code with 0
// in place of TLV_ERROR_NO_MORE_DATA; only SetStrapPubKey logs. Not locked.
class CConnectIfcDataTLV : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 1;

    // Null factory: TLV_ERROR_BAD_PARAMETER. Null requester: TLV_ERROR_BAD_PARAMETER (base).
    CConnectIfcDataTLV(long& rc, IIpcResponseCB* requester, DataCryptFactory factory);
    CConnectIfcDataTLV(long& rc, const CIpcResponseInfo& request, DataCryptFactory factory);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 19 and type 1 (answers included).
    CConnectIfcDataTLV(long& rc, const CIpcMessage& message, DataCryptFactory factory);
    ~CConnectIfcDataTLV() override;

    // 1: request type (AgentConnectRequestType) of an API request
    [[nodiscard]] long SetConnectMessageType(std::uint16_t value);
    [[nodiscard]] long GetConnectMessageType(std::uint16_t& value) const;
    // 2: result code of the dialogue step
    [[nodiscard]] long SetConnectMessageResult(long value);
    [[nodiscard]] long GetConnectMessageResult(long& value) const;
    // 3: process id
    [[nodiscard]] long SetPID(int value);
    [[nodiscard]] long GetPID(int& value) const;
    // 4: text of the last connect error
    [[nodiscard]] long SetLastConnectError(const std::string& value);
    [[nodiscard]] long GetLastConnectError(std::string& value) const;
    // 5: the gateway's configuration cookie
    [[nodiscard]] long SetConfigCookie(const std::string& value);
    [[nodiscard]] long GetConfigCookie(std::string& value) const;
    // 6: the session cookie
    [[nodiscard]] long SetAuthCookie(const std::string& value);
    [[nodiscard]] long GetAuthCookie(std::string& value) const;
    // 7: body of the gateway's last reply
    [[nodiscard]] long SetResponseString(const std::string& value);
    [[nodiscard]] long GetResponseString(std::string& value) const;
    // 8: certificate-matching criteria
    [[nodiscard]] long SetCertMatchPattern(const std::string& value);
    [[nodiscard]] long GetCertMatchPattern(std::string& value) const;
    // 9: link to the certificate-enrollment authority
    [[nodiscard]] long SetEnrollmentCAHref(const std::string& value);
    [[nodiscard]] long GetEnrollmentCAHref(std::string& value) const;
    // 10: kind of the gateway's last reply
    [[nodiscard]] long SetResponseType(std::uint16_t value);
    [[nodiscard]] long GetResponseType(std::uint16_t& value) const;
    // 11: operation code of the step
    [[nodiscard]] long SetOpCode(std::uint16_t value);
    [[nodiscard]] long GetOpCode(std::uint16_t& value) const;
    // 12: thumbprint of the gateway's certificate
    [[nodiscard]] long SetServerCertThumbprint(const std::string& value);
    [[nodiscard]] long GetServerCertThumbprint(std::string& value) const;
    // 15: thumbprint of the client certificate
    [[nodiscard]] long SetClientCertThumbprint(const std::string& value);
    [[nodiscard]] long GetClientCertThumbprint(std::string& value) const;
    // 16: proxy host
    [[nodiscard]] long SetProxyHost(const std::string& value);
    [[nodiscard]] long GetProxyHost(std::string& value) const;
    // 17: proxy port, as text
    [[nodiscard]] long SetProxyPort(const std::string& value);
    [[nodiscard]] long GetProxyPort(std::string& value) const;
    // 18: authentication realm of the proxy
    [[nodiscard]] long SetProxyRealm(const std::string& value);
    [[nodiscard]] long GetProxyRealm(std::string& value) const;
    // 19: text of the proxy's authentication challenge
    [[nodiscard]] long SetProxyMessage(const std::string& value);
    [[nodiscard]] long GetProxyMessage(std::string& value) const;
    // 20: proxy type
    [[nodiscard]] long SetProxyType(std::uint16_t value);
    [[nodiscard]] long GetProxyType(std::uint16_t& value) const;
    // 21: proxy user name in the API's encrypted form; the reader copies into buffer (length in: room, out: stored length)
    [[nodiscard]] long SetProxyEnPrincipal(std::uint16_t length, const unsigned char* bytes);
    [[nodiscard]] long GetProxyEnPrincipal(std::uint32_t& length, unsigned char* buffer) const;
    // 22: proxy password, encrypted form; the reader copies into buffer (length in: room, out: stored length)
    [[nodiscard]] long SetProxyEnPassword(std::uint16_t length, const unsigned char* bytes);
    [[nodiscard]] long GetProxyEnPassword(std::uint32_t& length, unsigned char* buffer) const;
    // 23: proxy authority, encrypted form; the reader copies into buffer (length in: room, out: stored length)
    [[nodiscard]] long SetProxyEnAuthority(std::uint16_t length, const unsigned char* bytes);
    [[nodiscard]] long GetProxyEnAuthority(std::uint32_t& length, unsigned char* buffer) const;
    // 24: URL of the gateway now in use
    [[nodiscard]] long SetPeerUrl(const std::string& value);
    [[nodiscard]] long GetPeerUrl(std::string& value) const;
    // 25: URL of the gateway as first requested
    [[nodiscard]] long SetOrigPeerUrl(const std::string& value);
    [[nodiscard]] long GetOrigPeerUrl(std::string& value) const;
    // 26: name of the n-th credential; each Add appends one more
    [[nodiscard]] long AddCredentialsName(const std::string& value);
    [[nodiscard]] long GetCredentialsName(unsigned int index, std::string& value) const;
    // 27: value of the n-th credential; each Add appends one more
    [[nodiscard]] long AddCredentialsValue(const std::string& value);
    [[nodiscard]] long GetCredentialsValue(unsigned int index, std::string& value) const;
    // 28: number of credential pairs
    [[nodiscard]] long SetCredentialsCount(std::uint16_t value);
    [[nodiscard]] long GetCredentialsCount(std::uint16_t& value) const;
    // 29: content type of the data block
    [[nodiscard]] long SetContentType(std::uint16_t value);
    [[nodiscard]] long GetContentType(std::uint16_t& value) const;
    // 30: data block of the reply; the reader copies into buffer (length in: room, out: stored length)
    [[nodiscard]] long SetDataBlobBuffer(std::uint16_t length, const unsigned char* bytes);
    [[nodiscard]] long GetDataBlobBuffer(std::uint32_t& length, unsigned char* buffer) const;
    // 31: file the data block is to be written to
    [[nodiscard]] long SetDestFilePath(const std::string& value);
    [[nodiscard]] long GetDestFilePath(std::string& value) const;
    // 32: posture-assessment token
    [[nodiscard]] long SetHXTToken(const std::string& value);
    [[nodiscard]] long GetHXTToken(std::string& value) const;
    // 33: posture-assessment ticket
    [[nodiscard]] long SetHXTTicket(const std::string& value);
    [[nodiscard]] long GetHXTTicket(std::string& value) const;
    // 34: URL of the posture-assessment stub
    [[nodiscard]] long SetHXTStubUrl(const std::string& value);
    [[nodiscard]] long GetHXTStubUrl(std::string& value) const;
    // 35: start URL of posture assessment
    [[nodiscard]] long SetHXTStartUrl(const std::string& value);
    [[nodiscard]] long GetHXTStartUrl(std::string& value) const;
    // 36: the posture token was verified
    [[nodiscard]] long SetHXTTokenVerified(int value);
    [[nodiscard]] long GetHXTTokenVerified(int& value) const;
    // 37: posture data was processed
    [[nodiscard]] long SetProcessedHXTData(int value);
    [[nodiscard]] long GetProcessedHXTData(int& value) const;
    // 38: the posture event was raised
    [[nodiscard]] long SetHXTEventFired(int value);
    [[nodiscard]] long GetHXTEventFired(int& value) const;
    // 39: only verify the posture token
    [[nodiscard]] long SetVerifyHXTTokenOnly(int value);
    [[nodiscard]] long GetVerifyHXTTokenOnly(int& value) const;
    // 42: group-URL cookie
    [[nodiscard]] long SetGroupURLCookie(const std::string& value);
    [[nodiscard]] long GetGroupURLCookie(std::string& value) const;
    // 43: tunnel protocol; the reader writes 0 after a failed read
    [[nodiscard]] long SetProtocolType(ConnectProtocolType value);
    [[nodiscard]] long GetProtocolType(ConnectProtocolType& value) const;
    // 44: IKE authentication method; the reader writes 0 after a failed read
    [[nodiscard]] long SetIKEAuthMethod(USER_AUTH_METHOD value);
    [[nodiscard]] long GetIKEAuthMethod(USER_AUTH_METHOD& value) const;
    // 45: IKE identity
    [[nodiscard]] long SetIKEIdentity(const std::string& value);
    [[nodiscard]] long GetIKEIdentity(std::string& value) const;
    // 46: aggregate-authentication request XML
    [[nodiscard]] long SetAggAuthRequest(const std::string& value);
    [[nodiscard]] long GetAggAuthRequest(std::string& value) const;
    // 47: aggregate-authentication flag
    [[nodiscard]] long SetAggAuthFlag(const std::string& value);
    [[nodiscard]] long GetAggAuthFlag(std::string& value) const;
    // 48: proxy setting as text
    [[nodiscard]] long SetProxyString(const std::string& value);
    [[nodiscard]] long GetProxyString(std::string& value) const;
    // 49: the connection is made before the user logs on
    [[nodiscard]] long SetIsSBL(bool value);
    [[nodiscard]] long GetIsSBL(bool& value) const;
    // 50: primary IP address of the gateway, as text
    [[nodiscard]] long SetPeerPrimaryIPAddress(const std::string& value);
    [[nodiscard]] long GetPeerPrimaryIPAddress(std::string& value) const;
    // 51: secondary IP address of the gateway, as text
    [[nodiscard]] long SetPeerSecondaryIPAddress(const std::string& value);
    [[nodiscard]] long GetPeerSecondaryIPAddress(std::string& value) const;
    // 52: the gateway asked for a client certificate
    [[nodiscard]] long SetClientAuthCertNeeded(bool value);
    [[nodiscard]] long GetClientAuthCertNeeded(bool& value) const;
    // 53: connect to the primary address rather than the host name
    [[nodiscard]] long SetUsePeerPrimaryIPAddress(bool value);
    [[nodiscard]] long GetUsePeerPrimaryIPAddress(bool& value) const;
    // 54: tunnel protocol version; the reader writes 0 after a failed read
    [[nodiscard]] long SetProtocolVersion(ProtocolVersion value);
    [[nodiscard]] long GetProtocolVersion(ProtocolVersion& value) const;
    // 55: scope of the tunnel; the reader writes 0 after a failed read
    [[nodiscard]] long SetVpnTunnelScope(VPN_TUNNEL_SCOPE value);
    [[nodiscard]] long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const;
    // 56: store kind of the client certificate
    [[nodiscard]] long SetClientCertStoreType(std::uint32_t value);
    [[nodiscard]] long GetClientCertStoreType(std::uint32_t& value) const;
    // 59: the gateway's name as the user knows it
    [[nodiscard]] long SetSGFriendlyHostName(const std::string& value);
    [[nodiscard]] long GetSGFriendlyHostName(std::string& value) const;
    // 57 and 58: the client's STRAP public key and Diffie-Hellman public key, added together.
    [[nodiscard]] long SetStrapPubKey(const std::string& publicKey, const std::string& dhPublicKey);
    [[nodiscard]] long GetStrapPubKey(std::string& publicKey) const;
    [[nodiscard]] long GetStrapDHPubKey(std::string& dhPublicKey) const;

};
