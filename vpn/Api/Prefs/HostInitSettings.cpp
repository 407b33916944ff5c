// HostInitSettings: what one VPN profile's client settings say, and the merge of several
// profiles' settings into one set. Part of the client API in vpn/Api/Prefs.
#include "Prefs/HostInitSettings.h"

#include <algorithm>
#include <climits>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

const std::string HostInitSettings::CertMatch = "CertificateMatch";
const std::string HostInitSettings::CertEnrollment = "CertificateEnrollment";
const std::string HostInitSettings::SecureTND = "TrustedHttpsServerList";
const std::string HostInitSettings::BackupServerList = "BackupServerList";
const std::string HostInitSettings::CertificatePinList = "CertificatePinList";
const std::string HostInitSettings::AutomaticVpnPolicy = "AutomaticVPNPolicy";
// The MobilePolicy element and its three attributes, which setAttribute maps onto
// DeviceLockMaximumTimeoutMinutes, DeviceLockMinimumPasswordLength and
// DeviceLockPasswordComplexity.
const std::string HostInitSettings::sm_MobilePolicy = "MobilePolicy";
const std::string HostInitSettings::sm_MobilePolicyMaximumTimeoutMinutes = "MaximumTimeoutMinutes";
const std::string HostInitSettings::sm_MobilePolicyMinimumPasswordLength = "MinimumPasswordLength";
const std::string HostInitSettings::sm_MobilePolicyPasswordComplexity = "PasswordComplexity";
// isEnabled reads a value as on only when it equals TrueString exactly, and attribute values are
// compared against it the same way, so any other text means false.
const std::string HostInitSettings::TrueString = "true";
const std::string HostInitSettings::FalseString = "false";

namespace {

std::string escaped(const std::string& text)
{
    return LogSafeText::Escape(text);
}

// The index is the policy's rank for getTNDPRL: Connect 0, Pause 1, Disconnect 2, DoNothing 3. A
// lower rank wins a merge conflict, and any other text ranks TND_RANK_OTHER (4), below all four.
const char* const TND_POLICIES[] = {"Connect", "Pause", "Disconnect", "DoNothing"};
constexpr unsigned int TND_RANK_OTHER = 4;
// Added in the conflict warnings to the other profile's policies when it brings a secure TND list
// that these settings lack.
constexpr const char* SECURE_TND_SUFFIX = " (with secure TND enabled)";

}  // namespace

std::shared_ptr<const PreferenceInfo> HostInitSettings::makeDefaults()
{
    std::shared_ptr<const PreferenceInfo> preferences(PreferenceInfo::createDefaultPreferenceInfo());
    if (preferences == nullptr) {
        // Every query then answers as for a missing preference rather than crashing.
        VX_LOG_RC('E', "PreferenceInfo::createDefaultPreferenceInfo", GLOBAL_ERROR_UNEXPECTED);
        preferences = std::make_shared<const PreferenceInfo>();
    }
    return preferences;
}

HostInitSettings::HostInitSettings() : HostInitSettings(makeDefaults()) {}

// A null defaults pointer falls back to makeDefaults, so m_defaults is never null after
// construction and findPreference can dereference it without a check.
HostInitSettings::HostInitSettings(std::shared_ptr<const PreferenceInfo> defaults) : m_defaults(std::move(defaults))
{
    if (m_defaults == nullptr) m_defaults = makeDefaults();
}

HostInitSettings::~HostInitSettings() = default;

void HostInitSettings::Reset()
{
    Reset(makeDefaults());
}

// Returns the object to its freshly constructed state. Nested sections, parse flags, lists,
// changed copies, the custom top-level order and any built tree are dropped, and m_nextPosition
// restarts at 0 so the next profile's elements are placed from the front again.
void HostInitSettings::Reset(std::shared_ptr<const PreferenceInfo> defaults)
{
    m_certificateMatch.reset();
    m_certificateEnrollment.reset();
    m_secureTND.reset();
    m_activeElement.clear();
    m_withinCertMatch = m_withinCertEnrollment = m_withinSecureTND = m_withinMobilePolicy = false;
    m_deviceLockSeen = false;
    m_backupServers.clear();
    m_certificatePins.clear();
    m_activePreference = UnknownPreference;
    m_nextPosition = 0;
    m_defaults = defaults != nullptr ? std::move(defaults) : makeDefaults();
    // The changed copies are reset rather than the container cleared, so m_changed keeps its slots
    // for the m_changed[id] indexing used elsewhere.
    for (std::unique_ptr<Preference>& changed : m_changed) changed.reset();
    m_order.clear();
    m_preferences.reset();
    // A merge that starts again must not inherit what the previous set of profiles said.
    m_serviceNotDisabled = false;
}

