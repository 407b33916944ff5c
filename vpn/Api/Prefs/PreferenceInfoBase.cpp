// PreferenceInfoBase: a tree of preferences: the top-level list in display order, and every
// preference by id. Part of the client API in vpn/Api/Prefs.
#include "Prefs/PreferenceInfoBase.h"

#include <algorithm>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "i18n/MsgCatalog.h"

// One empty string held by the class as a static member, for use where a const reference to an
// empty value is needed.
const std::string PreferenceInfoBase::EmptyString;

PreferenceInfoBase::PreferenceInfoBase(const PreferenceInfoBase& other)
{
    // The new object starts with empty default members, so deepCopy's clearAll has nothing to
    // delete here; it then adds copies of other's preferences and takes its scope and heading.
    deepCopy(other);
}

PreferenceInfoBase& PreferenceInfoBase::operator=(const PreferenceInfoBase& other)
{
    // Self-assignment is caught inside deepCopy, which returns before clearing; otherwise every
    // preference held so far is deleted and replaced by fresh copies.
    deepCopy(other);
    return *this;
}

// Defaulted: the unique_ptrs in m_preferences delete every owned preference, while
// m_listPreferences and m_positions hold only non-owning pointers and indices.
PreferenceInfoBase::~PreferenceInfoBase() = default;

void PreferenceInfoBase::clearAll()
{
    // The three members are cleared together so the list, the position index and the owning map
    // never disagree; clearing m_preferences is what deletes the preferences.
    m_listPreferences.clear();
    m_positions.clear();
    m_preferences.clear();
}

bool PreferenceInfoBase::addPreference(Preference* preference)
{
    if (preference == nullptr) {
        VX_LOG_RC('E', "PreferenceInfoBase::addPreference", GLOBAL_ERROR_NULL_POINTER);
        return false;
    }
    const PreferenceId id = preference->getPreferenceId();
    if (!PreferenceBase::isValidPreference(id)) {
        VX_LOG_ERROR("Invalid preference %d", static_cast<int>(id));
        return false;
    }
    // The name serves the log lines alone: made only when one is written.
    const auto name = [id] { return PreferenceBase::getPreferenceNameFromId(id); };
    // A duplicate id is refused before anything changes, so the caller keeps ownership and the
    // entry already stored stays as it was.
    if (m_preferences.count(id) != 0) {
        VX_LOG_WARNING("Trying to add an existing preference: %s.", name().c_str());
        return false;
    }
    // A top-level preference is appended, and its position is the list size before the push. For
    // example, with three top-level entries the new one gets position 3, which is its index in the
    // list.
    if (PreferenceBase::isParentPreference(id)) {
        m_positions[id] = static_cast<unsigned int>(m_listPreferences.size());
        m_listPreferences.push_back(preference);
    } else {
        // A child needs its parent already in the container. This is why deepCopy adds preferences
        // parents first, in the pre-order of getAllPreferencesSorted.
        const auto parent = m_preferences.find(PreferenceBase::getParentId(id));
        if (parent == m_preferences.end() || !parent->second) {
            VX_LOG_ERROR("Parent of %s has not been added", name().c_str());
            return false;
        }
        // The parent's children list is searched first so that a preference already listed under
        // it is not listed a second time.
        const std::list<Preference*>& siblings = parent->second->getChildren();
        if (std::find(siblings.begin(), siblings.end(), preference) == siblings.end())
            parent->second->addChildPreference(preference);
    }
    // Ownership is taken only here, after every check has passed; each failing path above returns
    // without touching the maps and leaves the pointer with the caller.
    m_preferences[id].reset(preference);
    return true;
}

