// CCustomAttributes: the gateway's custom attributes with typed answers for the known ones.
// Part of vpn/Common/Xml.
#include "Xml/CCustomAttributes.h"

#include <sstream>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"

namespace {

// Names accepted by isValidAttribute, compared exactly and case-sensitively. The list only decides
// whether checkCustomAttributes logs a child as found or ignored; the accessors below look
// children up by name whether listed or not.
const char* const KNOWN_ATTRIBUTES[] = {
    "DeferredUpdateAllowed", "DeferredUpdateMinimumVersion", "DeferredUpdateAllowed_ComplianceModule",
    "DeferredUpdateMinimumVersion_ComplianceModule", "DeferredUpdateDismissTimeout",
    "DeferredUpdateDismissResponse", "SkipUpdateOnUnsupportedOS", "circumvent-host-filtering",
    "tunnel-from-any-source", "no-dhcp-server-route", "DSCPPreservationAllowed",
    "dynamic-split-exclude-domains", "dynamic-split-include-domains", "BypassDstCnameCorrelation",
    "split-dns-exclude-domains", "perapp", "ManagementTunnelAllAllowed", "TunnelOptimizationsEnabled",
    "OMtuCachingEnabled", "BypassVirtualSubnetsOnlyV4", "BypassVirtualSubnetsOnlyV6",
    "UseLocalProfileAsAlternative", "SplitTunnelUnrestrictedProxy", "SplitExcludeFailoverEnabled",
    "NoSplitTunnelPublicDnsFailover"};

// Returned by GetPostTunnelCustomAttributes. Each of these 16 names also appears in
// KNOWN_ATTRIBUTES; the deferred-update names, SkipUpdateOnUnsupportedOS,
// TunnelOptimizationsEnabled and UseLocalProfileAsAlternative are left out.
const char* const POST_TUNNEL_ATTRIBUTES[] = {
    "circumvent-host-filtering", "tunnel-from-any-source", "no-dhcp-server-route", "DSCPPreservationAllowed",
    "dynamic-split-exclude-domains", "dynamic-split-include-domains", "BypassDstCnameCorrelation",
    "split-dns-exclude-domains", "perapp", "ManagementTunnelAllAllowed", "OMtuCachingEnabled",
    "SplitTunnelUnrestrictedProxy", "SplitExcludeFailoverEnabled", "NoSplitTunnelPublicDnsFailover",
    "BypassVirtualSubnetsOnlyV4", "BypassVirtualSubnetsOnlyV6"};

}  // namespace

CCustomAttributes::CCustomAttributes(const XmlHierarchicalElement& element) : m_element(element)
{
    // initialize must run first: checkCustomAttributes asks isValidAttribute, which searches
    // m_knownAttributes, and with an empty list every child would be logged as unknown.
    initialize();
    checkCustomAttributes();
}

void CCustomAttributes::initialize()
{
    // assign replaces the list, so a second call does not duplicate names.
    m_knownAttributes.assign(std::begin(KNOWN_ATTRIBUTES), std::end(KNOWN_ATTRIBUTES));
}

void CCustomAttributes::checkCustomAttributes() const
{
    for (const XmlHierarchicalElement* child : m_element.getChildElements()) {
        // Name and value are escaped only for the log line; the known-name test below uses the raw
        // name.
        const std::string name = LogSafeText::Escape(child->getElementName());
        const std::string text = LogSafeText::Escape(child->getElementValue());
        if (isValidAttribute(child->getElementName()))
            VX_LOG_INFO("Found custom attribute %s=%s", name.c_str(), text.c_str());
        else
            VX_LOG_WARNING("Ignoring unknown custom attribute %s=%s", name.c_str(), text.c_str());
    }
}

bool CCustomAttributes::isValidAttribute(const std::string& name) const
{
    // Linear scan of 25 names; the first exact match wins.
    for (const std::string& known : m_knownAttributes)
        if (known == name) return true;
    return false;
}

void CCustomAttributes::GetPostTunnelCustomAttributes(std::list<std::string>& names)
{
    // Static: replaces whatever names already holds with the 16 post-tunnel names.
    names.assign(std::begin(POST_TUNNEL_ATTRIBUTES), std::end(POST_TUNNEL_ATTRIBUTES));
}

std::string CCustomAttributes::value(const char* name) const
{
    // Takes the first child with this name. A missing child and an empty one both give "", so
    // callers cannot tell them apart. isTrue then needs exactly "true", so "TRUE" or "1" reads as
    // false.
    const XmlHierarchicalElement* child = m_element.findChildElement(name, std::string(), std::string());
    return child == nullptr ? std::string() : child->getElementValue();
}

bool CCustomAttributes::IsDeferredUpdateAllowed() const { return isTrue("DeferredUpdateAllowed"); }

