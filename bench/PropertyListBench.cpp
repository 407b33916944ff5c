// Benchmarks of the XML property-list reader and writer against libxml2's bare tree parse of
// the same document (the floor any reader on libxml2 pays).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "CoreFoundation/VxCoreFoundation.h"

namespace {

// A preferences-sized document: 60 entries of mixed types.
std::string sampleDocument()
{
    // Built by string appends on every call, so each benchmark calls it once, before its timed
    // loop, and only the parse or write is measured.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        // i % 4 picks the value type, so the 60 entries are 15 strings, 15 integers, 15 true flags
        // and 15 data values; e.g. i = 5 gives key Port5 with integer 443 + 5 = 448.
        switch (i % 4) {
        case 0: xml += "\t<key>Host" + n + "</key>\n\t<string>gateway" + n + ".example.com</string>\n"; break;
        case 1: xml += "\t<key>Port" + n + "</key>\n\t<integer>" + std::to_string(443 + i) + "</integer>\n"; break;
        case 2: xml += "\t<key>Flag" + n + "</key>\n\t<true/>\n"; break;
        default: xml += "\t<key>Blob" + n + "</key>\n\t<data>AAECAwQFBgcICQoLDA0ODw==</data>\n"; break;
        }
    }
    return xml + "</dict>\n</plist>\n";
}

void BM_LibXml2TreeParse(benchmark::State& state)
{
    const std::string xml = sampleDocument();
    for (auto _ : state) {
        // XML_PARSE_NONET forbids network fetches during the parse; the tree is built and freed in
        // every pass, so the time covers both allocation and teardown.
        xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_LibXml2TreeParse);

void BM_PropertyListParse(benchmark::State& state)
{
    const std::string xml = sampleDocument();
    // The CFData is made once, outside the loop, so the copy of the XML bytes is not timed.
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(xml.data()),
                                  static_cast<CFIndex>(xml.size()));
    for (auto _ : state) {
        // Releasing the list in every pass makes each iteration a full parse from scratch and
        // keeps memory flat across iterations.
        CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, 0, nullptr);
        benchmark::DoNotOptimize(list);
        CFRelease(list);
    }
    CFRelease(data);
}
BENCHMARK(BM_PropertyListParse);

void BM_PropertyListWrite(benchmark::State& state)
{
    const std::string xml = sampleDocument();
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(xml.data()),
                                  static_cast<CFIndex>(xml.size()));
    // Parsed once and untimed; the loop then measures only serializing the same list back to XML
    // data.
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, 0, nullptr);
    for (auto _ : state) {
        CFDataRef written = CFPropertyListCreateXMLData(kCFAllocatorDefault, list);
        benchmark::DoNotOptimize(written);
        CFRelease(written);
    }
    CFRelease(list);
    CFRelease(data);
}
BENCHMARK(BM_PropertyListWrite);

}  // namespace
