// GatewayConfig: the gateway's profile, certificate thumbprints and modules from its
// configuration document or cookie. Part of the connection manager in vpn/Api/ConnectMgr.
#include "ConnectMgr/GatewayConfig.h"

#include <algorithm>

#include "Logging/CAppLog.h"
#include "Logging/CLoggingMessages.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "Utility/CConfigCookie.h"
#include "Xml/XmlHierarchicalElement.h"
#include "Xml/XmlHierarchicalMgr.h"

namespace {

// Element names searched for anywhere in the configuration tree by findElement.
constexpr const char* PROFILE_MANIFEST = "vpn-profile-manifest";
constexpr const char* BASE_CONFIG = "vpn-base-config";

// The first element named name in the tree, the root included: the configuration may arrive
// with any element at its top.
const XmlHierarchicalElement* findElement(const XmlHierarchicalMgr& tree, const std::string& name,
                                          const std::string& attrName = std::string(),
                                          const std::string& attrValue = std::string())
{
    // Tests the root itself before its descendants are searched; an empty attrName means any
    // attributes match.
    const XmlHierarchicalElement* root = tree.getRoot();
    if (root == nullptr) return nullptr;
    if (root->getElementName() == name && (attrName.empty() || root->getAttribute(attrName) == attrValue))
        return root;
    return root->getDescendant(name, attrName, attrValue);
}

}  // namespace

// Only copies the texts; nothing is parsed here, and each reader below parses its source again.
GatewayConfig::GatewayConfig(bool aggAuth, const std::string& configXml, const std::string& configCookie)
    : m_aggAuth(aggAuth), m_configXml(configXml), m_configCookie(configCookie)
{
}

// Examples: "prof.xml" and "..x" pass; "a/b", ".." and "" fail.
bool GatewayConfig::IsUsableProfileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast keeps bytes at or above 0x80 from turning negative where char is signed, which
        // would make them pass as below 0x20; UTF-8 names therefore pass.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

