// Fuzz target: address text through CIPAddr::setIPAddress, then printing, masks and the
// scope helpers of whatever was parsed.
// ctest label: net
#include <cstddef>
#include <cstdint>
#include <string>

#include "Utility/CIPAddr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    long rc = 0;
    CIPAddr address(rc, text.c_str());
    (void)address.getIPAddrStr();
    (void)address.getPrefixLength();
    (void)address.GetHashCode();
    (void)address.FixKameMangledAddress();
    (void)address.MakeKameMangledAddress(3);
    std::string mac;
    (void)address.ExtractMacAddress(mac);
    CIPAddr copy(address);
    (void)copy.SanitizeInterfaceAddress(address);
    return 0;
}
