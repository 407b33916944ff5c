// FileUtility: reads one file whole, as bytes or as text, and names file extensions.
// Part of vpn/Common/IO.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Holds one path; an object is used by one thread at a time.
class FileUtility
{
public:
    explicit FileUtility(const std::string& path);

    // The whole file; result 0, or GLOBAL_ERROR_UNKNOWN (logged) with nothing read when the
    // file cannot be opened or read.
    std::vector<std::uint8_t> readBytes(long& result) const;
    std::string readString(long& result) const;

    // The text after the last '.', lower-cased; empty when the path holds no '.'.
    static std::string getFileExtension(const std::string& path);

private:
    std::string m_path;
};
