// Fuzz target: a gateway reply through AggAuth::processXML into an XmlAggAuthMgr, then every
// accessor of the reply tree and what AggAuth kept of it. The first byte chooses whether the
// post-tunnel attributes are stripped. Property: a reply processXML refuses changes nothing kept.
// ctest label: gateway
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Utility/SecureString.h"
#include "Gateway/xml/AggAuth.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const bool strip = (data[0] & 1) != 0;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

    AggAuth aggAuth;
    XmlAggAuthMgr tree;
    const long rc = aggAuth.processXML(reply, tree, strip);
    if (rc != 0 && (aggAuth.getSessionToken().length() != 0 || aggAuth.getSessionId().length() != 0 ||
                    !aggAuth.getAvailableVersion().empty() || aggAuth.getCustomPart() != nullptr)) {
        std::fprintf(stderr, "refused reply (%lx) changed what was kept\n", static_cast<unsigned long>(rc));
        std::abort();
    }
    (void)tree.getDocType();
    (void)tree.getAggAuthVersion();
    (void)tree.getAuthPart();
    (void)tree.getConfigPart();
    (void)tree.getCustomPart();
    (void)tree.isCertRequired();
    (void)tree.isMultiCertAuthRequired();
    (void)tree.getMultiCertStore();
    (void)tree.getMultiCertHashAlgorithm();
    (void)tree.isCriticalErrorReceived();
    (void)tree.isSCEPEnabled();
    (void)tree.isEnrollNowEnabled();
    (void)tree.isNoPkgPresent();
    (void)tree.getCSPort();
    (void)tree.isScoutraRequired();
    (void)tree.getSessionToken();
    (void)tree.getSessionId();

    // What was kept goes back out in the next documents.
    (void)aggAuth.getConfigStr();
    (void)aggAuth.verifyCredentials({{"pin", "1234"}, {"verify_pin", "1234"}, {"pin_max", "8"},
                                     {"new_password", "a"}, {"verify_password", "a"}});
    SecureString<std::string> document;
    aggAuth.CreateAuthReplyXML({{"username", "u"}, {"group_list", "g"}}, document, nullptr);
    (void)aggAuth.CreateLogoutXML("user");
    (void)AggAuth::Mask(reply);
    return 0;
}