long GatewayConfig::parseDocument(std::unique_ptr<XmlHierarchicalMgr>& tree) const
{
    long rc = 0;
    tree = std::make_unique<XmlHierarchicalMgr>(rc, m_configXml, false, true);
    // A parse that reports success but yields no root is treated as a failure, so every caller can
    // dereference the root once 0 is returned.
    if (rc == 0 && tree->getRoot() == nullptr) rc = CONNECTMGR_ERROR_UNEXPECTED;
    if (rc != 0) {
        VX_LOG_RC('E', "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
        // On failure no tree is left behind; the caller holds either a complete tree or none.
        tree.reset();
    }
    return rc;
}

long GatewayConfig::parseCookie(CConfigCookie& cookie) const
{
    const long rc = cookie.ParseConfigCookie(m_configCookie);
    if (rc != 0) VX_LOG_RC('E', "CConfigCookie::ParseConfigCookie", rc);
    return rc;
}

// base points into tree, so the caller must keep tree alive for as long as it uses base.
long GatewayConfig::findBaseConfig(std::unique_ptr<XmlHierarchicalMgr>& tree, const XmlHierarchicalElement*& base,
                                   char importance) const
{
    base = nullptr;
    if (const long rc = parseDocument(tree); rc != 0) return rc;
    base = findElement(*tree, BASE_CONFIG);
    if (base == nullptr) {
        // importance lets each caller set the log level: 'E' for the client hash, 'I' for the
        // server hash and tunnel values.
        VX_LOG_DEBUG(importance, "Profile manifest not present");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

long GatewayConfig::getProfile(bool managementTunnel, std::string& name, std::string& hash, std::string& uri) const
{
    name.clear();
    hash.clear();
    uri.clear();
    std::string address;
    if (m_aggAuth) {
        std::unique_ptr<XmlHierarchicalMgr> tree;
        if (const long rc = parseDocument(tree); rc != 0) return rc;
        const XmlHierarchicalElement* manifest = findElement(*tree, PROFILE_MANIFEST);
        if (manifest == nullptr) {
            VX_LOG_ERROR("VPN Profile Manifest entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        const XmlHierarchicalElement* file =
            manifest->getDescendant("file", "service-type", managementTunnel ? "vpn-mgmt" : "user");
        if (file == nullptr) {
            VX_LOG_ERROR("VPN Profile entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        name = file->getDescendantValue("uri");
        hash = file->getDescendantValue("hash");
    } else if (!m_configCookie.empty()) {
        CConfigCookie cookie;
        if (const long rc = parseCookie(cookie); rc != 0) return rc;
        name = cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROFILE_URI);
        hash = cookie.GetCfgCookieValue(MXR_CFG_COOKIE_PROFILE_HASH);
        address = cookie.GetCfgCookieValue(MXR_CFG_COOKIE_BASE_URI);
        if (address.empty() || address.back() != '/') address += '/';
    }
    uri = address + name;
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);

    // The name becomes a path inside the profile folder: one that could leave it, or that no
    // file could carry, is no profile at all.
    if (!IsUsableProfileName(name)) {
        // Warn only when the gateway actually named something; an all-empty result is just "no
        // profile", logged below.
        if (!name.empty() || !uri.empty() || !hash.empty())
            VX_LOG_WARNING("The profile the secure gateway names is not a usable file name (%s); none is taken.",
                           LogSafeText::Escape(name).c_str());
        name.clear();
        hash.clear();
        uri.clear();
    }
    if (!name.empty())
        CAppLog::LogMessage(MID_MXRAPI_I_PROFILE_ON_SG, name.c_str());
    else
        CAppLog::LogMessage(MID_MXRAPI_I_NO_PROFILE_ON_SG);
    return 0;
}

// No error code is returned: an empty result stands for both "none named" and "could not be read".
std::string GatewayConfig::getClientCertHash() const
{
    if (m_aggAuth) {
        std::unique_ptr<XmlHierarchicalMgr> tree;
        const XmlHierarchicalElement* base = nullptr;
        if (findBaseConfig(tree, base, 'E') != 0) return std::string();
        return base->getDescendantValue("client-cert-hash");
    }
    if (m_configCookie.empty()) return std::string();
    CConfigCookie cookie;
    if (parseCookie(cookie) != 0) return std::string();
    return cookie.GetCfgCookieValue(MXR_CFG_COOKIE_CLIENT_CERT_HASH);
}

long GatewayConfig::getTunnelValues(std::string& modules, std::string& serverCertHash) const
{
    modules.clear();
    serverCertHash.clear();
    if (m_aggAuth) {
        std::unique_ptr<XmlHierarchicalMgr> tree;
        const XmlHierarchicalElement* base = nullptr;
        // In this mode a missing thumbprint is an error, unlike in the cookie path below.
        if (const long rc = findBaseConfig(tree, base, 'I'); rc != 0) return rc;
        modules = base->getDescendantValue("optional-modules");
        serverCertHash = base->getDescendantValue("server-cert-hash");
        if (serverCertHash.empty()) {
            VX_LOG_ERROR("No server cert hash in aggregate config xml.");
            return CONNECTMGR_ERROR_PARSING_CONFIG_XML;
        }
        return 0;
    }
    if (m_configCookie.empty()) return 0;
    CConfigCookie cookie;
    if (const long rc = parseCookie(cookie); rc != 0) return rc;
    modules = cookie.GetCfgCookieValue(MXR_CFG_COOKIE_MODULES);
    serverCertHash = cookie.GetCfgCookieValue(MXR_CFG_COOKIE_SERVER_CERT_HASH);
    return 0;
}

long GatewayConfig::getServerCertHash(std::string& hash) const
{
    hash.clear();
    if (m_aggAuth) {
        std::unique_ptr<XmlHierarchicalMgr> tree;
        const XmlHierarchicalElement* base = nullptr;
        if (const long rc = findBaseConfig(tree, base, 'I'); rc != 0) return rc;
        hash = base->getDescendantValue("server-cert-hash");
    } else if (!m_configCookie.empty()) {
        CConfigCookie cookie;
        if (const long rc = parseCookie(cookie); rc != 0) return rc;
        hash = cookie.GetCfgCookieValue(MXR_CFG_COOKIE_SERVER_CERT_HASH);
    }
    // Every branch, including the one that reads no source, ends here, so an empty hash is always
    // an error.
    if (hash.empty()) {
        VX_LOG_ERROR("unexpected empty server cert hash");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}
