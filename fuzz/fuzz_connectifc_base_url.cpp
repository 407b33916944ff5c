// Fuzz target: the package base URL from any configuration cookie (first input line) and the
// package slot of any location (the rest). Properties: a base URL is empty or an https URL on
// the record's host, and when a slot was appended, the slot GetPackageSlot reads back from it is
// the cookie's digit plus the offset, so at least the offset. (The base path itself is the
// gateway's text: its last segment may read as any number, negative too, which the package
// search refuses.)
// ctest label: gateway
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Gateway/ConnectIfc.h"
#include "Utility/URL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string cookie = input.substr(0, newline);
    const std::string location = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    (void)ConnectIfc::GetPackageSlot(location);

    ConnectIfcData record;
    record.setURL("https://gw.test/");
    record.setConfigCookie(cookie);
    for (const int offset : {0, 1, 7}) {
        const std::string plain = ConnectIfc::getBaseURLFromCfgCookie(record, offset, false);
        for (const bool addSlot : {false, true}) {
            const std::string base = ConnectIfc::getBaseURLFromCfgCookie(record, offset, addSlot);
            if (base.empty()) continue;
            URL parsed;
            if (base.rfind("https://gw.test/", 0) != 0 || parsed.setURL(base) != 0 || parsed.getHost() != "gw.test") {
                std::fprintf(stderr, "base URL off the gateway: %s\n", base.c_str());
                std::abort();
            }
            const int slot = ConnectIfc::GetPackageSlot(base + "/index.html");
            if (addSlot && base != plain && (slot < offset || slot > offset + 9)) {
                std::fprintf(stderr, "slot %d read back from %s at offset %d\n", slot, base.c_str(), offset);
                std::abort();
            }
        }
    }
    return 0;
}
