// free_callback: wipe-then-free over glibc's malloc_usable_size.
// Part of vpn/Common/Utility.
#include "Utility/FreeCallback.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "Utility/SecureWipe.h"

extern "C" void free_callback(void* block)
{
    if (block == nullptr) return;
    VxSecureWipe(block, ::malloc_usable_size(block));
    std::free(block);
}

extern "C" void* realloc_callback(void* block, size_t size)
{
    if (block == nullptr) return std::malloc(size);
    void* moved = std::malloc(size == 0 ? 1 : size);
    if (moved == nullptr) return nullptr;  // the old block stays the caller's, unchanged
    const size_t kept = ::malloc_usable_size(block);
    std::memcpy(moved, block, kept < size ? kept : size);
    free_callback(block);
    return moved;
}
