// Fuzz target of the agent link's receive dispatcher: the input is a run of frames as the
// transport delivers them, each handed to the link's read callback. Whatever the frames hold,
// no handler may leave work that closes or replaces the transport.
// ctest label: agent
#include <cstdint>
#include <cstdlib>

#include "ApiIpc.h"
#include "FuzzFrame.h"
#include "NullClientIfc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vxfuzz::AgentLink link;
    ApiIpc& ipc = *link.agent->getApiIpc();
    IIpcTransportCB& callbacks = ipc;
    vxfuzz::ForEachFrame(data, size, 16, [&](CIpcMessage& frame, const std::uint8_t*) {
        callbacks.OnIpcMessageReceived(0, &frame, nullptr);
        if (ipc.getAndResetDeferredIpcCallbackAction() != ApiIpc::DEFERRED_NONE) std::abort();
    });
    // Anything a handler queued for the agent is dropped and freed: there is no transport.
    ipc.sendIpcCallbackHandler();
    return 0;
}