std::string CCustomAttributes::GetDeferredUpdateMinimumVersion() const
{
    const std::string text = value("DeferredUpdateMinimumVersion");
    // An absent or empty attribute reads as "0.0.0"; any other text is returned unchecked.
    return text.empty() ? "0.0.0" : text;
}

bool CCustomAttributes::IsComplianceModuleDeferredUpdateAllowed() const
{
    return isTrue("DeferredUpdateAllowed_ComplianceModule");
}

std::string CCustomAttributes::GetComplianceModuleDeferredUpdateMinimumVersion() const
{
    const std::string text = value("DeferredUpdateMinimumVersion_ComplianceModule");
    return text.empty() ? "0.0.0.0" : text;
}

bool CCustomAttributes::IsDeferredUpdateAutoDismissEnabled(unsigned int& timeout) const
{
    // An absent attribute returns false before any parsing. timeout is written only on the final
    // success path, so every false return leaves it untouched.
    if (m_element.findChildElement("DeferredUpdateDismissTimeout", std::string(), std::string()) == nullptr)
        return false;
    std::istringstream in(value("DeferredUpdateDismissTimeout"));
    int number = 0;
    // The whole text must be one integer. Leading spaces are skipped by >>, but "30s" or "30 "
    // leave a character for peek and fail.
    if (!(in >> number) || in.peek() != std::char_traits<char>::eof()) return false;
    // The range is 0 to 300 inclusive: "0" succeeds with timeout 0, while "301" and "-1" fail.
    if (number < 0 || number > 300) return false;
    timeout = static_cast<unsigned int>(number);
    return true;
}

// Only the exact text "defer" gives true; an absent attribute gives false.
bool CCustomAttributes::DeferUpdateOnAutoDismiss() const { return value("DeferredUpdateDismissResponse") == "defer"; }
// On by default: an absent or empty attribute differs from "false", so only the exact text "false"
// turns this off.
bool CCustomAttributes::IsSkipUpdateOnUnsupportedOS() const { return value("SkipUpdateOnUnsupportedOS") != "false"; }
bool CCustomAttributes::UseLocalProfileAsAlternative() const { return isTrue("UseLocalProfileAsAlternative"); }
bool CCustomAttributes::IsCircumventHostFiltering() const { return isTrue("circumvent-host-filtering"); }
bool CCustomAttributes::IsTunnelFromAnySource() const { return isTrue("tunnel-from-any-source"); }
bool CCustomAttributes::IsSkipDhcpServerRoute() const { return isTrue("no-dhcp-server-route"); }
bool CCustomAttributes::IsMgmtTunnelAllAllowed() const { return isTrue("ManagementTunnelAllAllowed"); }
bool CCustomAttributes::IsDSCPPreservationAllowed() const { return isTrue("DSCPPreservationAllowed"); }
bool CCustomAttributes::IsTunnelOptimizationsEnabled() const { return isTrue("TunnelOptimizationsEnabled"); }
std::string CCustomAttributes::GetDynamicSplitExcludeDomains() const { return value("dynamic-split-exclude-domains"); }
std::string CCustomAttributes::GetDynamicSplitIncludeDomains() const { return value("dynamic-split-include-domains"); }
bool CCustomAttributes::IsBypassDstCnameCorrelation() const { return isTrue("BypassDstCnameCorrelation"); }
bool CCustomAttributes::IsOMtuCachingEnabled() const { return isTrue("OMtuCachingEnabled"); }
std::string CCustomAttributes::GetSplitDnsExcludeDomains() const { return value("split-dns-exclude-domains"); }

bool CCustomAttributes::BypassVirtualSubnetsOnly(ADDR_FAMILY family) const
{
    // Any family other than ADDR_FAMILY_IPV4 reads the V6 attribute.
    return isTrue(family == ADDR_FAMILY_IPV4 ? "BypassVirtualSubnetsOnlyV4" : "BypassVirtualSubnetsOnlyV6");
}

bool CCustomAttributes::IsSplitTunnelUnrestrictedProxy() const { return isTrue("SplitTunnelUnrestrictedProxy"); }
bool CCustomAttributes::IsSplitExcludeFailover() const { return isTrue("SplitExcludeFailoverEnabled"); }
bool CCustomAttributes::IsSplitTunnelPublicDnsFailoverDisabled() const
{
    return isTrue("NoSplitTunnelPublicDnsFailover");
}

std::vector<std::string> CCustomAttributes::GetPerAppPolicyBlob() const
{
    std::vector<std::string> blobs;
    // Unlike value, this gathers every child named perapp, in document order; with no such child
    // the vector is empty.
    for (const XmlHierarchicalElement* child : m_element.getChildElements()) {
        if (child->getElementName() != "perapp") continue;
        std::string blob = child->getElementValue();
        // Only line feeds are removed; carriage returns and other whitespace stay in the blob.
        std::erase(blob, '\n');
        blobs.push_back(blob);
    }
    return blobs;
}
