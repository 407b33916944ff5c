// CBinaryFile: reading and writing a whole binary file with a size limit (signed files).
// Part of vpn/Common/IO.
#pragma once

#include <string>

// Static operations only; reentrant.
class CBinaryFile
{
public:
    // Files above this size are refused; a file of exactly this size is accepted.
    static constexpr unsigned int MAX_FILE_SIZE = 104857600;

    // On success data receives a new block (free with delete[]) and size its length.
    // GLOBAL_ERROR_BAD_PARAMETER for an empty path; GLOBAL_ERROR_BAD_HANDLE when the file cannot
    // be opened or read or is too big (size then keeps the measured length, data is untouched).
    [[nodiscard]] static long Read(const std::string& path, unsigned char*& data, unsigned int& size);
    // Replaces the file with size bytes; the old file survives a failure. GLOBAL_ERROR_BAD_PARAMETER
    // for an empty path, GLOBAL_ERROR_BAD_HANDLE when the file cannot be written. Logs nothing.
    [[nodiscard]] static long Write(const std::string& path, const unsigned char* data, unsigned int size);
};
