// CExtensibleStats: an open set of 64-bit connection counters keyed by category, subcategory and
// type, with the 16-byte-record form the statistics message carries. Part of vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

// The parts of a statistic's key: category in bits 24 to 31, subcategory in bits 16 to 23, type
// in bits 0 to 15. The widths of the types keep each part inside its own bits.
using StatCategory = std::uint8_t;
using StatSubCategory = std::uint8_t;
using StatType = std::uint16_t;

// Category 0 holds the statistics added with AddStat, 1 the user-visible ones, 2 the aggregates
// (written by Aggregate under subcategory 7). Serialised form: one 16-byte little-endian record
// per entry in ascending key order (key, 4 reserved zero bytes, value), at most 64 records.
// Not locked: owned by one thread (the agent link's statistics model), or guarded by its owner.
class CExtensibleStats
{
public:
    static constexpr StatCategory CATEGORY_INTERNAL = 0;
    static constexpr StatCategory CATEGORY_USER_VISIBLE = 1;
    static constexpr StatCategory CATEGORY_AGGREGATE = 2;
    static constexpr StatSubCategory SUBCATEGORY_AGGREGATE = 7;
    static constexpr unsigned int RECORD_SIZE = 16;
    static constexpr unsigned int MAX_RECORDS = 64;
    static constexpr unsigned int MAX_SERIALIZED_SIZE = RECORD_SIZE * MAX_RECORDS;

    // result is always 0.
    explicit CExtensibleStats(long& result);
    ~CExtensibleStats();
    CExtensibleStats(const CExtensibleStats&) = delete;
    // Copies the other set's entries, not its serialisation buffer.
    CExtensibleStats& operator=(const CExtensibleStats& other);

    static constexpr std::uint32_t MakeKey(StatCategory category, StatSubCategory subCategory, StatType type)
    {
        return static_cast<std::uint32_t>(category) << 24 | static_cast<std::uint32_t>(subCategory) << 16 | type;
    }

    // Adds to the category-0 entry (created at 0).
    void AddStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Adds to the category-1 entry (created at 0).
    void AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    // Sets the category-1 entry.
    void SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value);
    bool ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    // 0 when absent.
    unsigned long long getStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    void RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type);
    void Clear();
    std::size_t GetCount() const { return m_stats.size(); }

    // Each aggregate (2, 7, t) becomes the sum of the user-visible values of type t over all
    // subcategories; an aggregate whose type no user-visible entry has any more becomes 0.
    void Aggregate();

    // data points at the object's own buffer (valid until the next call or destruction) and
    // length is 16 per entry. More than 64 entries: GLOBAL_ERROR_BAD_PARAMETER, data null and
    // length 0.
    [[nodiscard]] long GetSerialized(unsigned char*& data, unsigned int& length);
    // Sets one entry per record (entries absent from data stay). Null data, or a length that is
    // not a multiple of 16: GLOBAL_ERROR_BAD_PARAMETER and nothing changes.
    [[nodiscard]] long DeSerialize(const unsigned char* data, unsigned int length);

    bool operator==(const CExtensibleStats& other) const { return m_stats == other.m_stats; }

private:
    std::map<std::uint32_t, std::uint64_t> m_stats;
    std::unique_ptr<unsigned char[]> m_buffer;
};
