// VxSecureWipe: zeroing that survives dead-store elimination (glibc's explicit_bzero).
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/SecureWipe.h"

#include <string.h>

#ifdef VX_TEST_SEAMS
#include <atomic>

namespace {
std::atomic<VxWipeObserver> g_wipeObserver{nullptr};
}  // namespace

void VxSetWipeObserver(VxWipeObserver observer) { g_wipeObserver.store(observer); }
#endif

void VxSecureWipe(void* block, std::size_t size)
{
    if (block == nullptr || size == 0) return;
    ::explicit_bzero(block, size);
#ifdef VX_TEST_SEAMS
    if (VxWipeObserver observer = g_wipeObserver.load()) observer(block, size);
#endif
}
