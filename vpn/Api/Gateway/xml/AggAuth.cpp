// AggAuth: request documents, reply processing, credential checks and masking of the
// aggregate-authentication dialogue. Part of vpn/Api/Gateway/xml.
#include "Gateway/xml/AggAuth.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string_view>
#include <strings.h>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "Xml/CCustomAttributes.h"
#include "Xml/XmlDocumentLimits.h"
#include "Xml/XmlMgr.h"
#include "Xml/XmlParser.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

constexpr const char* OPAQUE = "opaque";
constexpr const char* GROUP_LIST = "group_list";
constexpr const char* SCOUTRA_TOKEN = "scoutra-token";

// How an answer of the answers document is written inside "auth".
enum class AnswerForm
{
    Own,       // an element of the answer's own name
    Password,  // an element "password"
    Dropped,   // nothing
    After,     // after "auth" ("group_list", "scoutra-token")
};

AnswerForm answerForm(const std::string& name)
{
    static const std::map<std::string, AnswerForm> forms = {
        {"group_list", AnswerForm::After},        {"scoutra-token", AnswerForm::After},
        {"password", AnswerForm::Password},       {"new_password", AnswerForm::Password},
        {"whichpin", AnswerForm::Password},       {"syspin", AnswerForm::Password},
        {"pin", AnswerForm::Password},            {"answer", AnswerForm::Password},
        {"password_min", AnswerForm::Dropped},    {"password_days", AnswerForm::Dropped},
        {"verify_password", AnswerForm::Dropped}, {"verify_pin", AnswerForm::Dropped},
        {"pin_type", AnswerForm::Dropped},        {"pin_max", AnswerForm::Dropped},
        {"pin_min", AnswerForm::Dropped},         {"net_access", AnswerForm::Dropped},
    };
    const auto found = forms.find(name);
    return found == forms.end() ? AnswerForm::Own : found->second;
}

// The last value given for name; empty when there is none. Borrowed from answers, so no copy
// of a secret is left behind.
const std::string& lastAnswer(const AggAuth::CredentialList& answers, const char* name)
{
    static const std::string none;
    const std::string* value = &none;
    for (const auto& [answerName, answerValue] : answers)
        if (answerName == name) value = &answerValue;
    return *value;
}

// Decimal text as an unsigned 32-bit number; empty or not a number reads as 0.
unsigned long number(const std::string& text)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    return value > 0xFFFFFFFFul ? 0xFFFFFFFFul : value;
}

// A local copy of an answer, wiped when the document is done.
struct Wiped
{
    std::string text;
    ~Wiped() { SecureString<std::string>::Reset(text); }
};

// The elements whose text is a session value: never logged.
constexpr std::string_view SESSION_TAGS[] = {"session-token", "session-id"};
constexpr std::string_view MASK = "****";

bool isXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether c may continue an XML name: an ASCII name character, or any byte of a multi-byte
// character (taking every one of them keeps the masking on the safe side).
bool continuesName(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == ':';
}

// The name that starts at pos when it is a session element's: its local part (after its last
// ':', whatever prefix comes before) is a session tag. A reader with namespaces finds the element
// by that part alone. The name is returned whole, prefix and all, as its end tag must repeat it;
// empty when the name at pos is no session element's.
std::string_view sessionNameAt(std::string_view text, std::size_t pos)
{
    std::size_t end = pos;
    while (end < text.size() && continuesName(text[end])) ++end;
    if (end == pos) return {};
    const std::string_view name = text.substr(pos, end - pos);
    const std::size_t colon = name.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    for (const std::string_view tag : SESSION_TAGS)
        if (local == tag) return name;
    return {};
}

// The position just past the quoted text whose quote character stands at pos; npos when it is
// never closed.
std::size_t quotedEnd(std::string_view text, std::size_t pos)
{
    const std::size_t close = text.find(text[pos], pos + 1);
    return close == std::string_view::npos ? close : close + 1;
}

// The position just after the '>' that ends the start tag whose attributes begin at pos (quoted
// values may hold '>'); npos when the tag never ends.
std::size_t startTagEnd(std::string_view text, std::size_t pos)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '>') return pos + 1;
        pos = c == '"' || c == '\'' ? quotedEnd(text, pos) : pos + 1;
    }
    return std::string_view::npos;
}