bool PreferenceInfoBase::addNewPreference(const std::string& name, const std::string& value,
                                          std::map<std::string, std::string>& /*attributes*/,
                                          const std::string& parentName)
{
    // The names come from files others can write: logged escaped, and escaped only when logged.
    const auto safeName = [&name] { return LogSafeText::Escape(name); };
    const PreferenceId id = PreferenceBase::getPreferenceIdFromName(name);
    // A name that yields no preference leaves the pointer null, and that case is reported below.
    std::unique_ptr<Preference> preference(PreferenceBase::createPreferenceFromId(id));
    if (!preference) {
        VX_LOG_RC_MSG('E', "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER, "preference '%s'",
                      safeName().c_str());
        return false;
    }
    // A refused value is only logged: the preference keeps the value it was created with and is
    // still added.
    if (!preference->setPreferenceValue(value)) {
        VX_LOG_RC_MSG('E', "Preference::setPreferenceValue", GLOBAL_ERROR_UNEXPECTED, "preference '%s'",
                      safeName().c_str());
    }
    // The check applies only to a child given a non-empty parentName. For example, a child whose
    // table parent is A, given parentName B, is refused; an empty parentName skips the check.
    if (!PreferenceBase::isParentPreference(id) && !parentName.empty() &&
        PreferenceBase::getParentId(id) != PreferenceBase::getPreferenceIdFromName(parentName)) {
        VX_LOG_ERROR("Invalid structure. The allowed structure is %s parent of %s",
                     PreferenceBase::getPreferenceNameFromId(PreferenceBase::getParentId(id)).c_str(),
                     safeName().c_str());
        return false;
    }
    // On failure the unique_ptr still owns the preference and deletes it on return.
    if (!addPreference(preference.get())) {
        VX_LOG_RC_MSG('E', "PreferenceInfoBase::addPreference", GLOBAL_ERROR_UNEXPECTED, "preference '%s'",
                      safeName().c_str());
        return false;
    }
    preference.release();  // now owned by the container
    return true;
}

bool PreferenceInfoBase::getPreference(PreferenceId id, Preference*& preference) const
{
    preference = nullptr;
    // An undefined id is logged as an error, while a defined but invalid id returns false without
    // a log line.
    if (!PreferenceBase::isPreferenceDefined(id)) {
        VX_LOG_ERROR("Invalid preference %i", static_cast<int>(id));
        return false;
    }
    if (!PreferenceBase::isValidPreference(id)) return false;
    const auto it = m_preferences.find(id);
    if (it == m_preferences.end()) return false;
    if (!it->second) {
        VX_LOG_RC_MSG('E', "Preference map value", GLOBAL_ERROR_NULL_POINTER, "for preference %d",
                      static_cast<int>(id));
        return false;
    }
    // Catches an entry stored under an id other than the one its preference reports.
    if (it->second->getPreferenceId() != id) {
        VX_LOG_ERROR("Got preference %i instead of %i", static_cast<int>(it->second->getPreferenceId()),
                     static_cast<int>(id));
        return false;
    }
    preference = it->second.get();
    return true;
}

bool PreferenceInfoBase::movePreference(Preference* preference, unsigned int& position)
{
    const unsigned int count = static_cast<unsigned int>(m_listPreferences.size());
    // A null pointer is given UnknownPreference, so the validity check below decides its fate.
    const PreferenceId id = preference != nullptr ? preference->getPreferenceId() : UnknownPreference;
    const bool topLevel = PreferenceBase::isParentPreference(id);
    // A top-level move needs position below count, e.g. 0..3 with four entries. A child may pass
    // position == count because its position is only reported back.
    if (!PreferenceBase::isValidPreference(id) || position > count || (topLevel && position == count)) {
        VX_LOG_WARNING("Trying to add preference %i to position %i", static_cast<int>(id), static_cast<int>(position));
        return false;
    }
    if (!topLevel) {
        // Only top-level preferences have positions: report the ancestor's, move nothing.
        PreferenceId ancestor = id;
        // Climbs parent ids until a top-level id is reached; the loop also stops on an invalid id,
        // whose lookup below then fails.
        while (!PreferenceBase::isParentPreference(ancestor) && PreferenceBase::isValidPreference(ancestor))
            ancestor = PreferenceBase::getParentId(ancestor);
        const auto found = m_positions.find(ancestor);
        if (found == m_positions.end()) {
            VX_LOG_WARNING("Position of parent (%s) not found.", PreferenceBase::getPreferenceNameFromId(ancestor).c_str());
            return false;
        }
        position = found->second;
        return true;
    }
    const auto found = m_positions.find(id);
    if (found == m_positions.end()) {
        VX_LOG_ERROR("Preference not found. Add it first");
        return false;
    }
    const unsigned int old = found->second;
    if (old == position) return true;
    // The entry is erased before the insert, so position is the final index in the list. For
    // example, moving D in [A,B,C,D] from 3 to 1 gives [A,D,B,C].
    m_listPreferences.erase(m_listPreferences.begin() + old);
    m_listPreferences.insert(m_listPreferences.begin() + position, preference);
    // Every index between old and position shifts by one toward the gap. In the D example, low=1
    // and high=3, so B, C and D each go up by one; the moved entry's own value is then
    // overwritten.
    const unsigned int low = std::min(old, position);
    const unsigned int high = std::max(old, position);
    for (auto& entry : m_positions) {
        if (entry.second < low || entry.second > high) continue;
        if (old > position)
            ++entry.second;
        else
            --entry.second;
    }
    m_positions[id] = position;
    return true;
}

