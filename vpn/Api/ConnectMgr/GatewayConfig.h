// GatewayConfig: what the secure gateway's configuration says about the VPN profile, the client
// and server certificates and the optional modules, read from the aggregate-auth "config" part or
// from the configuration cookie. Part of the connection manager in vpn/Api/ConnectMgr.
#pragma once

#include <memory>
#include <string>

class CConfigCookie;
class XmlHierarchicalElement;
class XmlHierarchicalMgr;

// The configuration is gateway input: every reader here takes any text and answers with a code
// or an empty value, logged where it fails. A plain value built on the stack by the connection
// manager for one question; no lock, no state beyond the two texts it was given.
class GatewayConfig
{
public:
    // aggAuth chooses the source: the aggregate-auth configuration document (configXml, the
    // kept "config" element as text) when set, the configuration cookie otherwise.
    GatewayConfig(bool aggAuth, const std::string& configXml, const std::string& configCookie);
    GatewayConfig(const GatewayConfig&) = delete;
    GatewayConfig& operator=(const GatewayConfig&) = delete;

    // The profile the gateway's group policy names: its file name (what follows the last "/"),
    // its digest and its address. All three are emptied first. A file name that is empty, ".",
    // ".." or holds a control character counts as no profile (all three empty). 0 also when no
    // profile is named; the parser's code, or CONNECTMGR_ERROR_UNEXPECTED when the document has
    // no manifest or no entry for this tunnel (managementTunnel picks "vpn-mgmt" over "user").
    [[nodiscard]] long getProfile(bool managementTunnel, std::string& name, std::string& hash,
                                  std::string& uri) const;

    // The client-certificate thumbprint the gateway names; empty when it names none or the
    // configuration cannot be read (logged).
    std::string getClientCertHash() const;

    // The optional modules and the server-certificate thumbprint handed to the agent with the
    // start parameters. Both empty without either source. With aggregate authentication:
    // the parser's code, CONNECTMGR_ERROR_UNEXPECTED without "vpn-base-config",
    // CONNECTMGR_ERROR_PARSING_CONFIG_XML for an empty "server-cert-hash"; with the cookie an
    // empty "sh" is accepted.
    [[nodiscard]] long getTunnelValues(std::string& modules, std::string& serverCertHash) const;

    // The server-certificate thumbprint alone: CONNECTMGR_ERROR_UNEXPECTED when the document
    // lacks "vpn-base-config" or no thumbprint is found in either source.
    [[nodiscard]] long getServerCertHash(std::string& hash) const;

    // True for a profile file name that can stand inside the profile folder: not empty, not "."
    // or "..", no "/" and no control character.
    static bool IsUsableProfileName(const std::string& name);

private:
    // The document parsed into tree; the parser's code (logged) on failure.
    [[nodiscard]] long parseDocument(std::unique_ptr<XmlHierarchicalMgr>& tree) const;
    // The document parsed and its "vpn-base-config" element (borrowed from tree); a missing one
    // is logged with importance and gives CONNECTMGR_ERROR_UNEXPECTED.
    [[nodiscard]] long findBaseConfig(std::unique_ptr<XmlHierarchicalMgr>& tree, const XmlHierarchicalElement*& base,
                                      char importance) const;
    // The cookie parsed into cookie; the parser's code (logged) on failure.
    [[nodiscard]] long parseCookie(CConfigCookie& cookie) const;

    bool m_aggAuth;
    std::string m_configXml;
    std::string m_configCookie;
};
