// ProtectedFile: owner and mode checks before a file that vouches for others is read.
// Part of vpn/Platform.
#include "ProtectedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ScopedFd.h"

namespace vxplatform {
namespace {

// Empty when the owner is one of owners and neither group nor others may write; else why not.
std::string ownershipFault(const struct stat& info, const std::vector<unsigned int>& owners)
{
    if (std::find(owners.begin(), owners.end(), static_cast<unsigned int>(info.st_uid)) == owners.end())
        return "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by its group or others";
    return {};
}

}  // namespace

bool IsProtectedFolder(const std::string& folder, const std::vector<unsigned int>& owners, std::string& why)
{
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "no folder";
        return false;
    }
    why = ownershipFault(info, owners);
    return why.empty();
}

bool ReadProtectedFile(const std::string& path, const std::vector<unsigned int>& owners, std::size_t maxSize,
                       std::string& text, std::string& why)
{
    text.clear();
    // Never through a link: its target could lie anywhere, owned by anyone.
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "no regular file";
        return false;
    }
    why = ownershipFault(info, owners);
    if (!why.empty()) return false;
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maxSize) {
        why = "larger than " + std::to_string(maxSize) + " bytes";
        return false;
    }
    text.assign(static_cast<std::size_t>(info.st_size), '\0');
    if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        text.clear();
        why = "cannot be read";
        return false;
    }
    return true;
}

}  // namespace vxplatform
