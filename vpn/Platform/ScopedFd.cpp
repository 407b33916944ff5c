// ScopedFd: the owner of one file or socket descriptor of the Linux backends.
// Part of vpn/Platform.
#include "ScopedFd.h"

#include <unistd.h>

namespace vxplatform {

ScopedFd::~ScopedFd()
{
    if (m_fd >= 0) ::close(m_fd);
}

void ScopedFd::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd;
}

}  // namespace vxplatform