// The markup whose text no reader takes for tags: comments, CDATA sections and processing
// instructions. When one starts at pos, end receives the position just past it (npos when it
// never ends) and the result is true.
bool opaqueMarkupAt(std::string_view text, std::size_t pos, std::size_t& end)
{
    static constexpr std::pair<std::string_view, std::string_view> OPAQUE_MARKUP[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& [open, close] : OPAQUE_MARKUP) {
        if (text.compare(pos, open.size(), open) != 0) continue;
        end = text.find(close, pos + open.size());
        if (end != std::string_view::npos) end += close.size();
        return true;
    }
    return false;
}

// The position just past the '>' that ends a markup declaration (DOCTYPE, ENTITY ...) whose
// keyword begins at pos: quoted literals may hold '>' or '<', and a DOCTYPE's internal subset
// ("[" ... "]") holds declarations, comments and processing instructions of its own. Those inner
// declarations take no subset, so the walk never nests. npos when it never ends.
std::size_t declarationEnd(std::string_view text, std::size_t pos, bool takesSubset = true)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '>') return pos + 1;
        if (c == '"' || c == '\'') {
            pos = quotedEnd(text, pos);
            if (pos == std::string_view::npos) return pos;
        } else if (c == '[' && takesSubset) {
            for (++pos; pos < text.size() && text[pos] != ']';) {
                std::size_t end = 0;
                if (text[pos] == '"' || text[pos] == '\'')
                    pos = quotedEnd(text, pos);
                else if (text[pos] != '<')
                    ++pos;
                else if (opaqueMarkupAt(text, pos, end))
                    pos = end;
                else
                    pos = declarationEnd(text, pos + 1, false);
                if (pos == std::string_view::npos) return pos;
            }
            if (pos < text.size()) ++pos;
        } else {
            ++pos;
        }
    }
    return std::string_view::npos;
}

// Whether c may start an XML name: an ASCII letter, '_' or ':', or any byte of a multi-byte
// character.
bool startsName(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalpha(byte) != 0 || c == '_' || c == ':';
}

// The position just past the markup that the '<' at pos opens, read as a reader reads it: a
// comment, CDATA section or processing instruction to its closer, a declaration past its
// literals and subset, a start tag past its quoted attribute values, an end tag to its '>'. A
// '<' that opens none of them is text: pos + 1. npos when the markup never ends.
std::size_t markupEnd(std::string_view text, std::size_t pos)
{
    std::size_t end = 0;
    if (opaqueMarkupAt(text, pos, end)) return end;
    if (text.compare(pos, 2, "<!") == 0) return declarationEnd(text, pos + 2);
    if (text.compare(pos, 2, "</") == 0) {
        end = text.find('>', pos + 2);
        return end == std::string_view::npos ? end : end + 1;
    }
    if (pos + 1 < text.size() && startsName(text[pos + 1])) return startTagEnd(text, pos + 1);
    return pos + 1;
}

// Whether a reader takes text as UTF-8, so that its tags stand in it byte for byte. Anything
// else it reads (UTF-16 or UTF-32 with or without a byte order mark, EBCDIC, an encoding the
// XML declaration names) may spell a tag in other bytes: a NUL byte, a byte order mark other
// than UTF-8's, or a declared encoding other than UTF-8 says the text may be one of those.
bool readAsUtf8(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos) return false;
    if (text.substr(0, 2) == "\xFE\xFF" || text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 4) == "\x4C\x6F\xA7\x94")
        return false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.substr(0, 5) != "<?xml") return true;
    const std::string_view declaration = text.substr(0, text.find("?>"));
    const std::size_t encoding = declaration.find("encoding");
    if (encoding == std::string_view::npos) return true;
    std::size_t at = declaration.find_first_of("\"'", encoding);
    if (at == std::string_view::npos) return false;
    const std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view name = declaration.substr(at + 1, close - at - 1);
    return name.size() == 5 && strncasecmp(name.data(), "UTF-8", 5) == 0;
}

// Where the content of the element name, whose start tag ends at from, ends: at the '<' of its
// matching end tag ("</" name, optional blanks, ">"), after receiving the position past that
// tag. Markup inside is read as a reader reads it, so an end tag in a comment, a CDATA section,
// a processing instruction or an attribute value ends nothing, and an element of the same name
// nested inside must be closed first. Without a matching end tag, or where markup inside never
// ends, the content runs to the end of the text.
std::size_t elementContentEnd(std::string_view text, std::string_view name, std::size_t from, std::size_t& after)
{
    after = text.size();
    unsigned long depth = 1;
    std::size_t pos = from;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        if (text.compare(pos, 2, "</") == 0 && text.compare(pos + 2, name.size(), name) == 0) {
            std::size_t at = pos + 2 + name.size();
            while (at < text.size() && isXmlBlank(text[at])) ++at;
            if (at < text.size() && text[at] == '>') {
                if (--depth == 0) {
                    after = at + 1;
                    return pos;
                }
                pos = at + 1;
                continue;
            }
        } else if (sessionNameAt(text, pos + 1) == name) {
            const std::size_t end = startTagEnd(text, pos + 1 + name.size());
            if (end == std::string_view::npos) return text.size();
            if (text[end - 2] != '/') ++depth;
            pos = end;
            continue;
        }
        pos = markupEnd(text, pos);
        if (pos == std::string_view::npos) return text.size();
    }
    return text.size();
}

