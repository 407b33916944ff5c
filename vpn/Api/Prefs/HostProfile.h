// HostProfile: one secure gateway as a VPN profile's host entry describes it, or as the profile
// manager makes it up for a backup or load-balancing server. Part of the client API in vpn/Api/Prefs.
#pragma once

#include <list>
#include <string>

#include "Public/CertAuthMode.h"
#include "Prefs/IHostData.h"
#include "ProtocolTypes.h"
#include "UserAuthMethod.h"

// Filled by the profile reader through setActiveElementValue and setAttribute while its element
// is read, then only read and copied. No lock: the profile manager that holds it guards it.
class HostProfile : public IHostData
{
public:
    static const std::string ProtocolSSL;
    static const std::string ProtocolIPsec;
    static const std::string CertPolicyManual;
    static const std::string CertPolicyAuto;
    static const std::string CertPolicyNone;
    static const std::string AuthMethodEAP_MD5;
    static const std::string AuthMethodEAP_MSCHAPv2;
    static const std::string AuthMethodEAP_GTC;
    static const std::string AuthMethodIKE_RSA;
    static const std::string AuthMethodIKE_ECDSA;

    explicit HostProfile(bool hostInProfile);
    HostProfile(const HostProfile& other);
    HostProfile& operator=(const HostProfile& other);
    // Takes what the interface shows: host in profile, name, address (so an empty address
    // arrives as the host name), certificate policy and hash, protocol, standard authentication,
    // the seven key-exchange groups, IKE method and identity. The rest starts at its default.
    explicit HostProfile(const IHostData& other);
    ~HostProfile() override = default;

    void setHostName(const std::string& name) override { m_hostName = name; }
    std::string getHostName() const override { return m_hostName; }
    void setHostAddress(const std::string& address) override { m_hostAddress = address; }
    std::string getHostAddress() const override;
    // "Manual", "Auto" or "None"; any other text stores "Auto" with an error log.
    void setCertificatePolicy(const std::string& policy) override;
    std::string getCertificatePolicy() const override { return m_certificatePolicy; }
    // Stored as given: the profile reader checks the text (setActiveElementValue).
    void setPrimaryProtocol(const std::string& protocol) override { m_primaryProtocol = protocol; }
    std::string getPrimaryProtocol() const override { return m_primaryProtocol; }
    void setStandardAuthOnly(bool standardOnly) override { m_standardAuthOnly = standardOnly; }
    bool getStandardAuthOnly() const override { return m_standardAuthOnly; }
    void setAdditionalKeyExchange(unsigned int group, bool on) override;
    bool getAdditionalKeyExchange(unsigned int group) const override;
    void setAuthMethodDuringIKENegotiation(const std::string& method) override { m_ikeAuthMethod = method; }
    std::string getAuthMethodDuringIKENegotiation() const override { return m_ikeAuthMethod; }
    void setIKEIdentity(const std::string& identity) override { m_ikeIdentity = identity; }
    std::string getIKEIdentity() const override { return m_ikeIdentity; }
    void setCertAuthHash(const std::string& hash) override { m_certAuthHash = hash; }
    std::string getCertAuthHash() const override { return m_certAuthHash; }
    bool getHostInProfile() const override { return m_hostInProfile; }
    void setHostInProfile(bool inProfile) override { m_hostInProfile = inProfile; }

    // An unknown mode stores "Auto", an unknown protocol "SSL", each with an error log.
    void setCertificatePolicy(CertAuthMode mode);
    void setPrimaryProtocol(ConnectProtocolType protocol);
    // 3 to 7 store the method's text and set standard authentication only; 8 empties the method
    // and clears it; any other value is logged and changes nothing.
    void setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method);

    std::string getUserGroup() const { return m_userGroup; }
    std::string getAutomaticSCEPHost() const { return m_automaticSCEPHost; }
    std::string getCAURL() const { return m_caURL; }
    std::string getCAThumbprint() const { return m_caThumbprint; }
    bool getPromptForChallengePW() const { return m_promptForChallengePW; }
    bool isConnectOnDemandEnabled() const { return m_connectOnDemand; }
    bool isActiveOnImportEnabled() const { return m_activateOnImport; }
    bool isHostInProfile() const { return m_hostInProfile; }
    // Whether an address was set: getHostAddress falls back to the name, this does not.
    bool hasHostAddress() const { return !m_hostAddress.empty(); }
    const std::list<std::string>& getAlwaysConnectDomainList() const { return m_alwaysConnectDomains; }
    const std::list<std::string>& getNeverConnectDomainList() const { return m_neverConnectDomains; }
    const std::list<std::string>& getConnectIfNeededDomainList() const { return m_connectIfNeededDomains; }
    const std::list<std::string>& getBackupServerList() const { return m_backupServers; }
    const std::list<std::string>& getLoadBalancingServerList() const { return m_loadBalancingServers; }
    const std::list<std::string>& getCertificatePinList() const { return m_certificatePins; }

    // Profile reading: the element whose value comes next, named by the reader.
    void setActiveElement(const std::string& name) { m_activeElement = name; }
    const std::string& getActiveElement() const { return m_activeElement; }
    // Acts on the active element and empties it; an element this entry does not know is ignored
    // and stays active.
    void setActiveElementValue(const std::string& value);
    // Only the CA URL's PromptForChallengePW and Thumbprint count; others are ignored.
    void setAttribute(const std::string& name, const std::string& value);

    // Ten "Key=value" lines, each ended by a line feed; Host= shows the stored address only.
    std::string GetDescription() const;

private:
    static constexpr unsigned int KEY_EXCHANGE_GROUPS = 7;

    void setKeyExchangeGroups(const std::string& value);

    std::string m_hostName;
    std::string m_hostAddress;
    std::string m_userGroup;
    std::string m_activeElement;
    std::string m_automaticSCEPHost;
    std::string m_caURL;
    std::string m_caThumbprint;
    bool m_promptForChallengePW = false;
    bool m_connectOnDemand = false;
    bool m_activateOnImport = false;
    std::string m_certificatePolicy;
    std::list<std::string> m_alwaysConnectDomains;
    std::list<std::string> m_neverConnectDomains;
    std::list<std::string> m_connectIfNeededDomains;
    std::string m_primaryProtocol;
    bool m_standardAuthOnly = false;
    std::string m_ikeAuthMethod;
    std::string m_ikeIdentity;
    std::string m_certAuthHash;
    bool m_keyExchange[KEY_EXCHANGE_GROUPS + 1] = {};  // index 0 unused
    std::list<std::string> m_backupServers;
    std::list<std::string> m_loadBalancingServers;
    std::list<std::string> m_certificatePins;
    bool m_hostInProfile;
};
