// Fuzz target of the agent's REDIRECT message through the connection manager: the input is a run
// of frames, each given id 28 and handed to processRedirectIpcMessage. Property (with the test
// seams, which reach the record): a redirect the manager takes leaves a gateway URL that is
// "https://", a bare host as libcurl reads it, and "/".
// ctest label: connect
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFrame.h"
#include "ResultCodes.h"
#include "SharedConnectMgr.h"
#include "Utility/URL.h"

namespace {

constexpr unsigned int MAX_FRAMES = 6;
constexpr std::uint8_t REDIRECT = 28;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = vxfuzz::SharedConnectMgr();
    vxfuzz::ForEachFrame(data, size, MAX_FRAMES, [&](CIpcMessage& frame, const std::uint8_t*) {
        frame.GetBytes()[CIpcMessage::HEADER_LENGTH - 1] = REDIRECT;
#ifdef VX_TEST_SEAMS
        manager.getConnectIfcDataForTest().setURL("https://gw.test/");
#endif
        const long rc = manager.processRedirectIpcMessage(frame);
        if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
#ifdef VX_TEST_SEAMS
        const std::string url = manager.getConnectIfcDataForTest().getURL();
        if (url == "https://gw.test/") return;
        URL parsed;
        if (parsed.setURL(url) != 0 || parsed.getProtocol() != URL::PROTOCOL_HTTPS || parsed.getHost().empty() ||
            !parsed.getPort().empty() || parsed.getLocation() != "/" ||
            parsed.getHost().find_first_of("/@ ") != std::string::npos) {
            std::fprintf(stderr, "a redirect left the gateway URL %s\n", url.c_str());
            std::abort();
        }
#endif
    });
    return 0;
}