// Works in two modes. Once tree() has built m_preferences, every lookup goes to it; before that
// the answer is the default row overlaid by the copy changePreference made, if any. An id the
// defaults do not know gives null.
const Preference* HostInitSettings::findPreference(PreferenceId id) const
{
    std::lock_guard<std::mutex> guard(m_treeLock);
    Preference* preference = nullptr;
    if (m_preferences != nullptr) return m_preferences->getPreference(id, preference) ? preference : nullptr;
    // The defaults answer for the preferences these settings have not changed, and check the id
    // as the full tree would.
    if (!m_defaults->getPreference(id, preference)) return nullptr;
    const std::unique_ptr<Preference>& changed = m_changed[id];
    return changed != nullptr ? changed.get() : preference;
}

// Copy-on-write: the first change to an id copies its default row into m_changed[id], and later
// changes edit that copy, so m_defaults is only ever read. After tree() has run, edits go straight
// to the tree.
Preference* HostInitSettings::changePreference(PreferenceId id)
{
    Preference* preference = nullptr;
    if (m_preferences != nullptr) return m_preferences->getPreference(id, preference) ? preference : nullptr;
    if (!m_defaults->getPreference(id, preference)) return nullptr;
    std::unique_ptr<Preference>& changed = m_changed[id];
    if (changed == nullptr) changed = std::make_unique<Preference>(*preference);
    return changed.get();
}

