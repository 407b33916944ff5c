// AgentScript: parsing the stand-in's rules, building their messages and describing received ones.
// Part of the agent stand-in in tests/standins/agent.
#include "AgentScript.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "CStartParameters.h"
#include "ResultCodes.h"
#include "TLV/CAcknowledge.h"
#include "TLV/CApiCommandTlv.h"
#include "TLV/CConnectFailureTlv.h"
#include "TLV/CConnectIfcDataTLV.h"
#include "TLV/CDnldrArgsTlv.h"
#include "TLV/CEventNotificationTlv.h"
#include "TLV/CIPCTLV.h"
#include "TLV/CIpcClosingTlv.h"
#include "TLV/CKeyExchangeTLV.h"
#include "TLV/CLocalLAN.h"
#include "TLV/CMessageTypeBitmapTlv.h"
#include "TLV/CNotifyAgentPreTunnelTlv.h"
#include "TLV/CPreferenceUpdateTlv.h"
#include "TLV/CProxyAuthentication.h"
#include "TLV/CRedirectTlv.h"
#include "TLV/CServiceFaultTlv.h"
#include "TLV/CSessionCommandTlv.h"
#include "TLV/CSessionInfoTlv.h"
#include "TLV/CStateTlv.h"
#include "TLV/CStatisticsTlv.h"
#include "TLV/CTerminateTlv.h"
#include "TLV/CUserMessageTlv.h"
#include "TLV/NotifyAgentTlv.h"
#include "TLV/SCEPTlv.h"
#include "TLV/UserAuthenticationTlv.h"

namespace vxstandin {
namespace {

// A message whose attributes come from a script.
class CScriptedMessage : public CIPCTLV
{
public:
    using CIPCTLV::CIPCTLV;
    // Basic attributes go through addBasicValue and carry no bytes; every other kind passes its
    // bytes with the length cut to 16 bits, and an empty value passes a null pointer with length
    // zero.
    long Add(const ScriptAttribute& attribute)
    {
        if (attribute.basic) return addBasicValue(attribute.type, attribute.basicValue);
        return AddAttribute(attribute.type, static_cast<std::uint16_t>(attribute.bytes.size()),
                            attribute.bytes.empty() ? nullptr : attribute.bytes.data(), true);
    }
};

// A received message read attribute by attribute, decrypted when it is protected.
class CTranscriptMessage : public CIPCTLV
{
public:
    // rc reports whether the received message could be parsed; DescribeMessage checks it before
    // calling Describe, and factory is what decrypts the values of a protected message.
    CTranscriptMessage(long& rc, const CIpcMessage& message, DataCryptFactory factory)
        : CIPCTLV(rc, message, factory)
    {
    }
    // credentials: the attribute types whose values were encrypted one by one, shown decrypted
    // through credentialFactory.
    std::string Describe(const std::vector<std::uint16_t>& credentials, DataCryptFactory credentialFactory) const
    {
        // Each attribute is read first as bytes, then as a basic value. If both reads fail, only
        // its type is fetched, and it shows as undecryptable. Every entry is preceded by a space,
        // so the result appends directly to the header line.
        std::string out;
        // 0xFFFF bytes is the largest value a 16-bit attribute length can describe, so a single
        // buffer serves every attribute.
        std::vector<unsigned char> buffer(0xFFFF);
        for (std::uint32_t handle = 0; handle < GetAttributeCount(); ++handle) {
            std::uint16_t type = 0;
            // The length is reset to the buffer's capacity on each pass because GetAttribute
            // reports the value's length back through it, and that length is then used to format
            // the value.
            std::uint16_t length = 0xFFFF;
            long rc = GetAttribute(handle, type, length, buffer.data());
            out += ' ';
            // Credential decryption applies only to a value that was read as bytes, when a
            // credential factory is given and the type is in the list; any other type goes through
            // formatValue as stored.
            if (rc == 0 && credentialFactory != nullptr &&
                std::find(credentials.begin(), credentials.end(), type) != credentials.end()) {
                out += std::to_string(type) + '=' + decryptCredential(buffer.data(), length, credentialFactory);
                continue;
            }
            if (rc == 0) {
                out += std::to_string(type) + '=' + formatValue(buffer.data(), length);
                continue;
            }
            // A value that cannot be read as bytes is tried as a 16-bit basic value and shown with
            // a '#' prefix, for example 1=#4.
            std::uint16_t value = 0;
            if (GetAttribute(handle, type, value) == 0) {
                out += std::to_string(type) + "=#" + std::to_string(value);
                continue;
            }
            (void)GetType(handle, type);
            out += std::to_string(type) + "=!undecryptable";
        }
        return out;
    }

private:
    // The factory's crypt object is owned by DataCryptPtr from here on. The plaintext that
    // DecryptDataAlloc allocates is formatted with a "dec" prefix before CryptMemFree releases it.
    // A failing factory or decryption shows as !undecryptable.
    static std::string decryptCredential(const unsigned char* bytes, std::size_t length, DataCryptFactory factory)
    {
        IDataCrypt* raw = nullptr;
        if (factory(raw) != 0 || raw == nullptr) return "!undecryptable";
        DataCryptPtr crypt(raw);
        unsigned char* plain = nullptr;
        unsigned int plainLength = 0;
        if (crypt->DecryptDataAlloc(bytes, static_cast<unsigned int>(length), plain, plainLength) != 0)
            return "!undecryptable";
        const std::string shown = "dec" + formatValue(plain, plainLength);
        (void)crypt->CryptMemFree(plain, true);
        return shown;
    }

