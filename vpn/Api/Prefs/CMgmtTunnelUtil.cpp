// CMgmtTunnelUtil: the management tunnel's forced preference values.
// Part of the client API in vpn/Api/Prefs.
#include "Prefs/CMgmtTunnelUtil.h"

#include "Prefs/PreferenceBase.h"

const std::map<PreferenceId, std::string>& CMgmtTunnelUtil::mandatoryValues()
{
    // Function-local static, built on first call. Its keys are the only preferences
    // IsPreferenceOverridable accepts, and each value is the text OverridePreferenceValue writes
    // over whatever the profile or preferences file supplied.
    static const std::map<PreferenceId, std::string> values = {
        {CertificateStoreOverride, PreferenceBase::PreferenceEnabled},
        {CertificateStore, PreferenceBase::MachineStore},
        {CertificateStoreMac, PreferenceBase::SystemStore},
        {CertificateStoreLinux, PreferenceBase::MachineStore},
        {ShowPreConnectMessage, PreferenceBase::PreferenceDisabled},
        {AutoConnectOnStart, PreferenceBase::PreferenceDisabled},
        {MinimizeOnConnect, PreferenceBase::PreferenceDisabled},
        {AutoReconnect, PreferenceBase::PreferenceEnabled},
        {AutoReconnectBehavior, PreferenceBase::ReconnectAfterResume},
        {UseStartBeforeLogon, PreferenceBase::PreferenceDisabled},
        {AutoUpdate, PreferenceBase::PreferenceDisabled},
        {WindowsVPNEstablishment, PreferenceBase::AllowRemoteUsers},
        {EnableScripting, PreferenceBase::PreferenceDisabled},
        {AutomaticCertSelection, PreferenceBase::PreferenceEnabled},
        {RetainVpnOnLogoff, PreferenceBase::PreferenceEnabled},
        {UserEnforcement, PreferenceBase::AnyUser},
        {EnableAutomaticServerSelection, PreferenceBase::PreferenceDisabled},
        {AllowManualHostInput, PreferenceBase::PreferenceDisabled},
        {BlockUntrustedServers, PreferenceBase::PreferenceEnabled},
    };
    return values;
}

// A map holds each key at most once, so count is 0 or 1 and this is a plain membership test.
bool CMgmtTunnelUtil::IsPreferenceOverridable(PreferenceId id) { return mandatoryValues().count(id) != 0; }

void CMgmtTunnelUtil::OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden)
{
    // Cleared first so the caller never sees a stale true left from an earlier call.
    overridden = false;
    const auto found = mandatoryValues().find(id);
    // An id outside the map, or a value already equal to the forced one, leaves value untouched
    // and overridden false. Example: AutoReconnect holding PreferenceDisabled becomes
    // PreferenceEnabled, and overridden turns true.
    if (found == mandatoryValues().end() || value == found->second) return;
    value = found->second;
    overridden = true;
}