// Builds the full PreferenceInfo on first call and caches it in m_preferences; later calls return
// the same tree. Changed copies are moved into the tree, leaving their m_changed slots empty, so
// from then on findPreference and changePreference both work on the tree alone.
PreferenceInfo& HostInitSettings::tree() const
{
    std::lock_guard<std::mutex> guard(m_treeLock);
    if (m_preferences != nullptr) return *m_preferences;
    auto built = std::make_unique<PreferenceInfo>();
    // Each id is added as its changed copy if there is one, or else as a fresh copy of the default
    // row. The tree takes ownership only when addPreference succeeds; otherwise the unique_ptr
    // frees the copy on return.
    const auto add = [this, &built](const Preference* row) {
        const PreferenceId id = row->getPreferenceId();
        std::unique_ptr<Preference> preference =
            m_changed[id] != nullptr ? std::move(m_changed[id]) : std::make_unique<Preference>(*row);
        if (!built->addPreference(preference.get())) {
            VX_LOG_RC_MSG('E', "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                          PreferenceBase::getPreferenceNameFromId(id).c_str());
            return;
        }
        preference.release();  // now owned by the tree
    };
    // As the default tree is made: the top-level preferences first, in these settings' order,
    // then every other one in ascending id order, which is each parent's order of children.
    Preference* row = nullptr;
    // With no custom order the top-level rows keep the defaults' order; m_order is filled only
    // once movePreference has been called.
    if (m_order.empty()) {
        for (const Preference* top : m_defaults->getListPreferences()) add(top);
    } else {
        // Ids in m_order that the defaults do not know are skipped.
        for (const PreferenceId id : m_order)
            if (m_defaults->getPreference(id, row)) add(row);
    }
    // Top-level ids are excluded here because the loop above has already added them.
    for (const Preference* each : m_defaults->getAllPreferences())
        if (!PreferenceBase::isParentPreference(each->getPreferenceId())) add(each);
    built->setPreferencesType(m_defaults->getPreferencesType());
    m_preferences = std::move(built);
    return *m_preferences;
}

// Keeps m_order, the custom order of top-level preferences, while no tree exists. A top-level id
// is moved to index position; a child moves nothing and gets the index of its top-level ancestor
// written into position. Example: with m_order [A,B,C], top-level C and position 1, C is erased
// from index 2 and inserted at 1, giving [A,C,B].
void HostInitSettings::movePreference(PreferenceId id, unsigned int& position)
{
    // Seeded from the defaults' top-level list on first use, so moves start from the default
    // order.
    if (m_order.empty())
        for (const Preference* top : m_defaults->getListPreferences()) m_order.push_back(top->getPreferenceId());
    const bool topLevel = PreferenceBase::isParentPreference(id);
    // A top-level id is already in m_order, so after its erase only size-1 entries remain and the
    // last index it can take is size-1; position == size is therefore rejected for it. A child,
    // never inserted, may report any position up to size.
    if (position > m_order.size() || (topLevel && position == m_order.size())) {
        VX_LOG_WARNING("Trying to add preference %i to position %i", static_cast<int>(id), static_cast<int>(position));
        return;
    }
    PreferenceId ancestor = id;
    // Follows parent links up to the top-level ancestor. The isValidPreference test stops the walk
    // at an invalid id, which is then not found in m_order and is logged below.
    while (!PreferenceBase::isParentPreference(ancestor) && PreferenceBase::isValidPreference(ancestor))
        ancestor = PreferenceBase::getParentId(ancestor);
    const auto found = std::find(m_order.begin(), m_order.end(), ancestor);
    if (found == m_order.end()) {
        if (topLevel)
            VX_LOG_ERROR("Preference not found. Add it first");
        else
            VX_LOG_WARNING("Position of parent (%s) not found.", PreferenceBase::getPreferenceNameFromId(ancestor).c_str());
        return;
    }
    if (!topLevel) {
        // Only top-level preferences have positions: report the ancestor's, move nothing.
        position = static_cast<unsigned int>(found - m_order.begin());
        return;
    }
    m_order.erase(found);
    m_order.insert(m_order.begin() + position, id);
}

// ---- profile reading ----

void HostInitSettings::setActiveElement(PreferenceId id)
{
    // The table's name also for rows absent on this build, whose values are kept by name.
    if (PreferenceBase::isPreferenceDefined(id) && PreferenceBase::sm_defaultPreferences[id].id == id)
        setActiveElement(std::string(PreferenceBase::sm_defaultPreferences[id].name));
    else
        setActiveElement(PreferenceBase::getPreferenceNameFromId(id));
}

// Called for each opening element while a profile is read. CertificateMatch, CertificateEnrollment
// and TrustedHttpsServerList open a nested section, and until the matching setEndElement every
// element inside is forwarded to that section's object; the checks run in this order. MobilePolicy
// only sets a flag, and any other name becomes the active element and id.
void HostInitSettings::setActiveElement(const std::string& name)
{
    if (name == CertMatch) {
        m_withinCertMatch = true;
        // A repeated section keeps filling the first object; the error is only logged.
        if (m_certificateMatch == nullptr)
            m_certificateMatch = std::make_unique<CertificateMatch>();
        else
            VX_LOG_RC_MSG('E', "CertificateMatch", GLOBAL_ERROR_UNEXPECTED, "CertificateMatch being defined a second time.");
        return;
    }
    if (m_withinCertMatch) {
        m_certificateMatch->setActiveElement(name);
        return;
    }
    if (name == CertEnrollment) {
        m_withinCertEnrollment = true;
        if (m_certificateEnrollment == nullptr)
            m_certificateEnrollment = std::make_unique<CertificateEnrollment>();
        else
            VX_LOG_RC_MSG('E', "CertificateEnrollment", GLOBAL_ERROR_UNEXPECTED,
                          "CertificateEnrollment being defined a second time.");
        return;
    }
    if (m_withinCertEnrollment) {
        m_certificateEnrollment->setActiveElement(name);
        return;
    }
    if (name == SecureTND) {
        m_withinSecureTND = true;
        if (m_secureTND == nullptr)
            m_secureTND = std::make_unique<SecureTNDServerList>();
        else
            VX_LOG_RC_MSG('E', "TrustedHttpsServerList", GLOBAL_ERROR_UNEXPECTED,
                          "TrustedHttpsServerList being defined a second time.");
        return;
    }
    if (m_withinSecureTND) {
        m_secureTND->setActiveElement(name);
        return;
    }
    if (name == sm_MobilePolicy) {
        m_withinMobilePolicy = true;
        return;
    }
    m_activeElement = name;
    m_activePreference = PreferenceBase::getPreferenceIdFromName(name);
    // The ids from DeviceLockRequired to DeviceLockPasswordComplexity are compared as a range.
    // Once a DeviceLockRequired element has ended, m_deviceLockSeen is set and later device-lock
    // elements have their active element cleared, so their text is ignored.
    if (m_deviceLockSeen && m_activePreference >= DeviceLockRequired &&
        m_activePreference <= DeviceLockPasswordComplexity) {
        m_activeElement.clear();  // only the first device-lock element counts
    } else if (m_withinMobilePolicy && m_activePreference == DeviceLockRequired) {
        setActiveElementValue(TrueString);  // the element's presence is its value
    }
}

void HostInitSettings::setActiveElementValue(bool value)
{
    setActiveElementValue(value ? TrueString : FalseString);
}

// Writes through changePreference, so the default row stays untouched. A value setPreferenceValue
// rejects is logged with its text escaped.
void HostInitSettings::storePreferenceValue(PreferenceId id, const std::string& value)
{
    Preference* preference = changePreference(id);
    if (preference == nullptr) {
        VX_LOG_ERROR("Unable to get preference %s", PreferenceBase::getPreferenceNameFromId(id).c_str());
        return;
    }
    if (!preference->setPreferenceValue(value))
        VX_LOG_ERROR("Unable to set value \"%s\" for preference \"%s\"", escaped(value).c_str(),
                     PreferenceBase::getPreferenceNameFromId(id).c_str());
}

// Routes element text in order: nested sections first, then the two list elements, then a known
// preference. Text arriving with no active element, including after a device-lock element was
// dropped, is ignored.
void HostInitSettings::setActiveElementValue(const std::string& value)
{
    if (m_withinCertMatch) {
        m_certificateMatch->setActiveElementValue(value);
        return;
    }
    if (m_withinCertEnrollment) {
        m_certificateEnrollment->setActiveElementValue(value);
        return;
    }
    if (m_withinSecureTND) {
        m_secureTND->setActiveElementValue(value);
        return;
    }
    // Each BackupServerList element carries one server. Clearing the active element makes any
    // further text ignored until a new element opens.
    if (m_activeElement == BackupServerList) {
        m_backupServers.push_back(value);
        m_activeElement.clear();
        return;
    }
    if (m_activeElement == CertificatePinList) {
        m_certificatePins.push_back(value);  // stays active: every child of the list is a pin
        return;
    }
    if (m_activeElement.empty()) return;
    // Names this build does not know are kept as raw name/value pairs through addNVPair.
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        addNVPair(m_activeElement, value);
        return;
    }
    storePreferenceValue(m_activePreference, value);
}

