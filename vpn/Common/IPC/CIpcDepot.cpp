// CIpcDepot: the depots' ports.
// Part of vpn/Common/IPC.
#include "IPC/CIpcDepot.h"

#include <cstdlib>
#include <string>

#include "PlatformSettings.h"
#include "ResultCodes.h"

namespace {

constexpr unsigned short AGENT_DEPOT_PORT = 29754;

}  // namespace

long CIpcDepot::GetDepotPort(IPCDEPOT_ID depot, unsigned short& port)
{
    if (depot != IPCDEPOT_AGENT) return IPCDEPOT_ERROR_BAD_PARAMETER;
    port = AGENT_DEPOT_PORT;
#ifdef VX_TEST_SEAMS
    // Tests run the stand-in agent on an ephemeral port; a release build never moves it.
    const std::string text = vxplatform::GetSetting(vxplatform::SETTING_IPC_PORT, "");
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 0 && value < 65536) port = static_cast<unsigned short>(value);
#endif
    return 0;
}