// A part of a text that the masking hides: [begin, end), possibly empty (an element without
// content still shows the mask).
struct HiddenRange
{
    std::size_t begin;
    std::size_t end;
};

// The values of the session elements a reader finds in text, and the rest of the text from
// wherever markup opens and never ends (a comment, a declaration, a tag), since a reader would
// take what follows in ways no one can foresee.
void addValuesAsRead(std::string_view text, std::vector<HiddenRange>& hidden)
{
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const std::string_view name = sessionNameAt(text, pos + 1);
        if (name.empty()) {
            const std::size_t end = markupEnd(text, pos);
            if (end == std::string_view::npos) {
                hidden.push_back({pos, text.size()});
                return;
            }
            pos = end;
            continue;
        }
        const std::size_t tagEnd = startTagEnd(text, pos + 1 + name.size());
        if (tagEnd == std::string_view::npos) {
            // A start tag that never ends: whatever follows its name may be the value.
            hidden.push_back({pos + 1 + name.size(), text.size()});
            return;
        }
        if (text[tagEnd - 2] == '/') {  // an empty element holds nothing
            pos = tagEnd;
            continue;
        }
        std::size_t after = text.size();
        hidden.push_back({tagEnd, elementContentEnd(text, name, tagEnd, after)});
        pos = after;
    }
}

// The positions of the end tags ("</" and the name, followed by anything but a name character)
// of each session element name the text spells, in order.
std::map<std::string_view, std::vector<std::size_t>> sessionEndTags(std::string_view text)
{
    std::map<std::string_view, std::vector<std::size_t>> endTags;
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
        const std::string_view name = sessionNameAt(text, at + 2);
        if (!name.empty()) endTags[name].push_back(at);
    }
    return endTags;
}

// Where the value of an element whose name ends at nameEnd begins, as its start tag is spelt: just
// past the first '>' outside quoted values and before the next '<', or nameEnd when none comes
// there. empty receives whether that '>' ends an empty-element tag.
std::size_t spelledValueBegin(std::string_view text, std::size_t nameEnd, bool& empty)
{
    empty = false;
    char quote = 0;
    for (std::size_t at = nameEnd; at < text.size() && text[at] != '<'; ++at) {
        const char c = text[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            empty = text[at - 1] == '/';
            return at + 1;
        }
    }
    return nameEnd;
}

// The values of every session element the text spells, wherever it stands: in a comment, a
// CDATA section, an attribute value or a literal, inside another tag or value. A reader takes
// none of those for a session value, but a reply the gateway broke may still carry its token
// there. Each value runs from its start tag's '>' (from its name when no '>' comes before the
// next '<') to the next end tag of its name, or to the end of the text.
void addValuesAsSpelt(std::string_view text, std::vector<HiddenRange>& hidden)
{
    // Found once for all the values: a text may spell many names, each with a prefix of its own.
    const auto endTags = sessionEndTags(text);
    std::size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
        const std::string_view name = sessionNameAt(text, pos + 1);
        if (name.empty()) {
            ++pos;
            continue;
        }
        bool empty = false;
        const std::size_t valueBegin = spelledValueBegin(text, pos + 1 + name.size(), empty);
        if (!empty) {
            std::size_t valueEnd = text.size();
            if (const auto found = endTags.find(name); found != endTags.end()) {
                const auto next = std::lower_bound(found->second.begin(), found->second.end(), valueBegin);
                if (next != found->second.end()) valueEnd = *next;
            }
            hidden.push_back({valueBegin, valueEnd});
        }
        // The next spelling may stand inside this one's tag or value.
        pos += 1 + name.size();
    }
}

