// MXRSaxWriter: builds an XML document from a stream of calls and writes it to a file.
// Part of the XML layer in vpn/Common/Xml.
#include "Xml/MXRSaxWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "IO/FileOperations.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ReplacementFile.h"
#include "ResultCodes.h"
#include "Utf8Text.h"
#include "Utility/ByteBlock.h"

namespace {

// The characters of XML 1.0: TAB, LF, CR and everything from U+0020 up but the surrogates,
// U+FFFE and U+FFFF.
bool isXmlChar(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStartChar(std::uint32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c)
{
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// How the writer treats each byte of a text or value.
enum ByteClass : unsigned char
{
    CLEAN,    // copied as it stands in plain text
    MARKUP,   // '&' or '<': the text goes into CDATA sections
    ESCAPED,  // '>' or CR: written as a reference in plain text
    BAD,      // a C0 control other than TAB, LF and CR (NUL among them)
    MULTI,    // starts or continues a multi-byte sequence: decoded and checked
};

constexpr std::array<ByteClass, 256> BYTE_CLASSES = [] {
    std::array<ByteClass, 256> classes{};
    for (std::size_t b = 0; b < 0x20; ++b) classes[b] = BAD;
    classes['\t'] = CLEAN;
    classes['\n'] = CLEAN;
    classes['\r'] = ESCAPED;
    classes['&'] = MARKUP;
    classes['<'] = MARKUP;
    classes['>'] = ESCAPED;
    for (std::size_t b = 0x80; b < 0x100; ++b) classes[b] = MULTI;
    return classes;
}();

ByteClass classOf(char c)
{
    return BYTE_CLASSES[static_cast<unsigned char>(c)];
}

// The lanes of a block that may not be CLEAN: below 0x20 (TAB and LF too: a closer look finds
// them clean), from 0x80 up, '&', '<' and '>'.
ByteBlock::Lanes lookCloser(ByteBlock::Lanes bytes)
{
    return (bytes < 0x20) | (bytes == '&') | (bytes == '<') | (bytes == '>');
}

// The first offset from pos on whose byte is not plainly clean, or size.
std::size_t skipClean(std::string_view text, std::size_t pos)
{
    return ByteBlock::Find(text.data(), pos, text.size(), lookCloser, [](char c) { return classOf(c) != CLEAN; });
}

// Whether a text of at least one block is made only of printable ASCII, which plain text
// carries as it stands; false for a shorter one. The common case, answered in one sweep.
bool plainlyClean(std::string_view text)
{
    return text.size() >= ByteBlock::SIZE && !ByteBlock::AnyIn(text.data(), text.size(), lookCloser);
}

// The lanes of a block below 0x20 or from 0x80 up: the bytes that may start a character XML
// cannot carry.
ByteBlock::Lanes controlOrMulti(ByteBlock::Lanes bytes)
{
    return bytes < 0x20;
}

// What one pass over a text or attribute value found.
struct TextScan
{
    std::size_t bad = std::string_view::npos;  // where the first character XML cannot carry starts
    bool markup = false;                       // holds '&' or '<'
    bool escaped = false;                      // holds '>' or CR
};

// Finds the first byte that is not UTF-8 or starts a character XML 1.0 cannot carry (NUL and
// the other C0 controls but TAB, LF and CR among them), and whether plain text would need
// escapes or CDATA. Only bytes from 0x80 up are decoded.
TextScan scanText(std::string_view text)
{
    TextScan scan;
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while ((pos = skipClean(text, pos)) < size) {
        switch (classOf(text[pos])) {
        case CLEAN: ++pos; break;
        case MARKUP: scan.markup = true; ++pos; break;
        case ESCAPED: scan.escaped = true; ++pos; break;
        case BAD: scan.bad = pos; return scan;
        case MULTI: {
            const std::size_t at = pos;
            std::uint32_t c = 0;
            if (!Utf8Text::Next(text, pos, c) || !isXmlChar(c)) {
                scan.bad = at;
                return scan;
            }
            break;
        }
        }
    }
    return scan;
}

// An XML name: a name start character, then name characters.
bool isXmlName(std::string_view name)
{
    std::size_t pos = 0;
    std::uint32_t c = 0;
    if (!Utf8Text::Next(name, pos, c) || !isNameStartChar(c)) return false;
    while (pos < name.size())
        if (!Utf8Text::Next(name, pos, c) || !isNameChar(c)) return false;
    return true;
}

// Attribute values are normalised by every XML reader: a literal TAB, LF or CR would read back
// as a blank, so they are written as character references.
std::string escapeAttribute(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Text without '&' or '<' goes straight into the document. '>' is escaped so that no "]]>"
// can form, not even across calls, and CR is a reference because a reader turns a literal one
// into LF. Clean runs are copied whole.
void appendPlainText(SecureString<std::string>& document, std::string_view text)
{
    std::size_t run = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c != '>' && c != '\r') continue;
        document.append(text.data() + run, pos - run);
        if (c == '>')
            document.append("&gt;", 4);
        else
            document.append("&#13;", 5);
        run = pos + 1;
    }
    document.append(text.data() + run, text.size() - run);
}

}  // namespace

MXRSaxWriter::MXRSaxWriter(const std::string& directory, const std::string& fileName, const std::string& rootName)
    : m_rootName(rootName), m_directory(directory), m_fileName(fileName)
{
}

bool MXRSaxWriter::CanCarry(std::string_view text)
{
    // Markup does not matter here, only the controls and the multi-byte characters: a text full of
    // markup (a cached document kept as a value) still passes a block at a time.
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while ((pos = ByteBlock::Find(text.data(), pos, size, controlOrMulti, [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || classOf(c) == MULTI;
            })) < size) {
        switch (classOf(text[pos])) {
        case BAD: return false;
        case MULTI: {
            std::uint32_t c = 0;
            if (!Utf8Text::Next(text, pos, c) || !isXmlChar(c)) return false;
            break;
        }
        default: ++pos; break;  // TAB, LF or CR
        }
    }
    return true;
}

long MXRSaxWriter::refuse(const char* function, long code, const std::string& why)
{
    VX_LOG_RC_MSG('E', function, code, "%s", why.c_str());
    if (m_failure == 0) m_failure = code;
    return code;
}

long MXRSaxWriter::startDocument(XmlAttributeList* rootAttributes)
{
    SecureString<std::string>::Reset(m_document);
    m_open.clear();
    m_started = true;
    m_ended = false;
    m_failure = 0;
    m_document += std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    return startElement(m_rootName, rootAttributes);
}

long MXRSaxWriter::startElement(const std::string& name, XmlAttributeList* attributes)
{
    if (m_failure != 0) return m_failure;
    if (!m_started || m_ended)
        return refuse("MXRSaxWriter::startElement", GLOBAL_ERROR_UNEXPECTED,
                      "Element " + LogSafeText::Escape(name) + " outside the document");
    if (!isXmlName(name))
        return refuse("MXRSaxWriter::startElement", GLOBAL_ERROR_BAD_PARAMETER,
                      "Invalid element name " + LogSafeText::Escape(name));
    std::string piece = "\n<" + name;
    long rc = 0;
    if (attributes != nullptr) {
        std::vector<const std::string*> seen;
        for (const auto& attribute : *attributes) {
            const std::string& attributeName = attribute.first;
            const bool repeated = std::any_of(seen.begin(), seen.end(),
                                              [&](const std::string* other) { return *other == attributeName; });
            // The value may be a credential: only where it went wrong is logged.
            const std::size_t bad = scanText(attribute.second).bad;
            if (!isXmlName(attributeName) || repeated) {
                rc = refuse("MXRSaxWriter::startElement", GLOBAL_ERROR_BAD_PARAMETER,
                            "Invalid or repeated attribute name " + LogSafeText::Escape(attributeName) +
                                " in element " + LogSafeText::Escape(name));
                break;
            }
            if (bad != std::string_view::npos) {
                rc = refuse("MXRSaxWriter::startElement", GLOBAL_ERROR_BAD_PARAMETER,
                            "Value of attribute " + LogSafeText::Escape(attributeName) + " cannot be written in XML (byte " +
                                std::to_string(bad) + ")");
                break;
            }
            seen.push_back(&attributeName);
            std::string value = escapeAttribute(attribute.second);
            piece += " " + attributeName + "=\"" + value + "\"";
            SecureString<std::string>::Reset(value);
        }
    }
    if (rc == 0) {
        piece += ">";
        m_document += piece;
        m_open.push_back(name);
    }
    SecureString<std::string>::Reset(piece);
    return rc;
}

long MXRSaxWriter::characters(const std::string& text)
{
    if (text.empty()) return 0;
    if (m_failure == 0 && !m_open.empty() && plainlyClean(text)) {
        m_document.append(text.data(), text.size());
        return 0;
    }
    return writeText(text);
}

long MXRSaxWriter::writeText(const std::string& text)
{
    if (m_failure != 0) return m_failure;
    if (m_open.empty()) return refuse("MXRSaxWriter::characters", GLOBAL_ERROR_UNEXPECTED, "Text outside any element");
    const TextScan scan = scanText(text);
    if (scan.bad != std::string_view::npos)
        return refuse("MXRSaxWriter::characters", GLOBAL_ERROR_BAD_PARAMETER,
                      "Text of element " + LogSafeText::Escape(m_open.back()) + " cannot be written in XML (byte " +
                          std::to_string(scan.bad) + ")");
    if (!scan.markup) {
        appendPlainText(m_document, text);
        return 0;
    }
    std::string written = cdataWrapper(text);
    m_document += written;
    SecureString<std::string>::Reset(written);
    return 0;
}

long MXRSaxWriter::endElement(const std::string& name)
{
    if (m_failure != 0) return m_failure;
    // The root is closed by endDocument only.
    if (m_open.size() < 2 || m_open.back() != name)
        return refuse("MXRSaxWriter::endElement", GLOBAL_ERROR_UNEXPECTED,
                      "End of " + LogSafeText::Escape(name) + " does not close the innermost open element");
    m_document += "</" + name + ">";
    m_open.pop_back();
    return 0;
}

long MXRSaxWriter::endDocument()
{
    if (m_failure != 0) return m_failure;
    if (m_open.size() != 1)
        return refuse("MXRSaxWriter::endDocument", GLOBAL_ERROR_UNEXPECTED,
                      "Document ended with " + std::to_string(m_open.empty() ? 0 : m_open.size() - 1) +
                          " elements open inside the root, or without a root");
    m_document += "\n</" + m_rootName + ">\n";
    m_open.clear();
    m_ended = true;
    return 0;
}

std::string MXRSaxWriter::cdataWrapper(const std::string& text) const
{
    // A section ends before each "]]>" is complete, and before each CR, which is written as a
    // reference between sections: a reader would turn a literal CR into LF even here.
    std::string result = "<![CDATA[";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result += "]]>&#13;<![CDATA[";
        } else if (text.compare(i, 3, "]]>") == 0) {
            result += "]]]]><![CDATA[>";
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    result += "]]>";
    return result;
}

long MXRSaxWriter::writeDocument()
{
    // Only a whole, well-formed document is written: not one whose building refused a value.
    if (m_failure != 0) {
        VX_LOG_RC_MSG('E', "MXRSaxWriter::writeDocument", m_failure, "An earlier call refused its input");
        return m_failure;
    }
    if (!m_ended) {
        VX_LOG_RC_MSG('E', "MXRSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED, "The document is not complete");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!MakeSureDirectoryPathExists(m_directory.c_str())) {
        VX_LOG_RC_MSG('E', "MXRSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED, "Error creating needed directory");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string path = m_directory + m_fileName;
    const std::string& text = m_document;
    const int error = vxplatform::ReplaceFile(path, text.data(), text.size(), m_fileMode, false);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "vxplatform::ReplaceFile", error, "File: %s\nError: %s", LogSafeText::Escape(path).c_str(),
                      std::strerror(error));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
