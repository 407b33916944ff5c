// PreferenceBase: the built-in preference table with its lookups, and the state every
// preference object shares. Part of the client API in vpn/Api/Prefs.
#include "Prefs/PreferenceBase.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Logging/CAppLog.h"
#include "Public/Preference.h"
#include "Prefs/PreferenceInfoBase.h"
#include "Public/PromptEntry.h"
#include "ResultCodes.h"
#include "Xml/MXRSaxWriter.h"
#include "i18n/MsgCatalog.h"

namespace {

// A row exists on this platform when its mask has one of these bits.
constexpr std::uint32_t PLATFORM_BITS = 0x60;
// This is the parent value of a top-level row. isParentPreference treats a valid row whose parent
// is UnknownPreference as top level, so TOP must stay that id.
constexpr PreferenceId TOP = UnknownPreference;

// F and T fill each row's four attribute columns in the order of sm_attributeStrs: Available,
// UserControllable, UserControlAllowed, PostAuthVerification. createPreferenceFromId copies them
// by index.
constexpr bool F = false;
constexpr bool T = true;

// Rows without choices.
#define VX_NO_OPTIONS 0, {}, {}

// Equal texts hash alike whether held as std::string or as a view: a label is looked up
// without being copied.
struct TextHash
{
    using is_transparent = void;
    // A std::string argument converts to a view, so both forms of the same text hash alike.
    // Together with std::equal_to<>, this lets find take a view.
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The translations batches on this thread have found, keyed by the English label: kept from one
// batch to the next while the catalogs stay as they are (MsgCatalog::changeCount). The labels
// are the table's, so the map stays small; a caller building preferences of labels of its own
// in batches empties it past LABEL_CACHE_MAX rather than growing it without end.
struct LabelCache
{
    // Keys are English labels and values are their translations; inside a batch, translateLabel
    // returns a reference to one of these values.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> translations;
    // This is the catalog change count seen when the translations were last checked; a different
    // count empties them.
    std::uint64_t changes = 0;
    bool checked = false;  // changes compared in the current outermost batch
};
// The size is checked before each insert, so the 1025th distinct label empties the map first.
constexpr std::size_t LABEL_CACHE_MAX = 1024;
// The state is per thread, so batches on different threads neither share translations nor need a
// lock.
thread_local LabelCache t_labels;
// This counts nested TranslationBatch objects on this thread; only the outermost one sets up and
// tears down the batch state.
thread_local unsigned int t_batchDepth = 0;
// The outermost batch's catalog lookups search the disk for a missing catalog once, not once
// per label.
thread_local std::unique_ptr<MsgCatalog::LookupBatch> t_batchLookups;
// The default tree kept by the outermost batch.

// The catalog's translation of label; in a batch, from what earlier batches found while the
// catalogs have not changed since. The text returned is out, or one the cache holds until the
// next call.
const std::string& translateLabel(const char* label, std::string& out)
{
    // Outside every batch, each call asks the catalog and returns out; the cache is neither read
    // nor filled.
    if (t_batchDepth == 0 || label == nullptr) {
        MsgCatalog::getMessage(label, out);
        return out;
    }
    LabelCache& cache = t_labels;
    if (!cache.checked) {
        // Once per batch, as the lookups themselves would: a catalog put in place since the
        // last batch is seen by this one.
        const std::uint64_t changes = MsgCatalog::changeCount();
        // Example: if changeCount moved from 4 to 5 since the last batch, every cached translation
        // is dropped and looked up again.
        if (changes != cache.changes) cache.translations.clear();
        cache.changes = changes;
        cache.checked = true;
    }
    // The lookup goes through a view of label, so a hit makes no std::string copy.
    auto entry = cache.translations.find(std::string_view(label));
    if (entry == cache.translations.end()) {
        // When full, the whole map is emptied rather than one entry being evicted, so a reference
        // returned by an earlier call must not be kept past this call.
        if (cache.translations.size() >= LABEL_CACHE_MAX) cache.translations.clear();
        std::string translated;
        MsgCatalog::getMessage(label, translated);
        entry = cache.translations.emplace(label, std::move(translated)).first;
    }
    // On this path out is never written, so callers must use the returned reference, not out.
    return entry->second;
}

// The table's names as texts, made once: every preference built keeps a copy of its name.
const std::string& nameText(PreferenceId id)
{
    // This function-local static is built on the first call under the language's thread-safe
    // static initialization and never changes afterwards.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> texts;
        texts.reserve(PreferenceBase::PREFERENCE_COUNT);
        // Texts are pushed in row order, so names[i] is row i's name, and the lookup by id relies
        // on row i holding id i.
        for (const PreferenceDefinition& row : PreferenceBase::sm_defaultPreferences) texts.emplace_back(row.name);
        return texts;
    }();
    // An id past the table reads the UnknownPreference row's text rather than going out of bounds.
    return names[id < names.size() ? id : UnknownPreference];
}

}  // namespace

