// XmlLocalVXPolMgr: the process-wide manager of the local policy file.
// Part of vpn/Common/Xml.
#include "Xml/XmlLocalVXPolMgr.h"

#include <strings.h>

#include <mutex>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ProductVersion.h"
#include "ResultCodes.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"
#include "Utility/CStringUtils.h"
#include "Utility/TTokenParser.h"
#include "Utility/Version.h"
#include "Utility/sysutils.h"
#include "Xml/MXRSaxWriter.h"
#include "Xml/XmlParser.h"

// The single instance and the count of its holders; the code here reads and changes both only
// under instanceLock().
XmlLocalVXPolMgr* XmlLocalVXPolMgr::sm_pInstance = nullptr;
unsigned int XmlLocalVXPolMgr::sm_uiAcquisitionCount = 0;

namespace {

const char* const SOAP_ENCODING_NS = "http://schemas.xmlsoap.org/encoding/";
const char* const XSI_NS = "http://www.w3.org/2001/XMLSchema-instance";

// Exact and case-sensitive: "TRUE" or "1" reads as false.
bool isTrue(const std::string& text)
{
    return text == "true";
}

// Update permissions: element name to the record's setter.
struct UpdateRow
{
    const char* element;
    void (LocalVXPolicyInfo::*set)(bool);
};
// Applied only inside UpdatePolicy; outside it applyValue logs the element as misplaced and
// ignores it.
const UpdateRow UPDATE_ROWS[] = {
    {"AllowSoftwareUpdatesFromAnyServer", &LocalVXPolicyInfo::SetSoftwareUpdateLock},
    {"AllowComplianceModuleUpdatesFromAnyServer", &LocalVXPolicyInfo::SetComplianceModuleSoftwareUpdateLock},
    {"AllowVPNProfileUpdatesFromAnyServer", &LocalVXPolicyInfo::SetVPNProfileUpdateLock},
    {"AllowManagementVPNProfileUpdatesFromAnyServer", &LocalVXPolicyInfo::SetMgmtVPNProfileUpdateLock},
    {"AllowOQUProfileUpdatesFromAnyServer", &LocalVXPolicyInfo::SetOQUProfileUpdateLock},
    {"AllowServiceProfileUpdatesFromAnyServer", &LocalVXPolicyInfo::SetServiceProfileUpdateLock},
    {"AllowScriptUpdatesFromAnyServer", &LocalVXPolicyInfo::SetScriptUpdateLock},
    {"AllowHelpUpdatesFromAnyServer", &LocalVXPolicyInfo::SetHelpUpdateLock},
    {"AllowResourceUpdatesFromAnyServer", &LocalVXPolicyInfo::SetResourceUpdateLock},
    {"AllowLocalizationUpdatesFromAnyServer", &LocalVXPolicyInfo::SetLocalizationUpdateLock},
};

struct BoolRow
{
    const char* element;
    void (LocalVXPolicyInfo::*set)(bool);
};
// Each element here sets its flag to isTrue of its text, so "false" and any unknown text both
// clear it.
const BoolRow BOOL_ROWS[] = {
    {"BypassDownloader", &LocalVXPolicyInfo::BypassDownloader},
    {"BypassDefaultLocalization", &LocalVXPolicyInfo::BypassDefaultLocalization},
    {"RestrictScriptWebDeploy", &LocalVXPolicyInfo::RestrictScriptWebDeploy},
    {"RestrictHelpWebDeploy", &LocalVXPolicyInfo::RestrictHelpWebDeploy},
    {"RestrictResourceWebDeploy", &LocalVXPolicyInfo::RestrictResourceWebDeploy},
    {"RestrictLocalizationWebDeploy", &LocalVXPolicyInfo::RestrictLocalizationWebDeploy},
    {"RestrictWebLaunch", &LocalVXPolicyInfo::RestrictWebLaunchMode},
    {"StrictCertificateTrust", &LocalVXPolicyInfo::StrictCertTrustMode},
    {"EnableCRLCheck", &LocalVXPolicyInfo::EnableCRLCheck},
    {"OCSPRevocation", &LocalVXPolicyInfo::EnableOCSPRevocation},
    {"RestrictServerCertStore", &LocalVXPolicyInfo::SetRestrictServerCertStore},
};

struct ExcludeRow
{
    const char* element;
    unsigned int mask;
};
// Unlike BOOL_ROWS, only "true" acts here: it adds the row's mask to the excluded stores, and any
// other text leaves the exclusions as they were.
const ExcludeRow EXCLUDE_ROWS[] = {
    {"ExcludeMacNativeCertStore", LocalVXPolicyInfo::MAC_NATIVE_STORES},
    {"ExcludeWinNativeCertStore", LocalVXPolicyInfo::WIN_NATIVE_STORES},
    {"ExcludePemFileCertStore", LocalVXPolicyInfo::PEM_FILE_STORES},
    {"ExcludeFirefoxNSSCertStore", LocalVXPolicyInfo::FIREFOX_NSS_STORES},
};

}  // namespace

