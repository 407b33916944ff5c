// CCacheEntry: one network's selection result.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/CacheEntry.h"

long CCacheEntry::GetHeadendList(std::vector<CHeadendRTT>& headends) const
{
    headends = m_headends;
    return 0;
}

std::string CCacheEntry::toString() const
{
    std::string text = "headend list: \n";
    for (const CHeadendRTT& headend : m_headends) text += "\t" + headend.toString();
    return text + "timestamp: " + std::to_string(m_timestamp) + "\n";
}
