// Fuzz target: a received CONNECTIFCDATA frame read into the per-connection record with
// ConnectIfcData::populateDataFromTlv, then written back out. The input is a frame as the
// transport delivers it; values are protected with the test data-protection object.
// ctest label: gateway
#include <cstddef>
#include <cstdint>

#include "../tests/support/TestDataCrypt.h"
#include "Gateway/ConnectIfcData.h"
#include "FuzzFrame.h"
#include "FuzzSetup.h"
#include "TLV/CConnectIfcDataTLV.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    long rc = 0;
    CConnectIfcDataTLV message(rc, *frame, &vxtest::CTestDataCrypt::Create);
    if (rc != 0) return 0;
    ConnectIfcData record;
    (void)record.populateDataFromTlv(message);
    (void)record.getURL();
    (void)record.getCredentialValue("username");
    CConnectIfcDataTLV out(rc, IIpcResponseCB::AsIncomingMessage(), &vxtest::CTestDataCrypt::Create);
    vxfuzz::RequireSetupOk(rc, "CConnectIfcDataTLV");
    (void)record.populateTlvFromData(out);
    return 0;
}
