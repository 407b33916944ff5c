// Fuzz target of the agent's USER_AUTHENTICATION requests through the connection manager: the
// input is a run of frames, each given id 24 and handed to processUserAuthenticationIpcMessage.
// Property: an answer needs a pending request, so a second answer to one request is always refused;
// with the test seams also: a request whose sub-type no handler takes stays pending.
// ctest label: connect
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzFrame.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"

namespace {

constexpr unsigned int MAX_FRAMES = 6;
constexpr std::uint8_t USER_AUTHENTICATION = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = vxfuzz::SharedConnectMgr();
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
    return 0;
}
