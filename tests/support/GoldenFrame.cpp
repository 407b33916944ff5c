// The independent frame encoder and decoder of the golden-frame tests.
// Part of tests/support.
#include "GoldenFrame.h"

namespace vxtest {

namespace {

// High byte first, so 0x8005 is written as 0x80 then 0x05.
void putBigEndian16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

}  // namespace

// Lowest byte first, one byte per step of the loop, so value 0x0102 with size 4 gives 02 01 00 00;
// bytes of value above size are dropped.
Bytes LittleEndian(std::uint64_t value, std::size_t size)
{
    Bytes out;
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

Bytes TextBytes(const std::string& text, bool withZero)
{
    Bytes out(text.begin(), text.end());
    if (withZero) out.push_back(0);
    return out;
}

WirePayload& WirePayload::basic(std::uint16_t type, std::uint16_t value)
{
    // Bit 15 marks a basic attribute, which tells DecodeWirePayload that the second word is the
    // value itself and not a length; type 5 with value 7 gives 80 05 00 07.
    putBigEndian16(m_bytes, static_cast<std::uint16_t>(type | 0x8000));
    putBigEndian16(m_bytes, value);
    return *this;
}

WirePayload& WirePayload::data(std::uint16_t type, const Bytes& bytes)
{
    putBigEndian16(m_bytes, type);
    putBigEndian16(m_bytes, static_cast<std::uint16_t>(bytes.size()));
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

// text keeps the terminating zero, so "ab" gives type, 00 03, 'a' 'b' 00; rawText gives 00 02 and
// no zero.
WirePayload& WirePayload::text(std::uint16_t type, const std::string& text) { return data(type, TextBytes(text, true)); }
WirePayload& WirePayload::rawText(std::uint16_t type, const std::string& text) { return data(type, TextBytes(text, false)); }
WirePayload& WirePayload::u8(std::uint16_t type, std::uint8_t value) { return data(type, LittleEndian(value, 1)); }
WirePayload& WirePayload::u16(std::uint16_t type, std::uint16_t value) { return data(type, LittleEndian(value, 2)); }
WirePayload& WirePayload::u32(std::uint16_t type, std::uint32_t value) { return data(type, LittleEndian(value, 4)); }
WirePayload& WirePayload::u64(std::uint16_t type, std::uint64_t value) { return data(type, LittleEndian(value, 8)); }

Bytes WireFrame(const WireHeader& header, const Bytes& payload)
{
    // The header is 26 bytes with the magic included: 4 magic, 2 header length, 2 payload length,
    // 8 routing, 4 request id, 4 reserved, 1 type, 1 id.
    Bytes out = {'O', 'Q', 'V', 'X'};
    Bytes part = LittleEndian(26, 2);
    out.insert(out.end(), part.begin(), part.end());
    part = LittleEndian(payload.size(), 2);
    out.insert(out.end(), part.begin(), part.end());
    part = LittleEndian(header.routing, 8);
    out.insert(out.end(), part.begin(), part.end());
    part = LittleEndian(header.requestId, 4);
    out.insert(out.end(), part.begin(), part.end());
    part = LittleEndian(header.reserved, 4);
    out.insert(out.end(), part.begin(), part.end());
    // The response flag shares the type byte: type 0x05 sent as a response becomes 0x85.
    out.push_back(static_cast<unsigned char>(header.type | (header.response ? 0x80 : 0)));
    out.push_back(header.id);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool DecodeWirePayload(const Bytes& payload, std::vector<WireAttribute>& out)
{
    out.clear();
    std::size_t offset = 0;
    while (offset < payload.size()) {
        // Fewer than 4 bytes left cannot hold a type word and its value or length, so trailing
        // bytes make the payload malformed.
        if (payload.size() - offset < 4) return false;
        WireAttribute attribute;
        const std::uint16_t word = static_cast<std::uint16_t>(payload[offset] << 8 | payload[offset + 1]);
        const std::uint16_t second = static_cast<std::uint16_t>(payload[offset + 2] << 8 | payload[offset + 3]);
        // Bit 15 is removed from the type so it equals the type given to basic().
        attribute.type = word & 0x7FFF;
        attribute.basic = (word & 0x8000) != 0;
        offset += 4;
        if (attribute.basic) {
            attribute.value = second;
        } else {
            // A length running past the end is malformed; out then keeps the attributes decoded
            // before it.
            if (payload.size() - offset < second) return false;
            attribute.data.assign(payload.begin() + static_cast<long>(offset),
                                  payload.begin() + static_cast<long>(offset + second));
            offset += second;
        }
        out.push_back(std::move(attribute));
    }
    return true;
}

std::vector<std::uint16_t> WireTypes(const Bytes& payload)
{
    std::vector<WireAttribute> attributes;
    std::vector<std::uint16_t> types;
    // A malformed payload and an empty one both give an empty list.
    if (!DecodeWirePayload(payload, attributes)) return types;
    for (const WireAttribute& attribute : attributes) types.push_back(attribute.type);
    return types;
}

}  // namespace vxtest