// Whether libxml2 may read more elements, more attributes in one start tag or more distinct names
// from text than the caps allow. Each count is an upper bound, found in one pass: each element
// starts with '<' and a byte that may start a name. Each attribute libxml2 keeps is a name, '=',
// blanks and a quoted value that ends before the next '<', after its tag's name and before the '>'
// that ends the tag; whatever breaks that order ends its reading of the tag, so counting stops
// there too. The names are the bytes that may continue a name after '<' or "<?" (an element's
// name, an instruction's target), and before each attribute's '=' (blanks aside) back to the tag's
// name or the value before it: each name libxml2 reads there is those bytes or the part of them
// that the same bytes always give, so no fewer distinct names are counted than libxml2 keeps.
// Depth is not counted: it adds nothing to libxml2's cost, and libxml2 stops past 256 levels.
bool mayPassCounts(std::string_view text, const XmlDocumentLimits& caps)
{
    std::unordered_set<std::string_view> names;
    const auto passesNames = [&](std::string_view name) {
        return names.insert(name).second && names.size() > caps.maxDistinctNames;
    };
    const auto nameFrom = [&](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && continuesName(text[end])) ++end;
        return text.substr(from, end - from);
    };
    std::size_t elements = 0;
    for (std::size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos + 1)) {
        if (pos + 1 == text.size()) continue;
        if (text[pos + 1] == '?') {
            if (passesNames(nameFrom(pos + 2))) return true;
            continue;
        }
        if (!startsName(text[pos + 1])) continue;
        if (++elements > caps.maxElements || passesNames(nameFrom(pos + 1))) return true;
        const std::size_t tagLimit = std::min(text.find('<', pos + 1), text.size());
        std::size_t attributes = 0;
        std::size_t nameLimit = pos + 1;  // an attribute's name starts no earlier
        for (std::size_t at = pos + 1; at < tagLimit && text[at] != '>' && text[at] != '"' && text[at] != '\'';) {
            if (text[at++] != '=') continue;
            std::size_t nameEnd = at - 1;
            while (nameEnd > nameLimit && isXmlBlank(text[nameEnd - 1])) --nameEnd;
            std::size_t nameBegin = nameEnd;
            while (nameBegin > nameLimit && continuesName(text[nameBegin - 1])) --nameBegin;
            while (at < tagLimit && isXmlBlank(text[at])) ++at;
            if (at == tagLimit || (text[at] != '"' && text[at] != '\'')) break;
            if (++attributes > caps.maxAttributesPerElement) return true;
            if (passesNames(text.substr(nameBegin, nameEnd - nameBegin))) return true;
            const std::size_t close = text.find(text[at], at + 1);
            if (close >= tagLimit) break;
            at = close + 1;
            nameLimit = at;
        }
    }
    return false;
}

// Whether text is taken for one the gateway reader refuses: one that may not be well-formed, which
// a reader that recovers may read in ways of its own. libxml2 decides, but its cost grows with the
// square of the number of distinct names in the text and of attributes in one tag (an 8 MB text of
// distinct names costs it seconds), so it is asked only about a text within the gateway reader's
// caps, checked first by that reader's own scan in one linear pass; a text past them is refused,
// as that reader refuses it. A text whose markup the scan does not read to its end (a name of
// other than ASCII characters, a '<' inside a processing instruction) is refused by the reader too,
// but libxml2 may find it well-formed, and the masking keeps the elements of a well-formed text:
// once a pass of its own bounds what the scan left uncounted, libxml2 decides for it.
bool takenForRefused(const std::string& text)
{
    // The reader checks the text from its first byte that is no blank; blanks before it only add
    // to the bytes counted here.
    std::string why;
    const long rc = GATEWAY_XML_LIMITS.check(text, why);
    if (rc == GLOBAL_ERROR_UNEXPECTED) {
        if (mayPassCounts(text, GATEWAY_XML_LIMITS)) return true;
    } else if (rc != 0) {  // a cap passed, or an internal DTD subset
        return true;
    }
    return !XmlParser::isWellFormed(text);
}

// Whether c continues a name for every reader: an ASCII letter, digit, '-', '.', '_' or ':'.
bool continuesAsciiName(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == ':';
}

// The position just after the first session tag that text spells as the end of a name, with any
// prefix or none, in markup or not; npos when there is none.
std::size_t firstSessionNameEnd(std::string_view text)
{
    std::size_t first = std::string_view::npos;
    for (const std::string_view tag : SESSION_TAGS) {
        for (std::size_t at = text.find(tag); at != std::string_view::npos && at < first; at = text.find(tag, at + 1)) {
            const std::size_t end = at + tag.size();
            if (end == text.size() || !continuesAsciiName(text[end])) {
                first = end;
                break;
            }
        }
    }
    return first;
}

