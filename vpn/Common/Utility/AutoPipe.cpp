// AutoPipe: creation and closing of a close-on-exec pipe.
// Part of vpn/Common/Utility.
#include "Utility/AutoPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

AutoPipe::AutoPipe(long& result)
{
    result = 0;
    if (::pipe2(m_fds, O_CLOEXEC) != 0) {
        VX_LOG_RC('E', "pipe", errno);
        m_fds[0] = m_fds[1] = -1;
        result = GLOBAL_ERROR_UNEXPECTED;
    }
}

AutoPipe::~AutoPipe()
{
    (void)Close(READ_END);
    (void)Close(WRITE_END);
}

long AutoPipe::Close(const PIPE_END& end)
{
    if (m_fds[end] < 0) return 0;
    if (::close(m_fds[end]) != 0 && errno != EINTR) {
        VX_LOG_RC('E', "close", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // Linux frees the descriptor even when close is interrupted, so EINTR counts as closed.
    m_fds[end] = -1;
    return 0;
}
