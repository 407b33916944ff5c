// FileUtility: whole-file reads and file extensions.
// Part of vpn/Common/IO.
#include "IO/FileUtility.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

FileUtility::FileUtility(const std::string& path) : m_path(path) {}

std::vector<std::uint8_t> FileUtility::readBytes(long& result) const
{
    // result is reset first, so an earlier value from the caller never survives a success.
    result = 0;
    std::ifstream file(m_path, std::ios::binary);
    if (!file.is_open()) {
        // Reporting success for an unreadable file would hand callers an empty "file".
        VX_LOG_RC_MSG('E', "ifstream::open", GLOBAL_ERROR_UNKNOWN, "%s", m_path.c_str());
        result = GLOBAL_ERROR_UNKNOWN;
        return {};
    }
    file.unsetf(std::ios::skipws);
    std::vector<std::uint8_t> bytes;
    // The length from seeking to the end only sizes the reservation; the bytes actually read make
    // up the result.
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    if (length > 0) bytes.reserve(static_cast<std::size_t>(length));
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        VX_LOG_RC_MSG('E', "ifstream::read", GLOBAL_ERROR_UNKNOWN, "%s", m_path.c_str());
        result = GLOBAL_ERROR_UNKNOWN;
        return {};
    }
    return bytes;
}

std::string FileUtility::readString(long& result) const
{
    result = 0;
    // Opened in text mode, unlike readBytes, and a failure to open returns GLOBAL_ERROR_UNKNOWN
    // without logging.
    std::ifstream file(m_path);
    if (!file.is_open()) {
        result = GLOBAL_ERROR_UNKNOWN;
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        result = GLOBAL_ERROR_UNKNOWN;
        return {};
    }
    return text;
}

std::string FileUtility::getFileExtension(const std::string& path)
{
    // The last '.' in the whole path decides: "archive.TAR.GZ" gives "gz", and "name." gives an
    // empty string.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = path.substr(dot + 1);
    // Each char goes through unsigned char before tolower, as a negative char value is outside
    // tolower's domain.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}
