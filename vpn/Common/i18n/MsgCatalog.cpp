// MsgCatalog: the one place where a user-visible text is translated, keyed by its English text.
// Part of the localization layer in vpn/Common/i18n; reads the catalogs through QvxIntl.
#include "i18n/MsgCatalog.h"

#include <strings.h>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Conversion/CoreFoundationUtils.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"
#include "Utility/SecureString.h"
#include "Xml/EnvVar.h"
#include "Xml/XmlLocalVXPolMgr.h"
#include "i18n/MsgWithArg.h"
#include "i18n/QvxIntl.h"

std::string MsgCatalog::sm_strCurrentCatalog;
std::string MsgCatalog::sm_strCurrentLocale;
std::string MsgCatalog::sm_tstrLocalizationPath;
bool MsgCatalog::sm_bInitialized = false;
bool MsgCatalog::sm_bBypassdefaultlocalization = false;
void* MsgCatalog::sm_pLocalizationData = nullptr;
int MsgCatalog::sm_iLocalizationDataLength = 0;
std::uint64_t MsgCatalog::sm_changes = 0;
CManualLock MsgCatalog::sm_bigGettextLock;

namespace {

constexpr std::size_t FORMAT_BUFFER_SIZE = 2048;

std::string CatalogDirectory(std::string base)
{
    if (!base.empty() && base.back() != '/') base += '/';
    return base + MsgCatalog::CATALOG_FOLDER;
}

// The install directory, or the user-interface resources, from the storage-path instance
// acquired for the call; false (logged) when there is no instance.
bool StorageDirectory(bool resources, std::string& directory)
{
    const CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return false;
    }
    directory = resources ? CStoragePath::GetUIResourcesPath() : storagePath->GetMainPath(0, false);
    return true;
}

}  // namespace

bool sortLangCodeByLength(const std::string& a, const std::string& b)
{
    return a.length() < b.length();
}

void MsgCatalog::getMessage(const char* msgid, std::string& out)
{
    getMessage(msgid, msgid, 1, out);
}

void MsgCatalog::getMessage(const char* msgid, const char* msgidPlural, unsigned int n,
                            std::string& out)
{
    out.clear();
    if (!msgid || !msgidPlural) {
        VX_LOG_ERROR("Error getting the translated message. NULL pointer.");
        return;
    }
    if (!*msgid || !*msgidPlural) return;
    // Initialised without the lock: it logs and sets the C library's locale.
    if (!isInitialized()) initMsgCatalog("");
    const qvxintl::HeldWarnings held;  // what the reader reports is logged after the unlock
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    const char* locale = sm_strCurrentLocale.c_str();
    const char* result = qvxintl::qvx_dcngettext(nullptr, msgid, msgidPlural, n,
                                                 qvxintl::CATEGORY_MESSAGES, locale);
    if (!sm_bBypassdefaultlocalization && result && std::strcmp(result, msgid) == 0) {
        result = qvxintl::qvx_dcngettext(DEFAULT_DOMAIN, msgid, msgidPlural, n,
                                         qvxintl::CATEGORY_MESSAGES, locale);
    }
    // The result may point into a loaded catalog: it is copied while the lock is held.
    out = result ? result : msgid;
}

std::uint64_t MsgCatalog::changeCount()
{
    if (!isInitialized()) initMsgCatalog("");
    const qvxintl::HeldWarnings held;
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    // Any key serves: only the search a lookup makes for a missing catalog is wanted here, so
    // that a catalog put in place since the last lookup is counted.
    constexpr const char* ANY_KEY = " ";
    const char* locale = sm_strCurrentLocale.c_str();
    (void)qvxintl::qvx_dcngettext(nullptr, ANY_KEY, ANY_KEY, 1, qvxintl::CATEGORY_MESSAGES, locale);
    if (!sm_bBypassdefaultlocalization)
        (void)qvxintl::qvx_dcngettext(DEFAULT_DOMAIN, ANY_KEY, ANY_KEY, 1, qvxintl::CATEGORY_MESSAGES, locale);
    return sm_changes + qvxintl::changeCount();
}

void MsgCatalog::getMessage(MsgWithArg& message, std::string& out, bool translate)
{
    SecureString<std::string>::Reset(out);
    if (message.isMessageEmpty()) return;
    if (translate)
        getMessage(message.getMessage(), out);
    else
        out = message.getMessage();
    if (message.hasArguments()) message.formatText(out);
    translateHtmlEntities(out);
}

std::string MsgCatalog::msgFormat(const char* format, ...)
{
    if (!format) return std::string();
    char buffer[FORMAT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0) return std::string();
    const std::size_t used = std::min(static_cast<std::size_t>(written), sizeof(buffer) - 1);
    std::string result(buffer, used);
    ::explicit_bzero(buffer, used);
    return result;
}