// A function-local static is constructed on its first call, so the lock exists whenever any of the
// instance functions first needs it.
CManualLock& XmlLocalVXPolMgr::instanceLock()
{
    static CManualLock lock;
    return lock;
}

// Only one instance may live at a time: creation fails while one exists or holders remain. The
// creator holds the first acquisition and must call releaseInstance() like any other acquirer.
long XmlLocalVXPolMgr::createSingletonInstance(XmlLocalVXPolMgr*& out)
{
    out = nullptr;
    std::lock_guard<CManualLock> guard(instanceLock());
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) return XMLLOCALVXPOLMGR_ERROR_ALREADY_INITIALIZED;
    sm_pInstance = new XmlLocalVXPolMgr();
    sm_uiAcquisitionCount = 1;
    out = sm_pInstance;
    return 0;
}

// Returns null, without counting, when no instance exists.
XmlLocalVXPolMgr* XmlLocalVXPolMgr::acquireInstance()
{
    std::lock_guard<CManualLock> guard(instanceLock());
    if (sm_pInstance != nullptr) ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

// The last release deletes the instance, and the delete runs after the lock is released. An extra
// release with no holder does nothing.
void XmlLocalVXPolMgr::releaseInstance()
{
    XmlLocalVXPolMgr* doomed = nullptr;
    {
        std::lock_guard<CManualLock> guard(instanceLock());
        if (sm_uiAcquisitionCount == 0) return;
        if (--sm_uiAcquisitionCount == 0) {
            doomed = sm_pInstance;
            sm_pInstance = nullptr;
        }
    }
    delete doomed;
}

unsigned int XmlLocalVXPolMgr::GetAcquisitionCount()
{
    std::lock_guard<CManualLock> guard(instanceLock());
    return sm_uiAcquisitionCount;
}

XmlLocalVXPolMgr::XmlLocalVXPolMgr()
{
    initializePolicyMap();
}

// Maps each command-line abbreviation to its element name, whether it belongs under UpdatePolicy,
// and its allowed values; an empty list, as for rpc and upal, accepts any value.
void XmlLocalVXPolMgr::initializePolicyMap()
{
    const std::list<std::string> falseTrue{"false", "true"};
    const std::list<std::string> trueFalse{"true", "false"};
    struct Row
    {
        const char* abbreviation;
        const char* element;
        bool update;
        std::list<std::string> values;
    };
    const Row rows[] = {
        {"fm", "FipsMode", false, falseTrue},
        {"bd", "BypassDownloader", false, falseTrue},
        {"bdl", "BypassDefaultLocalization", false, falseTrue},
        {"rswd", "RestrictScriptWebDeploy", false, falseTrue},
        {"rhwd", "RestrictHelpWebDeploy", false, falseTrue},
        {"rrwd", "RestrictResourceWebDeploy", false, falseTrue},
        {"rlwd", "RestrictLocalizationWebDeploy", false, falseTrue},
        {"rwl", "RestrictWebLaunch", false, falseTrue},
        {"sct", "StrictCertificateTrust", false, falseTrue},
        {"ecc", "EnableCRLCheck", false, trueFalse},
        {"orc", "OCSPRevocation", false, falseTrue},
        {"rpc", "RestrictPreferenceCaching", false, {}},
        {"rtp", "RestrictTunnelProtocols", false, {"false", "TLS", "IPSec"}},
        {"efn", "ExcludeFirefoxNSSCertStore", false, falseTrue},
        {"epf", "ExcludePemFileCertStore", false, falseTrue},
        {"emn", "ExcludeMacNativeCertStore", false, falseTrue},
        {"ewn", "ExcludeWinNativeCertStore", false, falseTrue},
        {"rsc", "RestrictServerCertStore", false, falseTrue},
        {"upsu", "AllowSoftwareUpdatesFromAnyServer", true, trueFalse},
        {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true, trueFalse},
        {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true, trueFalse},
        {"upmv", "AllowManagementVPNProfileUpdatesFromAnyServer", true, trueFalse},
        {"upip", "AllowOQUProfileUpdatesFromAnyServer", true, trueFalse},
        {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true, trueFalse},
        {"upscr", "AllowScriptUpdatesFromAnyServer", true, trueFalse},
        {"uphlp", "AllowHelpUpdatesFromAnyServer", true, trueFalse},
        {"upres", "AllowResourceUpdatesFromAnyServer", true, trueFalse},
        {"uploc", "AllowLocalizationUpdatesFromAnyServer", true, trueFalse},
        {"upal", "AuthorizedServerList", true, {}},
    };
    // A Row's values list becomes the setting's allowedValues, which valueIsAllowed checks.
    for (const Row& row : rows) m_policyTable[row.abbreviation] = LocalPolicySetting{row.element, row.update, row.values};
}

// On failure dir is left empty and the error code is returned.
long XmlLocalVXPolMgr::getLocalSecurityPolicyDir(std::string& dir) const
{
    dir.clear();
    const CInstanceSmartPtr<CStoragePath> storage(CStoragePath::acquireInstance());
    if (!storage) {
        VX_LOG_RC('E', "CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    dir = storage->GetMainPath(0, false);
    return 0;
}

// Logs and yields an empty path on failure; writeLocalPolicy uses this form.
std::string XmlLocalVXPolMgr::getLocalSecurityPolicyDir() const
{
    std::string dir;
    const long rc = getLocalSecurityPolicyDir(dir);
    if (rc != 0) VX_LOG_RC('E', "XmlLocalVXPolMgr::getLocalSecurityPolicyDir", rc);
    return dir;
}

long XmlLocalVXPolMgr::GetLocalPolicyLocation(std::string& dir, std::string& file) const
{
    const long rc = getLocalSecurityPolicyDir(dir);
    if (rc != 0) {
        VX_LOG_RC('E', "XmlLocalVXPolMgr::getLocalSecurityPolicyDir", rc);
        return rc;
    }
    file = POLICY_FILE_NAME;
    return 0;
}

bool XmlLocalVXPolMgr::LocalPolicyFileExists() const
{
    std::string dir, file;
    // Without a storage path there is no policy file: the working directory is never asked.
    if (GetLocalPolicyLocation(dir, file) != 0) return false;
    return fileExists(dir + file);
}

// Rebuilds m_policy from the file under m_lock. While m_fipsState is 0, the parsed file sets it to
// 1 when it enables FIPS mode and 2 otherwise; later loads keep that state and only record in
// m_fipsModifiedOnDisk whether the file now says otherwise.
long XmlLocalVXPolMgr::LoadLocalVexalinkPolicy()
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_policy.Reset();
    std::string dir, file;
    if (GetLocalPolicyLocation(dir, file) != 0 || !fileExists(dir + file)) {
        // A removed file asks for the default, FIPS mode off.
        m_fipsModifiedOnDisk = m_fipsState == 1;
        return 0;
    }

    // Clears whatever an earlier parse that failed mid-element left, so its pending value cannot
    // be applied to this file.
    m_fileFipsMode = false;
    m_currentElement.clear();
    m_pendingValue.clear();
    m_hasPendingValue = false;
    m_inAuthorizedServerList = false;
    m_inUpdatePolicy = false;
    XmlParser parser(this, true);
    const long rc = parser.parseFile(dir + file);
    // On a parse error the FIPS flags are left alone, while m_policy keeps whatever values were
    // applied before the error.
    if (rc != 0) {
        VX_LOG_RC('E', "XmlParser::parseFile", rc);
        return rc;
    }
    // Example: the state is 2 (off) and the file now says true; the state stays 2,
    // m_fipsModifiedOnDisk becomes true and the policy keeps FIPS mode off.
    if (m_fipsState == 0) m_fipsState = m_fileFipsMode ? 1 : 2;
    m_fipsModifiedOnDisk = m_fileFipsMode != (m_fipsState == 1);
    m_policy.UseFIPSMode(m_fipsState == 1);
    VX_LOG_INFO("FIPS mode is %s.", m_fipsState == 1 ? "enabled" : "disabled");
    return 0;
}

bool XmlLocalVXPolMgr::IsFipsModeModifiedOnDisk() const
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_fipsModifiedOnDisk;
}

// Returns a copy taken under the lock, which later loads do not change.
LocalVXPolicyInfo XmlLocalVXPolMgr::GetLocalPolicyInfo()
{
    std::lock_guard<CManualLock> guard(m_lock);
    return m_policy;
}

void XmlLocalVXPolMgr::ResetLocalPolicyInfo()
{
    std::lock_guard<CManualLock> guard(m_lock);
    m_policy.Reset();
}

// Only a leaf element's text is applied: entering any element drops its parent's pending value.
// AuthorizedServerList never becomes the current element itself, and ServerName is taken only
// inside an AuthorizedServerList opened within UpdatePolicy.
void XmlLocalVXPolMgr::addElement(const std::string& name)
{
    m_currentElement.clear();
    m_pendingValue.clear();
    m_hasPendingValue = false;
    if (name == "UpdatePolicy") m_inUpdatePolicy = true;
    if (name == "AuthorizedServerList") {
        if (m_inUpdatePolicy) m_inAuthorizedServerList = true;
        return;
    }
    if (name == "ServerName" && !m_inAuthorizedServerList) return;
    m_currentElement = name;
}

void XmlLocalVXPolMgr::endElement(const std::string& name)
{
    // A value may arrive in several pieces (around entity references): it is applied whole.
    if (!m_currentElement.empty() && m_hasPendingValue) applyValue(m_currentElement, m_pendingValue);
    m_currentElement.clear();
    m_pendingValue.clear();
    m_hasPendingValue = false;
    // Cleared after applyValue, which reads m_inUpdatePolicy for the element that is closing.
    if (name == "AuthorizedServerList") m_inAuthorizedServerList = false;
    if (name == "UpdatePolicy") m_inUpdatePolicy = false;
}

// Text with no current element, such as a parent's text after a child has ended, is dropped.
void XmlLocalVXPolMgr::setElementValue(const std::string& text)
{
    if (m_currentElement.empty()) return;
    m_pendingValue += text;
    m_hasPendingValue = true;
}

// vxversion counts only on the root element, and a version newer than the running product only
// warns: the file is still read.
void XmlLocalVXPolMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (m_currentElement != POLICY_ROOT_NAME || name != "vxversion") return;
    m_policy.VXVersion(value);
    if (Version(value, ".,").compare(Version(VX_PRODUCT_VERSION, ".,")) > 0)
        VX_LOG_WARNING("The parsed Local Security Policy File version is newer than the current Tovik Solvane. "
                       "Unexpected behaviors can result.");
}

