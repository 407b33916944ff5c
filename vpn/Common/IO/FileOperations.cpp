// Whole-file operations: safe replacement, copy, move and directory-path creation.
// Part of vpn/Common/IO.
#include "IO/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "ReplacementFile.h"
#include "ResultCodes.h"

namespace {

// Size of each read in FileCopy: a 10000-byte source is read as 4096, 4096 and 1808 bytes, then a
// read of 0 ends the loop.
constexpr std::size_t COPY_BLOCK = 4096;

// True when anything is at path, a dangling symbolic link included, since lstat does not follow
// the final link.
bool pathExists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

int ReplaceFileContents(const std::string& path, const void* data, std::size_t size, mode_t newFileMode)
{
    // An empty path is refused with EINVAL before the platform call, so callers get an errno value
    // for it like any other failure.
    if (path.empty()) return EINVAL;
    return vxplatform::ReplaceFile(path, data, size, newFileMode, true);
}

bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists)
{
    // This check only spares the copy; Commit below makes the decisive test, which also covers a
    // destination appearing meanwhile.
    if (failIfExists && pathExists(destination)) {
        VX_LOG_ERROR("File already exists: %s", destination.c_str());
        return false;
    }
    CUniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        VX_LOG_RC_MSG('E', "fstream::open", GLOBAL_ERROR_UNEXPECTED, "%s", source.c_str());
        return false;
    }
    // Every early return from here on leaves destination as it was, since only Commit puts the
    // copy in place.
    vxplatform::ReplacementFile out(destination);
    if (int rc = out.Open(0600, true); rc != 0) {
        VX_LOG_RC_MSG('E', "fstream::open", GLOBAL_ERROR_UNEXPECTED, "%s: %s", destination.c_str(),
                      std::strerror(rc));
        return false;
    }
    std::vector<unsigned char> block(COPY_BLOCK);
    for (;;) {
        ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            VX_LOG_RC_MSG('E', "fstream::read", GLOBAL_ERROR_UNEXPECTED, "%s", source.c_str());
            return false;
        }
        if (got == 0) break;
        if (int rc = out.Write(block.data(), static_cast<std::size_t>(got)); rc != 0) {
            VX_LOG_RC_MSG('E', "fstream::write", rc, "%s", destination.c_str());
            return false;
        }
    }
    // EEXIST with failIfExists means the destination appeared after the first check; both branches
    // return false and differ only in the log line.
    if (int rc = out.Commit(failIfExists); rc != 0) {
        if (rc == EEXIST && failIfExists) {
            VX_LOG_ERROR("File already exists: %s", destination.c_str());
            return false;
        }
        VX_LOG_RC_MSG('E', "rename", rc, "%s", destination.c_str());
        return false;
    }
    return true;
}

bool FileMove(const std::string& source, const std::string& destination, int mode, bool removeSource)
{
    // Mode -1 first takes the existing destination's bits, setuid, setgid and sticky included
    // (07777); a missing destination (ENOENT) keeps -1 for the source lookup below, and any other
    // stat error fails the move.
    if (mode == -1) {
        struct stat info{};
        if (::stat(destination.c_str(), &info) == 0) {
            mode = static_cast<int>(info.st_mode & 07777);
        } else if (errno != ENOENT) {
            VX_LOG_RC('E', "stat", errno);
            return false;
        }
    }
    // The folder is everything before the last '/': "/etc/x.conf" gives "/etc", "/x" gives "/",
    // and a destination without '/' is refused.
    const std::size_t slash = destination.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : destination.substr(0, slash);
    if (!MakeSureDirectoryPathExists(folder.c_str())) return false;
    if (mode == -1) {
        // The destination is new: it takes the source's bits, as a move keeps them.
        struct stat info{};
        // Only the source's 0777 bits are taken; when the source cannot be stat'ed the new
        // destination gets 0600.
        mode = ::stat(source.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : 0600;
    }
    if (!FileCopy(source, destination, false)) {
        VX_LOG_RC('E', "FileCopy", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    // Neither the mode nor the owner change may follow a symlink swapped in after the rename.
    if (::fchmodat(AT_FDCWD, destination.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) != 0) {
        VX_LOG_RC('E', "chmod", errno);
        return false;
    }
    if (::lchown(destination.c_str(), 0, 0) != 0) {
        VX_LOG_RC('E', "chown", errno);
        return false;
    }
    // The source is removed only after copy, mode and owner all succeeded, so a failed move leaves
    // it in place.
    if (removeSource && ::remove(source.c_str()) != 0) {
        VX_LOG_RC('E', "remove", errno);
        return false;
    }
    return true;
}

bool MakeSureDirectoryPathExists(const char* path)
{
    return MakeSureDirectoryPathExists(path, 0777);
}

bool MakeSureDirectoryPathExists(const char* path, mode_t mode)
{
    // Only absolute paths pass; an empty string fails too, as path[0] is then the terminator.
    if (path == nullptr || path[0] != '/') return false;
    std::string prefix;
    const std::string text(path);
    std::size_t position = 0;
    // Builds prefix one component at a time, skipping repeated slashes: "//a//b/" gives "/a", then
    // "/a/b", then the trailing '/' ends the walk.
    while (position < text.size()) {
        while (position < text.size() && text[position] == '/') ++position;
        if (position >= text.size()) break;
        const std::size_t end = text.find('/', position);
        prefix += "/" + text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? text.size() : end;
        struct stat info{};
        // An existing component must be a folder; stat follows symbolic links, so a link to a
        // folder is accepted.
        if (::stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
            continue;
        }
        if (::mkdir(prefix.c_str(), mode) != 0) {
            // Another creator may have won the race; what counts is a folder being there.
            if (errno != EEXIST || ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return false;
        }
    }
    return true;
}
