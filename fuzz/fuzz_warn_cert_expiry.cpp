// Fuzz target of the agent's API_CMD_WARN_CERT_EXPIRY message through the connection manager: the
// input is a run of frames, each given id 34 and handed to processWarnCertExpiryIpcMessage, which
// looks the thumbprint up in the certificate stores. Property: every refusal is one of our codes.
// ctest label: connect
#include <cstdint>
#include <cstdlib>

#include "FuzzFrame.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"

namespace {

constexpr unsigned int MAX_FRAMES = 6;
constexpr std::uint8_t WARN_CERT_EXPIRY = 34;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = vxfuzz::SharedConnectMgr();
    vxfuzz::ForEachFrame(data, size, MAX_FRAMES, [&](CIpcMessage& frame, const std::uint8_t*) {
        frame.GetBytes()[CIpcMessage::HEADER_LENGTH - 1] = WARN_CERT_EXPIRY;
        const long rc = manager.processWarnCertExpiryIpcMessage(frame);
        if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
    });
    return 0;
}