// Dispatches on the element name. FipsMode only records the file's choice, which
// LoadLocalVexalinkPolicy turns into the FIPS state after the parse.
void XmlLocalVXPolMgr::applyValue(const std::string& element, const std::string& text)
{
    if (element == "FipsMode") {
        m_fileFipsMode = isTrue(text);
        return;
    }
    for (const BoolRow& row : BOOL_ROWS) {
        if (element == row.element) {
            (m_policy.*row.set)(isTrue(text));
            return;
        }
    }
    if (element == "RestrictPreferenceCaching") {
        // Every field between commas counts, the empty ones and an empty last one included.
        for (const std::string& piece : CStringUtils::tokenize(text, ',')) {
            // A piece that matches no name maps to RESTRICT_PREF_CACHING_FALSE, which is applied
            // and ends the list. Example: in "A,B,x,C" with A and B known names, A and B are
            // applied, then FALSE for x, and C is never read.
            RestrictPrefCachingOption option = RESTRICT_PREF_CACHING_FALSE;
            for (unsigned int i = 0; i < RESTRICT_PREF_CACHING_COUNT; ++i)
                if (piece == LocalVXPolicyInfo::sm_restrictPrefCachingNames[i]) option = static_cast<RestrictPrefCachingOption>(i);
            m_policy.RestrictPrefCaching(option);
            if (option == RESTRICT_PREF_CACHING_FALSE) break;
        }
        return;
    }
    if (element == "RestrictTunnelProtocols") {
        // Compared without regard to case, so the generator's "TLS" and "IPSec" read back.
        if (::strcasecmp(text.c_str(), "false") == 0)
            m_policy.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_NONE);
        else if (::strcasecmp(text.c_str(), "ipsec") == 0)
            m_policy.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC);
        else if (::strcasecmp(text.c_str(), "tls") == 0)
            m_policy.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_TLS);
        // Any other text, an empty one included, leaves the setting as it was.
        return;
    }
    for (const ExcludeRow& row : EXCLUDE_ROWS) {
        if (element == row.element) {
            if (isTrue(text)) m_policy.ExcludeCertStores(row.mask);
            return;
        }
    }
    for (const UpdateRow& row : UPDATE_ROWS) {
        if (element == row.element) {
            if (m_inUpdatePolicy)
                (m_policy.*row.set)(isTrue(text));
            else
                VX_LOG_WARNING("Local Policy XML structure is incorrect.");
            return;
        }
    }
    // Each ServerName adds one entry; addElement has already limited it to AuthorizedServerList
    // inside UpdatePolicy.
    if (element == "ServerName") m_policy.AddToAuthorizedServerList(text);
}

