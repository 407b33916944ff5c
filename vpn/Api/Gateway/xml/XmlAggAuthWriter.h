// XmlAggAuthWriter: writes the aggregate-auth request documents the client posts to the secure
// gateway (root "config-auth"). Part of the secure-gateway exchange in vpn/Api/Gateway/xml.
#pragma once

#include <list>
#include <map>
#include <string>
#include <utility>

#include "Xml/MXRSaxWriter.h"

class XmlHierarchicalElement;

// The aggregate-auth protocol version; every rule that depends on it tests for 2 exactly.
enum AGGAUTH_VERSION : int
{
    AGGAUTH_VERSION_1 = 1,
    AGGAUTH_VERSION_2 = 2,
};

// One writer serves one document and is destroyed once its text has been copied out; the text
// lives in the base's SecureString and is wiped with it. The class-wide device attributes and
// MAC address map are replaced and read on the connection manager's thread only; no lock.
class XmlAggAuthWriter : public MXRSaxWriter
{
public:
    using AttributeList = std::list<std::pair<std::string, std::string>>;

    // Where the network-monitoring agent keeps its "machine.json": candidates in order of
    // preference, separated by ':'; the first regular file wins.
    static constexpr const char* SETTING_MACHINE_ID_FILES = "agg_auth_machine_id_files";
    static const std::string DEFAULT_MACHINE_ID_FILES;
    // A larger file is not the agent's: it is refused unread.
    static constexpr std::size_t MAX_MACHINE_ID_FILE_BYTES = 64 * 1024;

    static AttributeList sm_deviceIDAttribs;
    static std::map<std::string, bool> sm_macAddressMap;

    XmlAggAuthWriter();
    ~XmlAggAuthWriter() override = default;

    // The declaration, the root with "client", "type" and (version 2) "aggregate-auth-version",
    // then "version", "device-id" and "mac-address-list". Always 0.
    long startDocument(const std::string& client, const std::string& type, AGGAUTH_VERSION version);
    void addVersion(const std::string& who, const std::string& version);
    void addDeviceId(AGGAUTH_VERSION version);
    void addMacAddressList(AGGAUTH_VERSION version);
    // Start tag with the attributes in list order (none for null), value, end tag. Always 0.
    long addChildlessElement(const std::string& name, const std::string& value, AttributeList* attributes);
    // The element, its attributes in name order, its text, then its children. Always 0.
    long addElement(const XmlHierarchicalElement& element);
    void addCapabilities(AGGAUTH_VERSION version);

    // The monitoring agent's machine identifier: 0, or GLOBAL_ERROR_UNEXPECTED (logged) with
    // machineId empty when there is no usable file or no valid identifier in it.
    [[nodiscard]] static long identifyOvMachineId(std::string& machineId);
    static bool isValidUuid(const std::string& text);

    using MXRSaxWriter::startDocument;

private:
    // The base refuses only what cannot be written well-formed; the document goes on without it.
    void check(long rc, const char* call);
};
