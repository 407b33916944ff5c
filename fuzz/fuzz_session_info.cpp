// Fuzz target of the session-information reader: a received frame handed to CSessionInfoTlv and
// read as the statistics model and the agent link read it, the bulk getters sized first.
// ctest label: ipc
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFrame.h"
#include "TLV/CSessionInfoTlv.h"

namespace {

// Every record read hands its text field over with a zero inside the field.
bool textEnds(const ROUTE&) { return true; }
bool textEnds(const DYN_ROUTE& route) { return route.hostNames[sizeof(route.hostNames) - 1] == 0; }
bool textEnds(const FW_RULE& rule) { return rule.destination[sizeof(rule.destination) - 1] == 0; }

// The reader's two calls: ask for the size, allocate it, read; then check what came back.
template <typename Status, typename Get>
void readBulk(Get get, unsigned int headerSize, unsigned int recordSize)
{
    unsigned int size = 0;
    if (get(static_cast<Status*>(nullptr), size) != TLV_ERROR_INSUFFICIENT_BUFFER) std::abort();
    if (size < headerSize || (size - headerSize) % recordSize != 0) std::abort();
    std::vector<std::uint32_t> storage(size / sizeof(std::uint32_t) + 1);
    auto* status = reinterpret_cast<Status*>(storage.data());
    const unsigned int asked = size;
    if (get(status, size) == 0) {
        if (size != asked || status->count != (size - headerSize) / recordSize) std::abort();
        for (unsigned int i = 0; i < status->count; ++i)
            if (!textEnds(CSessionInfoTlv::RecordAt(*status, i))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    long rc = 0;
    CSessionInfoTlv info(rc, *frame);
    if (rc != 0) return 0;
    std::string text;
    std::uint16_t number = 0;
    unsigned int mode = 0;
    (void)info.getClientIPv4Addr(text);
    (void)info.getClientIPv6Addr(text);
    (void)info.getSGAddr(text);
    (void)info.getSGHostName(text);
    (void)info.getProxyIPAddr(text);
    (void)info.getProxyHostName(text);
    (void)info.getProxyPort(number);
    for (ADDR_FAMILY family : {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6}) {
        TUNNELING_MODE tunneling{};
        (void)info.GetTunnelingMode(family, tunneling);
        (void)info.GetAppliedSecureRouteCount(family, number);
        (void)info.GetAppliedNonsecureRouteCount(family, number);
        readBulk<ROUTES_STATUS>([&](ROUTES_STATUS* s, unsigned int& n) { return info.GetSecureRoutes(family, s, n); },
                                CSessionInfoTlv::ROUTES_HEADER_SIZE, sizeof(ROUTE));
        readBulk<ROUTES_STATUS>([&](ROUTES_STATUS* s, unsigned int& n) { return info.GetNonsecureRoutes(family, s, n); },
                                CSessionInfoTlv::ROUTES_HEADER_SIZE, sizeof(ROUTE));
        readBulk<DYN_ROUTES_STATUS>(
            [&](DYN_ROUTES_STATUS* s, unsigned int& n) { return info.GetDynamicSecureRoutes(family, s, n); },
            CSessionInfoTlv::ROUTES_HEADER_SIZE, sizeof(DYN_ROUTE));
        readBulk<DYN_ROUTES_STATUS>(
            [&](DYN_ROUTES_STATUS* s, unsigned int& n) { return info.GetDynamicNonsecureRoutes(family, s, n); },
            CSessionInfoTlv::ROUTES_HEADER_SIZE, sizeof(DYN_ROUTE));
    }
    readBulk<FW_RULES_STATUS>([&](FW_RULES_STATUS* s, unsigned int& n) { return info.GetFwRules(s, n); },
                              CSessionInfoTlv::FW_RULES_HEADER_SIZE, sizeof(FW_RULE));
    (void)info.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, text);
    (void)info.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, text);
    (void)info.GetClientOperatingMode(mode);
    (void)info.GetInvokedByCode(text);
    QUARANTINE_STATE quarantine{};
    (void)info.GetQuarantineState(quarantine);
    ALWAYS_ON_VPN alwaysOn{};
    (void)info.GetAlwaysOnVPN(alwaysOn);
    (void)info.GetDAPUserMessage(text);
    ConnectProtocolType protocol{};
    (void)info.GetVpnProtocol(protocol);
    (void)info.GetAdministrativeDomain(text);
    (void)info.GetProfileName(text);
    (void)info.GetOnConnectScriptName(text);
    (void)info.GetOnDisconnectScriptName(text);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope{};
    (void)info.GetSessionInfoScope(scope);
    (void)info.GetSGFriendlyHostName(text);
    (void)info.GetExternalSSOLogoutUrl(text);
    return 0;
}
