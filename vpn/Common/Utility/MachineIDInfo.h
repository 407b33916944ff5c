// MachineIDInfo: the machine's identifier (its platform serial number).
// Part of vpn/Common/Utility; used by the certificate-enrollment front end.
#pragma once

#include <string>

// Stateless; reentrant.
class MachineIDInfo
{
public:
    // The platform serial number; false, with identifier empty, when none can be had.
    static bool GetMachineID(std::string& identifier);
};
