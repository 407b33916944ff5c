// XmlProfMgr: the reader of one VPN profile file. Part of the client API's XML readers in
// vpn/Api/Prefs.
#include "Prefs/XmlProfMgr.h"

#include <string_view>
#include <utility>

#include "Utility/CStringUtils.h"

namespace {

// Views, so that a comparison with an element name looks at the lengths first: every element
// of a profile passes these tests.
constexpr std::string_view HOST_ENTRY = "HostEntry";
constexpr std::string_view CLIENT_INITIALIZATION = "ClientInitialization";
constexpr std::string_view BACKUP_SERVER_LIST = "BackupServerList";
constexpr std::string_view LOAD_BALANCING_SERVER_LIST = "LoadBalancingServerList";
constexpr std::string_view CERTIFICATE_PIN_LIST = "CertificatePinList";
constexpr std::string_view MOBILE_HOST_ENTRY_INFO = "MobileHostEntryInfo";
constexpr std::string_view ALWAYS_CONNECT_DOMAIN_LIST = "AlwaysConnectDomainList";
constexpr std::string_view NEVER_CONNECT_DOMAIN_LIST = "NeverConnectDomainList";
constexpr std::string_view CONNECT_IF_NEEDED_DOMAIN_LIST = "ConnectIfNeededDomainList";

}  // namespace

// Without defaults the settings start empty; the other constructor hands the shared defaults to
// the settings it makes.
XmlProfMgr::XmlProfMgr() : m_settings(std::make_unique<HostInitSettings>()) {}

XmlProfMgr::XmlProfMgr(std::shared_ptr<const PreferenceInfo> defaults)
    : m_settings(std::make_unique<HostInitSettings>(std::move(defaults)))
{
}

XmlProfMgr::~XmlProfMgr() = default;

// HostEntry is not among these names: addElement handles it apart, since its start also makes a
// new host profile.
bool XmlProfMgr::isSectionName(const std::string& name) const
{
    return name == CLIENT_INITIALIZATION || name == BACKUP_SERVER_LIST || name == LOAD_BALANCING_SERVER_LIST ||
           name == CERTIFICATE_PIN_LIST || name == MOBILE_HOST_ENTRY_INFO || name == ALWAYS_CONNECT_DOMAIN_LIST ||
           name == NEVER_CONNECT_DOMAIN_LIST || name == CONNECT_IF_NEEDED_DOMAIN_LIST;
}

// A name outside the eight sections and HostEntry changes no flag. HostEntry is handled here so
// that its end can clear m_inHostEntry through the same call.
void XmlProfMgr::setSection(const std::string& name, bool open)
{
    if (name == CLIENT_INITIALIZATION) m_inClientInitialization = open;
    else if (name == BACKUP_SERVER_LIST) m_inBackupServerList = open;
    else if (name == LOAD_BALANCING_SERVER_LIST) m_inLoadBalancingServerList = open;
    else if (name == CERTIFICATE_PIN_LIST) m_inCertificatePinList = open;
    else if (name == MOBILE_HOST_ENTRY_INFO) m_inMobileHostEntryInfo = open;
    else if (name == ALWAYS_CONNECT_DOMAIN_LIST) m_inAlwaysConnectDomainList = open;
    else if (name == NEVER_CONNECT_DOMAIN_LIST) m_inNeverConnectDomainList = open;
    else if (name == CONNECT_IF_NEEDED_DOMAIN_LIST) m_inConnectIfNeededDomainList = open;
    else if (name == HOST_ENTRY) m_inHostEntry = open;
}

// Inside a server list or the pin list, the host sees the list's name instead of the child's own
// name, so every entry reaches the host under one name. The three domain lists count only inside
// MobileHostEntryInfo. Without a current host nothing is routed.
void XmlProfMgr::routeToHost(const std::string& name)
{
    if (m_currentHost == nullptr) return;
    std::string target = name;
    if (m_inBackupServerList) target = BACKUP_SERVER_LIST;
    else if (m_inLoadBalancingServerList) target = LOAD_BALANCING_SERVER_LIST;
    else if (m_inCertificatePinList) target = CERTIFICATE_PIN_LIST;
    else if (!m_inMobileHostEntryInfo) target = name;
    else if (m_inAlwaysConnectDomainList) target = ALWAYS_CONNECT_DOMAIN_LIST;
    else if (m_inNeverConnectDomainList) target = NEVER_CONNECT_DOMAIN_LIST;
    else if (m_inConnectIfNeededDomainList) target = CONNECT_IF_NEEDED_DOMAIN_LIST;
    m_currentHost->setActiveElement(target);
}

