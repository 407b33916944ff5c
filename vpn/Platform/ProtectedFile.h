// ProtectedFile: reading files that vouch for others (trust anchors) only where no one but their
// owners could have put them. Part of vpn/Platform.
//
// Where Linux differs: the platform keeps such files in stores of its own; here they are plain
// files, so who owns them, their folder and every folder above it, and who may write these, is
// checked before each read, and the read goes through the descriptors that were checked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ScopedFd.h"

namespace vxplatform {

// Opens folder for listing and reading when it is a directory, not itself a symbolic link, owned
// by one of owners, that neither its group nor others may write, and when every folder above it,
// from the root down as its path resolves, is a directory owned by root or one of owners that
// neither group nor others may write; above it, a folder of root's with the sticky bit (such as
// /tmp) may be writable by all, since there no one may rename or remove what another put there.
// opened then holds the descriptor of the folder that was checked: what is listed and read through
// it stays that folder even when another is put at its path later. False with the reason in why
// otherwise (opened closed; a missing folder too).
[[nodiscard]] bool OpenProtectedFolder(const std::string& folder, const std::vector<unsigned int>& owners,
                                       ScopedFd& opened, std::string& why);

// The names of the entries of the folder open at folderFd, "." and ".." left out, sorted. False
// when it cannot be listed (names empty).
[[nodiscard]] bool ListFolder(int folderFd, std::vector<std::string>& names);

// Reads the file name of the folder open at folderFd into text when it is a regular file, not a
// symbolic link, owned by one of owners, that neither its group nor others may write, of at most
// maxSize bytes; it is judged and read through one descriptor, so it cannot be swapped in between.
// False with the reason in why otherwise (text empty).
[[nodiscard]] bool ReadProtectedFile(int folderFd, const std::string& name, const std::vector<unsigned int>& owners,
                                     std::size_t maxSize, std::string& text, std::string& why);

}  // namespace vxplatform
