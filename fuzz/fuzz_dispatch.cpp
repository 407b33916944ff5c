// Fuzz target of the agent link's receive dispatcher: the input is a run of frames as the
// transport delivers them, each handed to the link's read callback. Whatever the frames hold,
// no handler but the terminate request may leave work that closes or replaces the transport, and
// the agent's requests neither wait nor answer with anything the link cannot write.
// ctest label: agent
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "CSingletonObfuscationMgr.h"
#include "ConnectIfcData.h"
#include "FuzzFrame.h"
#include "NullClientIfc.h"
#include "Utility/CExecutionContext.h"

namespace {

struct Link
{
    Link()
    {
        CExecutionContext* context = nullptr;
        if (CExecutionContext::CreateMultitonInstance(context, CExecutionContext::AGENT_IPC_CONTEXT) != 0) std::abort();
        CSingletonObfuscationMgr* keys = nullptr;
        if (CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0) != 0) std::abort();
        agent = new AgentIfc(&client);
        // A record for the agent's CONNECTIFCDATA answers to be read into.
        agent->setConnectIfcData(ConnectIfcData());
    }
    vxfuzz::NullClientIfc client;
    AgentIfc* agent = nullptr;  // lives as long as the process
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Link link;
    ApiIpc& ipc = *link.agent->getApiIpc();
    IIpcTransportCB& callbacks = ipc;
    // Frames follow one another, each as long as its header says (the last one may be short).
    for (unsigned int frames = 0; size >= CIpcMessage::HEADER_LENGTH && frames < 16; ++frames) {
        std::uint16_t headerLength = 0, payloadLength = 0;
        std::memcpy(&headerLength, data + 4, 2);
        std::memcpy(&payloadLength, data + 6, 2);
        const std::size_t length =
            std::min(size, std::max<std::size_t>(CIpcMessage::HEADER_LENGTH, std::size_t{headerLength} + payloadLength));
        CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, length);
        if (frame) {
            const bool terminate = frame->GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::BAD_VPN_CONFIG);
            callbacks.OnIpcMessageReceived(0, frame.get(), nullptr);
            const ApiIpc::DeferredIpcCallbackAction action = ipc.getAndResetDeferredIpcCallbackAction();
            if (action != ApiIpc::DEFERRED_NONE && !(terminate && action == ApiIpc::DEFERRED_REATTACH)) std::abort();
        }
        data += length;
        size -= length;
    }
    // Anything a handler queued for the agent is dropped and freed: there is no transport.
    for (int queued = 0; queued < 64; ++queued) ipc.sendIpcCallbackHandler();
    return 0;
}
