// Fuzz target of the selection cache's stored text: the input is the text the global preferences
// file holds, read as buildCacheFromPrefs reads it. Property: when the text is read, the entries
// written back and read again give the same entries, wherever their texts are plain (non-empty
// names, addresses and separators, which the XML layer delivers in one piece).
// ctest label: ahs
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "AHS/SelectionCache.h"
#include "Utility/sysutils.h"

namespace {

// An empty text is not plain: the XML layer delivers nothing for it, so the reader leaves the
// field as the entry before left it, and a text read back after another entry's may differ.
bool plain(const std::string& text)
{
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '|' || c == ':' || c == ';' || c == '[' || c == ']' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool allPlain(const std::map<std::string, CCacheEntry>& entries)
{
    for (const auto& [key, entry] : entries) {
        if (!plain(key) || !plain(entry.GetKnownHeadends())) return false;
        std::vector<CHeadendRTT> headends;
        (void)entry.GetHeadendList(headends);
        for (const CHeadendRTT& headend : headends)
            if (!plain(headend.GetHeadend())) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#ifdef VX_TEST_SEAMS
    // One fixed second, so that no entry grows older than the lifetime between the two reads.
    static const CTimeVal now(1700000000, 0);
    SetTestClock(&now);
#endif
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, CCacheEntry> expected;
    std::string written;
    {
        // Without a preference manager the constructor reads nothing; the object is still usable.
        long rc = 0;
        CSelectionCache cache(rc);
        if (cache.readCacheText(text) != 0) return 0;
        if (cache.writeCacheText(written) != 0) return 0;
        if (!allPlain(cache.getEntries())) return 0;
        expected = cache.getEntries();
    }
    long rc = 0;
    CSelectionCache again(rc);
    if (again.readCacheText(written) != 0) std::abort();
    if (again.getEntries() != expected) std::abort();
    return 0;
}
