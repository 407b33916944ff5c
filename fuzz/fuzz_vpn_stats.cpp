// Fuzz target of the statistics model: a run of received frames, each STATE, SESSION_INFO or
// STATISTICS one handed to the live statistics as the agent link hands it, then a copy, both
// text forms and the clearing after a disconnect. The copy must print exactly as the original.
// ctest label: agent
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzFrame.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStateTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "Public/VPNStats.h"

namespace {

// Ids that apply acts on, read from each frame's byte at ID_OFFSET; a frame with any other id
// leaves the statistics unchanged.
constexpr std::uint8_t STATISTICS_ID = 4;
constexpr std::uint8_t STATE_ID = 15;
constexpr std::uint8_t SESSION_INFO_ID = 16;
constexpr std::size_t ID_OFFSET = 25;

// Builds the message from the frame and reports whether its constructor set rc to zero; out holds
// the object even on failure, and callers then drop it.
template <typename Tlv>
bool parse(const CIpcMessage& frame, std::unique_ptr<Tlv>& out)
{
    long rc = 0;
    out = std::make_unique<Tlv>(rc, frame);
    return rc == 0;
}

void apply(VPNStats& stats, const CIpcMessage& frame, std::uint8_t id)
{
    if (id == STATE_ID) {
        std::unique_ptr<CStateTlv> message;
        if (!parse(frame, message)) return;
        // Value-initialised outputs that setStateInfo fills; they are discarded, since only the
        // change to stats is checked.
        STATE state{};
        VPNCON_SUBSTATE subState{};
        STATE mgmtState{};
        VPNCON_SUBSTATE mgmtSubState{};
        NETENV_STATE netEnv{};
        NETCTRL_STATE netCtrl{};
        NETWORK_TYPE netType{};
        (void)stats.setStateInfo(message.get(), state, subState, mgmtState, mgmtSubState, netEnv, netCtrl, netType);
    } else if (id == SESSION_INFO_ID) {
        std::unique_ptr<CSessionInfoTlv> message;
        if (!parse(frame, message)) return;
        stats.setSessionInfo(message.get());
        stats.setTNDInfo(*message);
        // Every firewall destination must carry a '/' and every route a network with at most 100
        // host names, or the run aborts.
        for (const auto& rule : stats.getFirewallInfo())
            if (rule->getDstAddr().find('/') == std::string::npos) std::abort();
        for (const auto* list : {&stats.getSecureRoutes(), &stats.getNonsecureRoutes()})
            for (const auto& route : *list)
                if (route->getHostNames().size() > 100 || route->getNetwork().empty()) std::abort();
    } else if (id == STATISTICS_ID) {
        std::unique_ptr<CStatisticsTlv> message;
        if (!parse(frame, message)) return;
        stats.setConnectionStatistics(message.get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VPNStats stats;
    // At most 16 frames are applied in order, so state and session info from earlier frames shape
    // later ones.
    vxfuzz::ForEachFrame(data, size, 16,
                         [&](CIpcMessage& frame, const std::uint8_t* bytes) { apply(stats, frame, bytes[ID_OFFSET]); });
    VPNStats copy(stats);
    std::ostringstream original, copied, brief;
    original << stats;
    copied << copy;
    copy.StreamStats(brief);
    // The copy must print exactly as the original and match its firewall rules and secure-route
    // hash.
    if (original.str() != copied.str() || !copy.IsFirewallInfoEqual(stats)) std::abort();
    if (RouteInfo::HashCombine(copy.getSecureRoutes()) != RouteInfo::HashCombine(stats.getSecureRoutes())) std::abort();
    stats.setDisconnected();
    // After a disconnect the clearing must succeed and leave exactly one protocol entry.
    if (!stats.ClearVPNSessionStats() || stats.getProtocolInfo().size() != 1) std::abort();
    return 0;
}
