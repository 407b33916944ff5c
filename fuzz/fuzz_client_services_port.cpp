// Fuzz target: the gateway's "csport" value applied by the connection manager on the IPsec path and
// on the SSL path. Property: the record's port changes only on the IPsec path, and only to a value
// of 1 to 65535 written exactly as the gateway wrote it.
// ctest label: connect
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "SharedConnectMgr.h"

namespace {

[[maybe_unused]] bool isPortText(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    const unsigned long value = std::stoul(text);
    return value >= 1 && value <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = vxfuzz::SharedConnectMgr();
    if (size == 0) return 0;
    const bool ipsec = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
#ifdef VX_TEST_SEAMS
    ConnectIfcData& record = manager.getConnectIfcDataForTest();
    record.setProtocolType(ipsec ? PROTOCOL_TYPE_IPSEC : PROTOCOL_TYPE_SSL);
    record.setPort(8443);
    manager.handleClientServicesPort(text);
    const std::string port = record.getPort();
    if (port != "8443" && (!ipsec || !isPortText(text) || port != std::to_string(std::stoul(text)))) {
        std::fprintf(stderr, "port became %s\n", port.c_str());
        std::abort();
    }
#else
    // Without the test seams the record cannot be reached: the text only has to pass unharmed.
    (void)ipsec;
    manager.handleClientServicesPort(text);
#endif
    return 0;
}
