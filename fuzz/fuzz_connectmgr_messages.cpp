// Fuzz target of the connection manager's agent-message entry: the input is a run of frames as
// the transport delivers them, each given one of the ids routed to the manager (24, 25, 28, 34,
// 38) and handed to SetInboundIpcMessage on the calling thread, and then once more through the
// worker's queue. The agent link is not attached, so no answer goes out: whatever the handlers
// queued for the agent is dropped at the end of each input.
// The frame's own id byte chooses the id: its remainder by five is the index in that list, so a
// seed carries the index (0 for 24, 1 for 25, 2 for 28, 3 for 34, 4 for 38), not the id.
// ctest label: connect
#include <cstdint>
#include <cstdlib>

#include "Agent/AgentIfc.h"
#include "ConnectMgr/ConnectMgr.h"
#include "FuzzFrame.h"
#include "NullClientIfc.h"
#include "ResultCodes.h"

namespace {

constexpr unsigned int MAX_FRAMES = 8;
constexpr std::uint8_t ROUTED_IDS[] = {24, 25, 28, 34, 38};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vxfuzz::AgentLink link;
    static ConnectMgr manager(link.client, *link.agent);
    vxfuzz::ForEachFrame(data, size, MAX_FRAMES, [](CIpcMessage& frame, const std::uint8_t* first) {
        // The id byte picks one of the routed ids, so every input reaches a handler.
        frame.GetBytes()[CIpcMessage::HEADER_LENGTH - 1] = ROUTED_IDS[first[CIpcMessage::HEADER_LENGTH - 1] % 5];
        long rc = manager.SetInboundIpcMessage(&frame, false);
        if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
        // The worker's road: a copy queued, then taken and handled once.
        if (manager.addIpcMessage(frame) != 0) return;
        rc = manager.processCachedIpcMessages();
        if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
        if (!manager.isIpcMsgQueueEmpty()) std::abort();
    });
    vxfuzz::DropQueuedForAgent(link);
    return 0;
}