// Same as routeToHost without the mobile domain lists, which this routing never uses.
void XmlProfMgr::routeToSettings(const std::string& name)
{
    if (m_inBackupServerList) m_settings->setActiveElement(std::string(BACKUP_SERVER_LIST));
    else if (m_inLoadBalancingServerList) m_settings->setActiveElement(std::string(LOAD_BALANCING_SERVER_LIST));
    else if (m_inCertificatePinList) m_settings->setActiveElement(std::string(CERTIFICATE_PIN_LIST));
    else m_settings->setActiveElement(name);
}

// The first m_pendingCount slots of m_pending belong to open elements; slots past that count keep
// their buffers for reuse. An open element of the same name gets its slot back. Otherwise a free
// slot is taken, appending only when every slot is in use. For example, with a count of 2 and a
// size of 3, slot 2 is cleared, becomes current, and the count becomes 3.
std::string& XmlProfMgr::pendingText(const std::string& name)
{
    for (std::size_t i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i].first == name) {
            m_currentElement = i;
            return m_pending[i].second;
        }
    }
    if (m_pendingCount == m_pending.size()) m_pending.emplace_back();
    m_pending[m_pendingCount].first = name;
    m_pending[m_pendingCount].second.clear();
    m_currentElement = m_pendingCount++;
    return m_pending[m_currentElement].second;
}

void XmlProfMgr::addElement(const std::string& name)
{
    // The slot is taken before the section test, so a section's text is gathered like any other
    // element's.
    std::string& pending = pendingText(name);
    // A section's text, unused, is gathered where it stands.
    if (isSectionName(name)) {
        setSection(name, true);
        return;
    }
    if (name == HOST_ENTRY) {
        m_inHostEntry = true;
        // The new profile becomes the target of every later child until the next HostEntry.
        m_hostProfiles.push_back(std::make_unique<HostProfile>(true));
        m_currentHost = m_hostProfiles.back().get();
    } else if (m_inHostEntry) {
        routeToHost(name);
    } else if (m_inClientInitialization) {
        routeToSettings(name);
    }
    pending.clear();
}

void XmlProfMgr::setElementValue(const std::string& text)
{
    // Text after a child's end belongs to no element's own text: it is never used, so it is
    // not kept either.
    if (m_currentElement == NO_ELEMENT) return;
    m_pending[m_currentElement].second += text;
}

void XmlProfMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Attributes inside CertificatePinList are dropped, and so are those outside a host entry and
    // ClientInitialization.
    if (m_inCertificatePinList) return;
    if (m_inHostEntry) {
        if (m_currentHost != nullptr) m_currentHost->setAttribute(name, value);
    } else if (m_inClientInitialization) {
        m_settings->setAttribute(name, value);
    }
}

void XmlProfMgr::endElement(const std::string& name)
{
    m_currentElement = NO_ELEMENT;
    std::string text;
    for (std::size_t i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i].first != name) continue;
        // Only trailing whitespace is removed; leading whitespace stays in the value.
        text = CStringUtils::removeTrailingWhitespaces(m_pending[i].second, false);
        // The last entry in use takes this one's place; this one's buffers stay for reuse.
        std::swap(m_pending[i], m_pending[--m_pendingCount]);
        break;
    }
    if (!text.empty()) {
        if (m_inHostEntry) {
            // The route is set again before the value, since a child may have moved the active
            // element since this element started.
            routeToHost(name);
            if (m_currentHost != nullptr) m_currentHost->setActiveElementValue(text);
        } else if (m_inClientInitialization) {
            routeToSettings(name);
            m_settings->setActiveElementValue(text);
        }
    }
    // A section's end, or HostEntry's, only clears its flag: the settings get no end call for it.
    if (name == HOST_ENTRY || isSectionName(name)) {
        setSection(name, false);
        return;
    }
    if (m_inClientInitialization) m_settings->setEndElement(name);
}