    // A value counts as text when it has at least two bytes, ends in a zero byte, and every byte
    // before that is printable ASCII other than a double quote. Such a value is shown quoted
    // without the zero byte, so 'a','b',0 gives "ab". Anything else is lowercase hex: {0x01,0xFF}
    // gives 01ff, and a lone zero byte gives 00.
    static std::string formatValue(const unsigned char* bytes, std::size_t length)
    {
        bool text = length > 1 && bytes[length - 1] == 0;
        // The double quote is excluded so that shown text can never close its own quotes early.
        for (std::size_t i = 0; text && i + 1 < length; ++i) text = bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"';
        if (text) return '"' + std::string(reinterpret_cast<const char*>(bytes), length - 1) + '"';
        static const char HEX[] = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            out += HEX[bytes[i] >> 4];
            out += HEX[bytes[i] & 0x0F];
        }
        // An empty value would otherwise print nothing after '=', so it is shown as "".
        return length == 0 ? "\"\"" : out;
    }
};

// Base 0 lets strtoull take decimal, 0x-prefixed hex and 0-prefixed octal, so "0x10" and "16" both
// give 16, while "010" gives 8. The text is rejected when it is empty, has trailing characters, or
// starts with '-', which strtoull would otherwise wrap to a huge unsigned value.
bool parseNumber(const std::string& text, unsigned long long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return *end == '\0' && text[0] != '-';
}

// Each '%' followed by at least two more characters is replaced by the byte those two hex digits
// give, so "a%20b" becomes "a b". A '%' among the last two characters is kept literally.
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Despite the name, assign replaces the vector's contents with the value's host-order bytes. On a
// little-endian host, uint16 0x0102 becomes 02 01.
template <typename T>
void appendValue(std::vector<unsigned char>& bytes, T value)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(&value);
    bytes.assign(raw, raw + sizeof(T));
}

}  // namespace

