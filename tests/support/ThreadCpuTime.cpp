// ThreadCpuTime: the processor time of the calling thread. Part of tests/support.
#include "ThreadCpuTime.h"

#include <time.h>

namespace vxtest {

std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    // The thread's own clock exists on every Linux; a failure leaves the zero time.
    (void)::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace vxtest
