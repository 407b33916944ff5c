// ClientIfcInternal: the preferences the application may see and save, the configured hosts, the
// default host, and the management tunnel's forced values. Part of the client API in vpn/Api/Core.
#include "Core/ClientIfcInternal.h"

#include <strings.h>

#include <set>

#include "Agent/AgentIfc.h"
#include "Prefs/CMgmtTunnelUtil.h"
#include "Core/EventMgr.h"
#include "Public/Preference.h"
#include "Prefs/PreferenceMgr.h"
#include "Prefs/ProfileMgr.h"
#include "ResultCodes.h"
#include "Prefs/UserPreferences.h"
#include "Utility/URL.h"
#include "Xml/LocalVXPolicyInfo.h"
#include "i18n/UITranslator.h"

namespace {

// Parent id that ends the ancestor walk in getPreferences.
constexpr PreferenceId NO_PARENT = PreferenceId(63);

// Byte-wise case-insensitive comparison through strcasecmp, used to match host names and
// addresses.
bool sameIgnoringCase(const std::string& left, const std::string& right)
{
    return ::strcasecmp(left.c_str(), right.c_str()) == 0;
}

}  // namespace

// Fills out from the merged scope; on failure, including a missing manager, it logs the code,
// posts an error notice and returns false. Callers go on to use out in either case.
bool ClientIfcInternal::readMergedPreferences(PreferenceInfo& out)
{
    const long result = m_preferenceMgr ? m_preferenceMgr->getPreferenceInfo(PreferenceScope(2), out)
                                        : static_cast<long>(PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    if (result == 0) return true;
    VX_LOG_RC('E', "PreferenceMgr::getPreferenceInfo", result);
    CUserNoticeData data("Unable to proceed. Error getting preferences.", MSGTYPE_ERROR, false, false, false, false);
    notice(data);
    return false;
}

// Builds a new filtered copy owned by m_preferenceInfo, replacing the previous one, so a reference
// from an earlier call dies here and again when savePreferences resets it. The copy is built even
// when events are shut down; that case only logs a warning.
PreferenceInfo& ClientIfcInternal::getPreferences()
{
    if (isEventShutdown()) VX_LOG_WARNING("API service not ready.");
    m_preferenceInfo = std::make_unique<PreferenceInfo>();
    PreferenceInfo& copy = *m_preferenceInfo;
    readMergedPreferences(copy);

    // Only trees whose every prompted member is a list of options or a check box are shown.
    std::list<std::pair<Preference*, unsigned int>> all;
    // Each disqualified preference marks its topmost ancestor, and the set removes each tree once
    // even if several members disqualify it; removal waits until after the loop so the pointers in
    // all stay valid while walking.
    copy.getAllPreferencesSorted(all);
    std::set<std::uint32_t> marked;
    for (const auto& [preference, depth] : all) {
        (void)depth;
        if (preference == nullptr || preference->getPromptEntry() == nullptr) {
            VX_LOG_WARNING("NULL pointer.");
            continue;
        }
        const PromptType type = preference->getPromptEntry()->getPromptType();
        if (type == PromptType(3) || type == PromptType(6)) continue;
        PreferenceId top = preference->getPreferenceId();
        // Bounded: a parent chain never runs longer than the table.
        for (int hops = 0; hops < 128; ++hops) {
            const PreferenceId parent = PreferenceBase::getParentId(top);
            if (parent == NO_PARENT) break;
            top = parent;
        }
        marked.insert(static_cast<std::uint32_t>(top));
    }
    for (std::uint32_t id : marked) copy.removeAndDeletePreference(PreferenceId(id), false);

    // A failed policy read is only logged; the default-constructed policy is then consulted for
    // strict trust.
    LocalVXPolicyInfo policy;
    if (m_preferenceMgr) {
        const long result = m_preferenceMgr->getLocalPolicyInfo(policy);
        if (result != 0) VX_LOG_RC('E', "PreferenceMgr::getLocalPolicyInfo", result);
    }
    // The option to block untrusted servers is withheld from the application in always-on or
    // start-before-logon mode, or under strict certificate trust.
    if (isOperatingMode(OM_ALWAYS_ON) || isOperatingMode(OM_START_BEFORE_LOGON) || policy.StrictCertTrustMode())
        copy.removeAndDeletePreference(BlockUntrustedServers, false);
    return copy;
}

// Uses a freshly read merged copy only to list ids, and for each one writes the value from the
// copy given to the application. Ids that copy lacks, such as filtered trees, are logged and keep
// their stored values. After the user scope is saved, the agent saves the global preferences; the
// cached copy is dropped only when every step succeeds.
bool ClientIfcInternal::savePreferences()
{
    if (isEventShutdown()) {
        VX_LOG_WARNING("Called when API service not ready.");
        return false;
    }
    PreferenceInfo fresh;
    readMergedPreferences(fresh);
    std::list<std::pair<Preference*, unsigned int>> all;
    fresh.getAllPreferencesSorted(all);
    for (const auto& [preference, depth] : all) {
        (void)depth;
        if (preference == nullptr) continue;
        const PreferenceId id = preference->getPreferenceId();
        Preference* mine = nullptr;
        if (!m_preferenceInfo || !m_preferenceInfo->getPreference(id, mine) || mine == nullptr) {
            VX_LOG_RC_MSG('W', "PreferenceMgr::getPreference", 0, "Preference '%s'",
                          PreferenceBase::getPreferenceNameFromId(id).c_str());
            continue;
        }
        const long result = m_preferenceMgr->updatePreference(id, mine->getPreferenceValue(), false);
        if (result != 0)
            VX_LOG_RC_MSG('W', "PreferenceMgr::updatePreference", result, "Preference '%s'",
                          PreferenceBase::getPreferenceNameFromId(id).c_str());
    }
    const long result = m_preferenceMgr->savePreferences(PreferenceScope(0));
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::savePreferences", result);
        CUserNoticeData data(UITranslator::ErrorSavingPreferences, MSGTYPE_ERROR, false, false, false, false);
        notice(data);
        return false;
    }
    if (!getAgentIfc(false)->saveGlobalPreferences()) {
        VX_LOG_RC('E', "AgentIfc::saveGlobalPreferences", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    handleAHSPreferences(2);
    m_preferenceInfo.reset();
    return true;
}

void ClientIfcInternal::RefreshPreferences()
{
    if (!m_preferenceMgr) return;
    // Reloads the current profile; failures are only logged, and the previously loaded values stay
    // in use.
    const long result = m_preferenceMgr->loadPreferences("", m_preferenceMgr->getCurrentProfile(), false,
                                                         getVpnTunnelScope(), ProfileMgr::PROFILE_MONITOR_ACTION(0));
    if (result != 0) VX_LOG_RC('W', "PreferenceMgr::loadPreferences", result);
}

// Outside the management tunnel, sends a window hint and, when connected with a connect manager
// present, informs the agent of legacy enrollment, ignoring the result.
void ClientIfcInternal::OnLoadPreferencesComplete()
{
    if (isOperatingMode(OM_MANAGEMENT_TUNNEL)) return;
    setWMHint(WMHint(4), WMHintReason(6));
    if (m_connectMgr != nullptr && getCurrentVPNState() == VPNSTATE_CONNECTED) (void)informAgentLegacyEnrollment();
}

bool ClientIfcInternal::IsPreferenceOverridable(PreferenceId id)
{
    // Nothing is overridable outside the management tunnel, whatever CMgmtTunnelUtil reports.
    return isOperatingMode(OM_MANAGEMENT_TUNNEL) && CMgmtTunnelUtil::IsPreferenceOverridable(id);
}

void ClientIfcInternal::OverridePreferenceValue(PreferenceId id, std::string& value, bool& overridden)
{
    // Reset first, so callers outside the management tunnel always see false and the value is left
    // untouched.
    overridden = false;
    if (isOperatingMode(OM_MANAGEMENT_TUNNEL)) CMgmtTunnelUtil::OverridePreferenceValue(id, value, overridden);
}

// A failed read posts an error notice as well as logging, so every caller below, including
// getDefaultHostName, can raise that notice.
UserPreferences* ClientIfcInternal::userPreferences()
{
    UserPreferences* file = nullptr;
    if (!m_preferenceMgr) return nullptr;
    const long result = m_preferenceMgr->getParsedPreferenceFile(PreferenceScope(0), file);
    if (result != 0) {
        VX_LOG_RC('E', "PreferenceMgr::getParsedPreferenceFile", result);
        CUserNoticeData data("Unable to proceed. Unexpected error occurred.", MSGTYPE_ERROR, false, false, false, false);
        notice(data);
        return nullptr;
    }
    return file;
}

std::list<std::string> ClientIfcInternal::getHostNames()
{
    ProfileMgr* profiles = profileMgr();
    return profiles != nullptr ? profiles->getHostNameList() : std::list<std::string>();
}

std::list<HostEntry> ClientIfcInternal::getHostEntries()
{
    ProfileMgr* profiles = profileMgr();
    return profiles != nullptr ? profiles->getHostEntryList() : std::list<HostEntry>();
}

// Tries in order: the management tunnel host; the first entry of the headend selection list if
// non-empty; the stored default; the first configured host; finally an empty string.
std::string ClientIfcInternal::getDefaultHostName()
{
    if (isOperatingMode(OM_MANAGEMENT_TUNNEL)) return getMgmtTunnelHostname();
    if (isOperatingMode(OM_HEADEND_SELECTION)) {
        std::lock_guard<CManualLock> guard(m_selectionLock);
        if (!m_ahsHostList.empty() && !m_ahsHostList.front().empty()) return m_ahsHostList.front();
    }
    if (UserPreferences* file = userPreferences(); file != nullptr) {
        const std::string stored = file->getDefaultHostName();
        if (!stored.empty()) return stored;
    }
    const std::list<std::string> hosts = getHostNames();
    return hosts.empty() ? std::string() : hosts.front();
}

// Picks the first profile host whose name or address parses with a non-empty location, or that
// names a user group; empty if none qualifies.
std::string ClientIfcInternal::getMgmtTunnelHostname()
{
    ProfileMgr* profiles = profileMgr();
    if (profiles == nullptr) return std::string();
    for (const HostProfile& host : profiles->getHostProfileList()) {
        URL name;
        URL address;
        const bool nameHasPath = name.setURL(host.getHostName()) == 0 && !name.getLocation().empty();
        const bool addressHasPath = address.setURL(host.getHostAddress()) == 0 && !address.getLocation().empty();
        if (nameHasPath || addressHasPath || !host.getUserGroup().empty()) return host.getHostName();
    }
    return std::string();
}

// With no hosts configured the given text is stored as is; otherwise it must match a host's name
// or address ignoring case, and the configured name is stored. Example: hosts {"Main"}, input
// "main" stores "Main"; input "other" changes nothing.
void ClientIfcInternal::setDefaultHost(const std::string& host)
{
    if (isOperatingMode(OM_MANAGEMENT_TUNNEL)) return;
    UserPreferences* file = userPreferences();
    ProfileMgr* profiles = profileMgr();
    if (file == nullptr || profiles == nullptr) return;
    const std::list<std::string>& names = profiles->getHostNameList();
    if (names.empty()) {
        file->setDefaultHostName(host);
        return;
    }
    for (const std::string& name : names) {
        if (sameIgnoringCase(name, host) || sameIgnoringCase(profiles->GetHostAddressFromName(name), host)) {
            file->setDefaultHostName(name);
            return;
        }
    }
}

// Clears the stored default host, address and group, and persists them, when the current default
// matches no configured name ignoring case. A non-empty headend selection list, an empty default
// or an empty host list leave everything alone. Example: hosts {"A","B"} and default "c" is
// cleared; default "a" is kept.
void ClientIfcInternal::validateCurrentDefaultHost()
{
    if (isOperatingMode(OM_MANAGEMENT_TUNNEL)) return;
    if (isOperatingMode(OM_HEADEND_SELECTION)) {
        std::lock_guard<CManualLock> guard(m_selectionLock);
        if (!m_ahsHostList.empty()) return;
    }
    const std::string current = getDefaultHostName();
    const std::list<std::string> names = getHostNames();
    if (current.empty() || names.empty()) return;
    for (const std::string& name : names)
        if (sameIgnoringCase(name, current)) return;
    UserPreferences* file = userPreferences();
    if (file == nullptr) return;
    file->setDefaultHostName("");
    file->setDefaultHostAddress("");
    file->setDefaultGroup("");
    const long result = file->storeAutomaticPreferences();
    if (result != 0) VX_LOG_RC('E', "UserPreferences::storeAutomaticPreferences", result);
}

std::string ClientIfcInternal::getConnectHost() { return cmConnectHostCurrent(); }

// Always refuses; no import is attempted.
bool ClientIfcInternal::requestImportLocalization(std::string, const std::vector<unsigned char>&)
{
    VX_LOG_INFO("Import API not supported");
    return false;
}
