// Fuzz target of the agent's connect-host answer as the connection manager applies it: the input
// is one answer, a field per line (host, go-ahead flag, stop reason, primary and secondary
// address, proxy string, the two Always On flags, the five device identity texts, the STRAP keys,
// then "MAC=0|1" lines). Whatever it holds, applying it neither crashes nor over-reads, and an
// answer that lets the connection go ahead leaves a primary address the system's numeric address
// parser also reads.
// ctest label: connect
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "NullClientIfc.h"

namespace {

#ifdef VX_TEST_SEAMS
// Every line of the input; a missing line reads as empty.
std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(in, line) && lines.size() < 64;) lines.push_back(line);
    return lines;
}

bool NumericAddress(const std::string& text)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return false;
    ::freeaddrinfo(found);
    return true;
}

struct Manager
{
    Manager() : agent(&client), mgr(client, agent) {}
    vxfuzz::NullClientIfc client;
    AgentIfc agent;
    ConnectMgr mgr;
};
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#ifdef VX_TEST_SEAMS
    static Manager* shared = new Manager();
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

    ConnectMgr& mgr = shared->mgr;
    ConnectIfcData& record = mgr.getConnectIfcDataForTest();
    record.reset();
    mgr.setAgentNotifyConnectResponseForTest(answer);
    // The proxy servers are not looked up here: their names would be resolved.
    const long rc = mgr.processNotifyAgentConnectResponse(false);
    if (rc == 0 && answer.connectContinue && !NumericAddress(answer.primaryHostAddress)) std::abort();
#else
    (void)data;
    (void)size;
#endif
    return 0;
}
