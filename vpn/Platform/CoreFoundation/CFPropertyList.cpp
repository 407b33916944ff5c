// XML property lists of the CoreFoundation stand-in: parsing on libxml2 and writing.
// Part of vpn/Platform/CoreFoundation.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/VxCoreFoundation.h"
#include "XmlEntityGuard.h"

namespace {

// Nesting deeper than this is refused, so hostile files cannot exhaust the stack.
constexpr int MAX_DEPTH = 128;

// Deleter that lets a unique_ptr free the libxml2 document on every return path of parseDocument.
struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Deleter for the parser context; parseDocument declares the context before the document, so the
// document is destroyed first.
struct XmlParserCtxtFree
{
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Drops the one reference an Owned holds; Owned::release hands that reference to the caller
// instead.
struct Released
{
    void operator()(const void* object) const { CFRelease(object); }
};
using Owned = std::unique_ptr<const void, Released>;

// Joins only the direct text and CDATA children, so comments and nested elements contribute
// nothing: "<string>a<b/>c</string>" gives "ac".
std::string textOf(const xmlNode* node)
{
    std::string text;
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr)
            text += reinterpret_cast<const char*>(child->content);
    return text;
}

bool isNamed(const xmlNode* node, const char* name)
{
    return xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Returns node itself when it is an element, otherwise the next element sibling, skipping
// white-space text and comments; null at the end of the list.
const xmlNode* nextElement(const xmlNode* node)
{
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

// Maps a character of the standard alphabet to 0..63 and anything else to -1; '=' never reaches
// here because decodeBase64 handles it first.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 with white space anywhere (property lists wrap their data lines).
bool decodeBase64(const std::string& text, std::vector<std::uint8_t>& out)
{
    // accumulator keeps the unconsumed bits and bits counts them; a byte is emitted whenever at
    // least 8 are held. "TWE=": T=19 and W=22 give 12 bits, emit 0x4D and keep 4; E=4 gives 10
    // bits, emit 0x61 and keep 2; the result is "Ma".
    std::uint32_t accumulator = 0;
    int bits = 0;
    // Once any '=' has been seen, a later alphabet character fails the decode, so padding may be
    // followed only by more '=' or white space.
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || padding) return false;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    // Fewer than 8 leftover bits are dropped; empty or all-white-space text decodes to no bytes.
    return true;
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each group of three bytes becomes four characters, and a short last group is padded: the
    // single byte 0x4D gives chunk 0x4D0000 and "TQ==". No line breaks are inserted.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += alphabet[(chunk >> 18) & 63];
        text += alphabet[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

// ISO 8601 in UTC, "2001-01-01T00:00:00Z", as property lists write dates.
bool parseDate(const std::string& text, CFAbsoluteTime& at)
{
    tm parts{};
    char zone = 0;
    int consumed = 0;
    // %n stores the count of characters read and is not counted in the return value of 7; with
    // zone required to be 'Z' and the count equal to the text length, "2001-01-01T00:00:00+01:00"
    // and any trailing text are refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone, &consumed) != 7 ||
        zone != 'Z' || static_cast<std::size_t>(consumed) != text.size())
        return false;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC seconds since 1970; subtracting the offset moves them to the
    // 2001 epoch, so "2001-01-01T00:00:00Z" gives 0.
    at = static_cast<double>(::timegm(&parts)) - kCFAbsoluteTimeIntervalSince1970;
    return true;
}

CFTypeRef parseValue(const xmlNode* node, int depth, std::string& problem);

// The root value has depth 0, so containers at depth 129 or deeper are refused; problem is left as
// the innermost failure's text.
CFTypeRef parseContainer(const xmlNode* node, int depth, std::string& problem)
{
    if (depth > MAX_DEPTH) {
        problem = "nesting too deep";
        return nullptr;
    }
    if (isNamed(node, "array")) {
        // Each parsed value's single reference is moved into the array without a retain, so
        // releasing the array on failure also disposes of the values already pushed.
        auto* array = new VxCFArray();
        for (const xmlNode* child = nextElement(node->children); child; child = nextElement(child->next)) {
            CFTypeRef value = parseValue(child, depth + 1, problem);
            if (value == nullptr) {
                CFRelease(array);
                return nullptr;
            }
            array->m_values.push_back(value);
        }
        return array;
    }
    // guard releases the half-built dictionary on every early return; release() hands it to the
    // caller only on success.
    auto* dictionary = new VxCFDictionary();
    Owned guard(dictionary);
    for (const xmlNode* child = nextElement(node->children); child; child = nextElement(child->next)) {
        // Children must alternate key and value elements; anything else where a key is expected is
        // an error.
        if (!isNamed(child, "key")) {
            problem = "expected a key in a dict";
            return nullptr;
        }
        const xmlNode* valueNode = nextElement(child->next);
        if (valueNode == nullptr) {
            problem = "a key without a value";
            return nullptr;
        }
        // key and value are released after CFDictionarySetValue, which retains both, so the
        // dictionary ends up holding the only references.
        Owned key(VxCFStringFromUTF8(textOf(child)));
        Owned value(parseValue(valueNode, depth + 1, problem));
        if (!value) return nullptr;
        // A repeated key fails the whole parse rather than letting the later value replace the
        // earlier one.
        if (CFDictionaryContainsKey(dictionary, key.get())) {
            problem = "a key appears twice in a dict";
            return nullptr;
        }
        CFDictionarySetValue(dictionary, key.get(), value.get());
        // Advances past the value, so the loop's next step lands on the following key.
        child = valueNode;
    }
    return guard.release();
}

CFTypeRef parseValue(const xmlNode* node, int depth, std::string& problem)
{
    if (isNamed(node, "array") || isNamed(node, "dict")) return parseContainer(node, depth, problem);
    // Computed once for every leaf kind; true and false ignore it.
    const std::string text = textOf(node);
    if (isNamed(node, "string")) return VxCFStringFromUTF8(text);
    // The shared boolean constants are returned as they are.
    if (isNamed(node, "true")) return kCFBooleanTrue;
    if (isNamed(node, "false")) return kCFBooleanFalse;
    if (isNamed(node, "integer")) {
        // errno must be cleared first, because strtoll signals overflow only by setting ERANGE:
        // "9223372036854775808" is refused.
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // end must reach the terminator, so "5 " and "5x" are refused; strtoll still skips leading
        // white space, so " 5" is accepted.
        if (text.empty() || errno != 0 || *end != '\0') {
            problem = "bad integer";
            return nullptr;
        }
        const std::int64_t v = value;
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
    }
    if (isNamed(node, "real")) {
        char* end = nullptr;
        // strtod also accepts forms such as "1e3", hexadecimal and "inf".
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            problem = "bad real";
            return nullptr;
        }
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value);
    }
    if (isNamed(node, "data")) {
        auto* data = new VxCFData();
        // Decodes straight into the new object's bytes; on failure the object is released so
        // nothing leaks.
        if (!decodeBase64(text, data->m_bytes)) {
            CFRelease(data);
            problem = "bad base64 data";
            return nullptr;
        }
        return data;
    }
    if (isNamed(node, "date")) {
        CFAbsoluteTime at = 0;
        if (!parseDate(text, at)) {
            problem = "bad date";
            return nullptr;
        }
        return CFDateCreate(kCFAllocatorDefault, at);
    }
    // Any other element name, including a key outside a dict, ends the parse.
    problem = "unknown element " + std::string(reinterpret_cast<const char*>(node->name));
    return nullptr;
}

CFTypeRef parseDocument(CFDataRef data, std::string& problem)
{
    const VxCFData* d = VxCFAs<VxCFData>(data, VX_CF_DATA);
    // The size limit exists because xmlCtxtReadMemory takes the length as an int.
    if (d == nullptr || d->m_bytes.empty() || d->m_bytes.size() > INT32_MAX) {
        problem = "no data";
        return nullptr;
    }
    // No network, no entity expansion, no DTD loading: a property list needs none of them, and a
    // document that declares entities is refused before any of it is read.
    std::unique_ptr<xmlParserCtxt, XmlParserCtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt || ctxt->sax == nullptr) {
        problem = "no parser";
        return nullptr;
    }
    // The refusal hook must be installed on the context's SAX handler before parsing starts.
    vxplatform::RefuseEntityDeclarations(*ctxt->sax, true);
    std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlCtxtReadMemory(
        ctxt.get(), reinterpret_cast<const char*>(d->m_bytes.data()), static_cast<int>(d->m_bytes.size()), nullptr,
        nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // Checked before well-formedness, so a refused document reports this specific reason rather
    // than malformed XML.
    if (vxplatform::WasRefusedForEntities(*ctxt)) {
        problem = "entity declarations and internal DTD subsets are refused";
        return nullptr;
    }
    // A returned document alone is not enough; the context's wellFormed flag must also be set.
    if (!doc || !ctxt->wellFormed) {
        problem = "malformed XML";
        return nullptr;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    // Only the root's name is checked; its version attribute is not read.
    if (root == nullptr || !isNamed(root, "plist")) {
        problem = "the root element is not plist";
        return nullptr;
    }
    const xmlNode* value = nextElement(root->children);
    // Exactly one element child is accepted; surrounding white space and comments are ignored.
    if (value == nullptr || nextElement(value->next) != nullptr) {
        problem = "plist must hold exactly one value";
        return nullptr;
    }
    return parseValue(value, 0, problem);
}

// Only &, < and > are escaped, which suffices for element content; quotes are written unchanged.
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

bool write(CFTypeRef value, int depth, std::string& out)
{
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    // Applies the parser's depth limit, so no deeper output is produced.
    if (depth > MAX_DEPTH) return false;
    switch (CFGetTypeID(value)) {
    case VX_CF_STRING: {
        const std::string& text = *VxCFStringUTF8(static_cast<CFStringRef>(value));
        // XML 1.0 cannot carry most control characters at all.
        for (unsigned char c : text)
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        out += indent + "<string>" + escape(text) + "</string>\n";
        return true;
    }
    case VX_CF_BOOLEAN:
        out += indent + (CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "<true/>\n" : "<false/>\n");
        return true;
    case VX_CF_NUMBER: {
        auto number = static_cast<CFNumberRef>(value);
        // Float numbers are written as real; every other number is read back as a signed 64-bit
        // integer.
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &real);
            // XML reals cannot carry infinity or NaN, so such a value fails the whole write.
            if (!std::isfinite(real)) return false;
            char buffer[64];
            // Seventeen significant digits reproduce any double exactly on reading: 0.1 is written
            // as 0.10000000000000001.
            std::snprintf(buffer, sizeof buffer, "%.17g", real);
            out += indent + "<real>" + buffer + "</real>\n";
        } else {
            std::int64_t integer = 0;
            CFNumberGetValue(number, kCFNumberSInt64Type, &integer);
            out += indent + "<integer>" + std::to_string(integer) + "</integer>\n";
        }
        return true;
    }
    case VX_CF_DATA:
        out += indent + "<data>" + encodeBase64(static_cast<const VxCFData*>(VxCFObjectOf(value))->m_bytes) +
               "</data>\n";
        return true;
    case VX_CF_DATE: {
        // Fractional seconds are dropped toward the earlier second: absolute time 0 gives
        // 2001-01-01T00:00:00Z, and -0.5 gives 2000-12-31T23:59:59Z.
        const time_t seconds = static_cast<time_t>(
            std::floor(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)) + kCFAbsoluteTimeIntervalSince1970));
        tm parts{};
        ::gmtime_r(&seconds, &parts);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
        out += indent + "<date>" + buffer + "</date>\n";
        return true;
    }
    case VX_CF_ARRAY: {
        const auto& values = static_cast<const VxCFArray*>(VxCFObjectOf(value))->m_values;
        out += indent + "<array>\n";
        for (CFTypeRef element : values)
            if (!write(element, depth + 1, out)) return false;
        out += indent + "</array>\n";
        return true;
    }
    case VX_CF_DICTIONARY: {
        // A copy of the entries, so sorting leaves the dictionary's own order unchanged.
        auto entries = static_cast<const VxCFDictionary*>(VxCFObjectOf(value))->m_entries;
        // Every key is checked before any output for this dictionary is appended.
        for (const auto& entry : entries)
            if (CFGetTypeID(entry.first) != VX_CF_STRING) return false;
        // Sorted keys make the file the same for the same dictionary.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            // Plain byte comparison of the UTF-8 text, which orders keys by code point.
            return *VxCFStringUTF8(static_cast<CFStringRef>(a.first)) <
                   *VxCFStringUTF8(static_cast<CFStringRef>(b.first));
        });
        out += indent + "<dict>\n";
        for (const auto& [key, element] : entries) {
            // Keys are indented one level deeper than <dict>, matching the value written at depth
            // + 1.
            out += indent + "\t<key>" + escape(*VxCFStringUTF8(static_cast<CFStringRef>(key))) + "</key>\n";
            if (!write(element, depth + 1, out)) return false;
        }
        out += indent + "</dict>\n";
        return true;
    }
    default:
        // Any other type, such as URLs, errors or bundles, cannot appear in a property list.
        return false;
    }
}

}  // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                                  CFStringRef* errorString)
{
    // Cleared first, so the caller sees null on success and, on failure, a new string it must
    // release.
    if (errorString != nullptr) *errorString = nullptr;
    std::string problem;
    CFTypeRef list = parseDocument(data, problem);
    if (list == nullptr && errorString != nullptr) *errorString = VxCFStringFromUTF8(problem);
    return list;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat* format, CFErrorRef* error)
{
    if (error != nullptr) *error = nullptr;
    std::string problem;
    CFTypeRef list = parseDocument(data, problem);
    // The format is reported only for a successful parse, and is always XML.
    if (list != nullptr && format != nullptr) *format = kCFPropertyListXMLFormat_v1_0;
    if (list == nullptr && error != nullptr) {
        const void* keys[] = {kCFErrorLocalizedDescriptionKey};
        // text and info release this function's references once the error has been created.
        Owned text(VxCFStringFromUTF8(problem));
        const void* values[] = {text.get()};
        Owned info(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        *error = CFErrorCreate(kCFAllocatorDefault, CFSTR("NSCocoaErrorDomain"), 3840,
                               static_cast<CFDictionaryRef>(info.get()));
    }
    return list;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef list)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // Any value that cannot be written discards the whole output and returns null.
    if (list == nullptr || !write(list, 0, out)) return nullptr;
    out += "</plist>\n";
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(out.data()),
                        static_cast<CFIndex>(out.size()));
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef list, CFPropertyListFormat format,
                                   CFOptionFlags, CFErrorRef* error)
{
    if (error != nullptr) *error = nullptr;
    // Only the XML format is produced; any other format yields null and, when requested, an error.
    CFDataRef data = format == kCFPropertyListXMLFormat_v1_0 ? CFPropertyListCreateXMLData(allocator, list) : nullptr;
    if (data == nullptr && error != nullptr)
        *error = CFErrorCreate(kCFAllocatorDefault, CFSTR("NSCocoaErrorDomain"), 3851, nullptr);
    return data;
}
