// Version: parsing, comparison and printing of dotted version numbers.
// Part of vpn/Common/Utility.
#include "Utility/Version.h"

#include <algorithm>
#include <climits>

#include "Utility/CStringUtils.h"

namespace {

// atoi's reading of a piece, but saturating instead of overflowing: versions come from
// gateways and policy files, and an over-long number must not be undefined behaviour.
std::int32_t readComponent(const std::string& piece)
{
    long long value = 0;
    (void)CStringUtils::leadingInteger(piece, value);  // no digits read as 0, as atoi does
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

Version::Version(const std::string& text, const std::string& separators)
{
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            m_components.push_back(readComponent(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    m_components.push_back(readComponent(piece));
}

int Version::compare(const Version& other) const
{
    const std::size_t length = std::max(m_components.size(), other.m_components.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int32_t mine = i < m_components.size() ? m_components[i] : 0;
        const std::int32_t theirs = i < other.m_components.size() ? other.m_components[i] : 0;
        if (mine < theirs) return -1;
        if (mine > theirs) return 1;
    }
    return 0;
}

bool Version::HaveCommonPrefix(const Version& other) const
{
    const std::size_t length = std::min(m_components.size(), other.m_components.size());
    for (std::size_t i = 0; i < length; ++i)
        if (m_components[i] != other.m_components[i]) return false;
    return true;
}

std::string Version::ToString(std::size_t start, const std::string& separator) const
{
    std::string text;
    for (std::size_t i = start; i < m_components.size(); ++i) {
        if (i != start) text += separator;
        text += std::to_string(m_components[i]);
    }
    return text;
}
