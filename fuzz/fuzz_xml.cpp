// Fuzz target: an XML document through XmlParser into an XmlHierarchicalMgr tree, then the
// tree's searches, copy and dump.
// ctest label: xml
#include <cstddef>
#include <cstdint>
#include <string>

#include "Xml/XmlHierarchicalMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    long result = 0;
    XmlHierarchicalMgr mgr(result, text, false, true);
    (void)mgr.getDescendant("config-auth");
    (void)mgr.getDescendantValue("opaque");
    XmlHierarchicalMgr copy;
    copy = mgr;
    std::string dumped;
    copy.dump(dumped);
    (void)(copy == mgr);
    return 0;
}
