// AutoPipe: the owner of one pipe's two descriptors.
// Part of vpn/Common/Utility; used by the timed shell commands.
#pragma once

// Both ends are close-on-exec, so no program started meanwhile by another thread inherits
// them. Used by one thread at a time.
class AutoPipe
{
public:
    enum PIPE_END
    {
        READ_END = 0,
        WRITE_END = 1,
    };

    // result is 0, or GLOBAL_ERROR_UNEXPECTED (logged) with both ends -1 when pipe fails.
    explicit AutoPipe(long& result);
    ~AutoPipe();
    AutoPipe(const AutoPipe&) = delete;
    AutoPipe& operator=(const AutoPipe&) = delete;

    // Closes that end when open and marks it -1; GLOBAL_ERROR_UNEXPECTED (logged, descriptor
    // kept) when close fails; 0 for an end already closed.
    long Close(const PIPE_END& end);
    int Get(PIPE_END end) const { return m_fds[end]; }

private:
    int m_fds[2] = {-1, -1};
};
