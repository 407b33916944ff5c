// Fuzz target of the agent link's receive dispatcher: the input is a run of frames as the
// transport delivers them, each handed to the link's read callback. Whatever the frames hold,
// no handler may leave work that closes or replaces the transport.
// ctest label: agent
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "CSingletonObfuscationMgr.h"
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
            callbacks.OnIpcMessageReceived(0, frame.get(), nullptr);
            if (ipc.getAndResetDeferredIpcCallbackAction() != ApiIpc::DEFERRED_NONE) std::abort();
        }
        data += length;
        size -= length;
    }
    // Anything a handler queued for the agent is dropped and freed: there is no transport.
    ipc.sendIpcCallbackHandler();
    return 0;
}
