// CUniqueFd: the one owner type of a POSIX file descriptor.
// Part of vpn/Common/IO; used by the file helpers, the shell and the process launcher.
#pragma once

#include <unistd.h>

#include <utility>

// Owns one descriptor (or none, -1) and closes it when destroyed or reset. Not thread-safe:
// one owner at a time, like the descriptor itself.
class CUniqueFd
{
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes the held descriptor; returns close's result (0 when none was held).
    int reset(int fd = -1)
    {
        int rc = 0;
        if (m_fd >= 0) rc = ::close(m_fd);
        m_fd = fd;
        return rc;
    }

private:
    int m_fd = -1;
};
