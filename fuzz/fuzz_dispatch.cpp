// Fuzz target of the agent link's receive dispatcher: the input is a run of frames as the
// transport delivers them, each handed to the link's read callback. Whatever the frames hold,
// no handler but the terminate request may leave work that closes or replaces the transport, and
// the agent's requests neither wait nor answer with anything the link cannot write.
// ctest label: agent
#include <cstdint>
#include <cstdlib>

#include "Agent/ApiIpc.h"
#include "Gateway/ConnectIfcData.h"
#include "FuzzFrame.h"
#include "NullClientIfc.h"

namespace {

// The shared link, holding a record for the agent's CONNECTIFCDATA answers to be read into.
vxfuzz::AgentLink& Link()
{
    static vxfuzz::AgentLink link;
    static const bool withRecord = [] {
        link.agent->setConnectIfcData(ConnectIfcData());
        return true;
    }();
    (void)withRecord;
    return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vxfuzz::AgentLink& link = Link();
    ApiIpc& ipc = *link.agent->getApiIpc();
    IIpcTransportCB& callbacks = ipc;
    vxfuzz::ForEachFrame(data, size, 16, [&](CIpcMessage& frame, const std::uint8_t*) {
        const bool terminate = frame.GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::BAD_VPN_CONFIG);
        callbacks.OnIpcMessageReceived(0, &frame, nullptr);
        const ApiIpc::DeferredIpcCallbackAction action = ipc.getAndResetDeferredIpcCallbackAction();
        if (action != ApiIpc::DEFERRED_NONE && !(terminate && action == ApiIpc::DEFERRED_REATTACH)) std::abort();
    });
    vxfuzz::DropQueuedForAgent(link);
    return 0;
}
