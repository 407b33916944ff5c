// HostEntry: the flat, copyable record of one configured secure gateway that the public API
// hands to an application. Part of the client API in vpn/Api/Public; built by ProfileMgr.
#pragma once

#include <string>

#include "Public/CertAuthMode.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

// A value: constructed complete and never changed, so copies may go to any thread.
class HostEntry
{
public:
    // The two enumerations come before the IKE identity, unlike the field order.
    HostEntry(const std::string& name, const std::string& host, const std::string& userGroup,
              const std::string& profileName, const CertAuthMode& certAuthMode, const std::string& certHash,
              const std::string& certCommonName, const bool& activeOnImport,
              const ConnectProtocolType& connectionProtocol, const USER_AUTH_METHOD& ipsecAuthMethod,
              const std::string& ikeIdentity);

    std::string getName() const { return m_name; }
    std::string getHost() const { return m_host; }
    std::string getUserGroup() const { return m_userGroup; }
    // The full path of the profile file the gateway comes from.
    std::string getProfileName() const { return m_profileName; }
    std::string getCertHash() const { return m_certHash; }
    std::string getCertCommonName() const { return m_certCommonName; }
    std::string getIKEIdentity() const { return m_ikeIdentity; }
    CertAuthMode getCertAuthMode() const { return m_certAuthMode; }
    bool isActiveOnImport() const { return m_activeOnImport; }
    ConnectProtocolType getConnectionProtocol() const { return m_connectionProtocol; }
    USER_AUTH_METHOD getIPsecAuthMethod() const { return m_ipsecAuthMethod; }

private:
    std::string m_profileName;
    std::string m_userGroup;
    std::string m_name;
    std::string m_host;
    CertAuthMode m_certAuthMode;
    std::string m_certHash;
    std::string m_certCommonName;
    bool m_activeOnImport;
    ConnectProtocolType m_connectionProtocol;
    std::string m_ikeIdentity;
    USER_AUTH_METHOD m_ipsecAuthMethod;
};
