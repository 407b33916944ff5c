// The table of result-code names: 268 rows of common, own and unknown names per component.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/ErrorTables.h"

#include <cstddef>

namespace {

constexpr std::uint32_t ROW_COUNT = 268;

constexpr std::size_t TOTAL_NAMES = 0
#define VX_ROW(c, R, n) +(n)
#define VX_CODE(c, i, R, W, d)
#define VX_PLACEHOLDER_ROW(c)
#define VX_EMPTY_ROW(c)
#define VX_LAST_NAME(c, text)
#include "ResultCodes.def"
#undef VX_ROW
#undef VX_CODE
#undef VX_PLACEHOLDER_ROW
#undef VX_EMPTY_ROW
#undef VX_LAST_NAME
    ;

const char* const g_placeholderNames[1] = {"DUMMY_ERROR_NOT_IMPLEMENTED"};

struct Tables
{
    const char* names[TOTAL_NAMES] = {};
    ErrorTableRow rows[ROW_COUNT] = {};

    Tables()
    {
        std::size_t next = 0;
        const char** row = nullptr;
        std::size_t rowCount = 0;
        (void)row;
        (void)rowCount;
        // Slots between the common names and the last one stay null unless a code names them;
        // a null slot prints as the row's unknown name.
#define VX_ROW(c, R, n)                                     \
    row = &names[next];                                     \
    rowCount = (n);                                         \
    next += (n);                                            \
    rows[c] = {(n), row};                                   \
    row[0] = #R "_SUCCESS";                                 \
    row[1] = #R "_ERROR_NOT_IMPLEMENTED";                   \
    row[2] = #R "_ERROR_BAD_PARAMETER";                     \
    row[3] = #R "_ERROR_BAD_HANDLE";                        \
    row[4] = #R "_ERROR_MEMALLOC_FAILED";                   \
    row[5] = #R "_ERROR_NULL_POINTER";                      \
    row[6] = #R "_ERROR_INSUFFICIENT_BUFFER";               \
    row[7] = #R "_ERROR_NOT_INITIALIZED";                   \
    row[8] = #R "_ERROR_ALREADY_INITIALIZED";               \
    row[9] = #R "_ERROR_UNEXPECTED";                        \
    row[(n) - 1] = #R "_ERROR_UNKNOWN";
#define VX_CODE(c, i, R, W, d) row[i] = sizeof(d) > 1 ? #R "_ERROR_" #W ":" d : #R "_ERROR_" #W;
#define VX_PLACEHOLDER_ROW(c) rows[c] = {1, g_placeholderNames};
#define VX_EMPTY_ROW(c) rows[c] = {0, nullptr};
#define VX_LAST_NAME(c, text) row[rowCount - 1] = text;
#include "ResultCodes.def"
#undef VX_ROW
#undef VX_CODE
#undef VX_PLACEHOLDER_ROW
#undef VX_EMPTY_ROW
#undef VX_LAST_NAME
    }
};

const Tables& tables()
{
    static const Tables* built = new Tables;  // read by log calls up to process exit
    return *built;
}

}  // namespace

const ErrorTableRow* VxErrorTables() { return tables().rows; }

std::uint32_t VxErrorTablesCount() { return ROW_COUNT; }
