// ProtocolInfo: one tunnel of the session as the statistics show it (state, protocol, cipher,
// compression). Part of the client API's statistics in vpn/Api/Public.
#pragma once

#include <map>
#include <string>

#include "AgentSessionTypes.h"
#include "ProtocolTypes.h"

// A plain value owned by the statistics object that lists it; guarded by that object's lock.
class ProtocolInfo
{
public:
    using ProtocolMap = std::map<std::string, std::string>;

    static const std::string State;
    static const std::string Protocol;
    static const std::string Cipher;
    static const std::string Compression;
    static const std::string EmptyString;

    // The four display values: the state's text, the translated protocol version, the cipher
    // suite's name and the translated compression.
    ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher, COMPR_ALGORITHM compression,
                 bool active);
    // Copies a record that must exist.
    explicit ProtocolInfo(const ProtocolInfo* other);
    ~ProtocolInfo() = default;

    // The value of one of the four labels; EmptyString for any other label.
    const std::string& getProtocolValue(const std::string& label) const;
    bool isActive() const { return m_active; }
    const ProtocolMap& getProtocolMap() const { return m_protocolMap; }

    // The four label texts, in the order State, Protocol, Cipher, Compression.
    static const char* const* getProtocolInfoStringTable();
    static constexpr unsigned int STRING_TABLE_SIZE = 4;

private:
    bool m_active;
    ProtocolMap m_protocolMap;
};
