// CMacProxyUtility: one reading of the system's proxy settings.
// Part of vpn/Common/Proxy.
#include "CMacProxyUtility.h"

#include <cstdint>
#include <limits>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"
#include "Utility/CIPAddr.h"

namespace {

constexpr const char* STORE_CLIENT_NAME = "com.tovik.vexalink";
constexpr const char* FILE_URL_PREFIX = "file://";

bool isAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are left out because as two-byte leads they could only encode values below
            // 0x80, which are overlong forms.
            extra = 1, point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Leads above F4 could only encode values past U+10FFFF. F4 followed by 90 or more is
            // caught after decoding.
            extra = 3, point = c & 0x07;
        } else {
            return false;
        }
        // A lead byte needs `extra` continuation bytes after it, so at least extra + 1 bytes must
        // remain from i. For example, E2 with only one byte after it leaves 2 ≤ 2 and is rejected.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // This catches the forms the lead-byte ranges cannot exclude. E0 80 80 decodes to 0, which
        // is below 0x800, so it is overlong. ED A0 80 decodes to 0xD800, which is a surrogate.
        if ((extra == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (extra == 3 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// A host that carries an entry separator, an assignment or white space would be read as more
// than one entry of the proxy string; no real host name has any of them.
bool isPlainHost(const std::string& host)
{
    // An empty host is refused too. For example, "proxy.lan;ftp=x" would inject a second entry and
    // is rejected.
    return !host.empty() && host.find_first_of("; \t\r\n=") == std::string::npos;
}

}  // namespace

CMacProxyUtility::CMacProxyUtility()
{
    // When no store is created, m_settings stays null. Every query then logs and answers false,
    // empty, or MACPROXYUTILITY_ERROR_SYS_CONF_FAILED.
    auto store = vxplatform::CreateDynamicStore(STORE_CLIENT_NAME);
    if (!store) return;
    auto settings = std::make_unique<vxplatform::StoreDict>();
    // The dictionary is kept only when CopyProxies succeeds, so a failed copy leaves no snapshot.
    if (store->CopyProxies(*settings)) m_settings = std::move(settings);
}

CMacProxyUtility::~CMacProxyUtility() = default;

bool CMacProxyUtility::isMacProxySettingEnabled(const char* key) const
{
    if (!m_settings) {
        VX_LOG_ERROR("CMacProxyUtility::isMacProxySettingDetect failed to acquire instance of system settings dictionary");
        return false;
    }
    if (key == nullptr) {
        VX_LOG_ERROR("CMacProxyUtility::isMacProxySettingDetect parameter key should not be NULL");
        return false;
    }
    if (m_settings->Find(key) == nullptr) {
        VX_LOG_WARNING("CMacProxyUtility::isMacProxySettingDetect cfnrKeyVal was null.");
        return false;
    }
    // A value that is not a number, or does not fit in 32 bits, counts as 0. Only exactly 1 means
    // enabled, so 2 reads as false.
    long long value = 0;
    if (!m_settings->ReadNumber(key, value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        value = 0;
    return value == 1;
}

bool CMacProxyUtility::IsMacProxySettingFixedLocal() const
{
    return isMacProxySettingEnabled(vxplatform::DS_PROXY_HTTPS_ENABLE);
}

bool CMacProxyUtility::IsMacProxySettingAutodetect() const
{
    return isMacProxySettingEnabled(vxplatform::DS_PROXY_AUTODISCOVERY_ENABLE);
}

std::string CMacProxyUtility::macGetPACUrl() const
{
    if (!m_settings) {
        VX_LOG_ERROR("CMacProxyUtility::macGetPACUrl failed to acquire instance of system settings dictionary");
        return std::string();
    }
    std::string url;
    if (!m_settings->ReadText(vxplatform::DS_PROXY_AUTOCONFIG_URL, url)) {
        VX_LOG_WARNING("CMacProxyUtility::macGetPACUrl Failed to extract PAC url from system configuration");
        return std::string();
    }
    // A URL with any byte at or above 0x80 is dropped without a log entry.
    return isAscii(url) ? url : std::string();
}

bool CMacProxyUtility::IsMacProxySettingLocalPacFile() const
{
    if (!isMacProxySettingEnabled(vxplatform::DS_PROXY_AUTOCONFIG_ENABLE)) return false;
    return macGetPACUrl().rfind(FILE_URL_PREFIX, 0) == 0;
}

bool CMacProxyUtility::IsMacProxySettingRemotePacFile() const
{
    if (!isMacProxySettingEnabled(vxplatform::DS_PROXY_AUTOCONFIG_ENABLE)) return false;
    // Any other URL, including an empty one from a missing or non-ASCII value, counts as remote
    // while the setting is enabled.
    return macGetPACUrl().rfind(FILE_URL_PREFIX, 0) != 0;
}

long CMacProxyUtility::GetMacSystemProxyStrings(std::string& proxies, std::string& bypass) const
{
    if (!m_settings) {
        VX_LOG_ERROR("CMacProxyUtility::GetMacSystemProxyStrings failed to acquire instance of system settings dictionary");
        return MACPROXYUTILITY_ERROR_SYS_CONF_FAILED;
    }
    std::string host;
    const bool haveHost = m_settings->ReadText(vxplatform::DS_PROXY_HTTPS_PROXY, host);
    // Without both a host text and a port key, proxies is left as the caller passed it, so it
    // stays empty.
    if (haveHost && m_settings->Find(vxplatform::DS_PROXY_HTTPS_PORT) != nullptr) {
        if (!isUtf8(host) || !isPlainHost(host)) {
            VX_LOG_ERROR("CMacProxyUtility::GetMacSystemProxyStrings failed to extract HTTPS proxy string.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
        }
        long long port = 0;
        if (!m_settings->ReadNumber(vxplatform::DS_PROXY_HTTPS_PORT, port) ||
            port < std::numeric_limits<std::int32_t>::min() || port > std::numeric_limits<std::int32_t>::max()) {
            VX_LOG_ERROR("CMacProxyUtility::GetMacSystemProxyStrings failed to extract proxy port.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_PORT;
        }
        // An IPv6 literal is bracketed, or its last group could not be told from the port.
        if (CIPAddr::IsIPv6Address(host.c_str())) host = "[" + host + "]";
        // For example, host fe80::1 with port 8080 gives "https=[fe80::1]:8080;".
        proxies = "https=" + host + ":" + std::to_string(port) + ";";
    }
    // Exceptions are gathered only when a proxy entry was built.
    if (proxies.empty()) return 0;

    std::vector<std::string> exceptions;
    // A missing or empty exceptions list is not an error. bypass stays empty and the proxy string
    // is still returned.
    if (!m_settings->ReadTextList(vxplatform::DS_PROXY_EXCEPTIONS_LIST, exceptions) || exceptions.empty()) return 0;
    for (std::size_t i = 0; i < exceptions.size(); ++i) {
        // On this error, proxies stays set and bypass keeps the entries already appended.
        if (!isUtf8(exceptions[i])) {
            VX_LOG_ERROR("CMacProxyUtility::GetMacSystemProxyStrings failed to extract proxy bypass strings.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_BYPASS;
        }
        bypass += exceptions[i];
        // For example, ["*.local", "169.254/16"] becomes "*.local 169.254/16", with no trailing
        // blank.
        if (i + 1 < exceptions.size()) bypass += " ";
    }
    return 0;
}
