// Fuzz target of the list texts of the selection cache (network keys and known headends): the
// input is two texts split at the first NUL, through splitString and isCacheCurrent.
// Properties: the pieces and their separators rebuild the text up to its last separator; a
// lower-case text names the same set as itself and as its pieces in reverse order.
// ctest label: ahs
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "AHS/SelectionCache.h"

namespace {

CCacheEntry withKnown(const std::string& known)
{
    CCacheEntry entry;
    entry.SetKnownHeadends(known);
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string first = input.substr(0, nul);
    const std::string second = nul == std::string::npos ? "" : input.substr(nul + 1);

    std::vector<std::string> pieces;
    CSelectionCache::splitString(first, ";", pieces);
    std::string rebuilt;
    for (const std::string& piece : pieces) rebuilt += piece + ";";
    const std::size_t last = first.rfind(';');
    if (rebuilt != (last == std::string::npos ? "" : first.substr(0, last + 1))) std::abort();

    (void)CSelectionCache::isCacheCurrent(first, withKnown(second));
    (void)CSelectionCache::isCacheCurrent(second, withKnown(first));
    if (std::none_of(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        if (!CSelectionCache::isCacheCurrent(first, withKnown(first))) std::abort();
        std::string reversed;
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) reversed += *it + ";";
        // Reversing keeps each run of repeats together, so the set stays the same.
        if (!CSelectionCache::isCacheCurrent(first, withKnown(reversed))) std::abort();
    }
    return 0;
}