// Sets UserControllable only on a row that allows user control. A top-level preference takes the
// profile's value; a child takes it only if its parent is already user controllable, and is
// otherwise forced false, with a warning when the profile asked for true. Parents must therefore
// be read before their children.
void HostInitSettings::setUserControllable(Preference& preference, const std::string& value)
{
    const PreferenceId id = preference.getPreferenceId();
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    if (!preference.getPreferenceAttribute(UserControlAllowed)) {
        VX_LOG_RC_MSG('E', "Preference::getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED, "Attempt to allow user control on %s",
                      name.c_str());
        return;
    }
    if (PreferenceBase::isParentPreference(id)) {
        preference.setPreferenceAttribute(UserControllable, value == TrueString);
        return;
    }
    const Preference* parent = findPreference(PreferenceBase::getParentId(id));
    if (parent == nullptr) {
        VX_LOG_ERROR("Invalid profile structure. Parent of %s has not been added", name.c_str());
        return;
    }
    if (parent->getPreferenceAttribute(UserControllable)) {
        preference.setPreferenceAttribute(UserControllable, value == TrueString);
        return;
    }
    if (value == TrueString)
        VX_LOG_WARNING("Child preference %s cannot be User Controllable in the profile if its parent is not.", name.c_str());
    preference.setPreferenceAttribute(UserControllable, false);
}

// Handles XML attributes of the active element. Inside CertificateMatch or CertificateEnrollment
// they go to that section. Inside MobilePolicy, before any device-lock element has ended, the
// three known names become values of the matching device-lock preferences and other names are
// ignored. Otherwise the name must be a known attribute of a valid active preference, and any
// value but TrueString sets it false.
void HostInitSettings::setAttribute(const std::string& name, const std::string& value)
{
    if (m_withinCertMatch && m_certificateMatch != nullptr) {
        m_certificateMatch->setAttribute(name, value);
        return;
    }
    if (m_withinCertEnrollment && m_certificateEnrollment != nullptr) {
        m_certificateEnrollment->setAttribute(name, value);
        return;
    }
    if (m_withinMobilePolicy && !m_deviceLockSeen) {
        PreferenceId target = UnknownPreference;
        if (name == sm_MobilePolicyMaximumTimeoutMinutes) target = DeviceLockMaximumTimeoutMinutes;
        else if (name == sm_MobilePolicyMinimumPasswordLength) target = DeviceLockMinimumPasswordLength;
        else if (name == sm_MobilePolicyPasswordComplexity) target = DeviceLockPasswordComplexity;
        if (target != UnknownPreference) {
            setActiveElement(target);
            setActiveElementValue(value);
        }
        return;
    }
    if (m_activeElement.empty()) {
        VX_LOG_RC_MSG('E', "inline", GLOBAL_ERROR_UNEXPECTED, "Unrecognized XML attribute received=\"%s\"",
                      escaped(name).c_str());
        return;
    }
    // A defined but invalid id is skipped silently; only an unknown name is logged.
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        if (m_activePreference == UnknownPreference)
            VX_LOG_WARNING("Invalid preference ID or not handling attributes for element %s", escaped(m_activeElement).c_str());
        return;
    }
    Preference* preference = changePreference(m_activePreference);
    if (preference == nullptr) return;
    const PreferenceAttribute attribute = PreferenceBase::getAttributeIdFromName(name);
    if (attribute >= PREFERENCE_ATTRIBUTE_COUNT) {
        VX_LOG_RC_MSG('E', "Preference::getAttributeIdFromName", GLOBAL_ERROR_UNEXPECTED,
                      "Unrecognized XML attribute received=\"%s\"", escaped(name).c_str());
        return;
    }
    if (attribute != UserControllable) {
        preference->setPreferenceAttribute(attribute, value == TrueString);
        return;
    }
    setUserControllable(*preference, value);
}