void MsgCatalog::translateHtmlEntities(std::string& text)
{
    // Nothing to decode and nothing to cut: the usual case costs one scan.
    if (text.find("&#") == std::string::npos && text.find('\0') == std::string::npos) return;
    // Read as a C string would be: up to the first NUL.
    const SecureString<std::string> source(text);
    const std::string& in = source.str();
    SecureString<std::string> decoded;
    std::string& out = decoded.str();
    out.reserve(in.size());

    // The search for "&#" always starts again from the front of the partly decoded text. Only
    // the byte just decoded can form a new "&#" with its neighbours, so the front needs no new
    // search: the prefix is taken back from out when the new byte completes one.
    std::size_t next = 0;  // first byte of in not yet moved to out
    for (;;) {
        std::size_t body;         // where the number begins, after "&#"
        const char* held = "";    // the part of the "&#" prefix taken back from out
        if (out.size() >= 2 && out.compare(out.size() - 2, 2, "&#") == 0) {
            out.resize(out.size() - 2);
            held = "&#";
            body = next;
        } else if (!out.empty() && out.back() == '&' && next < in.size() && in[next] == '#') {
            out.pop_back();
            held = "&";
            body = next + 1;
        } else {
            const std::size_t found = in.find("&#", next);
            if (found == std::string::npos) break;
            out.append(in, next, found - next);
            next = found;
            body = found + 2;
        }
        const std::size_t semicolon = in.find(';', body);
        if (semicolon == std::string::npos) {
            out += held;
            break;
        }
        const bool hex = in[body] == 'x' || in[body] == 'X';
        const char* digits = in.c_str() + body + (hex ? 1 : 0);
        char* end = nullptr;
        const long value = std::strtol(digits, &end, hex ? 16 : 10);
        if (end != in.c_str() + semicolon) return;  // malformed: no reference is decoded
        const char byte = static_cast<char>(static_cast<unsigned long>(value) & 0xFF);
        next = semicolon + 1;
        if (byte == '\0') {
            // A NUL ends the text where the reference stood.
            next = in.size();
            break;
        }
        out += byte;
    }
    if (next < in.size()) out.append(in, next, std::string::npos);
    SecureString<std::string>::Reset(text);
    text.assign(out);
}

bool MsgCatalog::isInitialized()
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    return sm_bInitialized;
}

void MsgCatalog::initMsgCatalog(const std::string& locale)
{
    if (EnvVar::Get(BYPASS_VARIABLE) == "true") {
        VX_LOG_INFO("Bypassing localization.");
        std::lock_guard<CManualLock> guard(sm_bigGettextLock);
        sm_bInitialized = true;
        ++sm_changes;
        return;
    }
    bool bypassDefault = false;
    {
        CInstanceSmartPtr<XmlLocalVXPolMgr> policyMgr(XmlLocalVXPolMgr::acquireInstance());
        if (!policyMgr) {
            VX_LOG_ERROR("Failed to get a XmlLocalVXPolMgr instance");
        } else {
            const LocalVXPolicyInfo policy = policyMgr->GetLocalPolicyInfo();
            bypassDefault = policy.BypassDefaultLocalization();
            {
                std::lock_guard<CManualLock> guard(sm_bigGettextLock);
                sm_bBypassdefaultlocalization = bypassDefault;
                ++sm_changes;
            }
            VX_LOG_INFO("Bypass Default Localization is set to %s", bypassDefault ? "true" : "false");
        }
    }
    init(PRIMARY_DOMAIN, bypassDefault ? "" : DEFAULT_DOMAIN, locale);
}

void MsgCatalog::init(const std::string& catalog, const std::string& defaultCatalog, std::string locale)
{
    if (locale.empty()) getLangCode(locale);
    const bool bound = setCatalog(catalog, defaultCatalog);
    std::string current;
    {
        std::lock_guard<CManualLock> guard(sm_bigGettextLock);
        sm_bInitialized = true;
        sm_strCurrentLocale = locale;
        ++sm_changes;
        current = sm_strCurrentCatalog;
    }
    if (!bound) VX_LOG_ERROR("Error setting the translation catalog %s.", LogSafeText::Escape(catalog).c_str());
    VX_LOG_INFO("initialized catalog: %s with locale: %s", LogSafeText::Escape(current).c_str(),
                LogSafeText::Escape(locale).c_str());
}

