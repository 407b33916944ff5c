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
#include "ResultCodes.h"

namespace {

constexpr std::size_t COPY_BLOCK = 4096;

// A new file beside its target that becomes the target only on Commit; dropped otherwise.
// mkstemp creates it exclusively with mode 0600, so nothing else can have opened it and no
// symlink planted at the name is followed.
class CReplacementFile
{
public:
    explicit CReplacementFile(const std::string& target) : m_target(target) {}
    ~CReplacementFile()
    {
        if (!m_tempPath.empty()) {
            m_fd.reset();
            ::unlink(m_tempPath.c_str());
        }
    }
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    // 0 or an errno value.
    int Open(mode_t newFileMode)
    {
        struct stat existing{};
        mode_t mode = newFileMode;
        if (::lstat(m_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            mode = existing.st_mode & 07777;
        std::string pattern = m_target + ".vxtmp-XXXXXX";
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        m_fd.reset(fd);
        m_tempPath = pattern;
        if (mode != 0600 && ::fchmod(fd, mode) != 0) return errno;
        return 0;
    }

    int Write(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (size > 0) {
            ssize_t written = ::write(m_fd.get(), bytes, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return 0;
    }

    // Flushes, closes and renames over the target; 0 or an errno value (EEXIST when noReplace
    // is set and the target appeared meanwhile).
    int Commit(bool noReplace = false)
    {
        if (::fsync(m_fd.get()) != 0) return errno;
        if (m_fd.reset() != 0) return errno;
        const int rc = ::renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_target.c_str(),
                                   noReplace ? RENAME_NOREPLACE : 0);
        if (rc != 0) return errno;
        m_tempPath.clear();
        return 0;
    }

private:
    std::string m_target;
    std::string m_tempPath;
    CUniqueFd m_fd;
};

bool pathExists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

int ReplaceFileContents(const std::string& path, const void* data, std::size_t size, mode_t newFileMode)
{
    if (path.empty()) return EINVAL;
    CReplacementFile file(path);
    int rc = file.Open(newFileMode);
    if (rc == 0 && size > 0) rc = file.Write(data, size);
    if (rc == 0) rc = file.Commit();
    return rc;
}

bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists)
{
    if (failIfExists && pathExists(destination)) {
        VX_LOG_ERROR("File already exists: %s", destination.c_str());
        return false;
    }
    CUniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        VX_LOG_RC_MSG('E', "fstream::open", GLOBAL_ERROR_UNEXPECTED, "%s", source.c_str());
        return false;
    }
    CReplacementFile out(destination);
    if (int rc = out.Open(0600); rc != 0) {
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
    if (mode == -1) {
        struct stat info{};
        if (::stat(destination.c_str(), &info) == 0) {
            mode = static_cast<int>(info.st_mode & 07777);
        } else if (errno != ENOENT) {
            VX_LOG_RC('E', "stat", errno);
            return false;
        }
    }
    const std::size_t slash = destination.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : destination.substr(0, slash);
    if (!MakeSureDirectoryPathExists(folder.c_str())) return false;
    if (mode == -1) {
        // The destination is new: it takes the source's bits, as a move keeps them.
        struct stat info{};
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
    if (path == nullptr || path[0] != '/') return false;
    std::string prefix;
    const std::string text(path);
    std::size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && text[position] == '/') ++position;
        if (position >= text.size()) break;
        const std::size_t end = text.find('/', position);
        prefix += "/" + text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? text.size() : end;
        struct stat info{};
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
