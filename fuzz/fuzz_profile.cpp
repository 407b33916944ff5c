// Fuzz target of the VPN profile reader: the input is a profile document, parsed as the
// profile manager parses a profile file. When the parser accepts it, the reader must have made
// one host entry per HostEntry element that libxml2's own tree holds, and every reading of the
// result (descriptions, rule strings, trusted-server rules, a merge) must hold up. Settings that
// keep their changes beside shared defaults must show the tree that settings writing into their
// full tree from the start show.
// ctest label: prefs
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "Prefs/HostInitSettings.h"
#include "Utility/CStringUtils.h"
#include "Xml/XmlParser.h"
#include "Prefs/XmlProfMgr.h"

namespace {

std::size_t countHostEntries(const xmlNode* node)
{
    std::size_t count = 0;
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (std::strcmp(reinterpret_cast<const char*>(node->name), "HostEntry") == 0) ++count;
        count += countHostEntries(node->children);
    }
    return count;
}

void quiet(void*, const char*, ...) {}

// Each preference in listing order with its depth, value and flags.
std::string describe(const HostInitSettings& settings)
{
    std::list<std::pair<Preference*, unsigned int>> sorted;
    settings.getPreferenceInfo().getAllPreferencesSorted(sorted);
    std::string text;
    for (const auto& [preference, depth] : sorted) {
        text += std::to_string(depth) + " " + std::to_string(preference->getPreferenceId()) + "=" +
                preference->getPreferenceValue() + " ";
        for (unsigned int attribute = 0; attribute < PREFERENCE_ATTRIBUTE_COUNT; ++attribute)
            text += preference->getPreferenceAttribute(static_cast<PreferenceAttribute>(attribute)) ? '1' : '0';
        text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool silenced = [] {
        xmlSetGenericErrorFunc(nullptr, quiet);
        return true;
    }();
    (void)silenced;
    const std::string text(reinterpret_cast<const char*>(data), size);
    XmlProfMgr reader;
    XmlParser parser(&reader, false);
    if (parser.parseXml(text) != 0) return 0;

    // Documents with a DTD may define entities whose content the two parses treat differently.
    if (text.find("<!DOCTYPE") == std::string::npos) {
        xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (document != nullptr) {
            const std::size_t expected = countHostEntries(xmlDocGetRootElement(document));
            xmlFreeDoc(document);
            if (expected != reader.getHostProfiles().size()) std::abort();
        }
    }

    for (const auto& entry : reader.getHostProfiles()) {
        const std::string description = entry->GetDescription();
        if (description.empty() || description.back() != '\n') std::abort();
    }
    const HostInitSettings& settings = reader.getHostInitSettings();
    if (const CertificateMatch* match = settings.getCertificateMatch()) {
        (void)match->getFormattedMatchKey();
        (void)match->getFormattedExtendedMatchKey();
        (void)match->getFormattedDistinguishedName();
        (void)match->getFormattedTemplateIdentifierMatching();
        (void)match->dump();
    }
    if (const SecureTNDServerList* servers = settings.getSecureTNDServerList()) {
        for (const std::string& rule : CStringUtils::tokenize(servers->getFormattedPrefValue(), ',')) {
            std::string address, hash;
            unsigned short port = 0;
            if (SecureTNDServerList::getTrustedServerDetails(rule, address, port, hash) && port == 0) std::abort();
        }
    }
    HostInitSettings merged;
    merged.mergeWith(settings);
    merged.mergeWith(settings);

    XmlProfMgr early(HostInitSettings::makeDefaults());
    (void)early.getHostInitSettings().getPreferenceInfo();
    XmlParser earlyParser(&early, false);
    if (earlyParser.parseXml(text) != 0 || describe(early.getHostInitSettings()) != describe(settings)) std::abort();
    return 0;
}
