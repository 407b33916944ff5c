// Fuzz target: a gateway reply read as a multiple-certificate request and recorded by the
// connection manager. Property: the request is taken exactly when a digest of the known three is
// stored, and the stored name is one the reply offered.
// ctest label: connect
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "SharedConnectMgr.h"
#include "Gateway/xml/AggAuth.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = vxfuzz::SharedConnectMgr();
    const std::string reply(reinterpret_cast<const char*>(data), size);
    AggAuth aggAuth;
    XmlAggAuthMgr tree;
    (void)aggAuth.processXML(reply, tree, false);

#ifdef VX_TEST_SEAMS
    ConnectIfcData& record = manager.getConnectIfcDataForTest();
    record.clearMultiClientCertRequestInfo();
    const bool taken = manager.setMultiClientCertRequestMessageData(reply, tree);
    const std::uint32_t algorithm = record.getHashAlgorithm();
    if (taken != (algorithm >= HASH_ALG_SHA256 && algorithm <= HASH_ALG_SHA512)) {
        std::fprintf(stderr, "taken %d with algorithm %u\n", taken ? 1 : 0, static_cast<unsigned>(algorithm));
        std::abort();
    }
    if (taken) {
        bool offered = false;
        for (const std::string& name : tree.getMultiCertHashAlgorithm())
            offered = offered || name == record.getHashAlgorithmText();
        if (!offered || record.getMultiClientCertRequestMessageData() != reply) {
            std::fprintf(stderr, "stored a digest name the reply did not offer\n");
            std::abort();
        }
    }
#else
    // Without the test seams the record cannot be reached: the reply only has to pass unharmed.
    (void)manager.setMultiClientCertRequestMessageData(reply, tree);
#endif
    return 0;
}