// The token must have a colon before its first '='. The type before the colon must parse as a
// number from 0 to 0x7FFF. out is reset only after the type passes, so on a later failure it holds
// a partly filled attribute.
bool ParseAttribute(const std::string& token, ScriptAttribute& out)
{
    const std::size_t colon = token.find(':');
    const std::size_t equals = token.find('=');
    if (colon == std::string::npos || equals == std::string::npos || equals < colon) return false;
    unsigned long long type = 0;
    if (!parseNumber(token.substr(0, colon), type) || type > 0x7FFF) return false;
    out = ScriptAttribute{};
    out.type = static_cast<std::uint16_t>(type);
    // The kind lies between the colon and the first '=', and the value is everything after that
    // '=', so a value may itself contain '='.
    const std::string kind = token.substr(colon + 1, equals - colon - 1);
    const std::string value = token.substr(equals + 1);
    unsigned long long number = 0;
    // Whether the value is a plain unsigned number is worked out once here. Only the kinds after
    // str, raw, hex and i32 rely on it.
    const bool numeric = parseNumber(value, number);
    // Both str and raw are percent-decoded; only str appends a zero byte. For example,
    // "5:str=a%20b" gives 'a',' ','b',0, while "5:raw=a%20b" gives the same bytes without the
    // zero.
    if (kind == "str" || kind == "raw") {
        const std::string text = percentDecode(value);
        out.bytes.assign(text.begin(), text.end());
        if (kind == "str") out.bytes.push_back(0);
        return true;
    }
    if (kind == "hex") {
        // Hex needs an even number of digits, and each pair is parsed as one byte, so "0aff" gives
        // 0x0a,0xff. A pair such as "0x" is rejected because strtoul stops at the 'x'.
        if (value.size() % 2 != 0) return false;
        for (std::size_t i = 0; i < value.size(); i += 2) {
            char* end = nullptr;
            const std::string pair = value.substr(i, 2);
            const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
            if (*end != '\0') return false;
            out.bytes.push_back(static_cast<unsigned char>(byte));
        }
        return true;
    }
    // i32 alone is parsed as signed, with base 0, so "-1" is accepted and stored as the four bytes
    // ff ff ff ff.
    if (kind == "i32") {
        char* end = nullptr;
        const long signedValue = std::strtol(value.c_str(), &end, 0);
        if (value.empty() || *end != '\0') return false;
        appendValue(out.bytes, static_cast<std::int32_t>(signedValue));
        return true;
    }
    if (!numeric) return false;
    // Each numeric kind accepts only numbers within its width, with bool limited to 0 or 1. An
    // out-of-range number or an unknown kind makes the whole token fail.
    if (kind == "basic" && number <= 0xFFFF) {
        out.basic = true;
        out.basicValue = static_cast<std::uint16_t>(number);
    } else if (kind == "u8" && number <= 0xFF) {
        appendValue(out.bytes, static_cast<std::uint8_t>(number));
    } else if (kind == "bool" && number <= 1) {
        appendValue(out.bytes, static_cast<std::uint8_t>(number));
    } else if (kind == "u16" && number <= 0xFFFF) {
        appendValue(out.bytes, static_cast<std::uint16_t>(number));
    } else if (kind == "u32" && number <= 0xFFFFFFFFULL) {
        appendValue(out.bytes, static_cast<std::uint32_t>(number));
    } else if (kind == "u64") {
        appendValue(out.bytes, static_cast<std::uint64_t>(number));
    } else {
        return false;
    }
    return true;
}

// Every line is counted, including blank and comment-only ones, so an error names the line in the
// file. Rules are appended to rules without clearing it, and parsing stops at the first malformed
// line, leaving the rules already appended in place.
bool ParseScript(const std::string& text, std::vector<ScriptRule>& rules, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string word; words >> word;) tokens.push_back(word);
        if (tokens.empty()) continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // Each rule needs at least the word "on", an event and an action.
        if (tokens.size() < 3 || tokens[0] != "on") return fail("expected: on EVENT ACTION ...");
        ScriptRule rule;
        rule.line = number;
        rule.event = tokens[1];
        // Only the "recv:" prefix is checked here; whatever follows it is kept verbatim as the
        // event name.
        if (rule.event != "keyexchange" && rule.event.rfind("recv:", 0) != 0) return fail("unknown event");
        const std::string& action = tokens[2];
        std::size_t next = 3;
        // "protected" is recognized only directly after the action word.
        if (next < tokens.size() && tokens[next] == "protected") {
            rule.isProtected = true;
            ++next;
        }
        unsigned long long value = 0;
        // This reads the next token as a number no greater than max and advances past it; a
        // missing, malformed or too-large token fails.
        auto takeNumber = [&](unsigned int& into, unsigned long long max) {
            if (next >= tokens.size() || !parseNumber(tokens[next], value) || value > max) return false;
            into = static_cast<unsigned int>(value);
            ++next;
            return true;
        };
        // incapable and ignore take no numbers, but any tokens after them are still parsed as
        // attributes.
        if (action == "incapable") {
            rule.action = ScriptRule::INCAPABLE;
        } else if (action == "ignore") {
            rule.action = ScriptRule::IGNORE;
        } else if (action == "send" || action == "request") {
            rule.action = action == "send" ? ScriptRule::SEND : ScriptRule::REQUEST;
            // The id must fit in a byte and the type must be at most 31; both are required for
            // send and request.
            if (!takeNumber(rule.id, 255) || !takeNumber(rule.type, 31)) return fail("expected ID TYPE");
        } else if (action == "reply") {
            rule.action = ScriptRule::REPLY;
            // A reply names only its id; BuildMessage derives its type from the request.
            if (!takeNumber(rule.id, 255)) return fail("expected ID");
        } else {
            return fail("unknown action '" + action + "'");
        }
        // Every token left after the action and its numbers must be a valid attribute.
        for (; next < tokens.size(); ++next) {
            ScriptAttribute attribute;
            if (!ParseAttribute(tokens[next], attribute)) return fail("bad attribute '" + tokens[next] + "'");
            rule.attributes.push_back(attribute);
        }
        rules.push_back(rule);
    }
    return true;
}

