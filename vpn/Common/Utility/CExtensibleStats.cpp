// CExtensibleStats: the counters, their aggregation and their record form.
// Part of vpn/Common/Utility.
#include "Utility/CExtensibleStats.h"

#include <cstring>

#include "ResultCodes.h"

namespace {

// Writes the low size bytes of value, least significant first; callers pass 4 for a key and 8 for
// a value. Key 0x02070005 at size 4 gives the bytes 05 00 07 02.
void putLittleEndian(unsigned char* out, std::uint64_t value, unsigned int size)
{
    for (unsigned int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The reverse of putLittleEndian: the bytes 05 00 07 02 at size 4 give back 0x02070005.
std::uint64_t getLittleEndian(const unsigned char* in, unsigned int size)
{
    std::uint64_t value = 0;
    for (unsigned int i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

// The buffer holds exactly 64 records of 16 bytes (1024 bytes), starts zeroed and is reused by
// every GetSerialized.
CExtensibleStats::CExtensibleStats(long& result) : m_buffer(new unsigned char[MAX_SERIALIZED_SIZE]())
{
    result = 0;
}

CExtensibleStats::~CExtensibleStats() = default;

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    if (this != &other) m_stats = other.m_stats;
    return *this;
}

// operator[] first creates an absent entry at 0, so adding 5 to a new key gives 5; sums wrap
// modulo 2^64.
void CExtensibleStats::AddStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    m_stats[MakeKey(CATEGORY_INTERNAL, subCategory, type)] += value;
}

void CExtensibleStats::AddUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    m_stats[MakeKey(CATEGORY_USER_VISIBLE, subCategory, type)] += value;
}

// Overwrites rather than adds, so setting 3 on an entry holding 10 leaves 3.
void CExtensibleStats::SetUserVisibleStat(StatSubCategory subCategory, StatType type, unsigned long long value)
{
    m_stats[MakeKey(CATEGORY_USER_VISIBLE, subCategory, type)] = value;
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    return m_stats.count(MakeKey(category, subCategory, type)) != 0;
}

// find is used instead of operator[], so reading an absent key creates no entry and the method can
// stay const.
unsigned long long CExtensibleStats::getStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    const auto found = m_stats.find(MakeKey(category, subCategory, type));
    return found == m_stats.end() ? 0 : found->second;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    m_stats.erase(MakeKey(category, subCategory, type));
}

void CExtensibleStats::Clear() { m_stats.clear(); }

void CExtensibleStats::Aggregate()
{
    // Every aggregate is reset before any sum is added, so a stale aggregate whose user-visible
    // sources are gone ends at 0 instead of keeping its old value.
    std::map<std::uint32_t, std::uint64_t> aggregates;
    // key >> 24 is the category, and the cast to StatType keeps bits 0 to 15, the type, dropping
    // the subcategory; an existing aggregate (2, 7, 5) is entered here at 0.
    for (const auto& [key, value] : m_stats)
        if ((key >> 24) == CATEGORY_AGGREGATE)
            aggregates[MakeKey(CATEGORY_AGGREGATE, SUBCATEGORY_AGGREGATE, static_cast<StatType>(key))] = 0;
    // User-visible (1, 3, 5) = 10 and (1, 4, 5) = 7 add up to aggregate (2, 7, 5) = 17; a type
    // with no aggregate yet gets one.
    for (const auto& [key, value] : m_stats)
        if ((key >> 24) == CATEGORY_USER_VISIBLE)
            aggregates[MakeKey(CATEGORY_AGGREGATE, SUBCATEGORY_AGGREGATE, static_cast<StatType>(key))] += value;
    // The results go into m_stats only after both passes, so neither pass reads a half-updated
    // aggregate; internal and user-visible entries are left as they are.
    for (const auto& [key, value] : aggregates) m_stats[key] = value;
}

long CExtensibleStats::GetSerialized(unsigned char*& data, unsigned int& length)
{
    // The check runs before anything is written: 65 entries would need 1040 bytes and the buffer
    // has 1024.
    if (m_stats.size() > MAX_RECORDS) {
        data = nullptr;
        length = 0;
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    unsigned char* record = m_buffer.get();
    // Zeroing the whole buffer keeps bytes 4 to 7 of each record zero and wipes the records of an
    // earlier, longer serialisation.
    std::memset(record, 0, MAX_SERIALIZED_SIZE);
    for (const auto& [key, value] : m_stats) {
        putLittleEndian(record, key, 4);
        // The value goes at offset 8; bytes 4 to 7 are left as written by the memset.
        putLittleEndian(record + 8, value, 8);
        record += RECORD_SIZE;
    }
    data = m_buffer.get();
    // Three entries give 48; at most 1024, so the cast cannot lose bits.
    length = static_cast<unsigned int>(m_stats.size() * RECORD_SIZE);
    return 0;
}

long CExtensibleStats::DeSerialize(const unsigned char* data, unsigned int length)
{
    // A length of 0 is accepted and changes nothing; the check runs before the loop, so a rejected
    // call leaves every entry as it was.
    if (data == nullptr || length % RECORD_SIZE != 0) return GLOBAL_ERROR_BAD_PARAMETER;
    // Bytes 4 to 7 of each record are not read; when two records share a key, the later one's
    // value is kept.
    for (unsigned int offset = 0; offset < length; offset += RECORD_SIZE)
        m_stats[static_cast<std::uint32_t>(getLittleEndian(data + offset, 4))] = getLittleEndian(data + offset + 8, 8);
    return 0;
}
