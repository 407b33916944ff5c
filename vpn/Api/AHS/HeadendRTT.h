// CHeadendRTT: one headend's name and its round-trip time in milliseconds, as a selection run
// measured it. Part of headend selection in vpn/Api/AHS.
#pragma once

#include <cstdint>
#include <string>

// A plain value.
class CHeadendRTT
{
public:
    CHeadendRTT() = default;
    CHeadendRTT(std::string headend, std::uint32_t rtt) : m_headend(std::move(headend)), m_rtt(rtt) {}

    std::string GetHeadend() const { return m_headend; }
    std::uint32_t GetRTT() const { return m_rtt; }
    // "headend: NAME, rtt: N" and a line break; for diagnostics.
    std::string toString() const;

    bool operator==(const CHeadendRTT& other) const = default;

private:
    std::string m_headend;
    std::uint32_t m_rtt = 0;
};