// Closing TrustedHttpsServerList turns the collected servers into the preference's text through
// getFormattedPrefValue. Closing any valid preference marks it Available and places it at the next
// top-level position, so top-level preferences follow the order the profile lists them in.
void HostInitSettings::setEndElement(const std::string& name)
{
    if (name == CertMatch) {
        m_withinCertMatch = false;
        return;
    }
    if (m_withinCertMatch) {
        m_certificateMatch->setEndElement(name);
        return;
    }
    if (name == CertEnrollment) {
        m_withinCertEnrollment = false;
        return;
    }
    if (m_withinCertEnrollment) {
        m_certificateEnrollment->setEndElement(name);
        return;
    }
    if (name == SecureTND) {
        m_withinSecureTND = false;
        m_activePreference = TrustedHttpsServerList;
        if (m_secureTND != nullptr) storePreferenceValue(TrustedHttpsServerList, m_secureTND->getFormattedPrefValue());
        return;
    }
    if (m_withinSecureTND) {
        m_secureTND->setEndElement(name);
        return;
    }
    m_activePreference = PreferenceBase::getPreferenceIdFromName(name);
    // Ending DeviceLockRequired closes the mobile-policy section and latches m_deviceLockSeen,
    // which makes setActiveElement and setAttribute ignore later device-lock input.
    if (m_activePreference == DeviceLockRequired) {
        m_withinMobilePolicy = false;
        m_deviceLockSeen = true;
    }
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        m_activeElement.clear();
        return;
    }
    if (Preference* preference = changePreference(m_activePreference)) {
        preference->setPreferenceAttribute(Available, true);
        // The TND rules are read from values stored so far, so TrustedDNSServers or
        // TrustedDNSDomains count only if they come before this element ends.
        if (m_activePreference == AutomaticVPNPolicy && !isTNDRulesConfigured()) {
            VX_LOG_INFO("Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured.");
            preference->setPreferenceAttribute(Available, false);
        }
        // Before tree() exists the order lives in m_order; afterwards the tree reorders itself.
        // When a top-level element's position comes back unchanged, m_nextPosition advances so the
        // next top-level element lands right after it. A child gets its ancestor's index and never
        // advances the counter.
        unsigned int position = m_nextPosition;
        if (m_preferences != nullptr)
            (void)m_preferences->movePreference(preference, position);
        else
            movePreference(m_activePreference, position);
        if (position == m_nextPosition && PreferenceBase::isParentPreference(m_activePreference)) ++m_nextPosition;
    }
    m_activePreference = UnknownPreference;
    m_activeElement.clear();
}

// ---- queries ----

