// CPositionIndex: a hash index from entries' hash codes to their positions in an ordered list.
// Part of vpn/Common/Utility.
#include "Utility/CPositionIndex.h"

namespace {

// A power of two, as place and find need: they pick a slot by masking the code with the table size
// minus one.
constexpr std::size_t MIN_SLOTS = 16;

}  // namespace

void CPositionIndex::clear()
{
    // Assigning an empty vector frees the table's memory, which clearing it would keep.
    m_slots = {};
    m_count = 0;
}

void CPositionIndex::reserve(std::size_t count)
{
    std::size_t slotCount = m_slots.empty() ? MIN_SLOTS : m_slots.size();
    while (slotCount < 2 * count) slotCount *= 2;
    if (slotCount != m_slots.size()) resize(slotCount);
}

void CPositionIndex::add(std::uint64_t hashCode, std::size_t position)
{
    // Grows the table before placing the entry, so the probe in place always reaches an empty
    // slot.
    reserve(m_count + 1);
    place(Slot{foldCode(hashCode), static_cast<std::uint32_t>(position + 1)});
    ++m_count;
}

void CPositionIndex::resize(std::size_t slotCount)
{
    std::vector<Slot> old(slotCount, Slot{0, 0});
    old.swap(m_slots);
    // Slot positions depend on the mask, so every occupied slot is placed again in the new table.
    for (const Slot& slot : old)
        if (slot.positionPlusOne != 0) place(slot);
}

void CPositionIndex::place(Slot slot)
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = slot.code & mask;
    while (m_slots[i].positionPlusOne != 0) i = (i + 1) & mask;
    m_slots[i] = slot;
}
