// ThreadCpuTime: the processor time of the calling thread. Part of tests/support.
#include "ThreadCpuTime.h"

#include <time.h>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VX_CPU_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VX_CPU_INSTRUMENTED 1
#endif
#endif

namespace vxtest {

std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    // The thread's own clock exists on every Linux; a failure leaves the zero time.
    (void)::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds CpuBound(std::chrono::nanoseconds plain)
{
#ifdef VX_CPU_INSTRUMENTED
    return plain * 10;
#else
    return plain;
#endif
}

}  // namespace vxtest
