// ProtectedFile: reading files that vouch for others (trust anchors) only where no one but their
// owners could have put them. Part of vpn/Platform.
//
// Where Linux differs: the platform keeps such files in stores of its own; here they are plain
// files, so who owns them and who may write them and their folder is checked before each read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vxplatform {

// Whether folder is a directory, not reached through a symbolic link, owned by one of owners, that
// neither its group nor others may write. False with the reason in why otherwise (a missing
// folder too).
[[nodiscard]] bool IsProtectedFolder(const std::string& folder, const std::vector<unsigned int>& owners,
                                     std::string& why);

// Reads path into text when it is a regular file, not reached through a symbolic link, owned by
// one of owners, that neither its group nor others may write, of at most maxSize bytes; it is
// judged and read through one descriptor, so it cannot be swapped in between. False with the
// reason in why otherwise (text empty).
[[nodiscard]] bool ReadProtectedFile(const std::string& path, const std::vector<unsigned int>& owners,
                                     std::size_t maxSize, std::string& text, std::string& why);

}  // namespace vxplatform
