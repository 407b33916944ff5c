// HostProfile: one secure gateway as a VPN profile's host entry describes it.
// Part of the client API in vpn/Api/Prefs.
#include "Prefs/HostProfile.h"

#include <cstdint>
#include <vector>

#include "ApiUtil.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "Utility/CStringUtils.h"

// These are the exact texts that a profile carries and that the setters store.
// setCertificatePolicy and the PrimaryProtocol element compare incoming text against them case by
// case, so "auto" or "ssl" is refused, logged and replaced by the default.
const std::string HostProfile::ProtocolSSL = "SSL";
const std::string HostProfile::ProtocolIPsec = "IPsec";
const std::string HostProfile::CertPolicyManual = "Manual";
const std::string HostProfile::CertPolicyAuto = "Auto";
const std::string HostProfile::CertPolicyNone = "None";
const std::string HostProfile::AuthMethodEAP_MD5 = "EAP-MD5";
const std::string HostProfile::AuthMethodEAP_MSCHAPv2 = "EAP-MSCHAPv2";
const std::string HostProfile::AuthMethodEAP_GTC = "EAP-GTC";
const std::string HostProfile::AuthMethodIKE_RSA = "IKE-RSA";
const std::string HostProfile::AuthMethodIKE_ECDSA = "IKE-ECDSA";


// The certificate policy starts at "Auto" and the protocol at "SSL", the same values each rejected
// text falls back to. Every other string starts empty, every flag false, and no key-exchange group
// is set.
HostProfile::HostProfile(bool hostInProfile)
    : m_certificatePolicy(CertPolicyAuto), m_primaryProtocol(ProtocolSSL), m_hostInProfile(hostInProfile)
{
}

// The base and m_hostInProfile come from the initializer list. Every other member is default-built
// first and then overwritten by operator=, which also copies the active element of a half-read
// entry.
HostProfile::HostProfile(const HostProfile& other) : IHostData(other), m_hostInProfile(other.m_hostInProfile)
{
    *this = other;
}

HostProfile& HostProfile::operator=(const HostProfile& other)
{
    if (this == &other) return *this;
    m_hostName = other.m_hostName;
    m_hostAddress = other.m_hostAddress;
    m_userGroup = other.m_userGroup;
    m_activeElement = other.m_activeElement;
    m_automaticSCEPHost = other.m_automaticSCEPHost;
    m_caURL = other.m_caURL;
    m_caThumbprint = other.m_caThumbprint;
    m_promptForChallengePW = other.m_promptForChallengePW;
    m_connectOnDemand = other.m_connectOnDemand;
    m_activateOnImport = other.m_activateOnImport;
    m_certificatePolicy = other.m_certificatePolicy;
    m_alwaysConnectDomains = other.m_alwaysConnectDomains;
    m_neverConnectDomains = other.m_neverConnectDomains;
    m_connectIfNeededDomains = other.m_connectIfNeededDomains;
    m_primaryProtocol = other.m_primaryProtocol;
    m_standardAuthOnly = other.m_standardAuthOnly;
    m_ikeAuthMethod = other.m_ikeAuthMethod;
    m_ikeIdentity = other.m_ikeIdentity;
    m_certAuthHash = other.m_certAuthHash;
    // Index 0 is copied too, although no setter or getter uses it, so the whole array matches.
    for (unsigned int group = 0; group <= KEY_EXCHANGE_GROUPS; ++group) m_keyExchange[group] = other.m_keyExchange[group];
    ApiUtil::ApiStringListCopy(other.m_backupServers, m_backupServers);
    ApiUtil::ApiStringListCopy(other.m_loadBalancingServers, m_loadBalancingServers);
    ApiUtil::ApiStringListCopy(other.m_certificatePins, m_certificatePins);
    m_hostInProfile = other.m_hostInProfile;
    return *this;
}

// Delegating first sets the "Auto" and "SSL" defaults, and the lines below overwrite them with
// what the interface reports. Fields the interface has no getter for, such as the user group, CA
// settings and every list, keep their defaults.
HostProfile::HostProfile(const IHostData& other) : HostProfile(other.getHostInProfile())
{
    m_hostName = other.getHostName();
    m_hostAddress = other.getHostAddress();
    m_certificatePolicy = other.getCertificatePolicy();
    m_certAuthHash = other.getCertAuthHash();
    m_primaryProtocol = other.getPrimaryProtocol();
    m_standardAuthOnly = other.getStandardAuthOnly();
    // Only groups 1 to 7 are read through the interface; index 0 stays false.
    for (unsigned int group = 1; group <= KEY_EXCHANGE_GROUPS; ++group)
        m_keyExchange[group] = other.getAdditionalKeyExchange(group);
    m_ikeAuthMethod = other.getAuthMethodDuringIKENegotiation();
    m_ikeIdentity = other.getIKEIdentity();
}