bool HostInitSettings::isEnabled(PreferenceId id) const
{
    // True only for the exact text TrueString. A missing preference is logged and reads as false.
    const Preference* preference = findPreference(id);
    if (preference == nullptr) {
        VX_LOG_RC('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    return preference->getPreferenceValue() == TrueString;
}

bool HostInitSettings::isEnabled(PreferenceId id, PreferenceAttribute attribute) const
{
    const Preference* preference = findPreference(id);
    if (preference == nullptr) {
        VX_LOG_RC_MSG('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                      PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    return preference->getPreferenceAttribute(attribute);
}

bool HostInitSettings::compareValue(PreferenceId id, const std::string& text) const
{
    const Preference* preference = findPreference(id);
    if (preference == nullptr) {
        VX_LOG_RC_MSG('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                      PreferenceBase::getPreferenceNameFromId(id).c_str());
        return false;
    }
    return preference->getPreferenceValue() == text;
}

// Rules count as configured when either the trusted DNS servers or the trusted DNS domains have
// non-empty text.
bool HostInitSettings::isTNDRulesConfigured() const
{
    return !valueOf(TrustedDNSServers).empty() || !valueOf(TrustedDNSDomains).empty();
}

// Linear search of TND_POLICIES. Examples: "Pause" gives 1; "" gives 4 with no log; "pause" gives
// 4 with an error, because the match is case sensitive.
unsigned int HostInitSettings::getTNDPRL(const std::string& policy)
{
    for (unsigned int rank = 0; rank < TND_RANK_OTHER; ++rank)
        if (policy == TND_POLICIES[rank]) return rank;
    if (!policy.empty()) VX_LOG_ERROR("Undefined TND Policy setting value %s", escaped(policy).c_str());
    return TND_RANK_OTHER;
}

// Parses a decimal string with no sign or spaces. Accumulation stops once the value passes
// UINT_MAX, so the unsigned long long cannot overflow, and the result is clamped. Digits alone
// never reach ULLONG_MAX, so it marks a bad character. Examples: "42" gives 42; "4294967296" gives
// 4294967295; "" or "12a" log a warning and give 0.
unsigned int HostInitSettings::tstringToInt(const std::string& text) const
{
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            value = ULLONG_MAX;
            break;
        }
        if (value <= UINT_MAX) value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    if (text.empty() || value == ULLONG_MAX) {
        VX_LOG_WARNING("Expected unsigned numerical value, unexpected value found");
        return 0;
    }
    return value > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(value);
}

std::string HostInitSettings::valueOf(PreferenceId id) const
{
    const Preference* preference = findPreference(id);
    // A missing preference gives an empty string with no log, unlike isEnabled.
    return preference == nullptr ? std::string() : preference->getPreferenceValue();
}

// ---- merge ----

bool HostInitSettings::bothHave(const HostInitSettings& other, std::initializer_list<PreferenceId> ids) const
{
    // Checks every id on both sides without stopping at the first miss, so each missing id is
    // logged. The merge steps skip a preference unless both settings have it.
    bool all = true;
    for (const PreferenceId id : ids) {
        if (findPreference(id) != nullptr && other.findPreference(id) != nullptr) continue;
        VX_LOG_RC_MSG('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                      PreferenceBase::getPreferenceNameFromId(id).c_str());
        all = false;
    }
    return all;
}

// Replays a one-element profile fragment: the table name opens the element, and the value is
// stored as if it had been read. No end element is sent, so Available and position are not
// touched, and the value reaches the preference only while no nested section is open.
void HostInitSettings::mergeSet(PreferenceId id, const std::string& value)
{
    setActiveElement(id);
    setActiveElementValue(value);
}

// Goes through setAttribute, so UserControllable on a child still needs its parent to be user
// controllable.
void HostInitSettings::mergeSetAttribute(PreferenceId id, PreferenceAttribute attribute, const std::string& value)
{
    setActiveElement(id);
    setAttribute(PreferenceBase::getAttributeNameFromId(attribute), value);
}

void HostInitSettings::mergeCopy(const HostInitSettings& other, PreferenceId id)
{
    mergeSet(id, other.valueOf(id));
}

// Folds other's settings into these. Each rule has a direction: AutoConnectOnStart,
// CaptivePortalRemediationBrowserFailover and ShowPreConnectMessage end up on if either side has
// them on, while AllowLocalProxyConnections and AllowManualHostInput stay on only if both sides
// do.
void HostInitSettings::mergeWith(const HostInitSettings& other)
{
    // Any profile with the service not disabled sets the sticky m_serviceNotDisabled, so later
    // profiles that disable it cannot turn it back on until Reset. Example: merging false and then
    // true leaves it false.
    if (bothHave(other, {ServiceDisable})) {
        if (!other.isEnabled(ServiceDisable)) {
            m_serviceNotDisabled = true;
            mergeSet(ServiceDisable, FalseString);
        } else if (!m_serviceNotDisabled) {
            mergeSet(ServiceDisable, TrueString);
        }
    }
    if (bothHave(other, {AutoConnectOnStart})) {
        if (!isEnabled(AutoConnectOnStart) && other.isEnabled(AutoConnectOnStart)) mergeSet(AutoConnectOnStart, TrueString);
        // The value is an OR across profiles, but user control is an AND: one profile denying it
        // removes it.
        if (isEnabled(AutoConnectOnStart, UserControllable) && !other.isEnabled(AutoConnectOnStart, UserControllable))
            mergeSetAttribute(AutoConnectOnStart, UserControllable, FalseString);
    }
    if (bothHave(other, {AllowLocalProxyConnections}) && isEnabled(AllowLocalProxyConnections) &&
        !other.isEnabled(AllowLocalProxyConnections))
        mergeSet(AllowLocalProxyConnections, FalseString);
    if (bothHave(other, {CaptivePortalRemediationBrowserFailover}) && !isEnabled(CaptivePortalRemediationBrowserFailover) &&
        other.isEnabled(CaptivePortalRemediationBrowserFailover))
        mergeSet(CaptivePortalRemediationBrowserFailover, TrueString);
    if (bothHave(other, {AllowManualHostInput}) && isEnabled(AllowManualHostInput) && !other.isEnabled(AllowManualHostInput))
        mergeSet(AllowManualHostInput, FalseString);
    if (bothHave(other, {ShowPreConnectMessage}) && !isEnabled(ShowPreConnectMessage) &&
        other.isEnabled(ShowPreConnectMessage))
        mergeSet(ShowPreConnectMessage, TrueString);

    // A native proxy setting in the other profile changes nothing. Any other setting replaces
    // ours, and with Override the proxy address is copied as well.
    if (bothHave(other, {ProxySettings})) {
        const std::string proxy = other.valueOf(ProxySettings);
        if (proxy != PreferenceBase::ProxyNative) {
            mergeCopy(other, ProxySettings);
            // The address means something only with Override; any other setting keeps the
            // address merged so far.
            if (proxy == PreferenceBase::ProxyOverride && bothHave(other, {PublicProxyServerAddress}))
                mergeCopy(other, PublicProxyServerAddress);
        }
    }

    // The tuning values come from the profile that turns selection on while ours is off; later
    // enabling profiles do not replace them. Available and UserControllable are ORed.
    if (bothHave(other, {EnableAutomaticServerSelection})) {
        if (!isEnabled(EnableAutomaticServerSelection) && other.isEnabled(EnableAutomaticServerSelection)) {
            mergeSet(EnableAutomaticServerSelection, TrueString);
            if (bothHave(other, {AutoServerSelectionImprovement})) mergeCopy(other, AutoServerSelectionImprovement);
            if (bothHave(other, {AutoServerSelectionSuspendTime})) mergeCopy(other, AutoServerSelectionSuspendTime);
        }
        for (const PreferenceAttribute attribute : {Available, UserControllable})
            if (!isEnabled(EnableAutomaticServerSelection, attribute) &&
                other.isEnabled(EnableAutomaticServerSelection, attribute))
                mergeSetAttribute(EnableAutomaticServerSelection, attribute, TrueString);
    }

    // The whole automatic-VPN block runs only when the build defines AutomaticVPNPolicy.
    if (PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        if (bothHave(other, {AutomaticVPNPolicy})) {
            for (const PreferenceAttribute attribute : {Available, UserControllable})
                if (!isEnabled(AutomaticVPNPolicy, attribute) && other.isEnabled(AutomaticVPNPolicy, attribute))
                    mergeSetAttribute(AutomaticVPNPolicy, attribute, TrueString);
        }
        const bool otherAlwaysOn = bothHave(other, {AutomaticVPNPolicy, AlwaysOn}) &&
                                   other.isEnabled(AutomaticVPNPolicy) && other.isEnabled(AlwaysOn);
        // The first always-on profile met while ours is not always on brings its failure policy
        // and captive-portal timeout. The three flags below are copied only when that profile
        // enables remediation or local-resource rules, or forbids disconnect.
        if (otherAlwaysOn && !isEnabled(AlwaysOn)) {
            mergeSet(AutomaticVPNPolicy, TrueString);
            mergeSet(AlwaysOn, TrueString);
            if (bothHave(other, {ConnectFailurePolicy})) mergeCopy(other, ConnectFailurePolicy);
            if (bothHave(other, {AllowCaptivePortalRemediation}) && other.isEnabled(AllowCaptivePortalRemediation))
                mergeSet(AllowCaptivePortalRemediation, TrueString);
            if (bothHave(other, {CaptivePortalRemediationTimeout})) mergeCopy(other, CaptivePortalRemediationTimeout);
            if (bothHave(other, {ApplyLastVPNLocalResourceRules}) && other.isEnabled(ApplyLastVPNLocalResourceRules))
                mergeSet(ApplyLastVPNLocalResourceRules, TrueString);
            if (bothHave(other, {AllowVPNDisconnect}) && other.compareValue(AllowVPNDisconnect, FalseString))
                mergeSet(AllowVPNDisconnect, FalseString);
        }
        if (otherAlwaysOn) {
            // Runs for every always-on profile, so the last one with different AllowedHosts wins;
            // SuppressConnectionRetries turns on if any of them has it on.
            if (bothHave(other, {AllowedHosts}) && valueOf(AllowedHosts) != other.valueOf(AllowedHosts))
                mergeCopy(other, AllowedHosts);
            if (bothHave(other, {SuppressConnectionRetries}) && !isEnabled(SuppressConnectionRetries) &&
                other.isEnabled(SuppressConnectionRetries))
                mergeSet(SuppressConnectionRetries, TrueString);
        }
        // TND is merged only from profiles that have automatic VPN policy on and rules of their
        // own.
        if (bothHave(other, {AutomaticVPNPolicy}) && other.isEnabled(AutomaticVPNPolicy) && other.isTNDRulesConfigured())
            mergeTrustedNetworkDetection(other);
    }

    // A specific store in the other profile beats ours, while AllStores in theirs leaves ours
    // alone. With two different specific stores the later profile wins, with a warning.
    if (bothHave(other, {CertificateStoreMac})) {
        const std::string theirs = other.valueOf(CertificateStoreMac);
        if (theirs != PreferenceBase::AllStores) {
            const std::string mine = valueOf(CertificateStoreMac);
            if (mine != PreferenceBase::AllStores && mine != theirs)
                VX_LOG_WARNING("Conflicting %s settings found. Using %s instead of %s", "CertificateStoreMac",
                               escaped(theirs).c_str(), escaped(mine).c_str());
            mergeSet(CertificateStoreMac, theirs);
        }
    }
}

// Decides whether the other profile's trusted/untrusted policies replace ours. With no rules of
// our own we always take theirs. Otherwise the untrusted policy with the lower getTNDPRL rank
// wins; on equal untrusted policies the lower trusted rank wins, and a secure list that only they
// have also wins the tie. Example: ours DoNothing/Connect against theirs Disconnect/Connect:
// untrusted ties, and trusted rank 2 < 3, so theirs is taken.
void HostInitSettings::mergeTrustedNetworkDetection(const HostInitSettings& other)
{
    mergeSet(AutomaticVPNPolicy, TrueString);
    const std::string theirTrusted = other.valueOf(TrustedNetworkPolicy);
    const std::string theirUntrusted = other.valueOf(UntrustedNetworkPolicy);
    const bool hasRules = isTNDRulesConfigured();
    const bool theyHaveList = other.findPreference(TrustedHttpsServerList) != nullptr && other.m_secureTND != nullptr;
    const bool weHaveList = findPreference(TrustedHttpsServerList) != nullptr && m_secureTND != nullptr;
    const bool gain = theyHaveList && !weHaveList;
    const std::string ourTrusted = valueOf(TrustedNetworkPolicy);
    const std::string ourUntrusted = valueOf(UntrustedNetworkPolicy);
    const char* suffix = gain ? SECURE_TND_SUFFIX : "";

    bool take = true;
    // Identical policies with no secure list to gain keep ours, and nothing is logged.
    if (hasRules && ourTrusted == theirTrusted && ourUntrusted == theirUntrusted && !gain) {
        take = false;
    } else {
        const unsigned int ourUntrustedRank = getTNDPRL(ourUntrusted);
        const unsigned int theirUntrustedRank = getTNDPRL(theirUntrusted);
        take = !hasRules || theirUntrustedRank < ourUntrustedRank ||
               (theirUntrusted == ourUntrusted && (getTNDPRL(theirTrusted) < getTNDPRL(ourTrusted) || gain));
        if (take && hasRules)
            VX_LOG_WARNING("Conflicting Trusted/Untrusted policy settings found. Using %s/%s%s instead of %s/%s",
                           escaped(theirTrusted).c_str(), escaped(theirUntrusted).c_str(), suffix,
                           escaped(ourTrusted).c_str(), escaped(ourUntrusted).c_str());
        else if (!take)
            VX_LOG_WARNING("Conflicting Trusted/Untrusted policy settings found. Using %s/%s instead of %s/%s%s",
                           escaped(ourTrusted).c_str(), escaped(ourUntrusted).c_str(), escaped(theirTrusted).c_str(),
                           escaped(theirUntrusted).c_str(), suffix);
    }
    if (take) takeTrustedNetworkSettings(other);

    // DisableUntrustedInterfaces turns on only from a profile that carries a secure TND list.
    if (bothHave(other, {DisableUntrustedInterfaces}) && !isEnabled(DisableUntrustedInterfaces) &&
        other.isEnabled(DisableUntrustedInterfaces) && other.m_secureTND != nullptr)
        mergeSet(DisableUntrustedInterfaces, TrueString);
}

// Copies the policies and DNS rule lists from other and ORs the session-timeout bypass. The secure
// server list is replayed as a TrustedHttpsServerList element: opening it creates our list object
// if none exists, the copy assignment replaces its contents, and closing it stores the formatted
// list into the preference.
void HostInitSettings::takeTrustedNetworkSettings(const HostInitSettings& other)
{
    mergeSet(TrustedNetworkPolicy, other.valueOf(TrustedNetworkPolicy));
    mergeSet(UntrustedNetworkPolicy, other.valueOf(UntrustedNetworkPolicy));
    if (bothHave(other, {BypassConnectUponSessionTimeout}) && !isEnabled(BypassConnectUponSessionTimeout) &&
        other.isEnabled(BypassConnectUponSessionTimeout))
        mergeSet(BypassConnectUponSessionTimeout, TrueString);
    if (bothHave(other, {TrustedDNSDomains})) mergeCopy(other, TrustedDNSDomains);
    if (bothHave(other, {TrustedDNSServers})) mergeCopy(other, TrustedDNSServers);
    if (other.findPreference(TrustedHttpsServerList) != nullptr && other.m_secureTND != nullptr) {
        setActiveElement(SecureTND);
        *m_secureTND = *other.m_secureTND;
        setEndElement(SecureTND);
    }
}
