// XmlDocumentLimits: the caps on an XML document from a gateway and the scan that checks them.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/XmlDocumentLimits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ResultCodes.h"

namespace {

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The bytes of a name for the scan: ASCII letters, digits, '.', '-', '_' and ':'. libxml2 ends a
// name at the first byte that is no name character and, recovering, reads what follows in ways
// the scan cannot follow (an element left open, an attribute more), so a name is followed by a
// blank or markup or the tag is refused; these documents name their elements and attributes in
// ASCII. A table, as every byte of every name is looked up.
constexpr std::array<bool, 256> NAME_CHARACTERS = [] {
    std::array<bool, 256> name{};
    for (unsigned int c = 0; c < 256; ++c)
        name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == ':';
    return name;
}();

bool isNameCharacter(unsigned char c)
{
    return NAME_CHARACTERS[c];
}

bool isNameStart(unsigned char c)
{
    return NAME_CHARACTERS[c] && !(c >= '0' && c <= '9') && c != '.' && c != '-';
}

// A byte that is a whole XML character by itself: printable ASCII, tab, line feed, carriage return.
bool isPlainCharacter(unsigned char c)
{
    return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
}

// Sixteen bytes as one value of the compiler's generic vectors (no instruction set is named: the
// compiler uses what the target has), so that the common ASCII stretch, a name or the text up to
// the next tag is passed without a byte loop.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t PLAIN_RUN = sizeof(Bytes16);
// Four vectors are checked before their results are combined and tested once.
constexpr std::size_t PLAIN_STRETCH = 4 * PLAIN_RUN;

Bytes16 load16(const char* bytes)
{
    Bytes16 v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Each lane all ones where the byte is no plain character.
auto notPlain(Bytes16 v)
{
    // 0x20 to 0x7F, by one unsigned comparison; tab, line feed and carriage return besides.
    return ~(((v - 0x20) < 0x60) | (v == '\t') | (v == '\n') | (v == '\r'));
}

// The lanes of a comparison's result (each all ones or all zeros) as two words, the first byte
// lowest: the position of a byte is that of its lane.
static_assert(std::endian::native == std::endian::little, "the lanes are read as little-endian words");

template <typename Mask>
bool anySet(const Mask& mask)
{
    static_assert(sizeof(Mask) == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The index of the first lane of mask that is set, or 16 when none is.
template <typename Mask>
std::size_t firstSet(const Mask& mask)
{
    static_assert(sizeof(Mask) == 16);
    std::uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    if (halves[0] != 0) return static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
    if (halves[1] != 0) return 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
    return 16;
}

// Whether each of the sixty-four bytes at bytes is a plain character.
bool allPlainCharacters(const char* bytes)
{
    const auto any = notPlain(load16(bytes)) | notPlain(load16(bytes + 16)) | notPlain(load16(bytes + 32)) |
                     notPlain(load16(bytes + 48));
    return !anySet(any);
}

// Each lane all ones where the byte is no name character (as NAME_CHARACTERS has them).
auto notName(Bytes16 v)
{
    // Setting bit 5 maps 'A'-'Z' onto 'a'-'z' and no other byte into that range.
    const auto name = (((v | 0x20) - 'a') < 26) | ((v - '0') < 10) | (v == '.') | (v == '-') | (v == '_') | (v == ':');
    return ~name;
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at text[at] when it encodes an XML character, else 0:
// tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF,
// each in its shortest form.
std::size_t xmlCharacterLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    if (lead >= 0xC2 && lead <= 0xDF) return isContinuation(byte(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char second = byte(1);
        if (!isContinuation(second) || !isContinuation(byte(2))) return 0;
        if (lead == 0xE0 && second < 0xA0) return 0;                   // overlong
        if (lead == 0xED && second >= 0xA0) return 0;                  // surrogates
        if (lead == 0xEF && second == 0xBF && byte(2) >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char second = byte(1);
        if (!isContinuation(second) || !isContinuation(byte(2)) || !isContinuation(byte(3))) return 0;
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// Walks the markup once, counting what libxml2 would pay for.
class MarkupScan
{
public:
    // hashNames: each name is looked up among those read before. Without, names are only counted,
    // and the scan stops as soon as there are more of them than the cap allows distinct ones.
    MarkupScan(std::string_view text, const XmlDocumentLimits& limits, std::string& why, bool hashNames)
        : m_text(text), m_limits(limits), m_why(why), m_hashNames(hashNames)
    {
    }

    // Whether a scan without hashNames stopped at a name it did not look up.
    bool stoppedUncounted() const { return m_stoppedUncounted; }

    long run()
    {
        while (true) {
            const std::size_t open = nextLessThan(m_at);
            if (open == std::string_view::npos) return 0;
            m_at = open;
            long rc = 0;
            // Tags are most of the markup: the byte after '<' tells them apart without comparing
            // longer openings.
            const char kind = open + 1 < m_text.size() ? m_text[open + 1] : '\0';
            if (kind == '/')
                rc = endTag();
            else if (kind == '?')
                rc = instruction();
            else if (kind != '!')
                rc = startTag();
            else if (startsWith("<!--"))
                rc = comment();
            else if (startsWith("<![CDATA["))
                rc = skipPast("]]>", 9, true, "an unterminated CDATA section");
            else if (startsWith("<!DOCTYPE") && m_elements == 0)
                rc = declaration();
            else
                rc = malformed("markup that is no comment, CDATA section or document type");
            if (rc != 0) return rc;
        }
    }

private:
    long refuse(long rc, const char* why)
    {
        m_why = why;
        return rc;
    }
    long malformed(const char* why) { return refuse(GLOBAL_ERROR_UNEXPECTED, why); }
    long overCap(const char* what, std::size_t cap)
    {
        m_why = std::string(what) + " (more than " + std::to_string(cap) + ")";
        return GLOBAL_ERROR_BAD_PARAMETER;
    }

    bool startsWith(std::string_view prefix) const { return m_text.compare(m_at, prefix.size(), prefix) == 0; }
    unsigned char at(std::size_t offset) const { return static_cast<unsigned char>(m_text[offset]); }
    bool hasLessThan(std::size_t from, std::size_t to) const
    {
        return to > from && std::memchr(m_text.data() + from, '<', to - from) != nullptr;
    }
    std::size_t skipBlanks(std::size_t from) const
    {
        while (from < m_text.size() && isBlank(at(from))) ++from;
        return from;
    }
    // The end of the name at from, or from itself where no name starts there: a name starts with
    // a letter, '_' or ':'.
    std::size_t skipName(std::size_t from) const
    {
        if (from >= m_text.size() || !isNameStart(at(from))) return from;
        for (; from + PLAIN_RUN <= m_text.size(); from += PLAIN_RUN) {
            const std::size_t end = firstSet(notName(load16(m_text.data() + from)));
            if (end < PLAIN_RUN) return from + end;
        }
        while (from < m_text.size() && isNameCharacter(at(from))) ++from;
        return from;
    }
    // The first '<' at or after from, or npos. Between two tags there is mostly a line break or
    // a short text: the next sixteen bytes are looked at before the search is called.
    std::size_t nextLessThan(std::size_t from) const
    {
        if (from + PLAIN_RUN <= m_text.size()) {
            const std::size_t found = firstSet(load16(m_text.data() + from) == '<');
            if (found < PLAIN_RUN) return from + found;
            from += PLAIN_RUN;
        }
        return m_text.find('<', from);
    }

    // A name libxml2 keeps in its dictionary (of an element, an attribute or an instruction's
    // target, or the value of a namespace declaration), counted the first time it stands. One
    // dictionary holds them all, so one set counts them all.
    long countName(std::string_view name)
    {
        if (!m_hashNames) {
            if (++m_namesRead <= m_limits.maxDistinctNames) return 0;
            m_stoppedUncounted = true;
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        if (m_names.size() < m_limits.maxDistinctNames) {
            m_names.insert(name);
            return 0;
        }
        if (m_names.find(name) != m_names.end()) return 0;
        return overCap("too many distinct names", m_limits.maxDistinctNames);
    }

    // A processing instruction: its target, up to the first blank or '?', is a name (libxml2's
    // target is that or a part of it, the same part for the same bytes, so the count is never
    // smaller than libxml2's); the rest is passed over.
    long instruction()
    {
        std::size_t end = m_at + 2;
        while (end < m_text.size() && !isBlank(at(end)) && at(end) != '?' && at(end) != '<') ++end;
        if (const long rc = countName(m_text.substr(m_at + 2, end - m_at - 2)); rc != 0) return rc;
        return skipPast("?>", 2, false, "an unterminated processing instruction");
    }

    // Comments, CDATA sections and processing instructions end at their first terminator, for
    // libxml2 as for the scan, once every character is an XML character. A processing instruction
    // whose target libxml2 refuses is read on as content, so it may hold no '<'.
    long skipPast(std::string_view terminator, std::size_t opening, bool mayHoldLessThan, const char* unterminated)
    {
        const std::size_t end = m_text.find(terminator, m_at + opening);
        if (end == std::string_view::npos) return malformed(unterminated);
        if (!mayHoldLessThan && hasLessThan(m_at + opening, end))
            return malformed("a '<' inside a processing instruction");
        m_at = end + terminator.size();
        return 0;
    }

    // A comment ends at its first "-->" and holds no "--" before it (nor ends in '-'), which
    // libxml2, recovering, would read past.
    long comment()
    {
        const std::size_t start = m_at + 4;
        const std::size_t end = m_text.find("--", start);
        if (end == std::string_view::npos) return malformed("an unterminated comment");
        if (end + 2 >= m_text.size() || at(end + 2) != '>') return malformed("a \"--\" inside a comment");
        if (end > start && at(end - 1) == '-') return malformed("a comment that ends in '-'");
        m_at = end + 3;
        return 0;
    }

    // A document type declaration: quoted identifiers up to its '>'.
    long declaration()
    {
        unsigned char quote = 0;
        for (std::size_t i = m_at + 2; i < m_text.size(); ++i) {
            const unsigned char c = at(i);
            if (c == '<') return malformed("a '<' inside a declaration");
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                return refuse(GLOBAL_ERROR_NOT_IMPLEMENTED, "an internal DTD subset");
            } else if (c == '>') {
                m_at = i + 1;
                return 0;
            }
        }
        return malformed("an unterminated declaration");
    }

    long endTag()
    {
        const std::size_t nameStart = m_at + 2;
        // Most end tags close the innermost open element, whose name was read when it opened:
        // compared whole, it need not be read again byte by byte.
        std::size_t nameEnd = nameStart;
        bool closesInnermost = false;
        if (!m_open.empty()) {
            const std::string_view innermost = m_open.back();
            const std::size_t after = nameStart + innermost.size();
            closesInnermost = m_text.compare(nameStart, innermost.size(), innermost) == 0 &&
                              (after >= m_text.size() || !isNameCharacter(at(after)));
            if (closesInnermost) nameEnd = after;
        }
        if (nameEnd == nameStart) nameEnd = skipName(nameStart);
        const std::size_t close = skipBlanks(nameEnd);
        if (nameEnd == nameStart || close >= m_text.size() || at(close) != '>') return malformed("a malformed end tag");
        // Only the end tag of the innermost open element surely closes one: libxml2, recovering,
        // may keep an element open past an end tag of another name, so the scan does too. A name
        // read byte by byte is another: the innermost one, or one it begins, was compared above.
        if (closesInnermost) m_open.pop_back();
        m_at = close + 1;
        return 0;
    }

    long startTag()
    {
        const std::size_t tagNameEnd = skipName(m_at + 1);
        std::size_t i = tagNameEnd;
        if (i == m_at + 1) return malformed("a start tag without a name");
        if (i < m_text.size() && !isBlank(at(i)) && at(i) != '/' && at(i) != '>')
            return malformed("a character no name may hold");
        if (++m_elements > m_limits.maxElements) return overCap("too many elements", m_limits.maxElements);
        if (const long rc = countName(m_text.substr(m_at + 1, tagNameEnd - m_at - 1)); rc != 0) return rc;
        std::size_t attributes = 0;
        while (true) {
            const std::size_t next = skipBlanks(i);
            if (next >= m_text.size()) return malformed("an unterminated start tag");
            // An empty element is open for a moment too, as libxml2 counts it.
            const bool empty = at(next) == '/';
            if (at(next) == '>' || empty) {
                if (empty && (next + 1 >= m_text.size() || at(next + 1) != '>')) return malformed("a malformed start tag");
                if (m_open.size() + 1 > m_limits.maxDepth) return overCap("elements nested too deep", m_limits.maxDepth);
                if (!empty) m_open.push_back(m_text.substr(m_at + 1, tagNameEnd - m_at - 1));
                m_at = next + (empty ? 2 : 1);
                return 0;
            }
            // Name, '=', quoted value, each attribute set off by blanks: libxml2 ends the tag at the
            // first attribute that is not so written, and the scan refuses it there.
            const std::size_t nameEnd = skipName(next);
            const std::size_t equals = skipBlanks(nameEnd);
            const std::size_t quote = equals < m_text.size() && at(equals) == '=' ? skipBlanks(equals + 1) : m_text.size();
            if (next == i || nameEnd == next || quote >= m_text.size() || (at(quote) != '"' && at(quote) != '\''))
                return malformed("a malformed attribute");
            const std::size_t close = m_text.find(m_text[quote], quote + 1);
            if (close == std::string_view::npos) return malformed("an unterminated attribute value");
            if (hasLessThan(quote + 1, close)) return malformed("a '<' inside an attribute value");
            if (++attributes > m_limits.maxAttributesPerElement)
                return overCap("an element with too many attributes", m_limits.maxAttributesPerElement);
            const std::string_view name = m_text.substr(next, nameEnd - next);
            if (const long rc = countName(name); rc != 0) return rc;
            // The value of a namespace declaration, as written: a parse that reads namespaces keeps
            // it in the same dictionary (after reading its references, the same for the same bytes).
            if (name.substr(0, 5) == "xmlns" && (name.size() == 5 || name[5] == ':'))
                if (const long rc = countName(m_text.substr(quote + 1, close - quote - 1)); rc != 0) return rc;
            i = close + 1;
        }
    }

    std::string_view m_text;
    const XmlDocumentLimits& m_limits;
    std::string& m_why;
    std::size_t m_at = 0;
    std::size_t m_elements = 0;
    std::vector<std::string_view> m_open;  // names of the open elements, at most maxDepth
    const bool m_hashNames;
    std::size_t m_namesRead = 0;
    bool m_stoppedUncounted = false;
    std::unordered_set<std::string_view> m_names;  // at most maxDistinctNames
};

}  // namespace

long XmlDocumentLimits::check(std::string_view text, std::string& why) const
{
    why.clear();
    if (text.size() > maxBytes) {
        why = "too many bytes (more than " + std::to_string(maxBytes) + ")";
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (std::size_t at = 0; at < text.size();) {
        // Markup and most text are ASCII: sixty-four, or sixteen, plain characters are passed at once.
        if (at + PLAIN_STRETCH <= text.size() && allPlainCharacters(text.data() + at)) {
            at += PLAIN_STRETCH;
            continue;
        }
        if (at + PLAIN_RUN <= text.size() && !anySet(notPlain(load16(text.data() + at)))) {
            at += PLAIN_RUN;
            continue;
        }
        if (isPlainCharacter(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        const std::size_t length = xmlCharacterLength(text, at);
        if (length == 0) {
            why = "not UTF-8 XML characters at byte " + std::to_string(at);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        at += length;
    }
    // Most documents hold fewer names in all than the cap allows distinct ones, and need not look
    // any up. One that holds more is scanned again, its names looked up from the first.
    MarkupScan counting(text, *this, why, false);
    const long rc = counting.run();
    if (!counting.stoppedUncounted()) return rc;
    return MarkupScan(text, *this, why, true).run();
}
