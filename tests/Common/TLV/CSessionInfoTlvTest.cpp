// Tests of CSessionInfoTlv: the golden SESSION_INFO frame both ways, the route and firewall
// record reads with their sizes, and the value forms. Mirrors vpn/Common/TLV/CSessionInfoTlv.cpp.
// ctest label: ipc
#include "TLV/CSessionInfoTlv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IpcTestUtil.h"
#include "ResultCodes.h"

using vxtest::Bytes;

namespace {

// A route record as the wire has it: 16 address bytes, the kind, the prefix length.
Bytes routeBytes(std::initializer_list<unsigned char> address, unsigned char kind, unsigned char prefix)
{
    // Addresses shorter than 16 bytes are zero-padded, so every record is 16 + 2 = 18 bytes.
    Bytes out(address);
    out.resize(16, 0);
    out.push_back(kind);
    out.push_back(prefix);
    return out;
}

// Host names are cut or zero-padded to exactly 100 bytes, making the record 18 + 100 = 118 bytes.
// A 100-character name leaves no terminating zero.
Bytes dynRouteBytes(const Bytes& route, const std::string& hosts)
{
    Bytes out = route;
    Bytes names(hosts.begin(), hosts.end());
    names.resize(100, 0);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

// A firewall record: interface, permission, protocol (4 bytes each), four ports (2 bytes each),
// 64 bytes of address text, the prefix length (4 bytes); little-endian numbers.
Bytes fwRuleBytes(std::uint32_t interfaceType, std::uint32_t permission, std::uint32_t protocol,
                  std::uint16_t firstPort, std::uint16_t lastPort, const std::string& address, std::uint32_t prefix)
{
    // Each record is 3 × 4 + 4 × 2 + 64 + 4 = 88 bytes.
    Bytes out;
    auto put = [&out](std::uint64_t value, std::size_t size) {
        const Bytes part = vxtest::LittleEndian(value, size);
        out.insert(out.end(), part.begin(), part.end());
    };
    put(interfaceType, 4);
    put(permission, 4);
    put(protocol, 4);
    // The first two port slots are always 0 and 0xFFFF. The golden rule matches them by leaving
    // sourcePortFirst at zero and setting sourcePortLast to 0xFFFF.
    put(0, 2);
    put(0xFFFF, 2);
    put(firstPort, 2);
    put(lastPort, 2);
    Bytes text(address.begin(), address.end());
    text.resize(64, 0);
    out.insert(out.end(), text.begin(), text.end());
    put(prefix, 4);
    return out;
}

// Value-initialised, so address bytes past the list and all other fields are zero.
ROUTE route(std::initializer_list<unsigned char> address, unsigned char kind, unsigned char prefix)
{
    ROUTE out{};
    std::copy(address.begin(), address.end(), out.address);
    out.addressKind = kind;
    out.prefixLength = prefix;
    return out;
}

// Tags appear in the order the golden test calls its setters. The ADDR_FAMILY_ANY secure route
// lands under tag 10 beside the IPv4 ones.
Bytes goldenSessionInfoPayload()
{
    return vxtest::WirePayload()
        .text(1, "10.8.0.5")
        .text(2, "fd00::5")
        .text(3, "203.0.113.7")
        .text(4, "vpn.example.com")
        .basic(7, 3128)
        .basic(8, 1)
        .data(10, routeBytes({10, 0, 0, 0}, 0, 8))
        .data(10, routeBytes({172, 16, 0, 0}, 0, 12))
        .data(11, routeBytes({0xfd, 0x00}, 1, 64))
        .data(12, dynRouteBytes(routeBytes({192, 0, 2, 0}, 0, 24), "intranet.example.com"))
        .text(14, "example.com,corp.example")
        .basic(15, 2)
        .data(17, routeBytes({192, 168, 1, 0}, 0, 24))
        .text(21, "public.example.com")
        .u32(24, 0x11)
        .text(25, "gc")
        .basic(26, 1)
        .basic(27, 0)
        .text(28, "Welcome")
        .data(29, fwRuleBytes(2, 1, 1, 443, 443, "10.0.0.0", 8))
        .basic(30, 1)
        .text(32, "Corp VPN")
        .text(33, "connect.sh")
        .basic(35, 2)
        .text(36, "Corporate gateway")
        .text(37, "https://sso.example.com/logout")
        .bytes();
}

// The 0xAA fill lets a test see whether a getter wrote the count: an untouched count reads 0xAAAA.
template <typename Status>
std::vector<unsigned char> sizedBuffer(unsigned int size)
{
    // Over-aligned storage for the record structs the caller casts it to.
    return std::vector<unsigned char>(size + alignof(Status), 0xAA);
}

}  // namespace

// The setters' output is compared with the hand-built payload and then read back. A change in any
// tag, width or order breaks the frame comparison first.
TEST(CSessionInfoTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    // The response info (7, 9, 3) fills the last three header values, and the third becomes true.
    CSessionInfoTlv info(rc, CIpcResponseInfo(7, 9, 3));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(info.setClientIPv4Addr("10.8.0.5"), 0);
    ASSERT_EQ(info.setClientIPv6Addr(std::string("fd00::5")), 0);
    ASSERT_EQ(info.setSGAddr("203.0.113.7"), 0);
    ASSERT_EQ(info.setSGHostName("vpn.example.com"), 0);
    ASSERT_EQ(info.setProxyPort(3128), 0);
    ASSERT_EQ(info.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(1)), 0);
    // The final bool argument leaves no trace in the payload, so the true and false routes are
    // written alike.
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, route({10, 0, 0, 0}, 0, 8), true), 0);
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_ANY, route({172, 16, 0, 0}, 0, 12), false), 0);
    // IPv6 secure routes go under tag 11.
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV6, route({0xfd, 0x00}, 1, 64), true), 0);
    DYN_ROUTE dynamic{};
    dynamic.route = route({192, 0, 2, 0}, 0, 24);
    // This text becomes the 100-byte host-name field of the tag-12 record.
    std::strcpy(dynamic.hostNames, "intranet.example.com");
    ASSERT_EQ(info.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dynamic, true), 0);
    // Include domains go under tag 14 and exclude domains under tag 21.
    ASSERT_EQ(info.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "example.com,corp.example"), 0);
    // The applied count is a basic value under tag 15, and the operating mode below is a u32 under
    // tag 24.
    ASSERT_EQ(info.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 2), 0);
    ASSERT_EQ(info.AddNonsecureRoute(ADDR_FAMILY_IPV4, route({192, 168, 1, 0}, 0, 24), true), 0);
    ASSERT_EQ(info.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, "public.example.com"), 0);
    ASSERT_EQ(info.SetClientOperatingMode(0x11), 0);
    ASSERT_EQ(info.SetInvokedByCode("gc"), 0);
    ASSERT_EQ(info.SetQuarantineState(static_cast<QUARANTINE_STATE>(1)), 0);
    ASSERT_EQ(info.SetAlwaysOnVPN(static_cast<ALWAYS_ON_VPN>(0)), 0);
    ASSERT_EQ(info.SetDAPUserMessage("Welcome"), 0);
    FW_RULE rule{};
    // FW_INTERFACE_PRIVATE, FW_PERMISSION_ALLOW and FW_PROTOCOL_TCP appear in the record as 2, 1
    // and 1.
    rule.interfaceType = FW_INTERFACE_PRIVATE;
    rule.permission = FW_PERMISSION_ALLOW;
    rule.protocol = FW_PROTOCOL_TCP;
    rule.sourcePortLast = 0xFFFF;
    rule.destinationPortFirst = 443;
    rule.destinationPortLast = 443;
    std::strcpy(rule.destination, "10.0.0.0");
    rule.destinationPrefixLength = 8;
    ASSERT_EQ(info.AddFwRule(rule), 0);
    // PROTOCOL_TYPE_SSL is written as basic value 1 under tag 30.
    ASSERT_EQ(info.SetVpnProtocol(PROTOCOL_TYPE_SSL), 0);
    ASSERT_EQ(info.SetProfileName("Corp VPN"), 0);
    ASSERT_EQ(info.SetOnConnectScriptName("connect.sh"), 0);
    ASSERT_EQ(info.SetSessionInfoScope(static_cast<CSessionInfoTlv::SESSION_INFO_SCOPE>(2)), 0);
    ASSERT_EQ(info.SetSGFriendlyHostName("Corporate gateway"), 0);
    ASSERT_EQ(info.SetExternalSSOLogoutUrl("https://sso.example.com/logout"), 0);

    const Bytes frame = vxtest::WireFrame({16, 8, true, 7, 9, 3}, goldenSessionInfoPayload());
    EXPECT_EQ(vxtest::FrameBytes(info), frame);

    auto received = vxtest::FrameFromBytes(frame);
    CSessionInfoTlv read(rc, *received);
    ASSERT_EQ(rc, 0);
    std::string text;
    ASSERT_EQ(read.getClientIPv4Addr(text), 0);
    EXPECT_EQ(text, "10.8.0.5");
    ASSERT_EQ(read.getClientIPv6Addr(text), 0);
    EXPECT_EQ(text, "fd00::5");
    ASSERT_EQ(read.getSGHostName(text), 0);
    EXPECT_EQ(text, "vpn.example.com");
    EXPECT_EQ(read.getProxyHostName(text), TLV_ERROR_NO_ATTRIBUTE);
    std::uint16_t port = 0;
    ASSERT_EQ(read.getProxyPort(port), 0);
    EXPECT_EQ(port, 3128);
    TUNNELING_MODE mode{};
    // Tunneling mode is kept per address family. The IPv4 value, written as basic 1 under tag 8,
    // comes back as 1.
    ASSERT_EQ(read.GetTunnelingMode(ADDR_FAMILY_IPV4, mode), 0);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(read.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, text), 0);
    EXPECT_EQ(text, "example.com,corp.example");
    ASSERT_EQ(read.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, text), 0);
    EXPECT_EQ(text, "public.example.com");
    std::uint16_t count = 9;
    ASSERT_EQ(read.GetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, count), 0);
    EXPECT_EQ(count, 2);
    // A missing count is reported, and the output is reset from 9 to 0.
    EXPECT_EQ(read.GetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV6, count), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(count, 0);
    unsigned int operatingMode = 0;
    ASSERT_EQ(read.GetClientOperatingMode(operatingMode), 0);
    EXPECT_EQ(operatingMode, 0x11u);
    QUARANTINE_STATE quarantine{};
    ASSERT_EQ(read.GetQuarantineState(quarantine), 0);
    EXPECT_EQ(quarantine, 1);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    ASSERT_EQ(read.GetVpnProtocol(protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_SSL);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope{};
    ASSERT_EQ(read.GetSessionInfoScope(scope), 0);
    EXPECT_EQ(scope, 2);
    ASSERT_EQ(read.GetExternalSSOLogoutUrl(text), 0);
    EXPECT_EQ(text, "https://sso.example.com/logout");
    ASSERT_EQ(read.GetOnDisconnectScriptName(text), TLV_ERROR_NO_ATTRIBUTE);

    unsigned int size = 0;
    // A null buffer with size 0 asks for the size. The answer is an 8-byte header plus one
    // 118-byte record, 126 bytes in all.
    ASSERT_EQ(read.GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(size, 8u + 118u);
    auto storage = sizedBuffer<DYN_ROUTES_STATUS>(size);
    auto* dynamics = reinterpret_cast<DYN_ROUTES_STATUS*>(storage.data());
    ASSERT_EQ(read.GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, dynamics, size), 0);
    ASSERT_EQ(dynamics->count, 1);
    // RecordAt reaches the records that follow the count.
    EXPECT_STREQ(CSessionInfoTlv::RecordAt(*dynamics, 0).hostNames, "intranet.example.com");
    EXPECT_EQ(CSessionInfoTlv::RecordAt(*dynamics, 0).route.prefixLength, 24);

    size = 0;
    // Firewall rules take a 4-byte header plus 88 bytes per rule, 92 bytes here.
    ASSERT_EQ(read.GetFwRules(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_EQ(size, 4u + 88u);
    storage = sizedBuffer<FW_RULES_STATUS>(size);
    auto* rules = reinterpret_cast<FW_RULES_STATUS*>(storage.data());
    ASSERT_EQ(read.GetFwRules(rules, size), 0);
    ASSERT_EQ(rules->count, 1);
    const FW_RULE& readRule = CSessionInfoTlv::RecordAt(*rules, 0);
    EXPECT_EQ(readRule.interfaceType, FW_INTERFACE_PRIVATE);
    EXPECT_EQ(readRule.destinationPortFirst, 443);
    EXPECT_STREQ(readRule.destination, "10.0.0.0");
    EXPECT_EQ(readRule.destinationPrefixLength, 8u);
}

// Records are gathered by tag even when other attributes lie between them.
TEST(CSessionInfoTlv, RouteBufferSizesAndCounts)
{
    const Bytes payload = vxtest::WirePayload()
                              .data(10, routeBytes({10, 0, 0, 0}, 0, 8))
                              .data(11, routeBytes({0xfd}, 1, 48))
                              .data(10, routeBytes({10, 1, 0, 0}, 0, 16))
                              .data(17, routeBytes({8, 8, 8, 8}, 0, 32))
                              .data(10, routeBytes({10, 2, 0, 0}, 0, 16))
                              .bytes();
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({16, 8}, payload));
    long rc = -1;
    CSessionInfoTlv info(rc, *frame);
    ASSERT_EQ(rc, 0);

    struct Case
    {
        ADDR_FAMILY family;
        bool secure;
        unsigned int size;
        std::uint16_t count;
        unsigned char lastFirstByte;
    };
    // IPv4 secure has three tag-10 records, 8 + 3 × 18 = 62 bytes, and ANY reads the same three.
    // IPv6 secure and IPv4 nonsecure have one record each, 8 + 18 = 26 bytes. IPv6 nonsecure has
    // none: just the 8-byte header and count 0.
    const Case cases[] = {
        {ADDR_FAMILY_IPV4, true, 62, 3, 10},
        {ADDR_FAMILY_ANY, true, 62, 3, 10},
        {ADDR_FAMILY_IPV6, true, 26, 1, 0xfd},
        {ADDR_FAMILY_IPV4, false, 26, 1, 8},
        {ADDR_FAMILY_IPV6, false, 8, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned int size = 0;
        // One lambda serves both getters, so each case runs the same size, short-buffer and full
        // reads.
        const auto get = [&](ROUTES_STATUS* buffer, unsigned int& room) {
            return c.secure ? info.GetSecureRoutes(c.family, buffer, room) : info.GetNonsecureRoutes(c.family, buffer, room);
        };
        ASSERT_EQ(get(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(size, c.size);
        // One byte short of the size asked for is still refused, and no count is written.
        auto storage = sizedBuffer<ROUTES_STATUS>(size);
        auto* routes = reinterpret_cast<ROUTES_STATUS*>(storage.data());
        unsigned int shortSize = size - 1;
        EXPECT_EQ(get(routes, shortSize), TLV_ERROR_INSUFFICIENT_BUFFER);
        // The refused call resets the size to the full amount needed.
        EXPECT_EQ(shortSize, c.size);
        EXPECT_EQ(routes->count, 0xAAAA);
        ASSERT_EQ(get(routes, size), 0);
        ASSERT_EQ(routes->count, c.count);
        if (c.count != 0) EXPECT_EQ(CSessionInfoTlv::RecordAt(*routes, c.count - 1).address[0], c.lastFirstByte);
    }
    // A null buffer with a nonzero size is a bad parameter, unlike size 0, which asks for the
    // size.
    unsigned int size = 10;
    EXPECT_EQ(info.GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_BAD_PARAMETER);
}

// Records of the wrong length must be refused or padded without reading past their attribute.
TEST(CSessionInfoTlv, MalformedRecordsAreRefusedWithoutOverread)
{
    // A 20-byte route, a 10-byte route and a basic value under the route type.
    const Bytes payload = vxtest::WirePayload()
                              .data(10, routeBytes({10, 0, 0, 0}, 0, 8))
                              .data(10, Bytes(20, 0x55))
                              .data(17, Bytes(10, 0x66))
                              .basic(12, 3)
                              .data(29, Bytes(90, 1))
                              .bytes();
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({16, 8}, payload));
    long rc = -1;
    CSessionInfoTlv info(rc, *frame);
    ASSERT_EQ(rc, 0);

    unsigned int size = 0;
    ASSERT_EQ(info.GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    // 8 + 18 + 18 = 44 bytes, because the 20-byte record is sized as one 18-byte slot.
    ASSERT_EQ(size, 44u);
    auto storage = sizedBuffer<ROUTES_STATUS>(size);
    auto* routes = reinterpret_cast<ROUTES_STATUS*>(storage.data());
    // Room for the first record only: the long one is counted but not copied.
    unsigned int firstOnly = 8 + 18;
    EXPECT_EQ(info.GetSecureRoutes(ADDR_FAMILY_IPV4, routes, firstOnly), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(firstOnly, 44u);
    // Even with 44 bytes, the 20-byte record does not fit its slot, so the call still fails.
    EXPECT_EQ(info.GetSecureRoutes(ADDR_FAMILY_IPV4, routes, size), TLV_ERROR_INSUFFICIENT_BUFFER);

    // A short record is copied and the rest of its slot cleared.
    size = 26;
    // A 26-byte buffer (8 + 18) holds the one tag-17 record. Its 10 bytes of 0x66 fill address
    // bytes 0 to 9, and prefixLength stays 0.
    ASSERT_EQ(info.GetNonsecureRoutes(ADDR_FAMILY_IPV4, routes, size), 0);
    ASSERT_EQ(routes->count, 1);
    EXPECT_EQ(CSessionInfoTlv::RecordAt(*routes, 0).address[9], 0x66);
    EXPECT_EQ(CSessionInfoTlv::RecordAt(*routes, 0).prefixLength, 0);

    size = 8 + 118;
    storage = sizedBuffer<DYN_ROUTES_STATUS>(size);
    // A basic value under tag 12, where a record is expected, gives TLV_ERROR_NOT_TLV_FIELD.
    EXPECT_EQ(info.GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<DYN_ROUTES_STATUS*>(storage.data()), size),
              TLV_ERROR_NOT_TLV_FIELD);
    size = 4 + 88;
    storage = sizedBuffer<FW_RULES_STATUS>(size);
    // The 90-byte rule exceeds the 88-byte slot.
    EXPECT_EQ(info.GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(storage.data()), size), TLV_ERROR_INSUFFICIENT_BUFFER);
}

// A text field filled to its last byte must still end inside its record.
TEST(CSessionInfoTlv, UnterminatedRecordTextsEndInsideTheirField)
{
    // The agent fills both text fields to their last byte, with no zero.
    const Bytes payload = vxtest::WirePayload()
                              .data(19, dynRouteBytes(routeBytes({10}, 0, 8), std::string(100, 'h')))
                              .data(29, fwRuleBytes(1, 1, 4, 1, 2, std::string(64, 'd'), 8))
                              .bytes();
    auto frame = vxtest::FrameFromBytes(vxtest::WireFrame({16, 8}, payload));
    long rc = -1;
    CSessionInfoTlv info(rc, *frame);
    ASSERT_EQ(rc, 0);

    unsigned int size = 8 + 118;
    auto routeStorage = sizedBuffer<DYN_ROUTES_STATUS>(size);
    auto* routes = reinterpret_cast<DYN_ROUTES_STATUS*>(routeStorage.data());
    // Tag 19 holds the dynamic nonsecure IPv4 routes.
    ASSERT_EQ(info.GetDynamicNonsecureRoutes(ADDR_FAMILY_IPV4, routes, size), 0);
    // A terminating zero replaces the 100th byte, leaving 99 characters.
    EXPECT_EQ(std::string(CSessionInfoTlv::RecordAt(*routes, 0).hostNames), std::string(99, 'h'));

    size = 4 + 88;
    auto ruleStorage = sizedBuffer<FW_RULES_STATUS>(size);
    auto* rules = reinterpret_cast<FW_RULES_STATUS*>(ruleStorage.data());
    ASSERT_EQ(info.GetFwRules(rules, size), 0);
    const FW_RULE& rule = CSessionInfoTlv::RecordAt(*rules, 0);
    // Likewise, 64 characters read back as 63, and the prefix after the text field is still read
    // correctly.
    EXPECT_EQ(std::string(rule.destination), std::string(63, 'd'));
    EXPECT_EQ(rule.destinationPrefixLength, 8u);
}

TEST(CSessionInfoTlv, NoFirewallRuleGivesHeaderOnly)
{
    long rc = -1;
    CSessionInfoTlv info(rc);
    // The route only gives the message an attribute; it adds no firewall rule.
    ASSERT_EQ(info.AddSecureRoute(ADDR_FAMILY_IPV4, route({10}, 0, 8), false), 0);
    unsigned int size = 0;
    // With no rule, the answer is the 4-byte header alone, and the count of 7 is overwritten with
    // 0.
    EXPECT_EQ(info.GetFwRules(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 4u);
    FW_RULES_STATUS rules{};
    rules.count = 7;
    EXPECT_EQ(info.GetFwRules(&rules, size), 0);
    EXPECT_EQ(rules.count, 0);
}

TEST(CSessionInfoTlv, TextFormsAndMissingValues)
{
    long rc = -1;
    CSessionInfoTlv info(rc);
    // These setters refuse an empty text.
    EXPECT_EQ(info.SetDAPUserMessage(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.SetProfileName(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.SetAdministrativeDomain(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.SetOnConnectScriptName(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.SetOnDisconnectScriptName(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.setSGHostName(static_cast<const char*>(nullptr)), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(info.setClientIPv4Addr(std::string(65535, 'a')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // These setters accept "" and write one zero byte.
    ASSERT_EQ(info.SetSGFriendlyHostName(""), 0);
    ASSERT_EQ(info.SetExternalSSOLogoutUrl(std::string("https://a\0b", 11)), 0);
    ASSERT_EQ(info.SetInvokedByCode(""), 0);
    ASSERT_EQ(info.SetAdministrativeDomain(std::string("a\0b", 3)), 0);
    // Attributes stay in call order, not tag order. The URL stops at its embedded zero, while the
    // domain keeps all three bytes plus a zero.
    EXPECT_EQ(vxtest::PayloadBytes(info), vxtest::WirePayload()
                                              .data(36, {0})
                                              .text(37, "https://a")
                                              .data(25, {0})
                                              .data(31, {'a', 0, 'b', 0})
                                              .bytes());

    // Missing tunneling-mode and always-on values reset the output to 0. A missing protocol or
    // operating mode leaves the output as it was.
    TUNNELING_MODE mode = static_cast<TUNNELING_MODE>(5);
    EXPECT_EQ(info.GetTunnelingMode(ADDR_FAMILY_IPV6, mode), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(mode, 0);
    ALWAYS_ON_VPN alwaysOn = static_cast<ALWAYS_ON_VPN>(5);
    EXPECT_EQ(info.GetAlwaysOnVPN(alwaysOn), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(alwaysOn, 0);
    ConnectProtocolType protocol = PROTOCOL_TYPE_IPSEC;
    EXPECT_EQ(info.GetVpnProtocol(protocol), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(protocol, PROTOCOL_TYPE_IPSEC);
    unsigned int operatingMode = 9;
    EXPECT_EQ(info.GetClientOperatingMode(operatingMode), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(operatingMode, 9u);
}

// Adds empty dynamic routes until the size check refuses one.
TEST(CSessionInfoTlv, RouteSizeCheckKeepsTheFrameWithinItsLimit)
{
    long rc = -1;
    CSessionInfoTlv info(rc);
    DYN_ROUTE dynamic{};
    long added = 0;
    unsigned int routes = 0;
    while ((added = info.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dynamic, true)) == 0) ++routes;
    EXPECT_EQ(added, TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
    // Each added record counts 4 + 118 = 122 bytes against 65535 − 26 = 65509. So 65509 / 122 =
    // 536 routes fit, and the 537th is refused.
    EXPECT_EQ(routes, (65535u - 26u) / (4u + 118u));
    // Unlike the preference update's cleared message, this frame still serialises to non-empty
    // bytes after the refusal.
    EXPECT_FALSE(vxtest::FrameBytes(info).empty());
}

TEST(CSessionInfoTlv, RequestAndWrongHeader)
{
    long rc = -1;
    CSessionInfoTlv request(rc, IIpcResponseCB::AsIncomingMessage());
    ASSERT_EQ(rc, 0);
    // A request built for an incoming message has header {16, 8} with false and all ones, and no
    // attributes.
    EXPECT_EQ(vxtest::FrameBytes(request), vxtest::WireFrame({16, 8, false, ~0ULL}, {}));

    // Type 4 and id 15 each differ from the accepted {16, 8} in one value.
    auto wrongType = vxtest::FrameFromBytes(vxtest::WireFrame({16, 4}, vxtest::WirePayload().text(1, "x").bytes()));
    CSessionInfoTlv refused(rc, *wrongType);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    auto wrongId = vxtest::FrameFromBytes(vxtest::WireFrame({15, 8}, {}));
    CSessionInfoTlv refusedId(rc, *wrongId);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}
