// CAppLogCustomConfig: the fixed component list and the configured levels.
// Part of the logging core in vpn/Common/Logging.
#include "Logging/CAppLogCustomConfig.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Logging/CAppLog.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "Utility/sysutils.h"

namespace {

// Only the file name: getConfigurationFilePath joins it to the install directory with a '/'
// between them.
constexpr const char* CONFIGURATION_FILE_NAME = "debuglogconfig.json";
// Names from the file are outside input: logged escaped and cut to this length.
constexpr std::size_t MAX_LOGGED_NAME = 64;
// The JSON reader recurses once per nesting level; a deeper document is refused before it can
// exhaust the stack. A valid level file has one level.
constexpr int MAX_NESTING = 32;

// Counts '{' and '[' against '}' and ']' only outside JSON strings. A backslash inside a string
// skips the next character, so an escaped quote does not end the string. Brackets inside strings
// are never counted: {"a":"[[["} reaches depth 1. Returns false as soon as an opening bracket
// takes the depth past MAX_NESTING, so 33 nested '[' are refused at the 33rd, before read_json
// sees the text.
bool nestingWithinLimit(const std::string& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MAX_NESTING) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Keeps printable ASCII except the backslash and turns every other byte into a four-character \xNN
// escape. Because the backslash is escaped too, each escape in the output is unambiguous.
// escaped[5] holds those four characters plus the terminator. Only the first MAX_LOGGED_NAME bytes
// are used: a 70-byte name logs as its first 64 bytes, escaped, followed by "...".
std::string printableName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name.substr(0, MAX_LOGGED_NAME)) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (name.size() > MAX_LOGGED_NAME) out += "...";
    return out;
}

}  // namespace

// Lists each component known to the level file. logConfigurationMap prints components in this
// order. Every default is OFF, so a component the file leaves out stays OFF.
const CustomLogComponent CAppLogCustomConfig::sm_componentsList[25] = {
    {"vpn_ipsec_ikev2", CUST_LOG_VPN_IPSEC_IKEV2, CUST_LOG_LEVEL_OFF},
    {"vpn_android_ydr", CUST_LOG_VPN_ANDROID_YDR, CUST_LOG_LEVEL_OFF},
    {"vpn_pbr", CUST_LOG_VPN_PBR, CUST_LOG_LEVEL_OFF},
    {"tessaro_config", CUST_LOG_TESSARO_CONFIG, CUST_LOG_LEVEL_OFF},
    {"vpn_strap", CUST_LOG_VPN_STRAP, CUST_LOG_LEVEL_OFF},
    {"vpn_network_env", CUST_LOG_VPN_NETWORK_ENV, CUST_LOG_LEVEL_OFF},
    {"vpn_curl", CUST_LOG_VPN_CURL, CUST_LOG_LEVEL_OFF},
    {"vpn_dtls_mtu", CUST_LOG_VPN_DTLS_MTU, CUST_LOG_LEVEL_OFF},
    {"vpn_saml", CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_OFF},
    {"vpn_state", CUST_LOG_VPN_STATE, CUST_LOG_LEVEL_OFF},
    {"web_helper", CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_OFF},
    {"vx_local_policy", CUST_LOG_VX_LOCAL_POLICY, CUST_LOG_LEVEL_OFF},
    {"vpn_api", CUST_LOG_VPN_API, CUST_LOG_LEVEL_OFF},
    {"vx_profiles", CUST_LOG_VX_PROFILES, CUST_LOG_LEVEL_OFF},
    {"shared_access_lock", CUST_LOG_SHARED_ACCESS_LOCK, CUST_LOG_LEVEL_OFF},
    {"vpn_proxy", CUST_LOG_VPN_PROXY, CUST_LOG_LEVEL_OFF},
    {"file_watcher", CUST_LOG_FILE_WATCHER, CUST_LOG_LEVEL_OFF},
    {"vpn_downloader", CUST_LOG_VPN_DOWNLOADER, CUST_LOG_LEVEL_OFF},
    {"vpn_ipc", CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_OFF},
    {"virtual_adapter_mgr", CUST_LOG_VIRTUAL_ADAPTER_MGR, CUST_LOG_LEVEL_OFF},
    {"virtual_adapter_hostbndq", CUST_LOG_VIRTUAL_ADAPTER_HOSTBNDQ, CUST_LOG_LEVEL_OFF},
    {"virtual_adapter_ntwkbndq", CUST_LOG_VIRTUAL_ADAPTER_NTWKBNDQ, CUST_LOG_LEVEL_OFF},
    {"vpn_plap", CUST_LOG_VPN_PLAP, CUST_LOG_LEVEL_OFF},
    {"certificate", CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_OFF},
    {"vpn_impersonate", CUST_LOG_VPN_IMPERSONATE, CUST_LOG_LEVEL_OFF},
};

// Fills the name-to-number, number-to-name and default maps from the table. With operator[], a
// repeated name or number in the table would keep the later row. initConfigurationMap must run
// after this loop, because loading starts by copying m_defaults.
CAppLogCustomConfig::CAppLogCustomConfig()
{
    for (const CustomLogComponent& entry : sm_componentsList) {
        m_names[entry.name] = entry.component;
        m_numbers[entry.component] = entry.name;
        m_defaults[entry.component] = entry.defaultLevel;
    }
    initConfigurationMap();
}

