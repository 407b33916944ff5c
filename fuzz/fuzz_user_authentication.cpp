// Fuzz target of the agent's USER_AUTHENTICATION requests through the connection manager: the
// input is a run of frames, each given id 24 and handed to processUserAuthenticationIpcMessage.
// Every value of the message is protected, so the process's key manager holds the fixed session
// key 1 that the seed corpus's values are protected with (one frame per sub-type, made with the
// message class itself); values under another key stop at the sub-type, as the agent's would.
// Property: an answer needs a pending request, so a second answer to one request is always refused;
// with the test seams also: a request whose sub-type no handler takes stays pending. The answers
// queued for the agent are dropped at the end of each input (no transport writes them out).
// ctest label: connect
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "CSingletonObfuscationMgr.h"
#include "FuzzFrame.h"
#include "FuzzSessionKey.h"
#include "FuzzSetup.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

constexpr unsigned int MAX_FRAMES = 6;
constexpr std::uint8_t USER_AUTHENTICATION = 24;

// The manager, made once, with session key 1 in the key manager the agent link made.
ConnectMgr& Manager()
{
    static ConnectMgr& manager = []() -> ConnectMgr& {
        ConnectMgr& made = vxfuzz::SharedConnectMgr();
        CInstanceSmartPtr<CSingletonObfuscationMgr> keys(CSingletonObfuscationMgr::acquireInstance());
        vxfuzz::RequireSetup(static_cast<bool>(keys), "the key manager");
        vxfuzz::AddFixedSessionKey(*keys);
        return made;
    }();
    return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = Manager();
    vxfuzz::ForEachFrame(data, size, MAX_FRAMES, [&](CIpcMessage& frame, const std::uint8_t*) {
        frame.GetBytes()[CIpcMessage::HEADER_LENGTH - 1] = USER_AUTHENTICATION;
        const long rc = manager.processUserAuthenticationIpcMessage(frame);
        if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
#ifdef VX_TEST_SEAMS
        if (rc == CONNECTMGR_ERROR_NOT_IMPLEMENTED && !manager.hasPendingUserAuthForTest()) {
            std::fprintf(stderr, "an unknown sub-type was not kept pending\n");
            std::abort();
        }
#endif
        // Whatever is still pending is answered once; the next answer finds nothing.
        (void)manager.sendAuthCompleteResponseToAgent(0);
        if (manager.sendAuthCompleteResponseToAgent(0) != CONNECTMGR_ERROR_NOT_INITIALIZED) {
            std::fprintf(stderr, "a request was answered twice\n");
            std::abort();
        }
    });
    vxfuzz::DropQueuedForAgent(vxfuzz::SharedAgentLink());
    return 0;
}