unsigned int MessageTypeOfId(unsigned int id, unsigned int fallback)
{
    using ID = IPC_MESSAGE_ID;
    // Each id is paired with the TYPE constant of the message class that carries it; several ids
    // share one class, such as CAcknowledge or CNotifyAgentPreTunnelTlv.
    static const struct
    {
        IPC_MESSAGE_ID id;
        IPC_MESSAGE_TYPE type;
    } TYPES[] = {
        {ID::MESSAGE_TYPE_BITMAP, CMessageTypeBitmapTlv::TYPE},
        {ID::STARTPARMS, CStartParameters::TYPE},
        {ID::ACK_AGENT_PRETUNNEL_RESULT, CAcknowledge::TYPE},
        {ID::STATISTICS, CStatisticsTlv::TYPE},
        {ID::USER_MESSAGE, CUserMessageTlv::TYPE},
        {ID::PROXYAUTH, CProxyAuthentication::TYPE},
        {ID::LOCALLAN, CLocalLAN::TYPE},
        {ID::BAD_VPN_CONFIG, CTerminateTlv::TYPE},
        {ID::ACK_DOWNLOADERRESULT, CAcknowledge::TYPE},
        {ID::CMD_RESETSTATS, CSessionCommandTlv::TYPE},
        {ID::CMD_DISCONNECT, CSessionCommandTlv::TYPE},
        {ID::ACK_DEPOT_INCAPABLE, CAcknowledge::TYPE},
        {ID::IPC_CLOSING, CIpcClosingTlv::TYPE},
        {ID::STATE, CStateTlv::TYPE},
        {ID::SESSION_INFO, CSessionInfoTlv::TYPE},
        {ID::PREFERENCE_UPDATE, CPreferenceUpdateTlv::TYPE},
        {ID::ACK_AGENT_PREFUPDT_RESULT, CAcknowledge::TYPE},
        {ID::CONNECTIFCDATA, CConnectIfcDataTLV::TYPE},
        {ID::API_CMD_INITIATE_CONNECT, CApiCommandTlv::TYPE},
        {ID::NAPT_CONNECT_FAILURE, CNotifyAgentPreTunnelTlv::TYPE},
        {ID::API_CMD_HOST_SELECTION, CApiCommandTlv::TYPE},
        {ID::NAPT_CONNECT_HOST, CNotifyAgentPreTunnelTlv::TYPE},
        {ID::USER_AUTHENTICATION, UserAuthenticationTlv::TYPE},
        {ID::DOWNLOADER_ARGS, CDnldrArgsTlv::TYPE},
        {ID::SCEP, SCEPTlv::TYPE},
        {ID::REDIRECT, CRedirectTlv::TYPE},
        {ID::KEY_EXCHANGE, CKeyExchangeTLV::TYPE},
        {ID::CONNECT_FAILURE, CConnectFailureTlv::TYPE},
        {ID::NAAT_SCEP_INITIATE, NotifyAgentTlv::TYPE},
        {ID::NAPT_CONNECT_CANCELED, CNotifyAgentPreTunnelTlv::TYPE},
        {ID::API_CMD_WARN_CERT_EXPIRY, CApiCommandTlv::TYPE},
        {ID::NAPT_LOCAL_POLICY_UPDATE, CNotifyAgentPreTunnelTlv::TYPE},
        {ID::NAPT_EXTERNAL_SSO_TOKEN, CNotifyAgentPreTunnelTlv::TYPE},
        {ID::NAPT_SERVER_CERT_ACCEPTABLE, CNotifyAgentPreTunnelTlv::TYPE},
        {ID::EVENT_NOTIFICATION, CEventNotificationTlv::TYPE},
        {IPC_MESSAGE_ID_SERVICE_FAULT, CServiceFaultTlv::TYPE},
    };
    // The search is linear and returns the first entry with a matching id; any id not in the table
    // yields fallback.
    for (const auto& entry : TYPES)
        if (static_cast<unsigned int>(entry.id) == id) return entry.type;
    return fallback;
}

