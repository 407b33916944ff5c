// PreferenceBase: the built-in preference table with its lookups, and the state every
// preference object shares. Part of the client API in vpn/Api/Prefs; held in PreferenceInfo trees.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "PreferenceIds.h"
#include "Public/PromptTypes.h"

class Preference;
class PreferenceInfoBase;
class PromptEntry;

// The preferences file a preference belongs to.
enum PreferenceScope : std::uint32_t
{
    PreferenceScopeUser = 0,
    PreferenceScopeGlobal = 1,
    PreferenceScopeBoth = 2,
};

// The four flags of a preference; any value above 3 names no attribute.
enum PreferenceAttribute : std::uint32_t
{
    Available = 0,
    UserControllable = 1,
    UserControlAllowed = 2,
    PostAuthVerification = 3,
};

inline constexpr unsigned int PREFERENCE_ATTRIBUTE_COUNT = 4;
inline constexpr unsigned int PREFERENCE_OPTION_MAX = 10;

// One row of the built-in table. Texts are null where a row has none.
struct PreferenceDefinition
{
    PreferenceId id;
    const char* name;
    const char* label;  // English; the message-catalog key, translated when an object is built
    PromptType promptType;
    const char* defaultValue;
    PreferenceScope scope;
    bool attributes[PREFERENCE_ATTRIBUTE_COUNT];
    unsigned int optionCount;
    const char* optionLabels[PREFERENCE_OPTION_MAX];
    const char* optionValues[PREFERENCE_OPTION_MAX];
    PreferenceId parent;
    std::uint32_t platformMask;
};

// The table is constant after static initialisation and every static lookup reads only it,
// so any thread may call them without a lock. A preference object has no lock of its own: its
// container's owner guards it. The name, label, kind, value and options of a preference live
// in its prompt entry, which it owns.
class PreferenceBase
{
public:
    static const unsigned int PREFERENCE_COUNT = 64;  // rows, UnknownPreference included
    static const PreferenceDefinition sm_defaultPreferences[PREFERENCE_COUNT];
    static const char* const sm_attributeStrs[PREFERENCE_ATTRIBUTE_COUNT];

    // Option and boolean values that preference values are compared with.
    static const std::string PreferenceEnabled;
    static const std::string PreferenceDisabled;
    static const std::string DisconnectOnSuspend;
    static const std::string ReconnectAfterResume;
    static const std::string AllStores;
    static const std::string MachineStore;
    static const std::string UserStore;
    static const std::string SystemStore;
    static const std::string LoginStore;
    static const std::string UserFirefoxNSS;
    static const std::string UserPEMFile;
    static const std::string Automatic;
    static const std::string SoftwareToken;
    static const std::string HardwareToken;
    static const std::string SingleLogon;
    static const std::string SingleLocalLogon;
    static const std::string SingleLogonNoRemote;
    static const std::string LocalUsersOnly;
    static const std::string AllowRemoteUsers;
    static const std::string PPPExclusionAutomatic;
    static const std::string PPPExclusionDisable;
    static const std::string PPPExclusionOverride;
    static const std::string Connect;
    static const std::string Pause;
    static const std::string Disconnect;
    static const std::string DoNothing;
    static const std::string SameUserOnly;
    static const std::string AnyUser;
    static const std::string PasswordComplexityAlpha;
    static const std::string PasswordComplexityPin;
    static const std::string PasswordComplexityStrong;
    static const std::string Open;
    static const std::string Closed;
    static const std::string IPv4;
    static const std::string IPv6;
    static const std::string IPv4_IPv6;
    static const std::string IPv6_IPv4;
    static const std::string ProxyNative;
    static const std::string ProxyIgnoreProxy;
    static const std::string ProxyOverride;

    // Below 63 and present on this platform.
    static bool isValidPreference(PreferenceId id);
    // Below 63, present here or not.
    static bool isPreferenceDefined(PreferenceId id);
    // Valid and top-level; says nothing of children.
    static bool isParentPreference(PreferenceId id);
    // The row's parent for a valid id, else UnknownPreference.
    static PreferenceId getParentId(PreferenceId id);
    // The row's name for a valid id, else "UnknownPreference".
    static std::string getPreferenceNameFromId(PreferenceId id);
    // The row's scope for a valid id, else that of UnknownPreference (both files).
    static PreferenceScope getPreferenceScopeFromId(PreferenceId id);
    // Exact, case-sensitive match against rows 0 to 62, present here or not; else 63.
    static PreferenceId getPreferenceIdFromName(const std::string& name);
    static PreferenceAttribute getAttributeIdFromName(const std::string& name);
    static std::string getAttributeNameFromId(PreferenceAttribute attribute);

    // A new preference with the row's defaults, owned by the caller; null for an id above 62
    // or a row absent on this platform.
    static Preference* createPreferenceFromId(PreferenceId id);

    // While one lives on a thread, each label that preferences built there translate is looked
    // up in the catalog once: building many preferences in a row (a preferences read, a profile
    // reload) then costs one lookup per label, not one per label and preference, and a
    // missing catalog is searched for once (MsgCatalog::LookupBatch). Batches nest. The thread
    // keeps the translations for its later batches while the catalogs stay as they are: each
    // outermost batch first asks the catalog whether anything changed (MsgCatalog::changeCount),
    // so a catalog put in place between two batches is used by the second.
    class TranslationBatch
    {
    public:
        TranslationBatch();
        ~TranslationBatch();
        TranslationBatch(const TranslationBatch&) = delete;
        TranslationBatch& operator=(const TranslationBatch&) = delete;
    };

    // A copy has the source's id, scope, attributes and a deep copy of its prompt entry, and no
    // children: a copy never shares or copies children.
    PreferenceBase(const PreferenceBase& other);
    PreferenceBase& operator=(const PreferenceBase&) = delete;
    // Forgets the children without deleting them; the container owns every preference.
    virtual ~PreferenceBase();
    void deepCopy(const PreferenceBase& source);

    PreferenceId getPreferenceId() const { return m_id; }
    PreferenceScope getPreferenceScope() const { return m_scope; }
    // The value to use and to store: the option value for lists and check boxes.
    std::string getPreferenceValue() const;
    // The prompt entry's setValue: lists and check boxes take only an option label or value.
    // False, with the value unchanged, for a text the preferences file cannot carry (not UTF-8,
    // or holding a control character other than TAB, LF and CR).
    bool setPreferenceValue(const std::string& value);
    // An attribute above 3 is logged; the getter then answers false, the setter changes nothing.
    bool getPreferenceAttribute(const PreferenceAttribute& attribute) const;
    void setPreferenceAttribute(const PreferenceAttribute& attribute, bool value);

    const std::list<Preference*>& getChildren() const { return m_children; }
    PromptEntry* getPromptEntry() const { return m_promptEntry.get(); }
    // No duplicate check.
    void addChildPreference(Preference* child);
    // Removes every occurrence.
    void removeChildPreference(Preference* child);

protected:
    // Builds the prompt entry from the row of id; attributes all false, scope from the row.
    PreferenceBase(PreferenceId id, const std::string& label, PromptType type, const std::string& value,
                   const std::map<std::string, std::string>* options);

private:
    static const PreferenceDefinition* validRow(PreferenceId id);
    static bool isAttribute(const PreferenceAttribute& attribute);

    PreferenceId m_id;
    std::unique_ptr<PromptEntry> m_promptEntry;
    std::list<Preference*> m_children;
    PreferenceScope m_scope;
    bool m_attributes[PREFERENCE_ATTRIBUTE_COUNT] = {false, false, false, false};
};
