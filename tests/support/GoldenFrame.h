// An independent encoder and decoder of agent IPC frames for golden-frame tests, written from
// the wire layout alone (it uses none of the project's TLV or IPC classes). Part of tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

using Bytes = std::vector<unsigned char>;

struct WireAttribute
{
    std::uint16_t type = 0;
    bool basic = false;
    std::uint16_t value = 0;  // basic values only
    Bytes data;               // data attributes only
};

// Builds a payload attribute by attribute: big-endian type word (bit 15 = basic value) and
// big-endian value or length, then the data. Values given as numbers are written little-endian
// (the host order of the platform).
class WirePayload
{
public:
    WirePayload& basic(std::uint16_t type, std::uint16_t value);
    WirePayload& data(std::uint16_t type, const Bytes& bytes);
    WirePayload& text(std::uint16_t type, const std::string& text);  // with its zero byte
    WirePayload& rawText(std::uint16_t type, const std::string& text);  // without
    WirePayload& u8(std::uint16_t type, std::uint8_t value);
    WirePayload& u16(std::uint16_t type, std::uint16_t value);  // as 2 data bytes
    WirePayload& u32(std::uint16_t type, std::uint32_t value);
    WirePayload& u64(std::uint16_t type, std::uint64_t value);
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

struct WireHeader
{
    std::uint8_t id = 0;
    std::uint8_t type = 0;
    bool response = false;
    std::uint64_t routing = 0;
    std::uint32_t requestId = 0;
    std::uint32_t reserved = 0;
};

// "OQVX", 26, payload length, routing, request id, reserved, type | 0x80 if response, id.
Bytes WireFrame(const WireHeader& header, const Bytes& payload);
// Splits a payload into attributes; false when it is malformed.
bool DecodeWirePayload(const Bytes& payload, std::vector<WireAttribute>& out);
// The attribute types of a payload in order (empty when malformed).
std::vector<std::uint16_t> WireTypes(const Bytes& payload);
Bytes LittleEndian(std::uint64_t value, std::size_t size);
Bytes TextBytes(const std::string& text, bool withZero);

}  // namespace vxtest