// Where the hiding of a text that the gateway reader refuses begins, so that it runs to the end
// of the text; npos for a text the reader takes. A reader that recovers from what it refuses may
// take a value where the masking sees none: past an end tag inside a quoted value, a processing
// instruction or a declaration, or from an entity whose text the document type declares. So the
// hiding begins at the first document type declaration, or where the value of the first session
// name spelt anywhere would begin, whichever comes first. No value comes before either: a reader
// ends that first name's start tag, if it takes it for one, at the same '>' (a tag it ends
// anywhere else holds nothing), and every later session element starts after the next '<'. The
// reader refuses every internal DTD subset, where entities are declared.
std::size_t refusedFrom(const std::string& text)
{
    if (!takenForRefused(text)) return std::string_view::npos;
    const std::size_t nameEnd = firstSessionNameEnd(text);
    bool empty = false;
    const std::size_t valueBegin =
        nameEnd == std::string_view::npos ? nameEnd : spelledValueBegin(text, nameEnd, empty);
    return std::min(text.find("<!DOCTYPE"), valueBegin);
}

}  // namespace

AggAuth::AggAuth() : m_opaquePart(OPAQUE), m_configPart(std::string()), m_authPart(std::string()) {}

AggAuth::~AggAuth() { Clear(); }

void AggAuth::wipeSession()
{
    SecureString<std::string>::Reset(m_sessionToken);
    SecureString<std::string>::Reset(m_sessionId);
}

void AggAuth::Clear()
{
    wipeSession();
    m_authPart = XmlHierarchicalElement(std::string());
}

long AggAuth::processXML(const std::string& reply, XmlAggAuthMgr& replyTree, bool stripPostTunnel)
{
    if (reply.empty()) return AGGAUTH_ERROR_NO_DATA;
    XmlParser parser(&replyTree, true, GATEWAY_XML_LIMITS);
    const long rc = parser.parseXml(reply);
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "XmlParser::parseXml", rc, "Unable to process response from Gateway.");
        return AGGAUTH_ERROR_PARSE_FAILED;
    }
    const XmlHierarchicalElement* root = replyTree.getRoot();
    if (root == nullptr) {
        VX_LOG_ERROR("Missing root element in the xml document");
        return AGGAUTH_ERROR_NO_ROOT_ELEMENT;
    }
    const std::string type = replyTree.getDocType();
    if (root->getElementName() != "config-auth" || type.empty()) {
        VX_LOG_ERROR("Received unknown xml document format");
        return AGGAUTH_ERROR_UNKNOWN_DOCUMENT;
    }
    if (type == "hello" || type == "auth-pending") return 0;
    if (type == "auth-request") {
        const XmlHierarchicalElement* opaque = replyTree.getChild(OPAQUE);
        if (opaque != nullptr && opaque->getAttribute("is-for") == "sg") m_opaquePart = *opaque;
        if (const XmlHierarchicalElement* auth = replyTree.getAuthPart()) m_authPart = *auth;
        return 0;
    }
    if (type == "complete") {
        if (const XmlHierarchicalElement* token = replyTree.getChild("session-token"))
            m_sessionToken = Document(token->getElementValue());
        if (const XmlHierarchicalElement* id = replyTree.getChild("session-id"))
            m_sessionId = Document(id->getElementValue());
        m_availableVersion = replyTree.getDescendantValue("pkgversion");
        if (const XmlHierarchicalElement* config = replyTree.getConfigPart()) {
            m_configPart = *config;
            const XmlHierarchicalElement* opaque = m_configPart.findChildElement(OPAQUE, {}, {});
            XmlHierarchicalElement* custom =
                opaque == nullptr ? nullptr : opaque->findChildElement("custom-attr", {}, {});
            if (stripPostTunnel && custom != nullptr) {
                std::list<std::string> postTunnel;
                CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
                custom->deleteChildElements(postTunnel);
            }
        }
        return 0;
    }
    VX_LOG_ERROR("Received xml document of unsupported type: %s", LogSafeText::Escape(type).c_str());
    return AGGAUTH_ERROR_UNSUPPORTED_TYPE;
}

std::string AggAuth::getConfigStr() const
{
    SecureString<std::string> text;
    ElemtoXMLStr(m_configPart, text);
    return text.str();
}

XmlHierarchicalElement* AggAuth::getCustomPart() const
{
    const XmlHierarchicalElement* opaque = m_configPart.findChildElement(OPAQUE, {}, {});
    return opaque == nullptr ? nullptr : opaque->findChildElement("custom-attr", {}, {});
}

void AggAuth::SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess)
{
    m_groupSelect = groupSelect;
    m_groupAccess = groupAccess;
}

