// PreferenceId and AutoPreferenceId: the numbers of the built-in and the automatic preferences
// as they cross the agent link. Shared by the message classes (Common) and the preference model.
#pragma once

#include <cstdint>

// The preference table of the API names these numbers; the agent link carries them unchanged as
// 4-byte values.
enum PreferenceId : std::uint32_t
{
};
enum AutoPreferenceId : std::uint32_t
{
};
