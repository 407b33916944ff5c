// VPNStats: the statistics handed to the application, with the label keys as class members.
// Part of the client API's statistics in vpn/Api/Public.
#include "Public/VPNStats.h"

#include "i18n/MsgCatalog.h"

namespace {
// The base's label table, read once while this file's statics are initialized. Each member below
// copies one entry by index, so entry n must hold the text of the n-th member, in the order the
// members are declared.
const char* const* const TABLE = VPNStatsBase::getVpnStatsStringTable();
}  // namespace

// Each member is a copy of its table text, so a key stored in the statistics maps is the exact
// English label, trailing colon and blank included. For example, index 0 gives "Connection State:
// " and index 29 gives "Connection Mode (IPv4):".
const std::string VPNStats::State = TABLE[0];
const std::string VPNStats::TimeConnected = TABLE[1];
const std::string VPNStats::BytesSent = TABLE[2];
const std::string VPNStats::BytesReceived = TABLE[3];
const std::string VPNStats::PacketsSent = TABLE[4];
const std::string VPNStats::PacketsReceived = TABLE[5];
const std::string VPNStats::ControlBytesSent = TABLE[6];
const std::string VPNStats::ControlBytesReceived = TABLE[7];
const std::string VPNStats::ControlPacketsSent = TABLE[8];
const std::string VPNStats::ControlPacketsReceived = TABLE[9];
const std::string VPNStats::EncryptedBytesSent = TABLE[10];
const std::string VPNStats::EncryptedBytesReceived = TABLE[11];
const std::string VPNStats::EncryptedPacketsSent = TABLE[12];
const std::string VPNStats::EncryptedPacketsReceived = TABLE[13];
const std::string VPNStats::CompressedBytesSent = TABLE[14];
const std::string VPNStats::CompressedBytesReceived = TABLE[15];
const std::string VPNStats::CompressedPacketsSent = TABLE[16];
const std::string VPNStats::CompressedPacketsReceived = TABLE[17];
const std::string VPNStats::InboundDiscarded = TABLE[18];
const std::string VPNStats::OutboundDiscarded = TABLE[19];
const std::string VPNStats::InboundBypassed = TABLE[20];
const std::string VPNStats::OutboundBypassed = TABLE[21];
const std::string VPNStats::ClientAddress = TABLE[22];
const std::string VPNStats::ServerAddress = TABLE[23];
const std::string VPNStats::ClientAddressV6 = TABLE[24];
const std::string VPNStats::ServerHostName = TABLE[25];
const std::string VPNStats::ProxyAddress = TABLE[26];
const std::string VPNStats::ProxyHostName = TABLE[27];
const std::string VPNStats::ProxyPort = TABLE[28];
const std::string VPNStats::TunnelingMode = TABLE[29];
const std::string VPNStats::TunnelingModeV6 = TABLE[30];
const std::string VPNStats::DynamicTunnelExclusion = TABLE[31];
const std::string VPNStats::DynamicTunnelInclusion = TABLE[32];
// Entries 33 to 35 are value words rather than labels. enabledWord and the MUS status pass them
// through getTranslatedLabel to fill in a value.
const std::string VPNStats::Enabled = TABLE[33];
const std::string VPNStats::Disabled = TABLE[34];
const std::string VPNStats::Unconfirmed = TABLE[35];
const std::string VPNStats::FipsMode = TABLE[36];
const std::string VPNStats::TrustedNetworkDetectionMode = TABLE[37];
const std::string VPNStats::AlwaysOnMode = TABLE[38];
const std::string VPNStats::NetworkStatus = TABLE[39];
const std::string VPNStats::DAPMessage = TABLE[40];
const std::string VPNStats::MUSHost = TABLE[41];
const std::string VPNStats::MUSStatus = TABLE[42];
const std::string VPNStats::AdministrativeDomain = TABLE[43];
const std::string VPNStats::ProfileName = TABLE[44];
const std::string VPNStats::SessionDisconnect = TABLE[45];
// Index 46 is the last entry used. A new member needs its text appended to the table at the
// matching position, or every index after it shifts.
const std::string VPNStats::MgmtTunState = TABLE[46];

// The label's own characters are the catalog key, so the caller must pass the exact spelling,
// colon and blank included. out starts empty and holds whatever getMessage writes into it.
std::string VPNStats::getTranslatedLabel(const std::string& label)
{
    std::string out;
    MsgCatalog::getMessage(label.c_str(), out);
    return out;
}
