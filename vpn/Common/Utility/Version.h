// Version: a dotted version number taken apart into signed integers, compared component by
// component. Part of vpn/Common/Utility.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A value type; not shared between threads without a lock of the caller's.
class Version
{
public:
    Version() = default;
    // Splits text at every character of separators and reads each piece as atoi does (leading
    // blanks, optional sign, leading digits; anything else 0). n separators give n + 1
    // components; the empty text gives the single component 0.
    Version(const std::string& text, const std::string& separators);

    // -1, 0 or 1 at the first differing component; a missing component counts as 0.
    int compare(const Version& other) const;
    // True when both agree over the length of the shorter list (true when either is empty).
    bool HaveCommonPrefix(const Version& other) const;
    // Components from start on, in signed decimal, joined by separator; empty when start is
    // not below the number of components.
    std::string ToString(std::size_t start, const std::string& separator) const;

    const std::vector<std::int32_t>& Components() const { return m_components; }

    bool operator==(const Version& other) const { return compare(other) == 0; }
    bool operator<(const Version& other) const { return compare(other) < 0; }

private:
    std::vector<std::int32_t> m_components;
};