// Writes settings at top level and updateSettings under UpdatePolicy. Because both are maps,
// elements come out sorted by name, not in argument order. Each write step runs only while rc is
// 0, so the first failure skips the rest and the call returns false after logging.
bool XmlLocalVXPolMgr::writeLocalPolicy(const std::map<std::string, std::string>& settings,
                                        const std::map<std::string, std::string>& updateSettings) const
{
    // The root element is POLICY_ROOT_NAME, the name addAttribute looks for when reading vxversion
    // back.
    MXRSaxWriter writer(getLocalSecurityPolicyDir(), POLICY_FILE_NAME, POLICY_ROOT_NAME);
    writer.setFileMode(0644);  // every user's client reads the machine's policy
    XmlAttributeList rootAttributes{
        {"xmlns", SOAP_ENCODING_NS},
        {"xmlns:xsi", XSI_NS},
        {"xsi:schemaLocation", std::string(SOAP_ENCODING_NS) + " VexalinkLocalPolicy.xsd"},
        {"vxversion", VX_PRODUCT_VERSION},
    };
    // vxversion is set to the running product's version, which addAttribute compares when the file
    // is read back.
    long rc = writer.startDocument(&rootAttributes);
    auto writeSetting = [&](const std::string& name, const std::string& value) {
        if (rc == 0) rc = writer.startElement(name, nullptr);
        if (rc == 0) rc = writer.characters(value);
        if (rc == 0) rc = writer.endElement(name);
    };
    for (const auto& entry : settings) writeSetting(entry.first, entry.second);
    if (!updateSettings.empty()) {
        if (rc == 0) rc = writer.startElement("UpdatePolicy", nullptr);
        for (const auto& entry : updateSettings) {
            if (entry.first != "AuthorizedServerList") {
                writeSetting(entry.first, entry.second);
                continue;
            }
            if (rc == 0) rc = writer.startElement("AuthorizedServerList", nullptr);
            // The list value is split on both ',' and ';', with empty pieces skipped, so "a,;b"
            // gives ServerName a and ServerName b; RestOfStr picks up the piece after the last
            // separator.
            TTokenParser<char> parser(entry.second);
            std::string piece;
            while (parser.NextToken(piece, ",;"))
                if (!piece.empty()) writeSetting("ServerName", piece);
            if (parser.RestOfStr(piece) && !piece.empty()) writeSetting("ServerName", piece);
            if (rc == 0) rc = writer.endElement("AuthorizedServerList");
        }
        if (rc == 0) rc = writer.endElement("UpdatePolicy");
    }
    if (rc == 0) rc = writer.endDocument();
    if (rc == 0) rc = writer.writeDocument();
    if (rc != 0) {
        VX_LOG_RC('E', "MXRSaxWriter::writeDocument", rc);
        return false;
    }
    return true;
}

