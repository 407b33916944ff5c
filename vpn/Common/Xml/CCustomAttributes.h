// CCustomAttributes: the gateway's custom attributes (a "custom-attr" element whose children
// each carry one setting), with typed answers for the known ones. Part of vpn/Common/Xml.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "Utility/CIPAddr.h"
#include "Xml/XmlHierarchicalElement.h"

// Built once from the gateway's element and never changed afterwards; read-only accessors.
class CCustomAttributes
{
public:
    explicit CCustomAttributes(const XmlHierarchicalElement& element);

    void initialize();
    void checkCustomAttributes() const;
    bool isValidAttribute(const std::string& name) const;
    static void GetPostTunnelCustomAttributes(std::list<std::string>& names);

    bool IsDeferredUpdateAllowed() const;
    std::string GetDeferredUpdateMinimumVersion() const;
    bool IsComplianceModuleDeferredUpdateAllowed() const;
    std::string GetComplianceModuleDeferredUpdateMinimumVersion() const;
    // True with timeout set when the attribute is a whole decimal number from 0 to 300.
    bool IsDeferredUpdateAutoDismissEnabled(unsigned int& timeout) const;
    bool DeferUpdateOnAutoDismiss() const;
    bool IsSkipUpdateOnUnsupportedOS() const;
    bool UseLocalProfileAsAlternative() const;
    bool IsCircumventHostFiltering() const;
    bool IsTunnelFromAnySource() const;
    bool IsSkipDhcpServerRoute() const;
    bool IsMgmtTunnelAllAllowed() const;
    bool IsDSCPPreservationAllowed() const;
    bool IsTunnelOptimizationsEnabled() const;
    std::string GetDynamicSplitExcludeDomains() const;
    std::string GetDynamicSplitIncludeDomains() const;
    bool IsBypassDstCnameCorrelation() const;
    bool IsOMtuCachingEnabled() const;
    std::string GetSplitDnsExcludeDomains() const;
    bool BypassVirtualSubnetsOnly(ADDR_FAMILY family) const;
    bool IsSplitTunnelUnrestrictedProxy() const;
    bool IsSplitExcludeFailover() const;
    bool IsSplitTunnelPublicDnsFailoverDisabled() const;
    std::vector<std::string> GetPerAppPolicyBlob() const;

private:
    std::string value(const char* name) const;
    bool isTrue(const char* name) const { return value(name) == "true"; }

    XmlHierarchicalElement m_element;
    std::list<std::string> m_knownAttributes;
};
