// Bounded C-string functions: length, copy, append, character search and formatting.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/SafeStrings.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Results are returned as int, so a size above INT_MAX is reported as INT_MAX.
int clampToInt(std::size_t value)
{
    return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

std::size_t safe_strnlenA(const char* s, std::size_t max)
{
    if (s == nullptr || max == 0) return 0;
    return ::strnlen(s, max);
}

std::size_t safe_strlcpyA(char* dest, const char* src, std::size_t size)
{
    if (src == nullptr || size == 0) return 0;
    // n is at most size, so n == size means src did not fit.
    const std::size_t n = ::strnlen(src, size);
    if (dest == nullptr) return n;
    // For "hello" with size 4, n is 4 and three bytes, "hel", are copied; the result 4 equals
    // size, marking the cut.
    const std::size_t copied = n < size ? n : size - 1;
    std::memmove(dest, src, copied);
    dest[copied] = '\0';
    return n;
}

std::size_t safe_strlcatA(char* dest, const char* src, std::size_t size)
{
    if (dest == nullptr) return size;
    if (size == 0) return 0;
    const std::size_t d = ::strnlen(dest, size);
    // d == size means dest has no terminator within size, so nothing is appended.
    if (src == nullptr || d == size) return size;
    const std::size_t s = ::strnlen(src, size);
    // room cannot underflow, since d < size here. For dest "ab", size 5 and src "cdef", room is 2,
    // dest becomes "abcd" and 6 is returned, more than size - 1, marking the cut.
    const std::size_t room = size - d - 1;
    const std::size_t copied = s < room ? s : room;
    std::memmove(dest + d, src, copied);
    dest[d + copied] = '\0';
    return d + s;
}

const char* safe_strlcspnA(const char* s, const char* set, std::size_t max)
{
    if (s == nullptr || set == nullptr || max == 0) return nullptr;
    for (std::size_t i = 0; i < max && s[i] != '\0'; ++i) {
        // s[i] is never the terminator inside the loop, so the terminator of set is never matched.
        if (std::strchr(set, s[i]) != nullptr) return s + i;
    }
    return nullptr;
}

int safe_vsnprintfA(char* buffer, std::size_t size, const char* format, va_list args)
{
    if (buffer == nullptr || size == 0 || format == nullptr) return clampToInt(size);
    const int result = std::vsnprintf(buffer, size, format, args);
    // Forces termination even when the C library reported an error.
    buffer[size - 1] = '\0';
    return result < 0 ? clampToInt(size) : result;
}

int safe_snprintfA(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = safe_vsnprintfA(buffer, size, format, args);
    va_end(args);
    return result;
}
