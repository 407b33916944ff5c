// CPreferenceUpdateTlv: the preference-update message and its pair accessors.
// Part of the TLV layer in vpn/Common/TLV.
#include "TLV/CPreferenceUpdateTlv.h"

#include "Logging/CAppLog.h"

namespace {

// Each value attribute comes right after its id (2 then 3, 5 then 6). addSetting and getSetting
// find the value as the id plus one, so the numbering must keep that gap.
enum : std::uint16_t {
    ATTR_PREFERENCE_COUNT = 1,
    ATTR_PREFERENCE_ID = 2,
    ATTR_PREFERENCE_VALUE = 3,
    ATTR_AUTO_PREFERENCE_COUNT = 4,
    ATTR_AUTO_PREFERENCE_ID = 5,
    ATTR_AUTO_PREFERENCE_VALUE = 6,
    ATTR_UPDATED_PROFILE_NAME = 7,
};

}  // namespace

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& rc, IIpcResponseCB* requester)
    : CIPCTLV(rc, IPC_MESSAGE_ID::PREFERENCE_UPDATE, TYPE, requester)
{
}

CPreferenceUpdateTlv::CPreferenceUpdateTlv(long& rc, const CIpcMessage& message) : CIPCTLV(rc, message)
{
    // Sets rc when the received id is not PREFERENCE_UPDATE or the type is not 7, so callers must
    // check rc before using any getter.
    checkReceived(rc, IPC_MESSAGE_ID::PREFERENCE_UPDATE, TYPE);
}

CPreferenceUpdateTlv::~CPreferenceUpdateTlv() = default;

// The counts travel as 4 bytes.
static_assert(sizeof(unsigned int) == 4);

long CPreferenceUpdateTlv::setPreferenceCount(unsigned int count)
{
    // The count goes in as a fixed-size value of 4 bytes, as asserted above, and
    // getPreferenceCount reads it back in the same form.
    return MapNoMoreData(addFixedValue(ATTR_PREFERENCE_COUNT, count));
}

long CPreferenceUpdateTlv::getPreferenceCount(unsigned int& count) const
{
    return MapNoMoreData(getFixedValue(ATTR_PREFERENCE_COUNT, count));
}

long CPreferenceUpdateTlv::setAutoPreferenceCount(unsigned int count)
{
    return MapNoMoreData(addFixedValue(ATTR_AUTO_PREFERENCE_COUNT, count));
}

long CPreferenceUpdateTlv::getAutoPreferenceCount(unsigned int& count) const
{
    return MapNoMoreData(getFixedValue(ATTR_AUTO_PREFERENCE_COUNT, count));
}

// Example: addPreferenceSetting(id, "on") adds attribute 2 holding id, then attribute 3 holding
// the text. For automatic preferences the pair is 5 and 6.
long CPreferenceUpdateTlv::addSetting(std::uint16_t idAttribute, std::uint32_t id, const std::string& value)
{
    long rc = MapNoMoreData(addFixedValue(idAttribute, id));
    if (rc == 0) rc = setText(static_cast<std::uint16_t>(idAttribute + 1), value);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV::AddAttribute", rc);
        // Clear drops every attribute added so far, including counts, earlier pairs and the
        // profile name, not only the lone id.
        Clear();
    }
    return rc;
}

template <typename Id>
long CPreferenceUpdateTlv::getSetting(std::uint16_t idAttribute, unsigned int index, Id& id, std::string& value) const
{
    Id read{};
    long rc = MapNoMoreData(getFixedValue(idAttribute, read, index));
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV::GetInfoByType", rc);
        return rc;
    }
    // index picks the same occurrence of the value attribute as of the id, and that is what pairs
    // them: index 2 reads the third id and the third value.
    rc = getText(static_cast<std::uint16_t>(idAttribute + 1), value, index);
    if (rc != 0) {
        VX_LOG_RC('E', "CIPCTLV::getStringValue", rc);
        return rc;
    }
    id = read;
    return 0;
}

long CPreferenceUpdateTlv::addPreferenceSetting(PreferenceId id, const std::string& value)
{
    return addSetting(ATTR_PREFERENCE_ID, id, value);
}

long CPreferenceUpdateTlv::addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value)
{
    return addSetting(ATTR_AUTO_PREFERENCE_ID, id, value);
}

long CPreferenceUpdateTlv::getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const
{
    return getSetting(ATTR_PREFERENCE_ID, index, id, value);
}

long CPreferenceUpdateTlv::getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id, std::string& value) const
{
    return getSetting(ATTR_AUTO_PREFERENCE_ID, index, id, value);
}

long CPreferenceUpdateTlv::SetProfileName(const std::string& name)
{
    // The profile name is a plain text outside the pairs, so a failed addSetting also wipes it
    // through Clear if it was set earlier.
    return setText(ATTR_UPDATED_PROFILE_NAME, name);
}

long CPreferenceUpdateTlv::GetProfileName(std::string& name) const
{
    return getText(ATTR_UPDATED_PROFILE_NAME, name);
}