PreferenceBase::TranslationBatch::TranslationBatch()
{
    // Only the outermost batch resets checked, so the change count is compared once per outermost
    // batch, and only it opens the catalog lookup batch; nested batches just count.
    if (t_batchDepth++ == 0) {
        t_labels.checked = false;
        t_batchLookups = std::make_unique<MsgCatalog::LookupBatch>();
    }
}

PreferenceBase::TranslationBatch::~TranslationBatch()
{
    // Leaving the outermost batch ends the lookup batch but keeps the translations and their
    // change count for the next batch on this thread.
    if (--t_batchDepth == 0) {
        t_batchLookups.reset();
    }
}


// clang-format off
const PreferenceDefinition PreferenceBase::sm_defaultPreferences[PreferenceBase::PREFERENCE_COUNT] = {
    {ServiceDisable, "ServiceDisable", "Disable VPN service", Prompt_Checkbox, "false", PreferenceScopeUser,
     {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x77},
    {CertificateStoreOverride, "CertificateStoreOverride", "Overrides certificate store", Prompt_Checkbox, "false",
     PreferenceScopeUser, {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x7},
    {CertificateStore, "CertificateStore", "Default cert store", Prompt_Combo, "All", PreferenceScopeUser,
     {F, F, F, F}, 3, {"All", "Machine", "User"}, {"All", "Machine", "User"}, TOP, 0x7},
    {CertificateStoreMac, "CertificateStoreMac", "Default keychain", Prompt_Combo, "All", PreferenceScopeUser,
     {F, F, F, F}, 3, {"All", "System", "Login"}, {"All", "System", "Login"}, TOP, 0x60},
    {CertificateStoreLinux, "CertificateStoreLinux", "Default cert store", Prompt_Combo, "All", PreferenceScopeUser,
     {F, F, F, F}, 3, {"All", "Machine", "User"}, {"All", "Machine", "User"}, TOP, 0x10},
    {ShowPreConnectMessage, "ShowPreConnectMessage", "Show pre-connect message", Prompt_Checkbox, "false",
     PreferenceScopeUser, {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x27F},
    {AutoConnectOnStart, "AutoConnectOnStart", "Start VPN when Tovik Solvane is started", Prompt_Checkbox, "false",
     PreferenceScopeBoth, {T, T, T, F}, VX_NO_OPTIONS, TOP, 0x27F},
    {MinimizeOnConnect, "MinimizeOnConnect", "Minimize Tovik Solvane on VPN connect", Prompt_Checkbox, "true",
     PreferenceScopeUser, {T, T, T, F}, VX_NO_OPTIONS, TOP, 0x27F},
    {LocalLanAccess, "LocalLanAccess", "Allow local (LAN) access when using VPN (if configured)", Prompt_Checkbox,
     "false", PreferenceScopeBoth, {T, T, T, F}, VX_NO_OPTIONS, TOP, 0x37F},
    {DisableCaptivePortalDetection, "DisableCaptivePortalDetection", "Disable Captive Portal Detection",
     Prompt_Checkbox, "false", PreferenceScopeBoth, {T, T, T, F}, VX_NO_OPTIONS, TOP, 0x77},
    {AutoReconnect, "AutoReconnect", "Enable automatic VPN reconnect", Prompt_Checkbox, "true", PreferenceScopeUser,
     {F, F, T, T}, VX_NO_OPTIONS, TOP, 0x3FF},
    {AutoReconnectBehavior, "AutoReconnectBehavior", "Upon waking from sleep mode:", Prompt_Combo,
     "ReconnectAfterResume", PreferenceScopeUser, {F, F, T, T}, 2, {"Do not reconnect", "Reconnect"},
     {"DisconnectOnSuspend", "ReconnectAfterResume"}, AutoReconnect, 0x3EF},
    {SuspendOnConnectedStandby, "SuspendOnConnectedStandby", "Suspend VPN during Connected Standby",
     Prompt_Checkbox, "false", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, TOP, 0x7},
    {UseStartBeforeLogon, "UseStartBeforeLogon", "Start VPN before user logon to computer", Prompt_Checkbox, "true",
     PreferenceScopeGlobal, {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x7},
    {AutoUpdate, "AutoUpdate", "Check for updates on VPN connect", Prompt_Checkbox, "true", PreferenceScopeBoth,
     {F, F, T, T}, VX_NO_OPTIONS, TOP, 0x27F},
    {RSASecurIDIntegration, "RSASecurIDIntegration", "RSA SecurID Behavior:", Prompt_Combo, "Automatic",
     PreferenceScopeBoth, {F, F, T, F}, 3, {"Automatic", "Software Token", "Hardware Token"},
     {"Automatic", "SoftwareToken", "HardwareToken"}, TOP, 0xF},
    {WindowsLogonEnforcement, "WindowsLogonEnforcement", "Windows Logon Enforcement", Prompt_Combo,
     "SingleLocalLogon", PreferenceScopeGlobal, {F, F, F, T}, 3,
     {"Single Logon", "Single Local Logon", "Single Logon No Remote"},
     {"SingleLogon", "SingleLocalLogon", "SingleLogonNoRemote"}, TOP, 0x7},
    {WindowsVPNEstablishment, "WindowsVPNEstablishment", "Windows VPN Establishment", Prompt_Combo,
     "LocalUsersOnly", PreferenceScopeGlobal, {F, F, F, T}, 2, {"Local Users Only", "Allow Remote Users"},
     {"LocalUsersOnly", "AllowRemoteUsers"}, TOP, 0x7},
    {LinuxLogonEnforcement, "LinuxLogonEnforcement", "Linux Logon Enforcement", Prompt_Combo, "SingleLocalLogon",
     PreferenceScopeGlobal, {F, F, F, T}, 3, {"Single Logon", "Single Local Logon", "Single Logon No Remote"},
     {"SingleLogon", "SingleLocalLogon", "SingleLogonNoRemote"}, TOP, 0x10},
    {LinuxVPNEstablishment, "LinuxVPNEstablishment", "Linux VPN Establishment", Prompt_Combo, "LocalUsersOnly",
     PreferenceScopeGlobal, {F, F, F, T}, 2, {"Local Users Only", "Allow Remote Users"},
     {"LocalUsersOnly", "AllowRemoteUsers"}, TOP, 0x10},
    {ProxySettings, "ProxySettings", "Proxy Settings", Prompt_Combo, "Native", PreferenceScopeBoth, {T, T, T, F}, 3,
     {"Native", "Ignore Proxy", "Override"}, {"Native", "IgnoreProxy", "Override"}, TOP, 0x27F},
    {AllowLocalProxyConnections, "AllowLocalProxyConnections", "Allow local proxy connections", Prompt_Checkbox,
     "true", PreferenceScopeBoth, {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x37F},
    {PPPExclusion, "PPPExclusion", "PPP Exclusion:", Prompt_Combo, "Disable", PreferenceScopeBoth, {F, F, T, F}, 3,
     {"Automatic", "Disable", "Override"}, {"Automatic", "Disable", "Override"}, TOP, 0x27F},
    {PPPExclusionServerIP, "PPPExclusionServerIP", "PPP Exclusion Server IP:", Prompt_Input, "",
     PreferenceScopeBoth, {F, F, T, F}, VX_NO_OPTIONS, PPPExclusion, 0x27F},
    {AutomaticVPNPolicy, "AutomaticVPNPolicy", "Automatic VPN policy", Prompt_Checkbox, "false",
     PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, TOP, 0x177},
    {TrustedNetworkPolicy, "TrustedNetworkPolicy", "Trusted network policy", Prompt_Combo, "Disconnect",
     PreferenceScopeGlobal, {F, F, F, T}, 4, {"Connect", "Pause", "Disconnect", "Do nothing"},
     {"Connect", "Pause", "Disconnect", "DoNothing"}, AutomaticVPNPolicy, 0x177},
    {UntrustedNetworkPolicy, "UntrustedNetworkPolicy", "Untrusted network policy", Prompt_Combo, "Connect",
     PreferenceScopeGlobal, {F, F, F, T}, 2, {"Connect", "Do nothing"}, {"Connect", "DoNothing"},
     AutomaticVPNPolicy, 0x177},
    {BypassConnectUponSessionTimeout, "BypassConnectUponSessionTimeout", "Bypass connect upon VPN session timeout",
     Prompt_Checkbox, "false", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedDNSDomains, "TrustedDNSDomains", "Trusted DNS domains", Prompt_Input, "", PreferenceScopeGlobal,
     {F, F, F, T}, VX_NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedDNSServers, "TrustedDNSServers", "Trusted DNS Servers", Prompt_Input, "", PreferenceScopeGlobal,
     {F, F, F, T}, VX_NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {TrustedHttpsServerList, "TrustedHttpsServerList", "Trusted Servers @ https://<server>[:<port>]", Prompt_Input,
     "", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AutomaticVPNPolicy, 0x177},
    {DisableUntrustedInterfaces, "DisableUntrustedInterfaces",
     "Disable interfaces without trusted server connectivity while in trusted network", Prompt_Checkbox, "false",
     PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AutomaticVPNPolicy, 0x77},
    {AlwaysOn, "AlwaysOn", "Always on", Prompt_Checkbox, "false", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS,
     AutomaticVPNPolicy, 0x77},
    {ConnectFailurePolicy, "ConnectFailurePolicy", "Connect failure policy", Prompt_Combo, "Closed",
     PreferenceScopeGlobal, {F, F, F, T}, 2, {"Open", "Closed"}, {"Open", "Closed"}, AlwaysOn, 0x77},
    {AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation", "Allow captive portal remediation",
     Prompt_Checkbox, "false", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, ConnectFailurePolicy, 0x77},
    {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", "Captive portal remediation timeout",
     Prompt_Input, "5", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AllowCaptivePortalRemediation, 0x77},
    {ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules", "Apply last VPN local resource rules",
     Prompt_Checkbox, "false", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, ConnectFailurePolicy, 0x77},
    {AllowVPNDisconnect, "AllowVPNDisconnect", "Allow VPN disconnect", Prompt_Checkbox, "true",
     PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AlwaysOn, 0x77},
    {SuppressConnectionRetries, "SuppressConnectionRetries", "Suppress connection retries", Prompt_Checkbox,
     "false", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AlwaysOn, 0x77},
    {AllowedHosts, "AllowedHosts", "Allowed hosts with VPN disconnected during Always On", Prompt_Input, "",
     PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, AlwaysOn, 0x77},
    {EnableScripting, "EnableScripting", "Enable scripting", Prompt_Checkbox, "false", PreferenceScopeUser,
     {F, F, T, T}, VX_NO_OPTIONS, TOP, 0x27F},
    {TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", "TerminateScriptOnNextEvent", Prompt_Checkbox,
     "false", PreferenceScopeUser, {F, F, F, T}, VX_NO_OPTIONS, EnableScripting, 0x27F},
    {EnablePostSBLOnConnectScript, "EnablePostSBLOnConnectScript", "EnablePostSBLOnConnectScript", Prompt_Checkbox,
     "true", PreferenceScopeUser, {F, F, F, T}, VX_NO_OPTIONS, EnableScripting, 0x7},
    {AutomaticCertSelection, "AutomaticCertSelection", "Enable automatic certificate selection", Prompt_Checkbox,
     "true", PreferenceScopeUser, {F, F, T, F}, VX_NO_OPTIONS, TOP, 0x7},
    {RetainVpnOnLogoff, "RetainVpnOnLogoff", "Retain VPN on logoff", Prompt_Checkbox, "false", PreferenceScopeGlobal,
     {F, F, F, T}, VX_NO_OPTIONS, TOP, 0x67},
    {UserEnforcement, "UserEnforcement", "User Enforcement", Prompt_Combo, "SameUserOnly", PreferenceScopeGlobal,
     {F, F, F, T}, 2, {"Same user only", "Any user"}, {"SameUserOnly", "AnyUser"}, RetainVpnOnLogoff, 0x67},
    {DeviceLockRequired, "DeviceLockRequired", "Device Lock Required", Prompt_Checkbox, "false",
     PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, TOP, 0x8},
    {DeviceLockMaximumTimeoutMinutes, "DeviceLockMaximumTimeoutMinutes", "Maximum Timeout Minutes", Prompt_Input,
     "0", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, DeviceLockRequired, 0x8},
    {DeviceLockMinimumPasswordLength, "DeviceLockMinimumPasswordLength", "Minimum Password Length", Prompt_Input,
     "0", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, DeviceLockRequired, 0x8},
    {DeviceLockPasswordComplexity, "DeviceLockPasswordComplexity", "Password Complexity", Prompt_Combo, "",
     PreferenceScopeGlobal, {F, F, F, T}, 3, {"alpha", "PIN", "strong"}, {"alpha", "pin", "strong"},
     DeviceLockRequired, 0x8},
    {EnableAutomaticServerSelection, "EnableAutomaticServerSelection", "Enable automatic VPN server selection",
     Prompt_Checkbox, "false", PreferenceScopeBoth, {F, F, T, T}, VX_NO_OPTIONS, TOP, 0x77},
    {AutoServerSelectionImprovement, "AutoServerSelectionImprovement", "Performance Improvement Threshold",
     Prompt_Input, "20", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, EnableAutomaticServerSelection, 0x67},
    {AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime", "Suspension Time Threshold", Prompt_Input,
     "4", PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, EnableAutomaticServerSelection, 0x67},
    {AuthenticationTimeout, "AuthenticationTimeout", "Authentication Timeout", Prompt_Input, "30",
     PreferenceScopeGlobal, {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x3FF},
    {SafeWordSofTokenIntegration, "SafeWordSofTokenIntegration", "Use SafeWord SofToken PIN to get password",
     Prompt_Checkbox, "false", PreferenceScopeBoth, {F, F, T, F}, VX_NO_OPTIONS, TOP, 0x7},
    {AllowIPsecOverSSL, "AllowIPsecOverSSL", "Allow IPsec over SSL", Prompt_Checkbox, "false", PreferenceScopeGlobal,
     {F, F, F, T}, VX_NO_OPTIONS, TOP, 0x7},
    {ClearSmartcardPin, "ClearSmartcardPin", "Do not remember SmartCard PIN", Prompt_Checkbox, "true",
     PreferenceScopeGlobal, {F, F, T, T}, VX_NO_OPTIONS, TOP, 0x7},
    {IPProtocolSupport, "IPProtocolSupport", "Supported IP Protocols", Prompt_Combo, "IPv4,IPv6",
     PreferenceScopeGlobal, {F, F, F, F}, 4, {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"},
     {"IPv4", "IPv6", "IPv4,IPv6", "IPv6,IPv4"}, TOP, 0x3FF},
    {CaptivePortalRemediationBrowserFailover, "CaptivePortalRemediationBrowserFailover",
     "Allow user to remediate captive portal via external browser", Prompt_Checkbox, "false", PreferenceScopeGlobal,
     {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x67},
    {AllowManualHostInput, "AllowManualHostInput", "Allow user to add VPN host", Prompt_Checkbox, "true",
     PreferenceScopeGlobal, {F, F, F, F}, VX_NO_OPTIONS, TOP, 0x3FF},
    {BlockUntrustedServers, "BlockUntrustedServers", "Block connections to untrusted servers", Prompt_Checkbox,
     "true", PreferenceScopeUser, {T, T, T, F}, VX_NO_OPTIONS, TOP, 0x3FF},
    {PublicProxyServerAddress, "PublicProxyServerAddress", "Public Proxy Server Address", Prompt_Input, "",
     PreferenceScopeGlobal, {T, T, T, F}, VX_NO_OPTIONS, ProxySettings, 0x27F},
    {CertificatePinning, "CertificatePinning", "Certificate Pinning", Prompt_Checkbox, "false",
     PreferenceScopeGlobal, {F, F, F, T}, VX_NO_OPTIONS, TOP, 0x77},
    {UnknownPreference, "UnknownPreference", nullptr, Prompt_Hidden, nullptr, PreferenceScopeBoth, {F, F, T, F},
     VX_NO_OPTIONS, TOP, 0x3FF},
};
// clang-format on

#undef VX_NO_OPTIONS

// The array is indexed by PreferenceAttribute: entry i names attribute i, and both name lookups
// below rely on that order.
const char* const PreferenceBase::sm_attributeStrs[PREFERENCE_ATTRIBUTE_COUNT] = {
    "Available", "UserControllable", "UserControlAllowed", "PostAuthVerification"};

// These texts equal option values or defaults in the table, and comparisons against them are
// exact. For example, ReconnectAfterResume is AutoReconnectBehavior's default.
const std::string PreferenceBase::PreferenceEnabled = "true";
const std::string PreferenceBase::PreferenceDisabled = "false";
const std::string PreferenceBase::DisconnectOnSuspend = "DisconnectOnSuspend";
const std::string PreferenceBase::ReconnectAfterResume = "ReconnectAfterResume";
const std::string PreferenceBase::AllStores = "All";
const std::string PreferenceBase::MachineStore = "Machine";
const std::string PreferenceBase::UserStore = "User";
const std::string PreferenceBase::SystemStore = "System";
const std::string PreferenceBase::LoginStore = "Login";
const std::string PreferenceBase::UserFirefoxNSS = "UserFirefoxNSS";
const std::string PreferenceBase::UserPEMFile = "UserPEMFile";
const std::string PreferenceBase::Automatic = "Automatic";
const std::string PreferenceBase::SoftwareToken = "SoftwareToken";
const std::string PreferenceBase::HardwareToken = "HardwareToken";
const std::string PreferenceBase::SingleLogon = "SingleLogon";
const std::string PreferenceBase::SingleLocalLogon = "SingleLocalLogon";
const std::string PreferenceBase::SingleLogonNoRemote = "SingleLogonNoRemote";
const std::string PreferenceBase::LocalUsersOnly = "LocalUsersOnly";
const std::string PreferenceBase::AllowRemoteUsers = "AllowRemoteUsers";
const std::string PreferenceBase::PPPExclusionAutomatic = "Automatic";
const std::string PreferenceBase::PPPExclusionDisable = "Disable";
const std::string PreferenceBase::PPPExclusionOverride = "Override";
const std::string PreferenceBase::Connect = "Connect";
const std::string PreferenceBase::Pause = "Pause";
const std::string PreferenceBase::Disconnect = "Disconnect";
const std::string PreferenceBase::DoNothing = "DoNothing";
const std::string PreferenceBase::SameUserOnly = "SameUserOnly";
const std::string PreferenceBase::AnyUser = "AnyUser";
// The stored value is lowercase: the combo shows the label "PIN" but stores "pin", and "pin" is
// what compares equal to this constant.
const std::string PreferenceBase::PasswordComplexityAlpha = "alpha";
const std::string PreferenceBase::PasswordComplexityPin = "pin";
const std::string PreferenceBase::PasswordComplexityStrong = "strong";
const std::string PreferenceBase::Open = "Open";
const std::string PreferenceBase::Closed = "Closed";
const std::string PreferenceBase::IPv4 = "IPv4";
const std::string PreferenceBase::IPv6 = "IPv6";
const std::string PreferenceBase::IPv4_IPv6 = "IPv4,IPv6";
const std::string PreferenceBase::IPv6_IPv4 = "IPv6,IPv4";
const std::string PreferenceBase::ProxyNative = "Native";
const std::string PreferenceBase::ProxyIgnoreProxy = "IgnoreProxy";
const std::string PreferenceBase::ProxyOverride = "Override";

// ---- The table's lookups ----

bool PreferenceBase::isPreferenceDefined(PreferenceId id)
{
    // This is also false for UnknownPreference itself, even though the table has a row for it.
    return id < UnknownPreference;
}

const PreferenceDefinition* PreferenceBase::validRow(PreferenceId id)
{
    // Any 32-bit value may be cast in: ids past the table are refused before it is read.
    if (!isPreferenceDefined(id)) return nullptr;
    const PreferenceDefinition& row = sm_defaultPreferences[id];
    // Example: mask 0x77 & 0x60 is 0x60, so the row is returned. Masks 0x7, 0xF, 0x8 and 0x10 each
    // give 0, so rows such as CertificateStore, RSASecurIDIntegration, DeviceLockRequired and
    // CertificateStoreLinux count as not valid here.
    return (row.platformMask & PLATFORM_BITS) != 0 ? &row : nullptr;
}

bool PreferenceBase::isValidPreference(PreferenceId id)
{
    return validRow(id) != nullptr;
}

bool PreferenceBase::isParentPreference(PreferenceId id)
{
    // Example: AutoReconnect is top level, while AutoReconnectBehavior is not, since its parent is
    // AutoReconnect. A row not valid here is neither.
    const PreferenceDefinition* row = validRow(id);
    return row != nullptr && row->parent == UnknownPreference;
}

PreferenceId PreferenceBase::getParentId(PreferenceId id)
{
    const PreferenceDefinition* row = validRow(id);
    // A top-level row and an invalid id both give UnknownPreference; use isParentPreference to
    // tell them apart.
    return row != nullptr ? row->parent : UnknownPreference;
}

std::string PreferenceBase::getPreferenceNameFromId(PreferenceId id)
{
    // An id that is not valid here, even one inside the table such as CertificateStoreLinux, is
    // named "UnknownPreference".
    return nameText(validRow(id) != nullptr ? id : UnknownPreference);
}

PreferenceScope PreferenceBase::getPreferenceScopeFromId(PreferenceId id)
{
    const PreferenceDefinition* row = validRow(id);
    // An invalid id takes the UnknownPreference row's scope, which is PreferenceScopeBoth.
    return row != nullptr ? row->scope : sm_defaultPreferences[UnknownPreference].scope;
}

PreferenceId PreferenceBase::getPreferenceIdFromName(const std::string& name)
{
    // Built once: readers ask for the name of every element of every file they read. The first
    // row of a name wins; the whole text is compared, so a name with an embedded NUL matches
    // nothing.
    static const std::unordered_map<std::string_view, PreferenceId> byName = [] {
        // The keys are views of the table's static name literals, which live for the whole run.
        std::unordered_map<std::string_view, PreferenceId> table;
        // Every row below UnknownPreference is entered whatever its platform mask. So a name such
        // as CertificateStoreLinux yields its id here while isValidPreference refuses it, and
        // callers that need a usable preference must check both.
        for (std::uint32_t id = 0; id < UnknownPreference; ++id)
            table.try_emplace(sm_defaultPreferences[id].name, static_cast<PreferenceId>(id));
        return table;
    }();
    const auto it = byName.find(std::string_view(name));
    return it != byName.end() ? it->second : UnknownPreference;
}

PreferenceAttribute PreferenceBase::getAttributeIdFromName(const std::string& name)
{
    // This is a linear, exact and case-sensitive search over the four names.
    for (std::uint32_t i = 0; i < PREFERENCE_ATTRIBUTE_COUNT; ++i)
        if (name == sm_attributeStrs[i]) return static_cast<PreferenceAttribute>(i);
    // When no name matches, the result is PREFERENCE_ATTRIBUTE_COUNT, one past the last attribute,
    // which isAttribute rejects.
    return static_cast<PreferenceAttribute>(PREFERENCE_ATTRIBUTE_COUNT);
}

std::string PreferenceBase::getAttributeNameFromId(PreferenceAttribute attribute)
{
    // An out-of-range attribute is named "UnknownAttribute" instead of indexing past the array.
    return isAttribute(attribute) ? sm_attributeStrs[attribute] : "UnknownAttribute";
}

bool PreferenceBase::isAttribute(const PreferenceAttribute& attribute)
{
    return attribute < PREFERENCE_ATTRIBUTE_COUNT;
}

Preference* PreferenceBase::createPreferenceFromId(PreferenceId id)
{
    const PreferenceDefinition* row = validRow(id);
    // An invalid row yields null. Otherwise the object below comes from new and nothing here keeps
    // it, so the caller owns it.
    if (row == nullptr) return nullptr;
    // Keys are translated labels and values are the texts stored in the file. std::map orders the
    // options by label text, not by their order in the table.
    std::map<std::string, std::string> options;
    // At most PREFERENCE_OPTION_MAX options are taken, even if optionCount says more.
    for (unsigned int i = 0; i < row->optionCount && i < PREFERENCE_OPTION_MAX; ++i) {
        // Outside a batch, label receives the translation; inside one, the cached text is returned
        // instead, so the map key is always the return value.
        std::string label;
        // Two labels that translate alike leave one option: the later one's value.
        options[translateLabel(row->optionLabels[i], label)] = row->optionValues[i] != nullptr ? row->optionValues[i] : "";
    }
    // The English row label goes in, and PreferenceBase's constructor translates it. Rows without
    // choices pass no option map at all.
    auto* preference = new Preference(id, row->label != nullptr ? row->label : "", row->promptType,
                                      row->defaultValue != nullptr ? row->defaultValue : "",
                                      row->optionCount != 0 ? &options : nullptr, nullptr);
    // The attributes come last, copied column by column from the row.
    for (unsigned int i = 0; i < PREFERENCE_ATTRIBUTE_COUNT; ++i)
        preference->setPreferenceAttribute(static_cast<PreferenceAttribute>(i), row->attributes[i]);
    return preference;
}

// ---- The object ----

PreferenceBase::PreferenceBase(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                               const std::map<std::string, std::string>* options)
    : m_id(id), m_scope(getPreferenceScopeFromId(id))
{
    // The entry is built from the table's name text, or "UnknownPreference" for an id not valid
    // here, and from the translated label. The scope was already taken from the table in the
    // initializer list.
    std::string translated;
    m_promptEntry = std::make_unique<PromptEntry>(nameText(validRow(id) != nullptr ? id : UnknownPreference),
                                                  translateLabel(label.c_str(), translated), type, value,
                                                  options != nullptr ? *options : PromptEntryBase::EmptyLabelValues);
    // For a list this turns a given option value into its label: the entry shows the label
    // while getPreferenceValue gives the value.
    m_promptEntry->setValue(value);
}

// The copy gets its own new prompt entry and the attributes but not the children, so it starts
// with no child links.
PreferenceBase::PreferenceBase(const PreferenceBase& other)
    : m_id(other.m_id), m_promptEntry(std::make_unique<PromptEntry>(*other.m_promptEntry)), m_scope(other.m_scope)
{
    std::copy(std::begin(other.m_attributes), std::end(other.m_attributes), std::begin(m_attributes));
}

PreferenceBase::~PreferenceBase() = default;

// This does on an existing object what the copy constructor does. Id, scope, attributes and a new
// copy of the entry replace this object's own, and its child links are dropped rather than taken
// from source.
void PreferenceBase::deepCopy(const PreferenceBase& source)
{
    if (this == &source) return;
    m_id = source.m_id;
    m_scope = source.m_scope;
    std::copy(std::begin(source.m_attributes), std::end(source.m_attributes), std::begin(m_attributes));
    m_promptEntry = std::make_unique<PromptEntry>(*source.m_promptEntry);
    m_children.clear();
}

std::string PreferenceBase::getPreferenceValue() const
{
    // This returns the stored value, not the label the entry shows; for AutoReconnectBehavior that
    // is "ReconnectAfterResume", whatever the combo displays.
    return m_promptEntry->getTrueValue();
}

bool PreferenceBase::setPreferenceValue(const std::string& value)
{
    // A value the preferences file cannot carry would make every later write of the file fail.
    if (!MXRSaxWriter::CanCarry(value)) return false;
    // The result is false when the file writer cannot carry the text or when the entry rejects the
    // value. The carry check runs before the entry is touched.
    return m_promptEntry->setValue(value);
}

bool PreferenceBase::getPreferenceAttribute(const PreferenceAttribute& attribute) const
{
    // An attribute past the four logs an unexpected-error code and reads false rather than
    // indexing past m_attributes.
    if (!isAttribute(attribute)) {
        VX_LOG_RC('E', "PreferenceBase::getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    return m_attributes[attribute];
}

void PreferenceBase::setPreferenceAttribute(const PreferenceAttribute& attribute, bool value)
{
    if (!isAttribute(attribute)) {
        VX_LOG_RC('E', "PreferenceBase::setPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED);
        return;
    }
    m_attributes[attribute] = value;
}

void PreferenceBase::addChildPreference(Preference* child)
{
    // The child is appended without a check, so adding the same child twice lists it twice.
    m_children.push_back(child);
}

void PreferenceBase::removeChildPreference(Preference* child)
{
    m_children.remove(child);
}
