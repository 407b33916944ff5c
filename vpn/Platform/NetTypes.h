// Raw network values shared by the platform's network stand-ins: addresses and interface flags.
// Part of vpn/Platform; the layers above turn them into their own address types.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vxplatform {

enum class NetFamily : std::uint8_t
{
    None = 0,
    IPv4 = 4,
    IPv6 = 6,
};

// One IPv4 or IPv6 address in network byte order; an IPv4 address uses the first 4 bytes.
struct NetAddress
{
    NetFamily family = NetFamily::None;
    std::array<std::uint8_t, 16> bytes{};

    bool IsSet() const { return family != NetFamily::None; }
    std::size_t Length() const { return family == NetFamily::IPv6 ? 16 : family == NetFamily::IPv4 ? 4 : 0; }
    bool operator==(const NetAddress& other) const;
};

// Parses a dotted IPv4 or an IPv6 text (inet_pton); false leaves out unset.
bool ParseNetAddress(const std::string& text, NetAddress& out);
// The inet_ntop text of an address; empty for an unset one.
std::string FormatNetAddress(const NetAddress& address);

// Interface flags, with the values both BSD and Linux give them.
inline constexpr unsigned NET_IF_UP = 0x1;
inline constexpr unsigned NET_IF_LOOPBACK = 0x8;
inline constexpr unsigned NET_IF_POINTOPOINT = 0x10;
inline constexpr unsigned NET_IF_RUNNING = 0x40;

// The setting naming a JSON file that describes a whole host (dynamic store, proxies, interface
// addresses, routes). When set, every network stand-in of this layer serves that file instead of
// the running system, so the algorithms above can be run on exact data.
inline constexpr const char* SETTING_NETWORK_FIXTURE = "network_fixture";
// The resolver configuration the Linux dynamic store reads DNS servers and the domain from.
inline constexpr const char* SETTING_RESOLV_CONF = "resolv_conf";
inline constexpr const char* DEFAULT_RESOLV_CONF = "/etc/resolv.conf";
// The command whose text the interface enumeration reads where the extended interface queries
// fail (only systems that have those queries get there).
inline constexpr const char* SETTING_IFCONFIG_COMMAND = "ifconfig_command";
inline constexpr const char* DEFAULT_IFCONFIG_COMMAND = "/sbin/ifconfig -vv";

}  // namespace vxplatform
