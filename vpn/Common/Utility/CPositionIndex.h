// CPositionIndex: a hash index from entries' hash codes to their positions in an ordered list.
// Part of vpn/Common/Utility; lets CIPAddrList and CNetworkList find an entry without a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Records, for each entry of the list that owns it, the entry's hash code and its position.
// Several positions may share a code (equal entries, or a collision of codes); the owner's
// predicate decides which of them match. Positions are relative to the list, so a copy of the
// list together with a copy of its index stays consistent. One flat table with linear probing,
// at most half full: adding an entry allocates nothing but an occasional doubling.
// Entries are only ever added; an owner that removes entries clears and re-adds the rest.
// A plain value, used with its owning list by one thread at a time.
class CPositionIndex
{
public:
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

    // Forgets every entry and releases the table.
    void clear();
    // Makes room for count entries in all, so that adding them does not grow the table again.
    void reserve(std::size_t count);
    // Records the entry at position with its hash code. Positions fit 32 bits: a list of four
    // billion entries would not fit in memory.
    void add(std::uint64_t hashCode, std::size_t position);

    // Forgets every entry and records positions 0 to count - 1, each with hashCodeAt(position):
    // what an owner does once entries have left it and the rest have moved.
    template <typename HashCodeAt>
    void rebuild(std::size_t count, HashCodeAt hashCodeAt)
    {
        clear();
        reserve(count);
        for (std::size_t position = 0; position < count; ++position) add(hashCodeAt(position), position);
    }

    // The lowest recorded position with hashCode for which matches(position) holds, NOT_FOUND
    // when there is none. The lowest, so that a list with equal entries finds its first one.
    template <typename Predicate>
    std::size_t find(std::uint64_t hashCode, Predicate matches) const
    {
        std::size_t found = NOT_FOUND;
        if (m_slots.empty()) return found;
        const std::uint32_t code = foldCode(hashCode);
        const std::size_t mask = m_slots.size() - 1;
        // The table is never full, so the walk ends at an empty slot.
        for (std::size_t i = code & mask; m_slots[i].positionPlusOne != 0; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            const std::size_t position = slot.positionPlusOne - 1;
            if (slot.code == code && position < found && matches(position)) found = position;
        }
        return found;
    }

private:
    struct Slot
    {
        std::uint32_t code;
        std::uint32_t positionPlusOne;  // 0 marks an empty slot
    };

    static std::uint32_t foldCode(std::uint64_t hashCode)
    {
        return static_cast<std::uint32_t>(hashCode ^ (hashCode >> 32));
    }
    void resize(std::size_t slotCount);
    void place(Slot slot);

    std::vector<Slot> m_slots;  // empty, or a power of two in size
    std::size_t m_count = 0;
};