// The match ignores case but needs equal length, so a value with an embedded NUL cannot pass on
// its prefix. On a match the value is rewritten to the table's spelling: "TRUE" is stored as
// "true" and "ipsec" as "IPSec", which isTrue and applyValue read back.
bool XmlLocalVXPolMgr::valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const
{
    if (setting.allowedValues.empty()) return true;
    for (const std::string& allowed : setting.allowedValues) {
        if (::strcasecmp(value.c_str(), allowed.c_str()) == 0 && value.size() == allowed.size()) {
            value = allowed;
            return true;
        }
    }
    return false;
}

// Builds a policy file from abbreviation=value arguments, skipping each bad one with a warning. An
// existing file without overwrite counts as success and is left untouched.
bool XmlLocalVXPolMgr::GenerateLocalPolicy(char** arguments, int count, bool overwrite)
{
    if (arguments == nullptr || count < 0) {
        VX_LOG_ERROR("Invalid Arguments");
        return false;
    }
    if (!overwrite && LocalPolicyFileExists()) {
        VX_LOG_WARNING("Local Security Policy file already exists and therefore will not be generated");
        return true;
    }
    std::map<std::string, std::string> settings;
    std::map<std::string, std::string> updateSettings;
    for (int i = 0; i < count; ++i) {
        if (arguments[i] == nullptr) continue;
        const std::string argument = arguments[i];
        // Split at the first '=', so the value may itself hold '='; an empty value is skipped
        // without a warning.
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            VX_LOG_WARNING("ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
                           LogSafeText::Escape(argument).c_str());
            continue;
        }
        const std::string abbreviation = argument.substr(0, equals);
        std::string value = argument.substr(equals + 1);
        if (value.empty()) continue;
        const auto row = m_policyTable.find(abbreviation);
        if (row == m_policyTable.end()) {
            VX_LOG_WARNING("ignoring undefined abbreviation %s", LogSafeText::Escape(abbreviation).c_str());
            continue;
        }
        if (!valueIsAllowed(row->second, value)) {
            VX_LOG_WARNING("%s is not an allowed value for policy %s", LogSafeText::Escape(value).c_str(),
                           row->second.name.c_str());
            continue;
        }
        // Example: "ecc=TRUE" is allowed, rewritten to "true" and stored as
        // settings["EnableCRLCheck"]; "upal=x;y" goes to updateSettings["AuthorizedServerList"]
        // and is split only when written.
        auto& target = row->second.inUpdatePolicy ? updateSettings : settings;
        if (target.count(row->second.name) != 0) {
            VX_LOG_WARNING("ignoring duplicate policy arg %s. The first value will be used", row->second.name.c_str());
            continue;
        }
        target[row->second.name] = value;
    }
    // Even when every argument was rejected, the file is still written, holding only the root and
    // its attributes.
    return writeLocalPolicy(settings, updateSettings);
}
