// XmlAggAuthMgr: accessors over the reply tree of an aggregate-auth reply. Part of vpn/Api/Gateway/xml.
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

// Gives empty text when there is no root, so getDocType and getAggAuthVersion also answer on a
// tree where nothing was parsed.
std::string rootAttribute(const XmlHierarchicalElement* root, const char* name)
{
    return root == nullptr ? std::string() : root->getAttribute(name);
}

}  // namespace

XmlAggAuthMgr::XmlAggAuthMgr(long& result, const std::string& xmlText, bool flag)
    : XmlHierarchicalMgr(result, xmlText, flag, true)
{
}

std::string XmlAggAuthMgr::getDocType() const { return rootAttribute(getRoot(), "type"); }

std::string XmlAggAuthMgr::getAggAuthVersion() const { return rootAttribute(getRoot(), "aggregate-auth-version"); }

XmlHierarchicalElement* XmlAggAuthMgr::getAuthPart() const { return getChild("auth"); }

XmlHierarchicalElement* XmlAggAuthMgr::getConfigPart() const { return getChild("config"); }

// Only the first "opaque" found at any depth is searched; if it has no "custom-attr", the result
// is null even when a later "opaque" holds one.
XmlHierarchicalElement* XmlAggAuthMgr::getCustomPart() const
{
    const XmlHierarchicalElement* opaque = getDescendant("opaque");
    return opaque == nullptr ? nullptr : opaque->getDescendant("custom-attr", std::string(), std::string());
}

bool XmlAggAuthMgr::isCertRequired() const { return getChild("client-cert-request") != nullptr; }

bool XmlAggAuthMgr::isMultiCertAuthRequired() const { return getChild("multiple-client-cert-request") != nullptr; }

std::string XmlAggAuthMgr::getMultiCertStore() const
{
    const XmlHierarchicalElement* request = getChild("multiple-client-cert-request");
    return request == nullptr ? std::string() : request->getAttribute("cert-store");
}

// Collects only direct children named exactly "hash-algorithm", in document order, with duplicates
// kept. A request without such children gives the same empty list as no request at all.
std::list<std::string> XmlAggAuthMgr::getMultiCertHashAlgorithm() const
{
    std::list<std::string> algorithms;
    const XmlHierarchicalElement* request = getChild("multiple-client-cert-request");
    if (request == nullptr) return algorithms;
    for (const XmlHierarchicalElement* child : request->getChildElements())
        if (child->getElementName() == "hash-algorithm") algorithms.push_back(child->getElementValue());
    return algorithms;
}

bool XmlAggAuthMgr::isCriticalErrorReceived() const { return getChild("error") != nullptr; }

// Only the first "scep" counts, and only when its text is exactly "enabled"; "Enabled" or "
// enabled " give false.
bool XmlAggAuthMgr::isSCEPEnabled() const
{
    const XmlHierarchicalElement* scep = getDescendant("scep");
    return scep != nullptr && scep->getElementValue() == "enabled";
}

// Presence alone decides, whatever the element's text, even empty.
bool XmlAggAuthMgr::isEnrollNowEnabled() const { return getDescendant("enrollnow") != nullptr; }

bool XmlAggAuthMgr::isNoPkgPresent() const { return getDescendant("nopkg") != nullptr; }

std::string XmlAggAuthMgr::getCSPort() const { return getDescendantValue("csport"); }

// Only the value is tested, so a "scoutra-token" that is present but empty means not required.
bool XmlAggAuthMgr::isScoutraRequired() const { return !getDescendantValue("scoutra-token").empty(); }

// The first "session-token" at any depth is taken, not one under a particular part.
std::string XmlAggAuthMgr::getSessionToken() const { return getDescendantValue("session-token"); }

std::string XmlAggAuthMgr::getSessionId() const { return getDescendantValue("session-id"); }
