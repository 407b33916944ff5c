// Fuzz target: address text through CIPAddr::setIPAddress, then printing, masks and the
// scope helpers of whatever was parsed. Property: the text an accepted address gives back,
// read by inet_pton without its prefix, is the very address parsed, and parses back here to
// an equal address; anything else aborts.
// ctest label: net
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Utility/CIPAddr.h"

namespace {

void requireTextReadsBack(CIPAddr& address)
{
    const std::string text = address.getIPAddrStr();
    const std::string bare = text.substr(0, text.find('/'));
    unsigned char bytes[16] = {};
    const int family = address.isIPv6() ? AF_INET6 : AF_INET;
    const bool same = ::inet_pton(family, bare.c_str(), bytes) == 1 &&
                      std::memcmp(bytes, address.getAddressBytes(), address.isIPv6() ? 16 : 4) == 0;
    long rc = 0;
    const CIPAddr again(rc, text.c_str());
    if (!same || rc != 0 || !(again == address)) {
        std::fprintf(stderr, "printed text %s does not read back as the parsed address\n", text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    long rc = 0;
    CIPAddr address(rc, text.c_str());
    if (rc == 0) requireTextReadsBack(address);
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
