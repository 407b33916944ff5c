// HostEntry: the flat, copyable record of one configured secure gateway.
// Part of the client API in vpn/Api/Public.
#include "Public/HostEntry.h"

// Every argument is copied into its field. The initializer list follows the order in which the
// fields are declared, with the profile name first, because members are initialized in that order
// whatever the parameter order.
HostEntry::HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
                     const std::string& profileName, const CertAuthMode& certAuthMode, const std::string& certHash,
                     const std::string& certCommonName, const bool& activeOnImport,
                     const ConnectProtocolType& connectionProtocol, const USER_AUTH_METHOD& ipsecAuthMethod,
                     const std::string& ikeIdentity)
    : m_profileName(profileName),
      m_userGroup(userGroup),
      m_name(name),
      m_host(host),
      m_certAuthMode(certAuthMode),
      m_certHash(certHash),
      m_certCommonName(certCommonName),
      m_activeOnImport(activeOnImport),
      m_connectionProtocol(connectionProtocol),
      m_ikeIdentity(ikeIdentity),
      m_ipsecAuthMethod(ipsecAuthMethod)
{
}
