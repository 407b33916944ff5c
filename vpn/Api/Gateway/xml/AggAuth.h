// AggAuth: the aggregate-authentication dialogue with the secure gateway at the level of
// documents: the requests the client posts, the replies it keeps parts of, the checks of new
// passwords and PINs, and log masking. Part of the secure-gateway exchange in vpn/Api/Gateway/xml.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "Utility/SecureString.h"
#include "Xml/XmlHierarchicalElement.h"
#include "Gateway/xml/XmlAggAuthWriter.h"

class CCertificateInfoTlv;
class XmlAggAuthMgr;
class XmlMgr;

// Owned by the connection manager and used on its thread only; no lock. The session token and
// id are wiped whenever they are replaced or dropped.
class AggAuth
{
public:
    // The user's answers of one reply in order: (form field name, value).
    using CredentialList = std::list<std::pair<std::string, std::string>>;
    using CertificateList = std::list<CCertificateInfoTlv*>;
    using Document = SecureString<std::string>;

    AggAuth();
    AggAuth(const AggAuth&) = delete;
    AggAuth& operator=(const AggAuth&) = delete;
    virtual ~AggAuth();

    // Parses reply into replyTree and keeps its parts. 0; AGGAUTH_ERROR_NO_DATA (empty text, not
    // logged), _PARSE_FAILED, _NO_ROOT_ELEMENT, _UNKNOWN_DOCUMENT or _UNSUPPORTED_TYPE (logged);
    // a refused reply changes nothing kept. With stripPostTunnel the post-tunnel custom
    // attributes leave the kept "config" part.
    [[nodiscard]] long processXML(const std::string& reply, XmlAggAuthMgr& replyTree, bool stripPostTunnel);

    const Document& getSessionToken() const { return m_sessionToken; }
    const Document& getSessionId() const { return m_sessionId; }
    std::string getAvailableVersion() const { return m_availableVersion; }
    std::string getConfigStr() const;
    XmlHierarchicalElement* getCustomPart() const;
    const XmlHierarchicalElement& getAuthPart() const { return m_authPart; }
    const XmlHierarchicalElement& getOpaquePart() const { return m_opaquePart; }
    const std::string& getGroupSelect() const { return m_groupSelect; }

    void SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess);
    // Replaces the device attributes and MAC address map every later document carries.
    static void SetVXIdexParameters(const XmlAggAuthWriter::AttributeList& deviceAttributes,
                                    const std::map<std::string, bool>& macAddresses);
    void SetAggAuthVersion(AGGAUTH_VERSION version) { m_version = version; }
    AGGAUTH_VERSION GetAggAuthVersion() const { return m_version; }

    void setAggAuthFlag(const std::string& flag) { m_aggAuthFlag = flag; }
    const std::string& getAggAuthFlag() const { return m_aggAuthFlag; }

    Document CreateInitXML(AGGAUTH_VERSION version);
    // Version 2 only for the text "2" exactly.
    Document CreateInitXML(const std::string& version);
    Document CreateInitXMLusingCachedAggAuthVersion();
    void CreateAuthReplyXML(const CredentialList& answers, Document& out, const CertificateList* certificates);
    Document CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                               const std::string& hashMethod, const CredentialList& answers);
    Document CreateLogoutXML(const std::string& reason);
    Document CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId);
    Document CreateAckXML();
    Document CreateCertFailXML();

    // Checks a new password or PIN the user typed, as the kept "auth" part's "id" asks. 0 or one
    // of AGGAUTH_ERROR_PASSWORDS_DONT_MATCH ... _PIN_INVALID_CHARACTERS (logged).
    [[nodiscard]] long verifyCredentials(const CredentialList& answers) const;

    // text with the content of every element whose local name is "session-token" or "session-id"
    // (with any prefix or none) replaced by "****". The elements are found as an XML reader finds
    // them, however their tags are spelt (blanks and attributes in the start tag, blanks in the
    // end tag, an element of the same name nested inside), with comments, CDATA sections,
    // processing instructions, declarations and quoted values read as the reader reads them.
    // Where a text is not one the gateway reader takes (libxml2 finds it not well-formed, or it
    // holds an internal DTD subset, where entities are declared) a reader that recovers from it
    // may take values the masking cannot foresee: everything from its first document type
    // declaration, or from where the value of the first session name it spells would begin, is
    // hidden to the end. Markup that opens and never ends (a comment, a quoted value, a tag)
    // hides the rest of the text too, as does an element without its end tag; a text that may
    // not be UTF-8 (a NUL byte, another byte order mark or declared encoding) is masked whole.
    // Text that only spells such an element where a reader sees none (inside a comment, a CDATA
    // section or a quoted value) has its value hidden too. Nothing is logged: a reader's messages
    // quote the text.
    static std::string Mask(const std::string& text);
    // Mask(text) escaped and cut after maxLength bytes (LogSafeText::Escape): the only form in
    // which a gateway reply reaches the log.
    static std::string MaskForLog(const std::string& text, std::size_t maxLength);

    void Clear();

private:
    // A writer framed for a request of type with the kept version.
    void begin(XmlAggAuthWriter& writer, const char* type) const;
    static Document finish(XmlAggAuthWriter& writer);
    bool opaqueIsForGateway() const;
    void addInitElements(XmlAggAuthWriter& writer, bool certFail) const;
    void addSession(XmlAggAuthWriter& writer) const;
    // Writes "scoutra-token" and "group-select" after "auth" and keeps the group answer.
    void addAfterAuth(XmlAggAuthWriter& writer, const std::string& scoutra, const std::string& group);
    void addClientCertChain(XmlAggAuthWriter& writer, const CertificateList* certificates) const;
    void wipeSession();

    std::string m_aggAuthFlag;
    Document m_sessionToken;
    Document m_sessionId;
    std::string m_availableVersion;
    std::string m_groupSelect;
    std::string m_groupAccess;
    XmlHierarchicalElement m_opaquePart;
    XmlHierarchicalElement m_configPart;
    XmlHierarchicalElement m_authPart;
    AGGAUTH_VERSION m_version = AGGAUTH_VERSION_1;
};

// The element written as XML text (its attributes, text and children), without declaration or
// root; the text begins with a line feed.
void ElemtoXMLStr(const XmlHierarchicalElement& element, SecureString<std::string>& out);
// Replays the element tree into receiver as a flat sequence: each element opened, its text and
// attributes given and closed before its children follow.
void ElemToFlatList(const XmlHierarchicalElement& element, XmlMgr& receiver);
