// PreferenceInfo: the preference tree handed to applications, and the builder of the default
// tree. Part of the client API in vpn/Api/Public.
#include "Public/PreferenceInfo.h"

#include <memory>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// Builds the default tree with make(id) giving each row's preference; null when make gives none.
template <typename Make>
std::unique_ptr<PreferenceInfo> BuildDefaults(Make make)
{
    auto info = std::make_unique<PreferenceInfo>();
    // Every parent has a smaller id than its children, so ascending ids meet parents first.
    for (std::uint32_t value = 0; value < UnknownPreference; ++value) {
        const auto id = static_cast<PreferenceId>(value);
        if (!PreferenceBase::isValidPreference(id)) continue;
        std::unique_ptr<Preference> preference(make(id));
        if (!preference) return nullptr;
        Preference* parent = nullptr;
        if (!PreferenceBase::isParentPreference(id)) {
            if (info->getPreference(PreferenceBase::getParentId(id), parent) && parent != nullptr)
                parent->addChildPreference(preference.get());
            else
                VX_LOG_ERROR("Unable to add child preference, parent not found");
        }
        if (!info->addPreference(preference.get())) {
            // Not kept: the parent must not list a preference the container does not own.
            if (parent != nullptr) parent->removeChildPreference(preference.get());
            continue;
        }
        preference.release();  // now owned by the container
    }
    return info;
}

}  // namespace

PreferenceInfo* PreferenceInfo::createDefaultPreferenceInfo()
{
    std::unique_ptr<PreferenceInfo> info = BuildDefaults([](PreferenceId id) -> Preference* {
        Preference* preference = PreferenceBase::createPreferenceFromId(id);
        if (preference == nullptr)
            VX_LOG_RC_MSG('E', "Preference::createPreferenceFromId", GLOBAL_ERROR_NULL_POINTER, "preference %d",
                          static_cast<int>(id));
        return preference;
    });
    return info.release();
}
