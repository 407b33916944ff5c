// VPNStats: the statistics handed to the application, with the label keys as class members.
// Part of the client API's statistics in vpn/Api/Public.
#pragma once

#include <string>

#include "Stats/VPNStatsBase.h"

// Each key is also the English label shown and the catalog key of its translation; "Enabled",
// "Disabled" and "Unconfirmed" are value words. Most labels end in a colon and a blank, some in
// a colon alone: both spellings are the keys as stored and must stay. Locking as the base.
class VPNStats : public VPNStatsBase
{
public:
    static const std::string State;
    static const std::string TimeConnected;
    static const std::string BytesSent;
    static const std::string BytesReceived;
    static const std::string PacketsSent;
    static const std::string PacketsReceived;
    static const std::string ControlBytesSent;
    static const std::string ControlBytesReceived;
    static const std::string ControlPacketsSent;
    static const std::string ControlPacketsReceived;
    static const std::string EncryptedBytesSent;
    static const std::string EncryptedBytesReceived;
    static const std::string EncryptedPacketsSent;
    static const std::string EncryptedPacketsReceived;
    static const std::string CompressedBytesSent;
    static const std::string CompressedBytesReceived;
    static const std::string CompressedPacketsSent;
    static const std::string CompressedPacketsReceived;
    static const std::string InboundDiscarded;
    static const std::string OutboundDiscarded;
    static const std::string InboundBypassed;
    static const std::string OutboundBypassed;
    static const std::string ClientAddress;
    static const std::string ServerAddress;
    static const std::string ClientAddressV6;
    static const std::string ServerHostName;
    static const std::string ProxyAddress;
    static const std::string ProxyHostName;
    static const std::string ProxyPort;
    static const std::string TunnelingMode;
    static const std::string TunnelingModeV6;
    static const std::string DynamicTunnelExclusion;
    static const std::string DynamicTunnelInclusion;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Unconfirmed;
    static const std::string FipsMode;
    static const std::string TrustedNetworkDetectionMode;
    static const std::string AlwaysOnMode;
    static const std::string NetworkStatus;
    static const std::string DAPMessage;
    static const std::string MUSHost;
    static const std::string MUSStatus;
    static const std::string AdministrativeDomain;
    static const std::string ProfileName;
    static const std::string SessionDisconnect;
    static const std::string MgmtTunState;

    VPNStats() = default;
    VPNStats(const VPNStats& other) = default;
    VPNStats& operator=(const VPNStats& other) = default;
    ~VPNStats() override = default;

    // The catalog's translation of a label or value word (the text itself when it has none).
    static std::string getTranslatedLabel(const std::string& label);
};
