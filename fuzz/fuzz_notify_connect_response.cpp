// Fuzz target of the agent's connect-host answer as the connection manager applies it: the input
// is one answer, a field per line (host, go-ahead flag, stop reason, primary and secondary
// address, proxy string, the two Always On flags, the five device identity texts, the STRAP keys,
// then "MAC=0|1" lines). Whatever it holds, applying it neither crashes nor over-reads, and an
// answer that lets the connection go ahead leaves a primary address (and a secondary one, when it
// names one) whose text, as the manager passes it on, the system's numeric address parser reads
// as the same address.
// The answer is applied by the manager's exchange with the gateway, which its transport builds
// only where a preference manager holds the local policy: the target makes one with the default
// settings, as the tests of the manager do, and fails at its setup if the exchange is still not
// made, rather than turn every input away before the answer is read.
// ctest label: connect
// ctest needs: seams
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "FuzzSetup.h"
#include "Prefs/PreferenceMgr.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"
#include "Utility/CIPAddr.h"

namespace {

// Every line of the input; a missing line reads as empty.
std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(in, line) && lines.size() < 64;) lines.push_back(line);
    return lines;
}

// Whether getaddrinfo reads the address's text as a number, and as the same address.
bool ReadsAsItself(CIPAddr& address)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.getIPAddrStr(), nullptr, &hints, &found) != 0) return false;
    bool same = false;
    if (found->ai_family == AF_INET && !address.isIPv6()) {
        sockaddr_in read{};
        std::memcpy(&read, found->ai_addr, sizeof(read));
        same = std::memcmp(&read.sin_addr, address.getAddressBytes(), 4) == 0;
    } else if (found->ai_family == AF_INET6 && address.isIPv6()) {
        sockaddr_in6 read{};
        std::memcpy(&read, found->ai_addr, sizeof(read));
        same = std::memcmp(&read.sin6_addr, address.getAddressBytes(), 16) == 0;
    }
    ::freeaddrinfo(found);
    return same;
}

// The shared manager with its exchange made, once for the process; the preference manager it
// needs is held for the process's life.
ConnectMgr& Manager()
{
    static ConnectMgr& manager = []() -> ConnectMgr& {
        PreferenceMgr* preferences = nullptr;
        vxfuzz::RequireSetupOk(
            PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, false, {}),
            "PreferenceMgr::createSingletonInstance");
        ConnectMgr& shared = vxfuzz::SharedConnectMgr();
        vxfuzz::RequireSetup(shared.getConnectIfc() != nullptr, "the manager's exchange (ConnectMgr::getConnectIfc)");
        return shared;
    }();
    return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& mgr = Manager();
    std::vector<std::string> f = Lines(data, size);
    auto field = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer;
    answer.hostAddress = field(0);
    answer.valid = true;
    answer.connectContinue = field(1) == "1";
    answer.stopReason = static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(std::strtoul(field(2).c_str(), nullptr, 10));
    answer.primaryHostAddress = field(3);
    answer.secondaryHostAddress = field(4);
    answer.proxyString = field(5);
    answer.hostRequiresProxyWithAlwaysOn = field(6) == "1";
    answer.hostMightRequireProxyWithAlwaysOn = field(7) == "1";
    answer.platformVersion = field(8);
    answer.deviceType = field(9);
    answer.deviceUniqueId = field(10);
    answer.deviceGlobalUniqueId = field(11);
    answer.deviceName = field(12);
    answer.strapPublicKey = field(13);
    answer.strapDhPublicKey = field(14);
    for (std::size_t i = 15; i < f.size(); ++i) {
        const std::string::size_type eq = f[i].rfind('=');
        if (eq != std::string::npos) answer.macAddresses[f[i].substr(0, eq)] = f[i].substr(eq + 1) == "1";
    }

    ConnectIfcData& record = mgr.getConnectIfcDataForTest();
    record.reset();
    mgr.setAgentNotifyConnectResponseForTest(answer);
    // The proxy servers are not looked up here: their names would be resolved.
    const long rc = mgr.processNotifyAgentConnectResponse(false);
    // The one code that means no exchange took the answer: the one made at the setup is gone.
    if (rc == CONNECTMGR_ERROR_NULL_POINTER)
        vxfuzz::SetupFailed("the manager's exchange (ConnectMgr::getConnectIfc)");
    if (rc != 0 || !answer.connectContinue) return 0;
    CIPAddr primary = record.getPeerPrimaryIPAddress();
    CIPAddr secondary = record.getPeerSecondaryIPAddress();
    if (!ReadsAsItself(primary) || (!answer.secondaryHostAddress.empty() && !ReadsAsItself(secondary))) {
        std::fprintf(stderr, "the answer left the addresses %s and %s\n", primary.getIPAddrStr(),
                     secondary.getIPAddrStr());
        std::abort();
    }
    return 0;
}
