// CProtocolTranslator: the texts of tunnel protocols, protocol versions, ciphers and compression
// shown in the connection statistics. Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <string>

#include "ProtocolTypes.h"

// Stateless; every operation returns a new text and accepts any value, "Unknown" (or "None"
// for compression) standing for values outside the tables.
class CProtocolTranslator
{
public:
    static std::string ProtocolVersionToString(ConnectProtocolType type);
    static std::string ProtocolVersionToString(ProtocolVersion version);
    static std::string ProtocolCipherToString(ProtocolCipher cipher);
    static std::string CompressionToString(COMPR_ALGORITHM algorithm);
};