// A reply with a request takes the request's response info. A request is built as an incoming
// message awaiting an answer. Everything else, including a reply without a request, is built plain
// with rule.type, which ParseScript leaves at 0 for reply rules.
long BuildMessage(const ScriptRule& rule, const CIpcMessage* request, DataCryptFactory factory,
                  CIpcMessagePtr& out)
{
    long rc = 0;
    const auto id = static_cast<IPC_MESSAGE_ID>(rule.id);
    auto type = static_cast<IPC_MESSAGE_TYPE>(rule.type);
    std::unique_ptr<CScriptedMessage> message;
    if (rule.action == ScriptRule::REPLY && request != nullptr) {
        type = static_cast<IPC_MESSAGE_TYPE>(MessageTypeOfId(rule.id, request->GetMessageType()));
        message = std::make_unique<CScriptedMessage>(rc, id, type, request->GetResponseInfo(), factory);
    }
    else if (rule.action == ScriptRule::REQUEST)
        message = std::make_unique<CScriptedMessage>(rc, id, type, IIpcResponseCB::AsIncomingMessage(), factory);
    else
        message = std::make_unique<CScriptedMessage>(rc, id, type, factory);
    if (rc != 0) return rc;
    // Attributes are added in script order, and the first one that fails ends the build with its
    // code.
    for (const ScriptAttribute& attribute : rule.attributes)
        if ((rc = message->Add(attribute)) != 0) return rc;
    CIpcMessage* raw = nullptr;
    rc = message->getIpcMessage(raw);
    // out takes the built message whatever rc is, so the caller must check rc as well as out.
    out.reset(raw);
    return rc;
}

std::string DescribeMessage(const CIpcMessage& message, DataCryptFactory factory, DataCryptFactory credentialFactory)
{
    // The proxy credentials of the start parameters (30 to 32) and of a proxy answer (4 to 6)
    // travel encrypted one by one in messages that are not protected as a whole.
    std::vector<std::uint16_t> credentials;
    // The two checks cannot both match, since a message has one id; every other id gets no
    // credential types.
    if (message.GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::STARTPARMS)) credentials = {30, 31, 32};
    if (message.GetMessageId() == static_cast<unsigned int>(IPC_MESSAGE_ID::PROXYAUTH)) credentials = {4, 5, 6};
    // The header line's request field is the response info's request id, and its conn field is
    // that info's reserved word.
    const CIpcResponseInfo info = message.GetResponseInfo();
    std::string line = "recv id=" + std::to_string(message.GetMessageId()) +
                       " type=" + std::to_string(message.GetMessageType()) +
                       " response=" + (message.IsResponse() ? "1" : "0") +
                       " request=" + std::to_string(info.GetRequestId()) +
                       " conn=" + std::to_string(info.GetReservedWord());
    // "protected" marks that values were decrypted with factory before being shown.
    if (factory != nullptr) line += " protected";
    long rc = 0;
    CTranscriptMessage decoded(rc, message, factory);
    // A message that cannot be parsed gets only its header line, followed by !unparsable.
    if (rc != 0) return line + " !unparsable";
    return line + decoded.Describe(credentials, credentialFactory);
}

}  // namespace vxstandin