std::string HostProfile::getHostAddress() const
{
    // Example: name "vpn" with no address returns "vpn". The stored address stays empty, and that
    // empty value is what hasHostAddress and GetDescription see.
    return m_hostAddress.empty() ? m_hostName : m_hostAddress;
}

void HostProfile::setCertificatePolicy(const std::string& policy)
{
    // The match is exact and case-sensitive: "auto" fails, is logged, and ends as "Auto" all the
    // same.
    if (policy == CertPolicyManual || policy == CertPolicyAuto || policy == CertPolicyNone) {
        m_certificatePolicy = policy;
        return;
    }
    VX_LOG_ERROR("Invalid certificate policy \"%s\" specified in profile. Defaulting to Automatic.",
                 LogSafeText::Escape(policy).c_str());
    m_certificatePolicy = CertPolicyAuto;
}

void HostProfile::setCertificatePolicy(CertAuthMode mode)
{
    // There is no default label, so a value outside the three enumerators leaves the switch and
    // reaches the log and the "Auto" fallback.
    switch (mode) {
    case CertAuthMode_Auto: m_certificatePolicy = CertPolicyAuto; return;
    case CertAuthMode_None: m_certificatePolicy = CertPolicyNone; return;
    case CertAuthMode_Manual: m_certificatePolicy = CertPolicyManual; return;
    }
    VX_LOG_ERROR("Invalid cert auth mode: %i. Defaulting to Automatic.", static_cast<int>(mode));
    m_certificatePolicy = CertPolicyAuto;
}

void HostProfile::setPrimaryProtocol(ConnectProtocolType protocol)
{
    if (protocol == PROTOCOL_TYPE_SSL) {
        m_primaryProtocol = ProtocolSSL;
    } else if (protocol == PROTOCOL_TYPE_IPSEC) {
        m_primaryProtocol = ProtocolIPsec;
    } else {
        VX_LOG_ERROR("Invalid ConnectProtocolType: %i. Defaulting to SSL.", static_cast<int>(protocol));
        m_primaryProtocol = ProtocolSSL;
    }
}

void HostProfile::setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD method)
{
    // Each known method points text at its constant, and the single assignment after the switch
    // stores that constant and turns standard authentication only on.
    const std::string* text = nullptr;
    switch (method) {
    case USER_AUTH_METHOD_IKE_RSA: text = &AuthMethodIKE_RSA; break;
    case USER_AUTH_METHOD_IKE_ECDSA: text = &AuthMethodIKE_ECDSA; break;
    case USER_AUTH_METHOD_EAP_MD5: text = &AuthMethodEAP_MD5; break;
    case USER_AUTH_METHOD_EAP_MSCHAPV2: text = &AuthMethodEAP_MSCHAPv2; break;
    case USER_AUTH_METHOD_EAP_GTC: text = &AuthMethodEAP_GTC; break;
    // OTHER empties the method and turns standard authentication only off, which undoes an earlier
    // known method.
    case USER_AUTH_METHOD_OTHER:
        m_ikeAuthMethod.clear();
        m_standardAuthOnly = false;
        return;
    // An unexpected value leaves both the method and the flag as they were.
    default:
        VX_LOG_ERROR("Unexpected auth method: %i.", static_cast<int>(method));
        return;
    }
    m_ikeAuthMethod = *text;
    m_standardAuthOnly = true;
}

void HostProfile::setAdditionalKeyExchange(unsigned int group, bool on)
{
    // Index 0 and groups past 7 are ignored without a log, so the array is never written out of
    // bounds.
    if (group >= 1 && group <= KEY_EXCHANGE_GROUPS) m_keyExchange[group] = on;
}

bool HostProfile::getAdditionalKeyExchange(unsigned int group) const
{
    return group >= 1 && group <= KEY_EXCHANGE_GROUPS && m_keyExchange[group];
}

