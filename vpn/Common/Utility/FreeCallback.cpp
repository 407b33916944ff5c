// free_callback: wipe-then-free over glibc's malloc_usable_size.
// Part of vpn/Common/Utility.
#include "Utility/FreeCallback.h"

#include <malloc.h>

#include <cstdlib>

#include "Utility/SecureWipe.h"

extern "C" void free_callback(void* block)
{
    if (block == nullptr) return;
    VxSecureWipe(block, ::malloc_usable_size(block));
    std::free(block);
}
