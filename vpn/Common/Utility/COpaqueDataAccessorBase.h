// COpaqueDataAccessorBase: typed accessors that turn values into runs of bytes and back over two
// helpers a record implements. Part of vpn/Common/Utility; CSmartTLV is its implementation.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// Values are stored in host byte order; texts without a terminator. Every accessor logs a failed
// helper call and returns its code. Not locked: the record's owner thread uses it.
class COpaqueDataAccessorBase
{
public:
    virtual ~COpaqueDataAccessorBase() = default;

    // Stores size bytes under type; the implementation checks the arguments.
    [[nodiscard]] virtual long setDataHelper(std::uint32_t type, const unsigned char* data, std::uint64_t size) = 0;
    // Copies the given occurrence of type into buffer (size in: room, out: data length). A null
    // buffer asks for the size: GLOBAL_ERROR_INSUFFICIENT_BUFFER with it for non-empty data.
    // reserved is ignored.
    [[nodiscard]] virtual long getDataHelper(std::uint32_t type, unsigned char* buffer, std::uint64_t& size,
                                             std::uint32_t occurrence, std::uint32_t reserved) const = 0;

    // Fixed-size numbers and booleans: their native bytes (4, 8 or 1).
    template <typename T>
        requires(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, bool>)
    [[nodiscard]] long SetData(std::uint32_t type, const T& value)
    {
        const unsigned char byte = value ? 1 : 0;
        const auto* bytes = std::is_same_v<T, bool> ? &byte : reinterpret_cast<const unsigned char*>(&value);
        return logSet(setDataHelper(type, bytes, sizeof(T)));
    }
    // Text: the characters without a terminator; an empty text stores an empty attribute.
    [[nodiscard]] long SetData(std::uint32_t type, const std::string& text)
    {
        return logSet(setDataHelper(type, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    }
    [[nodiscard]] long SetData(std::uint32_t type, const std::vector<unsigned char>& bytes)
    {
        return logSet(setDataHelper(type, bytes.data(), bytes.size()));
    }

    // Reads a 32- or 64-bit number straight into value. A longer stored value fails with
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER; a shorter one is copied into the first bytes of value,
    // logged as "Invalid size" and answered with GLOBAL_ERROR_UNEXPECTED.
    template <typename T>
        requires(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>)
    [[nodiscard]] long getFixedData(std::uint32_t type, T& value, std::uint32_t occurrence) const
    {
        std::uint64_t size = sizeof(T);
        const long rc = getDataHelper(type, reinterpret_cast<unsigned char*>(&value), size, occurrence, 0);
        if (rc != 0) {
            VX_LOG_RC('E', "COpaqueDataAccessorBase::getDataHelper", rc);
            return rc;
        }
        if (size != sizeof(T)) {
            VX_LOG_ERROR("Invalid size");
            return GLOBAL_ERROR_UNEXPECTED;
        }
        return 0;
    }
    // Boolean: starts false, true when the stored byte is not 0; an empty attribute reads false.
    [[nodiscard]] long GetData(std::uint32_t type, bool& value, std::uint32_t occurrence) const;
    // Text: all stored bytes, zero bytes included; value untouched when a step fails.
    [[nodiscard]] long getVariableData(std::uint32_t type, std::string& value, std::uint32_t occurrence) const;

private:
    static long logSet(long rc);
};
