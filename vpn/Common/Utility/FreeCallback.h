// free_callback: the memory-release function handed to libcurl's global initialisation.
// Part of vpn/Common/Utility; wipes every block before it goes back to the allocator.
#pragma once

#include <cstddef>

// Releases a block obtained from malloc, calloc or realloc after overwriting all of it (its
// usable size as the allocator reports it, not only what the caller asked for) with zeros, so
// that nothing libcurl held (headers, cookies, credentials) stays readable in freed memory.
// Null is ignored.
extern "C" void free_callback(void* block);

// The matching reallocation: the contents move to a new block and the old one is wiped and
// freed, so a grown buffer leaves no copy behind. Null reallocates nothing and allocates; on
// failure null is returned and the old block is left as it was.
extern "C" void* realloc_callback(void* block, size_t size);
