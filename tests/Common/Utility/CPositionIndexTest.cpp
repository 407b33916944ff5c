// Tests of CPositionIndex: shared and colliding hash codes, probing past the table's end,
// growth, rebuilding and copies.
// ctest label: net
#include "Utility/CPositionIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

std::uint64_t mix(std::uint64_t key) { return (key + 1) * 0x9E3779B97F4A7C15ULL; }

// Records keys[p] at each position p, with codeOf(keys[p]) as its code.
CPositionIndex indexOf(const std::vector<std::uint64_t>& keys,
                       const std::function<std::uint64_t(std::uint64_t)>& codeOf)
{
    CPositionIndex index;
    for (std::size_t p = 0; p < keys.size(); ++p) index.add(codeOf(keys[p]), p);
    return index;
}

// The first position holding key, found by a plain scan.
std::size_t firstOf(const std::vector<std::uint64_t>& keys, std::uint64_t key)
{
    for (std::size_t p = 0; p < keys.size(); ++p)
        if (keys[p] == key) return p;
    return CPositionIndex::NOT_FOUND;
}

}  // namespace

TEST(CPositionIndex, FindsTheFirstPositionOfEachKey)
{
    struct Case
    {
        const char* name;
        std::size_t count;
        std::function<std::uint64_t(std::size_t)> keyAt;
        std::function<std::uint64_t(std::uint64_t)> codeOf;
    };
    const Case cases[] = {
        {"distinct keys and codes", 5000, [](std::size_t p) { return p; }, mix},
        {"every key under one code", 400, [](std::size_t p) { return p; }, [](std::uint64_t) { return 42u; }},
        {"unequal keys sharing codes", 3000, [](std::size_t p) { return p; },
         [](std::uint64_t k) { return mix(k % 5); }},
        {"repeated keys", 3000, [](std::size_t p) { return p % 37; }, mix},
        // Every probe starts at the last slot of the table and wraps round to the first.
        {"walks past the table's end", 8, [](std::size_t p) { return p; }, [](std::uint64_t) { return 15u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> keys;
        for (std::size_t p = 0; p < c.count; ++p) keys.push_back(c.keyAt(p));
        const CPositionIndex index = indexOf(keys, c.codeOf);
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < c.count; ++p) {
            const std::uint64_t key = keys[p];
            const std::size_t found = index.find(c.codeOf(key), [&keys, key](std::size_t q) { return keys[q] == key; });
            if (found != firstOf(keys, key)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        const std::uint64_t absent = c.count + 1000;
        EXPECT_EQ(index.find(c.codeOf(absent), [&keys, absent](std::size_t q) { return keys[q] == absent; }),
                  CPositionIndex::NOT_FOUND);
    }
}

TEST(CPositionIndex, EmptyRebuiltAndCopiedIndexes)
{
    CPositionIndex empty;
    bool asked = false;
    EXPECT_EQ(empty.find(mix(1), [&asked](std::size_t) { return asked = true; }), CPositionIndex::NOT_FOUND);
    EXPECT_FALSE(asked);

    std::vector<std::uint64_t> keys;
    for (std::uint64_t k = 0; k < 1000; ++k) keys.push_back(k);
    CPositionIndex index = indexOf(keys, mix);
    const CPositionIndex copy = index;

    // A list that dropped its first half and moved the rest to the front.
    keys.erase(keys.begin(), keys.begin() + 500);
    index.rebuild(keys.size(), [&keys](std::size_t p) { return mix(keys[p]); });
    for (std::uint64_t k = 0; k < 1000; ++k) {
        const auto isK = [&keys, k](std::size_t q) { return q < keys.size() && keys[q] == k; };
        EXPECT_EQ(index.find(mix(k), isK), k < 500 ? CPositionIndex::NOT_FOUND : k - 500) << k;
        // The copy still describes the list as it was.
        EXPECT_EQ(copy.find(mix(k), [k](std::size_t q) { return q == k; }), k) << k;
    }

    index.clear();
    EXPECT_EQ(index.find(mix(700), [](std::size_t) { return true; }), CPositionIndex::NOT_FOUND);
    index.add(mix(7), 0);
    EXPECT_EQ(index.find(mix(7), [](std::size_t q) { return q == 0; }), 0u);
}