bool PreferenceInfoBase::removeAndDeletePreference(const PreferenceId& id, bool childRemoval)
{
    // The name is taken up front because both warning paths below log it.
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    if (!PreferenceBase::isValidPreference(id)) {
        VX_LOG_WARNING("Preference::isValidPreference %s", name.c_str());
        return false;
    }
    const auto it = m_preferences.find(id);
    if (it == m_preferences.end() || !it->second) {
        VX_LOG_WARNING("%s not found", name.c_str());
        return false;
    }
    const bool topLevel = PreferenceBase::isParentPreference(id);
    // A top-level preference without a position would leave the list and the index apart:
    // refused before anything is removed.
    if (topLevel && m_positions.count(id) == 0) {
        VX_LOG_WARNING("Parent preference %i not found", static_cast<int>(id));
        return false;
    }
    // Children are removed first, depth first, with childRemoval true so they do not edit this
    // preference's children list. The list is copied before the walk.
    const std::list<Preference*> children = it->second->getChildren();
    for (Preference* child : children)
        if (child != nullptr) (void)removeAndDeletePreference(child->getPreferenceId(), true);

    // The preference is moved out before its map entry is erased, so it still exists while its
    // parent drops it; it is deleted when removed leaves scope.
    std::unique_ptr<Preference> removed = std::move(m_preferences[id]);
    m_preferences.erase(id);
    if (!topLevel) {
        // A child removed on its own must be dropped from its surviving parent's children list; in
        // a subtree removal the parent is deleted anyway.
        if (!childRemoval) {
            const auto parent = m_preferences.find(PreferenceBase::getParentId(id));
            if (parent != m_preferences.end() && parent->second) parent->second->removeChildPreference(removed.get());
        }
        return true;
    }
    // Closes the gap: removing position 1 from [A,B,C] leaves [A,C], and C's index drops from 2 to
    // 1.
    const unsigned int position = m_positions[id];
    m_positions.erase(id);
    m_listPreferences.erase(m_listPreferences.begin() + position);
    for (auto& entry : m_positions)
        if (entry.second > position) --entry.second;
    return true;
}

void PreferenceInfoBase::removeAllPreferences()
{
    // Deletes every owned preference and empties the list and the index.
    clearAll();
}

std::vector<Preference*> PreferenceInfoBase::getAllPreferences() const
{
    std::vector<Preference*> all;
    all.reserve(m_preferences.size());
    // Follows map order, ascending id; the pointers stay owned by the container.
    for (const auto& entry : m_preferences) all.push_back(entry.second.get());
    return all;
}

void PreferenceInfoBase::getAllPreferencesSorted(std::list<std::pair<Preference*, unsigned int>>& out) const
{
    out.clear();
    // Clears out first, then appends each visited preference with its depth, 0 for top-level.
    forEachPreferenceSorted([&out](Preference* preference, unsigned int depth) { out.emplace_back(preference, depth); });
}

void PreferenceInfoBase::setPreferenceHeading(const std::string& heading)
{
    // The heading is used as the key into the message catalog, and the catalog writes its answer
    // into m_heading.
    MsgCatalog::getMessage(heading.c_str(), m_heading);
}

void PreferenceInfoBase::deepCopy(const PreferenceInfoBase& source)
{
    // Without this check, copying onto itself would clear the source before reading it.
    if (this == &source) return;
    clearAll();
    std::list<std::pair<Preference*, unsigned int>> sorted;
    // Pre-order listing, so each parent copy is added before its children's copies.
    source.getAllPreferencesSorted(sorted);
    for (const auto& entry : sorted) {
        auto copy = std::make_unique<Preference>(*entry.first);
        // On failure the unique_ptr deletes the copy and the loop goes on; the copies of its
        // descendants then fail too, because their parent is missing.
        if (!addPreference(copy.get())) {
            VX_LOG_RC_MSG('E', "PreferenceInfo::addPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                          PreferenceBase::getPreferenceNameFromId(copy->getPreferenceId()).c_str());
            continue;
        }
        copy.release();  // now owned by the container
    }
    // Scope and heading are taken after the preferences.
    m_scope = source.m_scope;
    m_heading = source.m_heading;
}

std::string PreferenceInfoBase::getString() const
{
    std::string text;
    // Covers top-level entries only, in display order, each followed by a space: for example "A:1
    // B:x ".
    for (const Preference* preference : m_listPreferences) {
        if (preference == nullptr) continue;
        text += PreferenceBase::getPreferenceNameFromId(preference->getPreferenceId()) + ":" +
                preference->getPreferenceValue() + " ";
    }
    return text;
}
