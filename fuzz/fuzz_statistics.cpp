// Fuzz target of the statistics reader: a received frame handed to CStatisticsTlv and rebuilt
// into CExtensibleStats, whose record form must then reproduce what was read.
// ctest label: ipc
#include <cstdint>
#include <cstdlib>

#include "FuzzFrame.h"
#include "FuzzSetup.h"
#include "TLV/CStatisticsTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CIpcMessagePtr frame = vxfuzz::FrameFromInput(data, size);
    if (!frame) return 0;
    long rc = 0;
    CStatisticsTlv message(rc, *frame);
    if (rc != 0) return 0;
    CExtensibleStats stats(rc);
    vxfuzz::RequireSetupOk(rc, "CExtensibleStats");
    if (message.GetStatisticsInfo(stats) != 0) {
        if (stats.GetCount() != 0) std::abort();  // a refused attribute adds nothing
        return 0;
    }
    // At most 64 records were read, so the set serialises again.
    if (stats.GetCount() > CExtensibleStats::MAX_RECORDS) std::abort();
    unsigned char* serialized = nullptr;
    unsigned int length = 0;
    if (stats.GetSerialized(serialized, length) != 0) std::abort();
    CExtensibleStats again(rc);
    vxfuzz::RequireSetupOk(rc, "CExtensibleStats");
    if (again.DeSerialize(serialized, length) != 0 || !(again == stats)) std::abort();
    stats.Aggregate();
    (void)stats.getStat(1, 7, 21);
    return 0;
}
