// PreferenceInfoBase: a tree of preferences: the top-level list in display order, and every
// preference by id. Part of the client API in vpn/Api/Prefs; one per preferences file, per profile
// and per view handed to the application.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Public/Preference.h"

// Owns every preference it holds and deletes them when they are removed, when it is emptied or
// copied over, and when it is destroyed. Invariants: an id occurs at most once; a preference
// that is not top-level has its parent in the container, which lists it as a child; entry k of
// the top-level list has position k in the position index.
//
// No lock: the owner (the preference manager or a preferences file object) guards it.
class PreferenceInfoBase
{
public:
    static const std::string EmptyString;

    PreferenceInfoBase() = default;
    // An empty container made a deep copy of other.
    PreferenceInfoBase(const PreferenceInfoBase& other);
    PreferenceInfoBase& operator=(const PreferenceInfoBase& other);
    virtual ~PreferenceInfoBase();

    // On success the container owns preference; on failure the caller keeps it.
    bool addPreference(Preference* preference);
    // Builds the preference of name from the table, sets value (the default stays when the
    // value does not fit) and adds it; a non-empty parentName must name the table's parent.
    // The attributes are accepted and not used.
    bool addNewPreference(const std::string& name, const std::string& value,
                          std::map<std::string, std::string>& attributes, const std::string& parentName);
    // preference is set to null first, then to the preference when found.
    bool getPreference(PreferenceId id, Preference*& preference) const;
    // Moves a top-level preference to position; for any other preference only reports the
    // position of its top-level ancestor in position.
    bool movePreference(Preference* preference, unsigned int& position);
    // Removes and deletes the preference with its whole subtree.
    bool removeAndDeletePreference(const PreferenceId& id, bool childRemoval);
    void removeAllPreferences();

    // Every preference, in ascending id order.
    std::vector<Preference*> getAllPreferences() const;
    // Pre-order listing with depths (0 top-level). Top-level preferences keep their order; the
    // children of one preference come out in the reverse of their children-list order.
    void getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const;
    // Calls visit(preference, depth) in that order, without building the list.
    template <class Visit>
    void forEachPreferenceSorted(Visit visit) const;
    const std::vector<Preference*>& getListPreferences() const { return m_listPreferences; }
    // All levels.
    unsigned int countPreferences() const { return static_cast<unsigned int>(m_preferences.size()); }

    PreferenceScope getPreferencesType() const { return m_scope; }
    void setPreferencesType(PreferenceScope scope) { m_scope = scope; }
    const std::string& getPreferenceHeading() const { return m_heading; }
    // Stores the heading translated through the message catalog.
    void setPreferenceHeading(const std::string& heading);

    // Replaces the content by copies of source's preferences (added in the order of
    // getAllPreferencesSorted, so each children list ends up reversed), its scope and heading.
    void deepCopy(const PreferenceInfoBase& source);
    // "name:value " for each top-level preference in list order.
    std::string getString() const;

private:
    void clearAll();

    std::vector<Preference*> m_listPreferences;
    std::map<PreferenceId, unsigned int> m_positions;
    std::map<PreferenceId, std::unique_ptr<Preference>> m_preferences;
    PreferenceScope m_scope = PreferenceScopeUser;
    std::string m_heading;
};

template <class Visit>
void PreferenceInfoBase::forEachPreferenceSorted(Visit visit) const
{
    // A stack: the top-level preferences pushed last to first, each preference's children in list
    // order, so the last child comes out first.
    std::vector<std::pair<Preference*, unsigned int>> work;
    for (auto it = m_listPreferences.rbegin(); it != m_listPreferences.rend(); ++it) work.emplace_back(*it, 0);
    while (!work.empty()) {
        const auto [preference, depth] = work.back();
        work.pop_back();
        if (preference == nullptr) continue;
        visit(preference, depth);
        for (Preference* child : preference->getChildren()) work.emplace_back(child, depth + 1);
    }
}