bool MsgCatalog::setCatalog(const std::string& catalog, const std::string& defaultCatalog)
{
    {
        std::lock_guard<CManualLock> guard(sm_bigGettextLock);
        if (catalog == sm_strCurrentCatalog) return true;
    }
    // Only the categories that text handling needs: changing LC_NUMERIC or LC_TIME here would
    // change how every other thread formats numbers and dates. The locale is the C library's,
    // process-wide, so it is set outside the catalog lock, which guards nothing of it.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    // Found before the lock is taken: a missing storage path is logged.
    std::string directory;
    getLocalizationPath(directory);
    std::string embeddedDirectory;
    if (!defaultCatalog.empty()) getEmbeddedLocalizationPath(embeddedDirectory);

    std::string charset;
    {
        const qvxintl::HeldWarnings held;  // what the reader reports is logged after the unlock
        std::lock_guard<CManualLock> guard(sm_bigGettextLock);
        sm_strCurrentCatalog = catalog;
        // An empty directory is refused by the binding: that catalog then stays unbound.
        (void)qvxintl::bindtextdomain(catalog.c_str(), directory.c_str());
        (void)qvxintl::textdomain(catalog.c_str());
        if (!defaultCatalog.empty()) (void)qvxintl::bindtextdomain(defaultCatalog.c_str(), embeddedDirectory.c_str());
        charset = qvxintl::getCharset();
    }

    if (charset.empty()) return true;
    // Catalogs name their character set in any case ("UTF-8" is what msgfmt writes).
    if (::strcasecmp(charset.c_str(), "utf-8") == 0) {
        VX_LOG_INFO("The character set is utf-8.");
        return true;
    }
    VX_LOG_ERROR("The specified character set <%s> is unsupported.", LogSafeText::Escape(charset).c_str());
    return false;
}

void MsgCatalog::getLangCode(std::string& out)
{
    const long result = CoreFoundationUtils::GetLangCode(out);
    if (result != 0) VX_LOG_RC('E', "CoreFoundationUtils::GetLangCode", result);
}

void MsgCatalog::getLocalizationPath(std::string& out)
{
    out.clear();
    std::string configured;
    {
        std::lock_guard<CManualLock> guard(sm_bigGettextLock);
        configured = sm_tstrLocalizationPath;
    }
    std::string base;
    if (!StorageDirectory(false, base)) return;
    out = CatalogDirectory(configured.empty() ? base : configured);
}

void MsgCatalog::getEmbeddedLocalizationPath(std::string& out)
{
    out.clear();
    std::string base;
    if (StorageDirectory(true, base)) out = CatalogDirectory(base);
}

long MsgCatalog::GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                               std::string langCode)
{
    if (supported.empty()) return 0;
    out.clear();
    if (langCode.empty()) getLangCode(langCode);
    if (langCode.empty()) {
        VX_LOG_RC('E', "MsgCatalog::GetLangCode", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    std::sort(supported.begin(), supported.end(), sortLangCodeByLength);
    const std::size_t dash = langCode.find('-');
    if (dash == std::string::npos) return GLOBAL_ERROR_UNEXPECTED;
    const std::string prefix = langCode.substr(0, dash);

    std::string choice;
    for (const std::string& code : supported) {
        if (code == langCode) {
            choice = code;
            break;
        }
        if (!choice.empty() || code.compare(0, prefix.size(), prefix) != 0) continue;
        if (langCode.size() >= 5 && prefix == "zh") {
            std::string region = langCode.substr(dash + 1);
            std::transform(region.begin(), region.end(), region.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (langCode.size() >= 8) region = region.substr(0, region.find('-'));
            const bool traditional = region == "tw" || region == "mo" || region == "hk" || region == "hant";
            choice = traditional ? "zh-tw" : "zh-cn";
            break;
        }
        choice = code;
    }
    out = choice;
    return 0;
}

void MsgCatalog::setLocalizationPath(const std::string& path)
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    sm_tstrLocalizationPath = path;
}

void MsgCatalog::setCurrentLocale(const std::string& locale)
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    sm_strCurrentLocale = locale;
    ++sm_changes;
}

void* MsgCatalog::getLocalizationDataPtr()
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    return sm_pLocalizationData;
}

void MsgCatalog::setLocalizationDataPtr(void* data)
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    sm_pLocalizationData = data;
}

int MsgCatalog::getLocalizationDataLength()
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    return sm_iLocalizationDataLength;
}

void MsgCatalog::setLocalizationDataLength(int length)
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    sm_iLocalizationDataLength = length;
}

void MsgCatalog::initCatalog()
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    sm_strCurrentCatalog.clear();
}

void MsgCatalog::unmap()
{
    const qvxintl::HeldWarnings held;
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    qvxintl::unmapdb(PRIMARY_DOMAIN);
}

#ifdef VX_TEST_SEAMS
void MsgCatalog::ResetForTests()
{
    std::lock_guard<CManualLock> guard(sm_bigGettextLock);
    sm_strCurrentCatalog.clear();
    sm_strCurrentLocale.clear();
    sm_tstrLocalizationPath.clear();
    sm_bInitialized = false;
    sm_bBypassdefaultlocalization = false;
    ++sm_changes;
    sm_pLocalizationData = nullptr;
    sm_iLocalizationDataLength = 0;
    (void)qvxintl::textdomain("");
    qvxintl::unmapdb(PRIMARY_DOMAIN);
    qvxintl::unmapdb(DEFAULT_DOMAIN);
}
#endif
