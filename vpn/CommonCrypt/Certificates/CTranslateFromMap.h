// CTranslateFromMap: a key-to-value table that translates single keys and ranges of keys.
// Part of vpn/CommonCrypt/Certificates; used for the texts of confirm-reason bits.
#pragma once

#include <map>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

// A copy of a map, read-only after construction; any thread may read it.
template <typename Key, typename Value>
class CTranslateFromMap
{
public:
    explicit CTranslateFromMap(const std::map<Key, Value>& table) : m_table(table) {}
    virtual ~CTranslateFromMap() = default;

    // The value of key; GLOBAL_ERROR_BAD_PARAMETER (out unchanged) when the key is absent.
    [[nodiscard]] long Translate(const Key& key, Value& out) const
    {
        const auto found = m_table.find(key);
        if (found == m_table.end()) return GLOBAL_ERROR_BAD_PARAMETER;
        out = found->second;
        return 0;
    }

    // Writes the value of every key from first up to last through output; the first key without
    // a value is logged and ends the translation with its code (values written before it stay).
    template <typename InputIterator, typename OutputIterator>
    [[nodiscard]] long Translate(InputIterator first, InputIterator last, OutputIterator& output) const
    {
        for (; first != last; ++first) {
            Value value;
            const long rc = Translate(*first, value);
            if (rc != 0) {
                VX_LOG_RC('E', "CTranslateFromMap::Translate", rc);
                return rc;
            }
            *output = value;
            ++output;
        }
        return 0;
    }

private:
    std::map<Key, Value> m_table;
};
