// PrivateTempFolder: a per-user temporary folder removed with its content.
// Part of vpn/Common/IO.
#include "IO/PrivateTempFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

PrivateTempFolder::~PrivateTempFolder()
{
    Remove();
}

long PrivateTempFolder::Create()
{
    // A non-empty path means a folder already exists; it is kept and the call reports an error
    // instead of making another.
    if (!m_path.empty()) return GLOBAL_ERROR_ALREADY_INITIALIZED;
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable copy of the constant template,
    // terminating zero included.
    std::vector<char> name(TEMPLATE, TEMPLATE + std::strlen(TEMPLATE) + 1);
    if (::mkdtemp(name.data()) == nullptr) {
        VX_LOG_RC('E', "mkdtemp", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    m_path = name.data();
    return 0;
}

long PrivateTempFolder::CopyIn(const std::string& source, const std::string& name)
{
    // A name containing '/' is refused so that File(name) always names an entry directly inside
    // the folder.
    if (m_path.empty() || name.empty() || name.find('/') != std::string::npos) return GLOBAL_ERROR_BAD_PARAMETER;
    // O_NOFOLLOW makes open fail when source's last component is a symbolic link; the fstat check
    // then rejects folders and devices.
    CUniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return errno;
    struct stat info{};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return GLOBAL_ERROR_BAD_PARAMETER;
    const std::string target = File(name);
    // O_CREAT with O_EXCL fails with EEXIST when name is already in the folder, so an existing
    // copy is never overwritten.
    CUniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        const int error = errno;
        VX_LOG_RC('E', "open", error);
        return error;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            VX_LOG_RC('E', "read", error);
            return error;
        }
        // write may take fewer bytes than asked; this loop resends the remainder until all got
        // bytes are written.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                VX_LOG_RC('E', "write", error);
                return error;
            }
            done += put;
        }
    }
    // The copy is what gets verified: from here on not even its owner's later writes are welcome.
    if (::fchmod(out.get(), 0400) != 0 || out.reset() != 0) {
        const int error = errno;
        VX_LOG_RC('E', "close", error);
        return error;
    }
    return 0;
}

void PrivateTempFolder::Remove()
{
    if (m_path.empty()) return;
    if (DIR* folder = ::opendir(m_path.c_str())) {
        const int fd = ::dirfd(folder);
        while (const dirent* entry = ::readdir(folder)) {
            // unlinkat without flags removes only non-folder entries; rmdir below succeeds only
            // when the folder ends up empty.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            (void)::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(folder);
    }
    (void)::rmdir(m_path.c_str());
    m_path.clear();
}
