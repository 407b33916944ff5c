// ScopedFd: the owner of one file or socket descriptor of the Linux backends.
// Part of vpn/Platform.
#pragma once

namespace vxplatform {

// Closes its descriptor (when not negative) on destruction. Not copyable; owned by one thread.
class ScopedFd
{
public:
    explicit ScopedFd(int fd = -1) : m_fd(fd) {}
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor held (when not negative) and holds fd instead.
    void reset(int fd = -1);

private:
    int m_fd;
};

}  // namespace vxplatform