void AggAuth::SetVXIdexParameters(const XmlAggAuthWriter::AttributeList& deviceAttributes,
                                  const std::map<std::string, bool>& macAddresses)
{
    XmlAggAuthWriter::sm_deviceIDAttribs = deviceAttributes;
    XmlAggAuthWriter::sm_macAddressMap = macAddresses;
}

void AggAuth::begin(XmlAggAuthWriter& writer, const char* type) const { (void)writer.startDocument("vpn", type, m_version); }

AggAuth::Document AggAuth::finish(XmlAggAuthWriter& writer)
{
    const long rc = writer.endDocument();
    if (rc != 0) VX_LOG_RC('E', "MXRSaxWriter::endDocument", rc);
    return writer.getDocument();
}

bool AggAuth::opaqueIsForGateway() const { return m_opaquePart.getAttribute("is-for") == "sg"; }

void AggAuth::addInitElements(XmlAggAuthWriter& writer, bool certFail) const
{
    if (opaqueIsForGateway()) (void)writer.addElement(m_opaquePart);
    if (certFail) (void)writer.addChildlessElement("client-cert-fail", std::string(), nullptr);
    if (!m_groupSelect.empty()) (void)writer.addChildlessElement("group-select", m_groupSelect, nullptr);
    if (!m_groupAccess.empty()) (void)writer.addChildlessElement("group-access", m_groupAccess, nullptr);
    writer.addCapabilities(m_version);
}

void AggAuth::addSession(XmlAggAuthWriter& writer) const
{
    (void)writer.addChildlessElement("session-token", m_sessionToken, nullptr);
    (void)writer.addChildlessElement("session-id", m_sessionId, nullptr);
}

void AggAuth::addAfterAuth(XmlAggAuthWriter& writer, const std::string& scoutra, const std::string& group)
{
    if (!scoutra.empty()) (void)writer.addChildlessElement(SCOUTRA_TOKEN, scoutra, nullptr);
    if (!group.empty()) (void)writer.addChildlessElement("group-select", group, nullptr);
    m_groupSelect = group;
}

AggAuth::Document AggAuth::CreateInitXML(AGGAUTH_VERSION version)
{
    wipeSession();
    m_availableVersion.clear();
    m_version = version;
    XmlAggAuthWriter writer;
    begin(writer, "init");
    addInitElements(writer, false);
    return finish(writer);
}

AggAuth::Document AggAuth::CreateInitXML(const std::string& version)
{
    return CreateInitXML(version == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

AggAuth::Document AggAuth::CreateInitXMLusingCachedAggAuthVersion() { return CreateInitXML(m_version); }

AggAuth::Document AggAuth::CreateCertFailXML()
{
    XmlAggAuthWriter writer;
    begin(writer, "init");
    addInitElements(writer, true);
    return finish(writer);
}

void AggAuth::CreateAuthReplyXML(const CredentialList& answers, Document& out, const CertificateList* certificates)
{
    SecureString<std::string>::Reset(out);
    XmlAggAuthWriter writer;
    begin(writer, "auth-reply");
    addSession(writer);
    (void)writer.addElement(m_opaquePart);
    if (const long rc = writer.startElement("auth", nullptr); rc != 0) VX_LOG_RC('E', "MXRSaxWriter::startElement", rc);
    Wiped scoutra;
    Wiped group;
    for (const auto& [name, value] : answers) {
        switch (answerForm(name)) {
        case AnswerForm::Own:
            (void)writer.addChildlessElement(name, value, nullptr);
            break;
        case AnswerForm::Password:
            (void)writer.addChildlessElement("password", value, nullptr);
            break;
        case AnswerForm::After:
            (name == GROUP_LIST ? group : scoutra).text = value;
            break;
        case AnswerForm::Dropped:
            break;
        }
    }
    addClientCertChain(writer, certificates);
    if (const long rc = writer.endElement("auth"); rc != 0) VX_LOG_RC('E', "MXRSaxWriter::endElement", rc);
    addAfterAuth(writer, scoutra.text, group.text);
    out = finish(writer);
}

AggAuth::Document AggAuth::CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                             const std::string& hashMethod, const CredentialList& answers)
{
    XmlAggAuthWriter writer;
    begin(writer, "auth-poll");
    addSession(writer);
    (void)writer.addElement(m_opaquePart);
    if (const long rc = writer.startElement("auth", nullptr); rc != 0) VX_LOG_RC('E', "MXRSaxWriter::startElement", rc);
    (void)writer.addChildlessElement("sso-session", ssoSession, nullptr);
    (void)writer.addChildlessElement("sso-session-hash", ssoSessionHash, nullptr);
    (void)writer.addChildlessElement("sso-hash-method", hashMethod, nullptr);
    Wiped scoutra;
    Wiped group;
    for (const auto& [name, value] : answers) {
        if (name == GROUP_LIST)
            group.text = value;
        else if (name == SCOUTRA_TOKEN)
            scoutra.text = value;
        else
            (void)writer.addChildlessElement(name, value, nullptr);
    }
    if (const long rc = writer.endElement("auth"); rc != 0) VX_LOG_RC('E', "MXRSaxWriter::endElement", rc);
    addAfterAuth(writer, scoutra.text, group.text);
    return finish(writer);
}

AggAuth::Document AggAuth::CreateLogoutXML(const std::string& reason)
{
    XmlAggAuthWriter writer;
    begin(writer, "logout");
    (void)writer.addChildlessElement("logout-reason", reason, nullptr);
    if (m_sessionToken.length() != 0) addSession(writer);
    if (opaqueIsForGateway()) (void)writer.addElement(m_opaquePart);
    Document document = finish(writer);
    wipeSession();
    m_availableVersion.clear();
    m_opaquePart = XmlHierarchicalElement(OPAQUE);
    return document;
}

AggAuth::Document AggAuth::CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId)
{
    m_sessionToken = Document(sessionToken);
    m_sessionId = Document(sessionId);
    XmlAggAuthWriter writer;
    begin(writer, "config-request");
    addSession(writer);
    return finish(writer);
}

