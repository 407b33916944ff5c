// Fuzz target: the agent's server-certificate request (sub-type 6) through the connection manager:
// the first byte chooses which attributes the request carries, the second is the length of the
// server address that follows; the rest is the chain. Property: without a preference manager no
// user can be asked, so a chain is accepted only when the certificate front end trusts it outright.
// ctest label: connect
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Certs/ApiCert.h"
#include "SharedConnectMgr.h"
#include "TLV/UserAuthenticationTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConnectMgr& manager = vxfuzz::SharedConnectMgr();
    if (size < 2) return 0;
    const unsigned shape = data[0] % 3;
    const std::size_t split = 2 + std::min<std::size_t>(data[1], size - 2);
    const std::string address(reinterpret_cast<const char*>(data + 2), split - 2);
    const std::vector<unsigned char> chain(data + split, data + size);

    long rc = 0;
    UserAuthenticationTlv request(rc, IIpcResponseCB::AsIncomingMessage(), nullptr);
    if (rc != 0) return 0;
    if (shape == 0) {
        if (request.SetServerCertRequest(address, chain) != 0) return 0;
    } else if (shape == 1) {
        if (request.SetTypeAsServerCert() != 0) return 0;
    } else if (request.SetServerCertRequest(address, {}) != 0) {
        return 0;
    }
    (void)manager.processServerCertRequest(request);

    unsigned reasons = 0;
    const long verdict = manager.verifyServerCert(address, chain, CERT_CONTEXT_IPSEC_SERVER, reasons);
    if (verdict == 0) {
        ApiCert reference;
        unsigned referenceReasons = 0;
        const long trusted =
            reference.VerifyServerCertificate(chain, CERT_CONTEXT_IPSEC_SERVER, address.c_str(), referenceReasons,
                                              static_cast<eCertVerifyRevocationType>(0), true);
        if (trusted != 0 || referenceReasons != 0) {
            std::fprintf(stderr, "chain accepted without a user (%lx, %x)\n", static_cast<unsigned long>(trusted),
                         referenceReasons);
            std::abort();
        }
    }
    return 0;
}
