// Version: parsing, comparison and printing of dotted version numbers.
// Part of vpn/Common/Utility.
#include "Utility/Version.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// atoi's reading of a piece, but saturating instead of overflowing: versions come from
// gateways and policy files, and an over-long number must not be undefined behaviour.
std::int32_t readComponent(const std::string& piece)
{
    std::size_t i = 0;
    while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    long long value = 0;
    for (; i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])); ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<std::int32_t>(value);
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