AggAuth::Document AggAuth::CreateAckXML()
{
    XmlAggAuthWriter writer;
    begin(writer, "ack");
    return finish(writer);
}

void AggAuth::addClientCertChain(XmlAggAuthWriter& writer, const CertificateList* certificates) const
{
    if (m_version != AGGAUTH_VERSION_2 || certificates == nullptr) return;
    for (const CCertificateInfoTlv* info : *certificates) {
        if (info == nullptr) continue;
        bool viaProtocol = false;
        if (info->HasCertExchangedViaProtocol() && info->GetCertExchangedViaProtocol(viaProtocol) != 0) {
            VX_LOG_ERROR("Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }
        Wiped store;
        if (info->GetCertStoreMultiCertAuth(store.text) != 0 || store.text.empty()) {
            VX_LOG_ERROR("cert-store attribute is required for the client-cert-chain.");
            continue;
        }
        XmlHierarchicalElement chain("client-cert-chain");
        chain.addNVPair("cert-store", store.text);
        if (viaProtocol) {
            chain.addChildElement(new XmlHierarchicalElement("client-cert-sent-via-protocol"));
            (void)writer.addElement(chain);
            continue;
        }
        // Each required part in turn; the first one missing skips the chain with its message.
        struct Part
        {
            long (CCertificateInfoTlv::*get)(std::string&) const;
            const char* missing;
        };
        static const Part parts[] = {
            {&CCertificateInfoTlv::GetCertBase64, "client-cert is required for the client-cert-chain"},
            {&CCertificateInfoTlv::GetCertFormat, "cert-format attribute is required for the client-cert"},
            {&CCertificateInfoTlv::GetCertAuthSignatureBase64,
             "client-cert-auth-signature is required for the client-cert-chain"},
            {&CCertificateInfoTlv::GetCertAuthSignatureHashAlg,
             "hash-algorithm-chosen attribute is required for the client-cert-auth-signature"},
        };
        std::string values[4];
        bool complete = true;
        for (std::size_t i = 0; i < 4 && complete; ++i) {
            if ((info->*parts[i].get)(values[i]) != 0 || values[i].empty()) {
                VX_LOG_ERROR("%s", parts[i].missing);
                complete = false;
            }
        }
        if (!complete) continue;
        auto* cert = new XmlHierarchicalElement("client-cert");
        cert->setElementValue(values[0]);
        cert->addNVPair("cert-format", values[1]);
        auto* signature = new XmlHierarchicalElement("client-cert-auth-signature");
        signature->setElementValue(values[2]);
        signature->addNVPair("hash-algorithm-chosen", values[3]);
        chain.addChildElement(cert);
        chain.addChildElement(signature);
        (void)writer.addElement(chain);
    }
}

long AggAuth::verifyCredentials(const CredentialList& answers) const
{
    const std::string id = m_authPart.getAttribute("id");
    if (id == "new_password" || id == "password_expiring") {
        const std::string& newPassword = lastAnswer(answers, "new_password");
        const std::string& verifyPassword = lastAnswer(answers, "verify_password");
        const std::string& minimum = lastAnswer(answers, "password_min");
        if (id == "password_expiring" && newPassword.empty() && verifyPassword.empty()) return 0;
        if (newPassword != verifyPassword) {
            VX_LOG_ERROR("Passwords do not match.");
            return AGGAUTH_ERROR_PASSWORDS_DONT_MATCH;
        }
        if (!minimum.empty() && newPassword.length() < number(minimum)) {
            VX_LOG_ERROR("The new password is too short");
            return AGGAUTH_ERROR_PASSWORD_TOO_SHORT;
        }
        return 0;
    }
    if (id != "userpin") return 0;
    const std::string& pin = lastAnswer(answers, "pin");
    const std::string& verifyPin = lastAnswer(answers, "verify_pin");
    const unsigned long minimum = number(lastAnswer(answers, "pin_min"));
    const unsigned long maximum = number(lastAnswer(answers, "pin_max"));
    const unsigned long pinType = number(lastAnswer(answers, "pin_type"));
    if (pin != verifyPin) {
        VX_LOG_ERROR("Pins do not match.");
        return AGGAUTH_ERROR_PINS_DONT_MATCH;
    }
    if (pin.length() < minimum) {
        VX_LOG_ERROR("The new pin is too short");
        return AGGAUTH_ERROR_PIN_TOO_SHORT;
    }
    if (pin.length() > maximum) {
        VX_LOG_ERROR("The new pin is too long");
        return AGGAUTH_ERROR_PIN_TOO_LONG;
    }
    for (const char c : pin) {
        const auto byte = static_cast<unsigned char>(c);
        if (pinType == 0 && !(byte >= '0' && byte <= '9')) {
            VX_LOG_ERROR("The pin can contain digits only.");
            return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
        }
        if (pinType == 1 && !(std::isdigit(byte) || (byte < 0x80 && std::isalpha(byte)))) {
            VX_LOG_ERROR("The pin can contain only digits and letters.");
            return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
        }
    }
    return 0;
}

std::string AggAuth::Mask(const std::string& text)
{
    const std::string_view view(text);
    if (!readAsUtf8(view)) return std::string(MASK);
    std::vector<HiddenRange> hidden;
    addValuesAsRead(view, hidden);
    addValuesAsSpelt(view, hidden);
    if (const std::size_t from = refusedFrom(text); from != std::string_view::npos)
        hidden.push_back({from, text.size()});
    std::sort(hidden.begin(), hidden.end(),
              [](const HiddenRange& a, const HiddenRange& b) { return a.begin < b.begin; });
    std::string masked;
    masked.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < hidden.size();) {
        // Ranges that overlap or touch are hidden under one mask.
        const std::size_t begin = hidden[i].begin;
        std::size_t end = hidden[i].end;
        for (++i; i < hidden.size() && hidden[i].begin <= end; ++i) end = std::max(end, hidden[i].end);
        masked.append(view.substr(copied, begin - copied));
        masked += MASK;
        copied = end;
    }
    if (copied < view.size()) masked.append(view.substr(copied));
    return masked;
}

std::string AggAuth::MaskForLog(const std::string& text, std::size_t maxLength)
{
    return LogSafeText::Escape(Mask(text), maxLength);
}

void ElemtoXMLStr(const XmlHierarchicalElement& element, SecureString<std::string>& out)
{
    // The writer only writes inside a document: the element goes into one, and the text
    // between the root's start tag and its end is what is handed out.
    XmlAggAuthWriter writer;
    if (const long rc = writer.MXRSaxWriter::startDocument(nullptr); rc != 0) {
        VX_LOG_RC('E', "MXRSaxWriter::startDocument", rc);
        SecureString<std::string>::Reset(out);
        return;
    }
    const std::size_t head = writer.getDocument().length();
    (void)writer.addElement(element);
    const std::string& document = writer.getDocument();
    out = SecureString<std::string>(document.c_str() + head, document.length() - head);
}

void ElemToFlatList(const XmlHierarchicalElement& element, XmlMgr& receiver)
{
    receiver.addElement(element.getElementName());
    receiver.setElementValue(element.getElementValue());
    std::list<std::pair<std::string, std::string>> attributes;
    element.getAttributesList(attributes);
    for (auto& [name, value] : attributes) {
        receiver.addAttribute(name, value);
        SecureString<std::string>::Reset(value);
    }
    receiver.endElement(element.getElementName());
    for (const XmlHierarchicalElement* child : element.getChildElements()) ElemToFlatList(*child, receiver);
}
