// MachineIDInfo: reads the platform serial number through the platform layer.
// Part of vpn/Common/Utility.
#include "Utility/MachineIDInfo.h"

#include "PlatformMachineId.h"

bool MachineIDInfo::GetMachineID(std::string& identifier)
{
    identifier.clear();
    if (!vxplatform::ReadPlatformSerialNumber(identifier)) {
        identifier.clear();
        return false;
    }
    return true;
}
