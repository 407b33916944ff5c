// ProtectedFile: owner and mode checks of a folder, the folders above it and its files before a
// file that vouches for others is read. Part of vpn/Platform.
#include "ProtectedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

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

// As ownershipFault, for a folder above the one checked: root may own it too, and a folder of
// root's with the sticky bit may be writable by all, since there only an entry's owner may rename
// or remove it, and an entry another user put there fails the check further down.
std::string parentFault(const struct stat& info, const std::vector<unsigned int>& owners)
{
    if (info.st_uid == 0) return (info.st_mode & S_ISVTX) != 0 ? std::string() : ownershipFault(info, {0});
    return ownershipFault(info, owners);
}

}  // namespace

bool OpenProtectedFolder(const std::string& folder, const std::vector<unsigned int>& owners, ScopedFd& opened,
                         std::string& why)
{
    opened.reset();
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        why = "no folder";
        return false;
    }
    // The folders above are judged as the path resolves: a link among them is followed, and the
    // folders it leads through are the ones judged.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(above.c_str(), nullptr), &std::free);
    if (!resolved) {
        why = "no folder";
        return false;
    }
    const std::string parents = resolved.get();
    // Walked one folder at a time through descriptors, each judged by what it is, not by its path,
    // so a folder renamed or replaced meanwhile is either the one judged or not reached at all.
    // O_PATH needs no read permission, as resolving a path needs none.
    ScopedFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string reached = "/";
    std::size_t at = 1;
    while (true) {
        struct stat info{};
        if (current.get() < 0 || ::fstat(current.get(), &info) != 0) {
            why = "no folder";
            return false;
        }
        if (const std::string fault = parentFault(info, owners); !fault.empty()) {
            why = "parent " + reached + " " + fault;
            return false;
        }
        if (at >= parents.size()) break;
        const std::size_t end = std::min(parents.find('/', at), parents.size());
        // realpath left no link in parents, so one met here was put in since: refused.
        current.reset(::openat(current.get(), parents.substr(at, end - at).c_str(),
                               O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        reached = parents.substr(0, end);
        at = end + 1;
    }
    // The folder itself is never reached through a link: its target could lie anywhere.
    opened.reset(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        opened.reset();
        why = "no folder";
        return false;
    }
    why = ownershipFault(info, owners);
    if (!why.empty()) opened.reset();
    return why.empty();
}

bool ListFolder(int folderFd, std::vector<std::string>& names)
{
    names.clear();
    // "." opened anew lists the same folder with a position of its own, which the stream then owns.
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
        ::close(listed);
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return true;
}

bool ReadProtectedFile(int folderFd, const std::string& name, const std::vector<unsigned int>& owners,
                       std::size_t maxSize, std::string& text, std::string& why)
{
    text.clear();
    // A name is one entry of the folder: a path through others would leave the folder checked.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        why = "no regular file";
        return false;
    }
    // Never through a link: its target could lie anywhere, owned by anyone.
    ScopedFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
