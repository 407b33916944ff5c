// Bounded C-string functions through which the system copies and formats into fixed buffers.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdarg>
#include <cstddef>

// Sizes count bytes and include the terminating zero. Every function accepts null pointers and
// a size of 0 without touching memory; reentrant.

// Length of s, at most max; 0 for a null s or a max of 0.
std::size_t safe_strnlenA(const char* s, std::size_t max);

// Copies min(n, size - 1) bytes of src and terminates dest, where n is the length of src bounded
// by size; returns n (so a result equal to size means the copy was cut). A null src or a size of
// 0 writes nothing and returns 0; a null dest returns n.
std::size_t safe_strlcpyA(char* dest, const char* src, std::size_t size);

// Appends src to the text in dest within size bytes; returns the length of dest (bounded by size)
// plus the length of src (bounded by size). Returns size for a null dest or src, or when dest has
// no terminator within size; 0 for a size of 0.
std::size_t safe_strlcatA(char* dest, const char* src, std::size_t size);

// The first of the first max characters of s that occurs in set; null when there is none before
// the terminator, or s or set is null, or max is 0.
const char* safe_strlcspnA(const char* s, const char* set, std::size_t max);

// Formats into buffer and always terminates it. Returns the length the whole output would have
// had (more than size - 1 means it was cut), or size when the C library reports an error. A null
// buffer or format, or a size of 0, writes nothing and returns size.
int safe_vsnprintfA(char* buffer, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int safe_snprintfA(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
