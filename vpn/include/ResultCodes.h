// Result codes of every component: 0 success, 0xFE000000 | component << 16 | index for our own
// failures, anything smaller an errno passed on. Shared by every library of the system.
#pragma once

// A result code travels in a signed 64-bit long; the 32-bit code is zero-extended.
#define VX_RESULT_CODE(component, index) \
    (static_cast<long>(0xFE000000UL | (static_cast<unsigned long>(component) << 16) | (index)))

inline constexpr long VX_SUCCESS = 0;

// Every row shares the common names 0 to 9 and ends with ROW_ERROR_UNKNOWN.
#define VX_ROW(c, R, n)                                                        \
    inline constexpr long R##_SUCCESS = 0;                                     \
    inline constexpr long R##_ERROR_NOT_IMPLEMENTED = VX_RESULT_CODE(c, 1);    \
    inline constexpr long R##_ERROR_BAD_PARAMETER = VX_RESULT_CODE(c, 2);      \
    inline constexpr long R##_ERROR_BAD_HANDLE = VX_RESULT_CODE(c, 3);         \
    inline constexpr long R##_ERROR_MEMALLOC_FAILED = VX_RESULT_CODE(c, 4);    \
    inline constexpr long R##_ERROR_NULL_POINTER = VX_RESULT_CODE(c, 5);       \
    inline constexpr long R##_ERROR_INSUFFICIENT_BUFFER = VX_RESULT_CODE(c, 6); \
    inline constexpr long R##_ERROR_NOT_INITIALIZED = VX_RESULT_CODE(c, 7);    \
    inline constexpr long R##_ERROR_ALREADY_INITIALIZED = VX_RESULT_CODE(c, 8); \
    inline constexpr long R##_ERROR_UNEXPECTED = VX_RESULT_CODE(c, 9);         \
    inline constexpr long R##_ERROR_UNKNOWN = VX_RESULT_CODE(c, (n) - 1);
#define VX_CODE(c, i, R, W, d) inline constexpr long R##_ERROR_##W = VX_RESULT_CODE(c, i);
#define VX_PLACEHOLDER_ROW(c)
#define VX_EMPTY_ROW(c)
#define VX_LAST_NAME(c, text)
#include "ResultCodes.def"
#undef VX_ROW
#undef VX_CODE
#undef VX_PLACEHOLDER_ROW
#undef VX_EMPTY_ROW
#undef VX_LAST_NAME

// True for the codes of our own components (as opposed to an errno passed on).
constexpr bool VxIsComponentCode(long code) { return static_cast<unsigned long>(code) >= 0xFE000000UL; }
