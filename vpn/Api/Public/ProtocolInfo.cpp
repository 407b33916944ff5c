// ProtocolInfo: one tunnel of the session as the statistics show it.
// Part of the client API's statistics in vpn/Api/Public.
#include "Public/ProtocolInfo.h"

#include "Agent/AgentIfc.h"
#include "Core/StateTexts.h"
#include "Public/VPNStats.h"
#include "Utility/CProtocolTranslator.h"

namespace {
// The label texts are indexed in the order State, Protocol, Cipher, Compression. The static labels
// below and getProtocolInfoStringTable both read this array, so they always agree.
constexpr const char* PROTOCOL_INFO_STRINGS[ProtocolInfo::STRING_TABLE_SIZE] = {
    "Protocol State: ", "Protocol: ", "Protocol Cipher: ", "Protocol Compression: "};
}  // namespace

const std::string ProtocolInfo::State = PROTOCOL_INFO_STRINGS[0];
const std::string ProtocolInfo::Protocol = PROTOCOL_INFO_STRINGS[1];
const std::string ProtocolInfo::Cipher = PROTOCOL_INFO_STRINGS[2];
const std::string ProtocolInfo::Compression = PROTOCOL_INFO_STRINGS[3];
const std::string ProtocolInfo::EmptyString;

ProtocolInfo::ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher, COMPR_ALGORITHM compression,
                           bool active)
    : m_active(active)
{
    // The agent's STATE is first converted to a VPNState, then rendered with a normal substate, an
    // accessible network and an empty host, so the text carries no host name.
    m_protocolMap.emplace(State, StateTexts::getStateText(AgentIfc::convertToVPNState(state), VPNSUBSTATE_NORMAL,
                                                          NETENV_NETWORK_ACCESSIBLE, std::string()));
    m_protocolMap.emplace(Protocol,
                          VPNStats::getTranslatedLabel(CProtocolTranslator::ProtocolVersionToString(version)));
    // Cipher-suite names are not words of any language: only the "Unknown" of value 0 is.
    std::string cipherText = CProtocolTranslator::ProtocolCipherToString(cipher);
    if (cipher == 0) cipherText = VPNStats::getTranslatedLabel(cipherText);
    m_protocolMap.emplace(Cipher, cipherText);
    m_protocolMap.emplace(Compression,
                          VPNStats::getTranslatedLabel(CProtocolTranslator::CompressionToString(compression)));
}

// The map is copied whole, so the copy keeps the four translated texts without translating them
// again.
ProtocolInfo::ProtocolInfo(const ProtocolInfo* other) : m_active(other->m_active), m_protocolMap(other->m_protocolMap)
{
}

const std::string& ProtocolInfo::getProtocolValue(const std::string& label) const
{
    const auto found = m_protocolMap.find(label);
    // Unknown labels get a reference to the static EmptyString, which stays valid after this
    // object is gone.
    return found == m_protocolMap.end() ? EmptyString : found->second;
}

const char* const* ProtocolInfo::getProtocolInfoStringTable() { return PROTOCOL_INFO_STRINGS; }
