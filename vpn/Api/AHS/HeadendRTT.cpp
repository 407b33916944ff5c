// CHeadendRTT: a headend and its round-trip time.
// Part of headend selection in vpn/Api/AHS.
#include "AHS/HeadendRTT.h"

std::string CHeadendRTT::toString() const
{
    return "headend: " + m_headend + ", rtt: " + std::to_string(m_rtt) + "\n";
}