// Looks the number up in the map built by the constructor.
std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT component) const
{
    auto it = m_numbers.find(component);
    return it != m_numbers.end() ? it->second : "unknown";
}

// ParseConfiguration uses this result to tell a known member from an unknown one.
CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string& name) const
{
    auto it = m_names.find(name);
    return it != m_names.end() ? it->second : CUST_LOG_NONE;
}

std::string CAppLogCustomConfig::getConfigurationFilePath()
{
    return vxplatform::InstallDir() + "/" + CONFIGURATION_FILE_NAME;
}

void CAppLogCustomConfig::initConfigurationMap()
{
    // A freshly built object has an empty configuration, so the load runs once per object.
    if (!m_configuration.empty()) return;
    const long rc = loadConfigurationFromFile();
    // On success the levels now in force are logged line by line.
    if (rc == 0) {
        logConfigurationMap();
        return;
    }
    // A missing file was already reported as an info message by loadConfigurationFromFile, so only
    // other codes are logged here.
    if (rc != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND)
        VX_LOG_RC('E', "CAppLogCustomConfig::loadConfigurationFromFile", rc);
    // ParseConfiguration may have applied some members before an exception stopped it. Copying the
    // defaults again discards that partial result, so a bad file leaves every level at its
    // default.
    m_configuration = m_defaults;
}

long CAppLogCustomConfig::loadConfigurationFromFile()
{
    // Starting from the defaults means any component the file does not name keeps its default
    // level.
    m_configuration = m_defaults;
    std::string contents;
    const long rc = getConfigurationFileContents(contents);
    if (rc == APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
        VX_LOG_INFO("Custom debug logging is disabled. Configuration json file is not present.");
        return rc;
    }
    if (rc != 0) {
        VX_LOG_RC('E', "CAppLogCustomConfig::getConfigurationFileContents", rc);
        return rc;
    }
    // An empty file is a success that leaves every level at its default.
    if (contents.empty()) return APPLOGCUSTOMCONFIG_SUCCESS;

    return ParseConfiguration(contents);
}

long CAppLogCustomConfig::ParseConfiguration(const std::string& contents)
{
    // Checked before read_json, whose recursion depth grows with nesting.
    if (!nestingWithinLimit(contents)) {
        VX_LOG_ERROR("Failed to parse configuration file (%s).", "nesting too deep");
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    // The JSON reader reports errors by exception; none may leave this function.
    try {
        boost::property_tree::ptree tree;
        std::istringstream stream(contents);
        boost::property_tree::read_json(stream, tree);
        // Walks only the top-level members: each key is a component name and each value a level.
        for (const auto& member : tree) {
            const CUST_LOG_COMPONENT component = GetComponentID(member.first);
            if (component == CUST_LOG_NONE) {
                VX_LOG_ERROR("Skipping entry because of unknown component: %s.",
                             printableName(member.first).c_str());
                continue;
            }
            // A value that does not convert to int throws. The throw is caught below, the whole
            // parse fails, and initConfigurationMap then restores every default.
            const int level = member.second.get_value<int>();
            // Accepts 0 through CUST_LOG_LEVEL_3 inclusive. For example, -1 or 5 sets the
            // component to OFF instead of being ignored. If a key appears twice, the later member
            // overwrites the earlier one.
            if (level >= 0 && level <= static_cast<int>(CUST_LOG_LEVEL_3)) {
                m_configuration[component] = static_cast<CUST_LOG_LEVEL>(level);
            } else {
                VX_LOG_ERROR("Unexpected value for component \"%s\". Default value will be used.",
                             member.first.c_str());
                m_configuration[component] = CUST_LOG_LEVEL_OFF;
            }
        }
    } catch (const std::exception& e) {
        VX_LOG_ERROR("Failed to parse configuration file (%s).", printableName(e.what()).c_str());
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    return APPLOGCUSTOMCONFIG_SUCCESS;
}

// Each failure has its own result code, so initConfigurationMap can tell a missing file, which is
// silent, from an unusable one, which is logged.
long CAppLogCustomConfig::getConfigurationFileContents(std::string& contents) const
{
    contents.clear();
    const std::string path = getConfigurationFilePath();
    if (!fileExists(path)) return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND;
    if (!fileIsReadable(path)) {
        VX_LOG_ERROR("The configuration file for customizing debug logs is empty or is not readable.");
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        VX_LOG_ERROR("Unable to open the configuration file for customizing debug logs.");
        return APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE;
    }
    // Reads the whole file in binary mode, so the bytes reach the parser unchanged.
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return APPLOGCUSTOMCONFIG_SUCCESS;
}

// Prints components in table order. A component with no entry in the configuration prints as 0.
void CAppLogCustomConfig::logConfigurationMap() const
{
    std::string lines;
    for (const CustomLogComponent& entry : sm_componentsList) {
        auto it = m_configuration.find(entry.component);
        const unsigned int level = it != m_configuration.end() ? static_cast<unsigned int>(it->second) : 0u;
        lines += entry.name;
        lines += " : ";
        lines += std::to_string(level);
        lines += '\n';
    }
    VX_LOG_INFO("Custom debug log configuration file found:\n%s", lines.c_str());
}