void HostProfile::setKeyExchangeGroups(const std::string& value)
{
    // Example: "2, 5,x,9" gives the items "2", " 5", "x" and "9". Groups 2 and 5 are set after
    // trimming, "x" has no number and is skipped, and 9 passes the 32-bit check but names no
    // group.
    const std::vector<std::string> items = CStringUtils::tokenize(value, ',');
    // Only the first seven items are examined: with eight items, the eighth is dropped even if it
    // names a valid group.
    for (std::size_t index = 0; index < items.size() && index < KEY_EXCHANGE_GROUPS; ++index) {
        long long group = 0;
        // An item without a number, or with one past 32 bits, names no group.
        if (!CStringUtils::leadingInteger(CStringUtils::removeLeadingAndTrailingWhitespaces(items[index]), group) ||
            group < INT32_MIN || group > INT32_MAX)
            continue;
        // Groups are only ever set here, never cleared, so a value read after an earlier one adds
        // to it.
        if (group >= 1 && group <= KEY_EXCHANGE_GROUPS) m_keyExchange[group] = true;
    }
}

void HostProfile::setActiveElementValue(const std::string& value)
{
    const std::string& element = m_activeElement;
    // Each known element consumes the value and then clears the active element below. List
    // elements append one entry per value, so a list of three servers needs three setActiveElement
    // and setActiveElementValue pairs.
    if (element == "HostName") m_hostName = value;
    else if (element == "HostAddress") m_hostAddress = value;
    else if (element == "UserGroup") m_userGroup = value;
    else if (element == "AutomaticSCEPHost") m_automaticSCEPHost = value;
    else if (element == "CAURL") m_caURL = value;
    else if (element == "AuthMethodDuringIKENegotiation") m_ikeAuthMethod = value;
    else if (element == "IKEIdentity") m_ikeIdentity = value;
    else if (element == "BackupServerList") m_backupServers.push_back(value);
    else if (element == "LoadBalancingServerList") m_loadBalancingServers.push_back(value);
    else if (element == "CertificatePinList") m_certificatePins.push_back(value);
    else if (element == "AlwaysConnectDomainList") m_alwaysConnectDomains.push_back(value);
    else if (element == "NeverConnectDomainList") m_neverConnectDomains.push_back(value);
    else if (element == "ConnectIfNeededDomainList") m_connectIfNeededDomains.push_back(value);
    else if (element == "CertificatePolicy") setCertificatePolicy(value);
    else if (element == "ConnectOnDemand") m_connectOnDemand = value == "true";
    else if (element == "ActivateOnImport") m_activateOnImport = value == "true";
    else if (element == "StandardAuthenticationOnly") m_standardAuthOnly = value == "true";
    else if (element == "PrimaryProtocol") {
        // The text is checked on this reading path only; anything other than the two protocol
        // texts is logged and stores "SSL".
        if (value == ProtocolIPsec || value == ProtocolSSL) {
            m_primaryProtocol = value;
        } else {
            VX_LOG_ERROR("Invalid PrimaryProtocol \"%s\" specified in profile. Defaulting to SSL.",
                         LogSafeText::Escape(value).c_str());
            m_primaryProtocol = ProtocolSSL;
        }
    } else if (element == "AdditionalKeyExchange") {
        setKeyExchangeGroups(value);
    } else {
        return;  // not an element of a host entry: it stays active
    }
    // Once cleared, a second value without a new setActiveElement matches no branch and is
    // ignored.
    m_activeElement.clear();
}

void HostProfile::setAttribute(const std::string& name, const std::string& value)
{
    // Attributes count only while CAURL is still active, so the reader must deliver them before
    // the CAURL value, which clears it.
    if (m_activeElement != "CAURL") return;
    // Only the exact text "true" turns the prompt on; any other text turns it off.
    if (name == "PromptForChallengePW") m_promptForChallengePW = value == "true";
    else if (name == "Thumbprint") m_caThumbprint = value;
}

std::string HostProfile::GetDescription() const
{
    // Example: with groups 2 and 5 set, groups becomes "2,5"; with none set, the line ends right
    // after the equals sign.
    std::string groups;
    for (unsigned int group = 1; group <= KEY_EXCHANGE_GROUPS; ++group) {
        if (!m_keyExchange[group]) continue;
        if (!groups.empty()) groups += ",";
        groups += std::to_string(group);
    }
    std::string text;
    text += "Name=" + m_hostName + "\n";
    text += "Host=" + m_hostAddress + "\n";
    text += "CertPolicy=" + m_certificatePolicy + "\n";
    text += "CertHash=" + m_certAuthHash + "\n";
    text += std::string("StandardAuthOnly=") + (m_standardAuthOnly ? "1" : "0") + "\n";
    text += "AdditionalKeyExchange=" + groups + "\n";
    text += "IKEAuthMode=" + m_ikeAuthMethod + "\n";
    text += "IKEIdentity=" + m_ikeIdentity + "\n";
    text += "ProtocolType=" + m_primaryProtocol + "\n";
    text += std::string("HostinProfile=") + (m_hostInProfile ? "1" : "0") + "\n";
    return text;
}
