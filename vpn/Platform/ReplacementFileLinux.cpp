// ReplacementFile: whole-file replacement through a temporary file, rename and folder flush.
// Part of vpn/Platform.
#include "ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace vxplatform {
namespace {

// The folder holding path ("." for a bare name, "/" for a file at the root).
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplacementFile::ReplacementFile(std::string target) : m_target(std::move(target)) {}

ReplacementFile::~ReplacementFile()
{
    if (m_fd >= 0) ::close(m_fd);
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

int ReplacementFile::Open(mode_t mode, bool keepExistingMode)
{
    if (m_target.empty() || m_fd >= 0 || !m_tempPath.empty()) return EINVAL;
    struct stat existing{};
    if (keepExistingMode && ::lstat(m_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    // mkostemp opens with O_EXCL and mode 0600: nothing else has the new file open, and a symlink
    // planted at its name makes the creation fail instead of being followed.
    std::string pattern = m_target + ".vxtmp-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    m_fd = fd;
    m_tempPath = pattern;
    if (mode != 0600 && ::fchmod(fd, mode) != 0) return errno;
    return 0;
}

int ReplacementFile::Write(const void* data, std::size_t size)
{
    if (m_fd < 0) return EBADF;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int ReplacementFile::Commit(bool noReplace)
{
    if (m_fd < 0) return EBADF;
    if (::fsync(m_fd) != 0) return errno;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return errno;
    if (::renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_target.c_str(), noReplace ? RENAME_NOREPLACE : 0) != 0)
        return errno;
    m_tempPath.clear();
    // The rename lives in the folder: until the folder reaches the disk, a crash may bring back
    // the old name or none.
    const int folder = ::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    // A file system that cannot flush a folder answers EINVAL: there is nothing more to do then.
    int rc = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
    if (::close(folder) != 0 && rc == 0) rc = errno;
    return rc;
}

int ReplaceFile(const std::string& path, const void* data, std::size_t size, mode_t mode, bool keepExistingMode)
{
    ReplacementFile file(path);
    int rc = file.Open(mode, keepExistingMode);
    if (rc == 0 && size > 0) rc = file.Write(data, size);
    if (rc == 0) rc = file.Commit();
    return rc;
}

}  // namespace vxplatform
