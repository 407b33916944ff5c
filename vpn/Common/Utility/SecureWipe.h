// VxSecureWipe: overwrites memory with zeros in a way the optimiser cannot drop.
// Part of the runtime foundation in vpn/Common/Utility; used before message buffers are freed.
#pragma once

#include <cstddef>

// Overwrites size bytes at block with zeros; a null block or size 0 does nothing. Callers free
// the block right after, so no copy of a value outlives its owner in freed memory.
void VxSecureWipe(void* block, std::size_t size);

#ifdef VX_TEST_SEAMS
// Test builds only: called by VxSecureWipe after the wipe, before the caller frees the block,
// so a test can check that the bytes about to be released are all zero. Null removes it.
using VxWipeObserver = void (*)(const void* block, std::size_t size);
void VxSetWipeObserver(VxWipeObserver observer);
#endif
