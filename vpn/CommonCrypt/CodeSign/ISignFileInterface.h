// ISignFileInterface: the interface of signed files (scripts and XML documents that carry their
// own signature record). Part of vpn/CommonCrypt/CodeSign.
#pragma once

#include <cstdint>
#include <string>

class CCodeSignTlv;

// Every operation returns 0 or a result code. An object is used by one thread at a time.
class ISignFileInterface
{
public:
    virtual ~ISignFileInterface() = default;
    // Reads the whole file once and splits it into body and signature record.
    [[nodiscard]] virtual long Open(const char* path) = 0;
    // The body: the object's own bytes, valid until the next Open or the object's end.
    [[nodiscard]] virtual long GetBinary(const unsigned char*& body, std::uint32_t& length) const = 0;
    [[nodiscard]] virtual long GetTlv(CCodeSignTlv& tlv) const = 0;
    [[nodiscard]] virtual long SetTlv(const CCodeSignTlv& tlv) = 0;
    // Writes the body and a new signature block as the whole file at path.
    [[nodiscard]] virtual long Write(const char* path) = 0;
    [[nodiscard]] virtual long SetTimestamp(std::uint64_t timestamp) = 0;
    [[nodiscard]] virtual long GetTimestamp(std::uint64_t& timestamp) const = 0;
    [[nodiscard]] virtual long SetObjname(const std::string& name) = 0;
    [[nodiscard]] virtual long GetObjname(std::string& name) const = 0;
};
