// Fuzz target of the enrollment front end: the input is an agent SCEP frame as the transport
// delivers it, handed to SCEPIfc::ProcessIpcMessage with a core that asks nothing of anyone and
// an agent link that is not attached (every answer fails to go out, as with a lost agent).
// ctest label: gateway
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Agent/AgentIfc.h"
#include "FuzzFrame.h"
#include "NullClientIfc.h"
#include "ResultCodes.h"
#include "Certs/SCEPIfc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    static vxfuzz::NullClientIfc core;
    static AgentIfc agent(&core);
    SCEPIfc front(core, agent);
    const long rc = front.ProcessIpcMessage(frame.get());
    // Every outcome is success or one of the system's own codes, never an errno or garbage.
    if (rc != 0 && !VxIsComponentCode(rc)) std::abort();
    return 0;
}
