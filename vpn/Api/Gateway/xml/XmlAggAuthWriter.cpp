// XmlAggAuthWriter: the frame every aggregate-auth request shares, the device identity, the MAC
// address list, the capabilities and the monitoring agent's machine identifier. Part of vpn/Api/Gateway/xml.
#include "Gateway/xml/XmlAggAuthWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformSettings.h"
#include "ProductVersion.h"
#include "ResultCodes.h"
#include "Utility/OsVersion.h"
#include "Xml/XmlHierarchicalElement.h"

// Read by addDeviceId and addMacAddressList only when the version is 2; a version 1 document never
// carries them.
XmlAggAuthWriter::AttributeList XmlAggAuthWriter::sm_deviceIDAttribs;
std::map<std::string, bool> XmlAggAuthWriter::sm_macAddressMap;
// The candidates are separated by ':', in order of preference. This text is the default handed to
// vxplatform::GetSetting in identifyOvMachineId.
const std::string XmlAggAuthWriter::DEFAULT_MACHINE_ID_FILES =
    "/Library/Application Support/Tovik/Tovik Solvane/Orvanta Endpoint Agent/machine.json:"
    "/Library/Application Support/Orvanta/Endpoint Agent/machine.json";

namespace {

constexpr const char* ROOT_NAME = "config-auth";

// Absent lets the search move on to the next candidate; Failed ends the search.
enum class Candidate
{
    Absent,
    Regular,
    Failed,
};

// Whether path names a regular file; errno's text in why when testing it failed.
Candidate testCandidate(const std::string& path, std::string& why)
{
    // stat follows symbolic links, so a link to a regular file counts as Regular. A directory or
    // any other non-regular file, like ENOENT or ENOTDIR, counts as Absent. Any other error, such
    // as EACCES, is Failed.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode) ? Candidate::Regular : Candidate::Absent;
    if (errno == ENOENT || errno == ENOTDIR) return Candidate::Absent;
    why = std::strerror(errno);
    return Candidate::Failed;
}

// The whole file when it is still a regular file of at most limit bytes; false otherwise.
bool readBounded(const std::string& path, std::size_t limit, std::string& out, std::string& why)
{
    // O_NONBLOCK keeps open from waiting if the path has become a FIFO since testCandidate ran.
    // O_NOCTTY stops a terminal from becoming the controlling terminal. The fstat below checks the
    // type again on the descriptor actually opened.
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return false;
    }
    // Refuses a file over the limit before any byte is read.
    if (static_cast<std::size_t>(info.st_size) > limit) {
        why = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
        // Still bounds a file that grows after fstat: one that passes 65536 bytes while being read
        // fails at that point.
        if (out.size() > limit) {
            why = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
}

}  // namespace

XmlAggAuthWriter::XmlAggAuthWriter() : MXRSaxWriter(std::string(), std::string(), ROOT_NAME) {}

void XmlAggAuthWriter::check(long rc, const char* call)
{
    if (rc != 0) VX_LOG_RC('E', call, rc);
}

long XmlAggAuthWriter::startDocument(const std::string& client, const std::string& type, AGGAUTH_VERSION version)
{
    XmlAttributeList attributes = {{"client", client}, {"type", type}};
    // The version attribute is written only for version 2; version 1 roots carry just "client" and
    // "type".
    if (version == AGGAUTH_VERSION_2) attributes.emplace_back("aggregate-auth-version", "2");
    check(MXRSaxWriter::startDocument(&attributes), "MXRSaxWriter::startDocument");
    // Every document therefore opens with "version", "device-id" and "mac-address-list", in that
    // order, after the root.
    addVersion("vpn", VX_PRODUCT_VERSION);
    addDeviceId(version);
    addMacAddressList(version);
    return 0;
}

void XmlAggAuthWriter::addVersion(const std::string& who, const std::string& version)
{
    AttributeList attributes = {{"who", who}};
    (void)addChildlessElement("version", version, &attributes);
}

void XmlAggAuthWriter::addDeviceId(AGGAUTH_VERSION version)
{
    // The text is "mac-intel" for both versions. When no machine identifier is found,
    // "ov-machine-id" is left out and the document goes on.
    XmlHierarchicalElement deviceId("device-id");
    deviceId.setElementValue("mac-intel");
    if (version == AGGAUTH_VERSION_2) {
        for (const auto& [name, value] : sm_deviceIDAttribs) deviceId.addNVPair(name, value);
        std::string machineId;
        if (identifyOvMachineId(machineId) == 0) deviceId.addNVPair("ov-machine-id", machineId);
    }
    (void)addElement(deviceId);
}

void XmlAggAuthWriter::addMacAddressList(AGGAUTH_VERSION version)
{
    // Left out for version 1 or an empty map. Because std::map iterates by key, the addresses come
    // out sorted by their text.
    if (version != AGGAUTH_VERSION_2 || sm_macAddressMap.empty()) return;
    XmlHierarchicalElement list("mac-address-list");
    for (const auto& [address, isPublic] : sm_macAddressMap) {
        auto* child = new XmlHierarchicalElement("mac-address");
        child->setElementValue(address);
        // A false entry still writes its address, only without the attribute.
        if (isPublic) child->addNVPair("public-interface", "true");
        list.addChildElement(child);
    }
    (void)addElement(list);
}

long XmlAggAuthWriter::addChildlessElement(const std::string& name, const std::string& value,
                                           AttributeList* attributes)
{
    check(startElement(name, attributes), "MXRSaxWriter::startElement");
    check(characters(value), "MXRSaxWriter::characters");
    check(endElement(name), "MXRSaxWriter::endElement");
    return 0;
}

long XmlAggAuthWriter::addElement(const XmlHierarchicalElement& element)
{
    XmlAttributeList attributes;
    element.getAttributesList(attributes);
    check(startElement(element.getElementName(), &attributes), "MXRSaxWriter::startElement");
    // Each attribute value in this local list is reset once the start tag is written, so it does
    // not linger there while the rest of the element is written.
    for (auto& attribute : attributes) SecureString<std::string>::Reset(attribute.second);
    check(characters(element.getElementValue()), "MXRSaxWriter::characters");
    // Recursion goes one level per level of nesting in the element tree.
    for (const XmlHierarchicalElement* child : element.getChildElements()) (void)addElement(*child);
    check(endElement(element.getElementName()), "MXRSaxWriter::endElement");
    return 0;
}

void XmlAggAuthWriter::addCapabilities(AGGAUTH_VERSION version)
{
    if (version != AGGAUTH_VERSION_2) return;
    XmlHierarchicalElement capabilities("capabilities");
    std::list<const char*> methods = {"multiple-cert", "single-sign-on", "single-sign-on-v2"};
    // The external-browser method is offered only when IsOS_MacOSX_10_15_OrGreater is true.
    if (IsOS_MacOSX_10_15_OrGreater()) methods.push_back("single-sign-on-external-browser");
    for (const char* method : methods) {
        auto* child = new XmlHierarchicalElement("auth-method");
        child->setElementValue(method);
        capabilities.addChildElement(child);
    }
    (void)addElement(capabilities);
}

long XmlAggAuthWriter::identifyOvMachineId(std::string& machineId)
{
    // Cleared first, so every failing return leaves machineId empty.
    machineId.clear();
    const std::string candidates = vxplatform::GetSetting(SETTING_MACHINE_ID_FILES, DEFAULT_MACHINE_ID_FILES);
    std::string found;
    std::string why;
    std::istringstream list(candidates);
    // Empty segments are skipped: "a::b" yields "a", "" and "b", and a trailing ':' adds nothing.
    for (std::string path; std::getline(list, path, ':');) {
        if (path.empty()) continue;
        const Candidate state = testCandidate(path, why);
        // A candidate whose test fails ends the search, even when a later candidate would be a
        // regular file.
        if (state == Candidate::Failed) {
            VX_LOG_ERROR("Orvanta machine ID file doesn't exist or is corrupted: %s", why.c_str());
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (state == Candidate::Regular) {
            found = path;
            break;
        }
    }
    if (found.empty()) {
        VX_LOG_INFO("Orvanta machine ID not found");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string content;
    if (!readBounded(found, MAX_MACHINE_ID_FILE_BYTES, content, why)) {
        VX_LOG_ERROR("Orvanta machine ID file doesn't exist or is corrupted: %s", why.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::string value;
    try {
        std::istringstream json(content);
        boost::property_tree::ptree tree;
        // read_json throws on malformed text, and get throws when "machineId" is missing or not
        // text. Both derive from std::exception and are caught below.
        boost::property_tree::read_json(json, tree);
        value = tree.get<std::string>("machineId");
    } catch (const std::exception& e) {
        VX_LOG_ERROR("Failed to parse Orvanta machine JSON: %s", LogSafeText::Escape(e.what()).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // An identifier that is malformed or nil is refused rather than sent.
    if (!isValidUuid(value)) {
        VX_LOG_WARNING("Not a valid UUID retrieved from Orvanta.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    machineId = value;
    return 0;
}

bool XmlAggAuthWriter::isValidUuid(const std::string& text)
{
    boost::uuids::uuid uuid {};
    try {
        uuid = boost::uuids::string_generator()(text);
    } catch (const std::exception& e) {
        // The text comes from a file, so it is escaped before it reaches the log.
        VX_LOG_WARNING("Invalid Orvanta UUID string '%s' threw error: %s", LogSafeText::Escape(text).c_str(), LogSafeText::Escape(e.what()).c_str());
        return false;
    }
    // A well-formed nil identifier is refused as well.
    return !uuid.is_nil();
}
