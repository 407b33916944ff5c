// CPreferenceUpdateTlv: the PREFERENCE_UPDATE message (id 17, type 7): the user's preferences and
// automatic preferences as id and value pairs, and the current profile's name, sent by the API.
// Part of the TLV layer in vpn/Common/TLV.
#pragma once

#include <string>

#include "PreferenceIds.h"
#include "TLV/CIPCTLV.h"

// Pairs are matched by occurrence: the n-th id (type 2 or 5) goes with the n-th value (type 3
// or 6). The counts are the sender's and are not checked against the pairs. Never protected.
// Not locked: built by the agent link's thread.
class CPreferenceUpdateTlv : public CIPCTLV
{
public:
    static constexpr IPC_MESSAGE_TYPE TYPE = 7;

    // The answer (ACK_AGENT_PREFUPDT_RESULT) is routed to requester.
    CPreferenceUpdateTlv(long& rc, IIpcResponseCB* requester);
    // Received; TLV_ERROR_BAD_PARAMETER unless id 17 and type 7 (answers included).
    CPreferenceUpdateTlv(long& rc, const CIpcMessage& message);
    ~CPreferenceUpdateTlv() override;

    [[nodiscard]] long setPreferenceCount(unsigned int count);
    // count unchanged when absent (TLV_ERROR_NO_ATTRIBUTE).
    [[nodiscard]] long getPreferenceCount(unsigned int& count) const;
    [[nodiscard]] long setAutoPreferenceCount(unsigned int count);
    [[nodiscard]] long getAutoPreferenceCount(unsigned int& count) const;

    // Adds the id, then the value as text. Any failure (a value over 65534 characters gives
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED) is logged and empties the whole message: a lone id would
    // pair every later id with the wrong value, so the caller must abandon the message.
    [[nodiscard]] long addPreferenceSetting(PreferenceId id, const std::string& value);
    [[nodiscard]] long addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value);
    // Reads pair index; failures are logged, a missing pair is TLV_ERROR_NO_ATTRIBUTE.
    [[nodiscard]] long getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const;
    [[nodiscard]] long getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id, std::string& value) const;

    [[nodiscard]] long SetProfileName(const std::string& name);
    [[nodiscard]] long GetProfileName(std::string& name) const;

private:
    [[nodiscard]] long addSetting(std::uint16_t idAttribute, std::uint32_t id, const std::string& value);
    // id is written only once both halves of the pair were read.
    template <typename Id>
    [[nodiscard]] long getSetting(std::uint16_t idAttribute, unsigned int index, Id& id, std::string& value) const;
};
