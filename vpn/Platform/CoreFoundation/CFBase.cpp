// The CoreFoundation stand-in's core: reference counting, equality, strings, numbers,
// booleans, data, arrays, dictionaries and errors. Part of vpn/Platform/CoreFoundation.
#include "CoreFoundation/VxCoreFoundation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "CoreFoundation/CFInternal.h"
#include "Utf8Text.h"

// All three are zero; the functions that take such callbacks ignore them and always retain and
// release values with CFRetain and CFRelease.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

namespace {

// The two shared boolean objects that kCFBooleanTrue and kCFBooleanFalse point at; CFEqual has no
// boolean case, so booleans compare equal only by identity.
const VxCFBoolean TRUE_VALUE(true);
const VxCFBoolean FALSE_VALUE(false);

// Appends code point cp as UTF-8.
void appendUTF8(std::string& out, std::uint32_t cp)
{
    // One to four bytes by range; for example 0xE9 gives 0xC0|(0xE9>>6)=0xC3 and
    // 0x80|(0xE9&0x3F)=0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isASCII(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Each Latin-1 byte is its own code point, so every byte string decodes; bytes 0x80–0xFF become
// two UTF-8 bytes each.
std::string latin1ToUTF8(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) appendUTF8(out, c);
    return out;
}

// Decodes text in encoding to UTF-8; false when it is not valid in it.
bool decode(const std::string& text, CFStringEncoding encoding, std::string& utf8)
{
    // Mac Roman is accepted only as its ASCII subset: any byte at or above 0x80 fails rather than
    // being mapped; unknown encodings always fail.
    switch (encoding) {
    case kCFStringEncodingUTF8:
        if (!VxCFIsValidUTF8(text)) return false;
        utf8 = text;
        return true;
    case kCFStringEncodingISOLatin1:
        utf8 = latin1ToUTF8(text);
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        if (!isASCII(text)) return false;
        utf8 = text;
        return true;
    default:
        return false;
    }
}

// Encodes UTF-8 text into encoding; false when a character has no form there.
bool encode(const std::string& utf8, CFStringEncoding encoding, std::string& out)
{
    // Only UTF-8 always succeeds; ASCII and Mac Roman demand all-ASCII text, and Latin-1 takes
    // code points below 0x100 only.
    switch (encoding) {
    case kCFStringEncodingUTF8:
        out = utf8;
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
        if (!isASCII(utf8)) return false;
        out = utf8;
        return true;
    case kCFStringEncodingISOLatin1: {
        out.clear();
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if ((c & 0xE0) == 0xC0 && c <= 0xC3 && i + 1 < utf8.size()) {
                out += static_cast<char>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F));
            } else {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// Counts UTF-16 code units from UTF-8: every non-continuation byte begins one character, and a
// four-byte lead adds a second unit; "a€😀" gives 1+1+2=4.
std::int64_t utf16Length(const std::string& utf8)
{
    std::int64_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;
        if ((c & 0xF8) == 0xF0) ++units;  // a surrogate pair
    }
    return units;
}

}  // namespace

// Each container holds one reference per element, taken when the element was added, and gives it
// back here.
VxCFArray::~VxCFArray()
{
    // The array's retained elements are each released once.
    for (CFTypeRef value : m_values) CFRelease(value);
}

VxCFDictionary::~VxCFDictionary()
{
    // Both the key and the value were retained on insertion, so each is released once.
    for (auto& [key, value] : m_entries) {
        CFRelease(key);
        CFRelease(value);
    }
}

VxCFDateFormatter::~VxCFDateFormatter()
{
    // m_pattern may be null; only a set pattern holds a reference.
    if (m_pattern != nullptr) CFRelease(m_pattern);
}

VxCFError::~VxCFError()
{
    // The domain and the optional userInfo are each retained by CFErrorCreate and released here.
    if (m_domain != nullptr) CFRelease(m_domain);
    if (m_userInfo != nullptr) CFRelease(m_userInfo);
}

VxCFLocale::~VxCFLocale()
{
    // Each of the three locale strings may be null and is released only when set.
    for (CFStringRef text : {m_identifier, m_language, m_country})
        if (text != nullptr) CFRelease(text);
}

// Every object handed out derives from VxCFObject, so a CF reference converts directly; null stays
// null.
const VxCFObject* VxCFObjectOf(CFTypeRef object) { return static_cast<const VxCFObject*>(object); }

bool VxCFIsValidUTF8(const std::string& text) { return Utf8Text::IsValid(text); }

// The new string starts as the caller's own reference; the UTF-8 is not validated here.
CFStringRef VxCFStringFromUTF8(const std::string& text) { return new VxCFString(text); }

// Null for a null reference or any object that is not a string, letting callers test type and get
// text in one call.
const std::string* VxCFStringUTF8(CFStringRef text)
{
    const VxCFString* string = VxCFAs<VxCFString>(text, VX_CF_STRING);
    return string != nullptr ? &string->m_utf8 : nullptr;
}

CFStringRef VxCFConstantString(const char* utf8)
{
    // Interned per text so that every use of one literal is the same immortal object.
    static std::mutex lock;
    // The table is allocated and never freed, so it stays usable regardless of the order of static
    // destruction; try_emplace creates the string only on the first request for a text.
    static auto* table = new std::map<std::string, const VxCFString*>();
    std::lock_guard<std::mutex> guard(lock);
    auto [it, inserted] = table->try_emplace(utf8, nullptr);
    if (inserted) it->second = new VxCFString(utf8, true);
    return it->second;
}

const CFStringRef kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFStringRef kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");
const CFBooleanRef kCFBooleanTrue = &TRUE_VALUE;
const CFBooleanRef kCFBooleanFalse = &FALSE_VALUE;

// Null passes through; immortal objects keep their count, and a relaxed increment is enough
// because the caller already holds a reference.
CFTypeRef CFRetain(CFTypeRef object)
{
    const VxCFObject* base = VxCFObjectOf(object);
    if (base != nullptr && !base->m_immortal) base->m_refs.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object)
{
    const VxCFObject* base = VxCFObjectOf(object);
    if (base == nullptr || base->m_immortal) return;
    // acq_rel orders earlier writes by other holders before the delete; fetch_sub returning 1
    // means this call dropped the last reference.
    if (base->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete base;
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    const VxCFObject* base = VxCFObjectOf(object);
    if (base == nullptr) return 0;
    // Immortal objects report the largest CFIndex, since their count is never maintained; null
    // reports 0.
    return base->m_immortal ? std::numeric_limits<CFIndex>::max() : base->m_refs.load();
}

CFTypeID CFGetTypeID(CFTypeRef object)
{
    const VxCFObject* base = VxCFObjectOf(object);
    // Null yields type 0, which matches none of the type IDs below.
    return base != nullptr ? base->m_type : 0;
}

CFTypeID CFStringGetTypeID() { return VX_CF_STRING; }
CFTypeID CFNumberGetTypeID() { return VX_CF_NUMBER; }
CFTypeID CFBooleanGetTypeID() { return VX_CF_BOOLEAN; }
CFTypeID CFDataGetTypeID() { return VX_CF_DATA; }
CFTypeID CFArrayGetTypeID() { return VX_CF_ARRAY; }
CFTypeID CFDictionaryGetTypeID() { return VX_CF_DICTIONARY; }
CFTypeID CFDateGetTypeID() { return VX_CF_DATE; }
CFTypeID CFDateFormatterGetTypeID() { return VX_CF_DATE_FORMATTER; }
CFTypeID CFErrorGetTypeID() { return VX_CF_ERROR; }
CFTypeID CFLocaleGetTypeID() { return VX_CF_LOCALE; }
CFTypeID CFURLGetTypeID() { return VX_CF_URL; }
CFTypeID CFBundleGetTypeID() { return VX_CF_BUNDLE; }

Boolean CFEqual(CFTypeRef first, CFTypeRef second)
{
    // Identical references, including two nulls, are equal before any type check.
    if (first == second) return true;
    const VxCFObject* a = VxCFObjectOf(first);
    const VxCFObject* b = VxCFObjectOf(second);
    if (a == nullptr || b == nullptr || a->m_type != b->m_type) return false;
    switch (a->m_type) {
    case VX_CF_STRING:
        return static_cast<const VxCFString*>(a)->m_utf8 == static_cast<const VxCFString*>(b)->m_utf8;
    case VX_CF_NUMBER: {
        auto* x = static_cast<const VxCFNumber*>(a);
        auto* y = static_cast<const VxCFNumber*>(b);
        // When either side is floating, both compare as doubles, so integer 3 equals 3.0; two
        // integers compare exactly.
        if (x->m_isFloat || y->m_isFloat)
            return (x->m_isFloat ? x->m_real : static_cast<double>(x->m_integer)) ==
                   (y->m_isFloat ? y->m_real : static_cast<double>(y->m_integer));
        return x->m_integer == y->m_integer;
    }
    case VX_CF_DATA:
        return static_cast<const VxCFData*>(a)->m_bytes == static_cast<const VxCFData*>(b)->m_bytes;
    case VX_CF_DATE:
        return static_cast<const VxCFDate*>(a)->m_at == static_cast<const VxCFDate*>(b)->m_at;
    case VX_CF_URL:
        return static_cast<const VxCFURL*>(a)->m_path == static_cast<const VxCFURL*>(b)->m_path;
    case VX_CF_ARRAY: {
        auto& x = static_cast<const VxCFArray*>(a)->m_values;
        auto& y = static_cast<const VxCFArray*>(b)->m_values;
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!CFEqual(x[i], y[i])) return false;
        return true;
    }
    // Same size and every value of the first found under an equal key of the second; keys are
    // matched by CFEqual, so order of insertion does not matter.
    case VX_CF_DICTIONARY: {
        auto* x = static_cast<const VxCFDictionary*>(a);
        auto* y = static_cast<const VxCFDictionary*>(b);
        if (x->m_entries.size() != y->m_entries.size()) return false;
        for (auto& [key, value] : x->m_entries)
            if (!CFEqual(value, CFDictionaryGetValue(static_cast<CFDictionaryRef>(second), key))) return false;
        return true;
    }
    // Booleans, errors, locales and the other types have no case and compare equal only by
    // identity.
    default:
        return false;
    }
}

// --- Strings ---------------------------------------------------------------------------------

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    // A null text or one invalid in its encoding yields null, not an empty string.
    if (text == nullptr) return nullptr;
    std::string utf8;
    if (!decode(text, encoding, utf8)) return nullptr;
    return VxCFStringFromUTF8(utf8);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const std::uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean)
{
    if (length < 0 || (bytes == nullptr && length != 0)) return nullptr;
    std::string utf8;
    // The length is taken as given, so embedded NUL bytes are kept.
    const std::string raw(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    if (!decode(raw, encoding, utf8)) return nullptr;
    return VxCFStringFromUTF8(utf8);
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments)
{
    const std::string* pattern = VxCFStringUTF8(format);
    if (pattern == nullptr) return nullptr;
    va_list copy;
    va_copy(copy, arguments);
    // A va_list can be consumed only once, so the size is measured on a copy and the original is
    // used for the real write.
    const int needed = std::vsnprintf(nullptr, 0, pattern->c_str(), copy);
    va_end(copy);
    if (needed < 0) return nullptr;
    // One extra byte for vsnprintf's terminator, trimmed afterwards; the pattern is handed to
    // vsnprintf, so only C printf conversions apply.
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), pattern->c_str(), arguments);
    text.resize(static_cast<std::size_t>(needed));
    // Formatted output that is not valid UTF-8 is read as Latin-1, so the result is always a valid
    // string.
    return VxCFStringFromUTF8(VxCFIsValidUTF8(text) ? text : latin1ToUTF8(text));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, CFDictionaryRef options, CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CFStringRef text = CFStringCreateWithFormatAndArguments(allocator, options, format, arguments);
    va_end(arguments);
    return text;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef text)
{
    const std::string* utf8 = VxCFStringUTF8(text);
    return utf8 != nullptr ? VxCFStringFromUTF8(*utf8) : nullptr;
}

// The capacity is ignored; the string grows as text is appended.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return new VxCFString(""); }

void CFStringAppendCString(CFMutableStringRef text, const char* more, CFStringEncoding encoding)
{
    VxCFString* string = VxCFAsMutable<VxCFString>(text, VX_CF_STRING);
    std::string utf8;
    // Immortal constants are never changed, and an invalid append is dropped silently.
    if (string == nullptr || string->m_immortal || more == nullptr || !decode(more, encoding, utf8)) return;
    string->m_utf8 += utf8;
}

CFIndex CFStringGetLength(CFStringRef text)
{
    const std::string* utf8 = VxCFStringUTF8(text);
    // The length counts UTF-16 units, not bytes or code points; a non-string gives 0.
    return utf8 != nullptr ? static_cast<CFIndex>(utf16Length(*utf8)) : 0;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    // Three UTF-8 bytes cover any UTF-16 unit (a surrogate pair needs 4 bytes for 2 units); other
    // encodings use one byte per unit.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding)
{
    const std::string* utf8 = VxCFStringUTF8(text);
    // Only all-ASCII text has the same bytes in each of these encodings, so other text returns
    // null and the caller must use CFStringGetCString; the pointer stays valid while the string is
    // not changed or freed.
    if (utf8 == nullptr || !isASCII(*utf8)) return nullptr;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII &&
        encoding != kCFStringEncodingMacRoman && encoding != kCFStringEncodingISOLatin1)
        return nullptr;
    return utf8->c_str();
}

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    const std::string* utf8 = VxCFStringUTF8(text);
    std::string encoded;
    if (utf8 == nullptr || buffer == nullptr || bufferSize <= 0 || !encode(*utf8, encoding, encoded))
        return false;
    // The terminator must fit too: "abc" needs a buffer of at least 4.
    if (encoded.size() + 1 > static_cast<std::size_t>(bufferSize)) return false;
    std::memcpy(buffer, encoded.c_str(), encoded.size() + 1);
    return true;
}

CFComparisonResult CFStringCompare(CFStringRef first, CFStringRef second, CFOptionFlags)
{
    const std::string* a = VxCFStringUTF8(first);
    const std::string* b = VxCFStringUTF8(second);
    // Byte order of UTF-8 follows code point order; options are ignored, and a null or non-string
    // compares as empty.
    const int rc = (a ? *a : std::string()).compare(b ? *b : std::string());
    return rc < 0 ? kCFCompareLessThan : rc > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

// --- Numbers and booleans --------------------------------------------------------------------

namespace {

// The truncated value is written even when it does not fit, and false reports the loss: 300 into
// an int8_t stores 44 and returns false.
template <typename T>
bool storeInteger(std::int64_t value, void* out)
{
    const bool fits = value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
    const T converted = static_cast<T>(value);
    std::memcpy(out, &converted, sizeof(T));
    return fits;
}

}  // namespace

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value)
{
    if (value == nullptr) return nullptr;
    auto number = std::make_unique<VxCFNumber>();
    number->m_type = type;
    switch (type) {
    // memcpy reads the caller's value without needing its alignment.
    case kCFNumberSInt8Type: { std::int8_t v; std::memcpy(&v, value, sizeof v); number->m_integer = v; break; }
    case kCFNumberSInt16Type: { std::int16_t v; std::memcpy(&v, value, sizeof v); number->m_integer = v; break; }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: { std::int32_t v; std::memcpy(&v, value, sizeof v); number->m_integer = v; break; }
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType: { std::int64_t v; std::memcpy(&v, value, sizeof v); number->m_integer = v; break; }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: { double v; std::memcpy(&v, value, sizeof v); number->m_real = v; number->m_isFloat = true; break; }
    // Float32 and the other types not listed give null.
    default: return nullptr;
    }
    return number.release();
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    const VxCFNumber* n = VxCFAs<VxCFNumber>(number, VX_CF_NUMBER);
    // A null or non-number reports the 64-bit integer type.
    return n != nullptr ? n->m_type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    const VxCFNumber* n = VxCFAs<VxCFNumber>(number, VX_CF_NUMBER);
    return n != nullptr && n->m_isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value)
{
    const VxCFNumber* n = VxCFAs<VxCFNumber>(number, VX_CF_NUMBER);
    if (n == nullptr || value == nullptr) return false;
    // An integer read as a double is exact only if it converts back unchanged; 2^53+1 does not, so
    // false is returned with the nearest double written.
    if (type == kCFNumberDoubleType || type == kCFNumberFloat64Type) {
        const double v = n->m_isFloat ? n->m_real : static_cast<double>(n->m_integer);
        std::memcpy(value, &v, sizeof v);
        return n->m_isFloat || static_cast<std::int64_t>(v) == n->m_integer;
    }
    std::int64_t integer = n->m_integer;
    bool exact = true;
    if (n->m_isFloat) {
        const double r = n->m_real;
        // The bound keeps the conversion inside the int64 range; an infinite, NaN or larger value
        // writes 0 and reports false.
        if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) {
            integer = 0;
            exact = false;
        } else {
            // The cast truncates toward zero: 2.5 yields 2 with exact false.
            integer = static_cast<std::int64_t>(r);
            exact = static_cast<double>(integer) == r;
        }
    }
    bool fits;
    switch (type) {
    case kCFNumberSInt8Type: fits = storeInteger<std::int8_t>(integer, value); break;
    case kCFNumberSInt16Type: fits = storeInteger<std::int16_t>(integer, value); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: fits = storeInteger<std::int32_t>(integer, value); break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType: fits = storeInteger<std::int64_t>(integer, value); break;
    default: return false;
    }
    return fits && exact;
}

Boolean CFBooleanGetValue(CFBooleanRef value)
{
    const VxCFBoolean* b = VxCFAs<VxCFBoolean>(value, VX_CF_BOOLEAN);
    // A null or non-boolean reads as false.
    return b != nullptr && b->m_value;
}

// --- Data ------------------------------------------------------------------------------------

CFDataRef CFDataCreate(CFAllocatorRef, const std::uint8_t* bytes, CFIndex length)
{
    if (length < 0 || (bytes == nullptr && length != 0)) return nullptr;
    auto* data = new VxCFData();
    // The bytes are copied, so the caller's buffer may be reused at once.
    data->m_bytes.assign(bytes, bytes + length);
    return data;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) { return new VxCFData(); }

void CFDataAppendBytes(CFMutableDataRef data, const std::uint8_t* bytes, CFIndex length)
{
    VxCFData* d = VxCFAsMutable<VxCFData>(data, VX_CF_DATA);
    // A null buffer or non-positive length appends nothing.
    if (d != nullptr && bytes != nullptr && length > 0) d->m_bytes.insert(d->m_bytes.end(), bytes, bytes + length);
}

CFIndex CFDataGetLength(CFDataRef data)
{
    const VxCFData* d = VxCFAs<VxCFData>(data, VX_CF_DATA);
    return d != nullptr ? static_cast<CFIndex>(d->m_bytes.size()) : 0;
}

const std::uint8_t* CFDataGetBytePtr(CFDataRef data)
{
    const VxCFData* d = VxCFAs<VxCFData>(data, VX_CF_DATA);
    // An empty data object gives null rather than a pointer to no bytes.
    return d != nullptr && !d->m_bytes.empty() ? d->m_bytes.data() : nullptr;
}

// --- Arrays ----------------------------------------------------------------------------------

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*)
{
    if (count < 0 || (values == nullptr && count != 0)) return nullptr;
    auto* array = new VxCFArray();
    // Each element is retained, so the array keeps it alive after the caller releases its own
    // reference.
    for (CFIndex i = 0; i < count; ++i) array->m_values.push_back(CFRetain(values[i]));
    return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) { return new VxCFArray(); }

void CFArrayAppendValue(CFMutableArrayRef array, const void* value)
{
    VxCFArray* a = VxCFAsMutable<VxCFArray>(array, VX_CF_ARRAY);
    // Null values are refused, as in a dictionary.
    if (a != nullptr && value != nullptr) a->m_values.push_back(CFRetain(value));
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    const VxCFArray* a = VxCFAs<VxCFArray>(array, VX_CF_ARRAY);
    return a != nullptr ? static_cast<CFIndex>(a->m_values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    const VxCFArray* a = VxCFAs<VxCFArray>(array, VX_CF_ARRAY);
    if (a == nullptr || index < 0 || static_cast<std::size_t>(index) >= a->m_values.size()) return nullptr;
    // The element is returned without a new reference; it lives as long as the array holds it.
    return a->m_values[static_cast<std::size_t>(index)];
}

// --- Dictionaries ----------------------------------------------------------------------------

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*)
{
    if (count < 0 || (count != 0 && (keys == nullptr || values == nullptr))) return nullptr;
    auto* dictionary = new VxCFDictionary();
    // Built through CFDictionarySetValue, so a repeated key keeps its last value and null keys or
    // values are skipped.
    for (CFIndex i = 0; i < count; ++i) CFDictionarySetValue(dictionary, keys[i], values[i]);
    return dictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*)
{
    return new VxCFDictionary();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value)
{
    VxCFDictionary* d = VxCFAsMutable<VxCFDictionary>(dictionary, VX_CF_DICTIONARY);
    if (d == nullptr || key == nullptr || value == nullptr) return;
    // Entries are kept in insertion order and searched linearly with CFEqual, so each lookup is
    // linear in the entry count.
    for (auto& entry : d->m_entries) {
        if (CFEqual(entry.first, key)) {
            // The new value is retained before the old is released, so setting the same value
            // again never drops it to zero; the stored key stays the first one.
            CFRetain(value);
            CFRelease(entry.second);
            entry.second = value;
            return;
        }
    }
    // A new key and its value each gain one reference, returned by the destructor or by removal.
    d->m_entries.emplace_back(CFRetain(key), CFRetain(value));
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key)
{
    VxCFDictionary* d = VxCFAsMutable<VxCFDictionary>(dictionary, VX_CF_DICTIONARY);
    if (d == nullptr) return;
    // Keys are unique through CFDictionarySetValue, so the first match is the only one.
    for (auto it = d->m_entries.begin(); it != d->m_entries.end(); ++it) {
        if (CFEqual(it->first, key)) {
            CFRelease(it->first);
            CFRelease(it->second);
            d->m_entries.erase(it);
            return;
        }
    }
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    const VxCFDictionary* d = VxCFAs<VxCFDictionary>(dictionary, VX_CF_DICTIONARY);
    return d != nullptr ? static_cast<CFIndex>(d->m_entries.size()) : 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key)
{
    const VxCFDictionary* d = VxCFAs<VxCFDictionary>(dictionary, VX_CF_DICTIONARY);
    if (d == nullptr || key == nullptr) return nullptr;
    for (const auto& entry : d->m_entries)
        if (CFEqual(entry.first, key)) return entry.second;
    return nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key)
{
    return CFDictionaryGetValue(dictionary, key) != nullptr;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values)
{
    const VxCFDictionary* d = VxCFAs<VxCFDictionary>(dictionary, VX_CF_DICTIONARY);
    if (d == nullptr) return;
    // Both arrays, when given, must hold CFDictionaryGetCount entries; they receive the entries in
    // insertion order without new references.
    for (std::size_t i = 0; i < d->m_entries.size(); ++i) {
        if (keys != nullptr) keys[i] = d->m_entries[i].first;
        if (values != nullptr) values[i] = d->m_entries[i].second;
    }
}

// --- Errors ----------------------------------------------------------------------------------

CFErrorRef CFErrorCreate(CFAllocatorRef, CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
{
    // The domain must be a string; any other object gives null.
    if (VxCFStringUTF8(domain) == nullptr) return nullptr;
    auto* error = new VxCFError();
    error->m_domain = static_cast<CFStringRef>(CFRetain(domain));
    error->m_code = code;
    if (userInfo != nullptr) error->m_userInfo = static_cast<CFDictionaryRef>(CFRetain(userInfo));
    return error;
}

CFStringRef CFErrorGetDomain(CFErrorRef error)
{
    const VxCFError* e = VxCFAs<VxCFError>(error, VX_CF_ERROR);
    return e != nullptr ? e->m_domain : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef error)
{
    const VxCFError* e = VxCFAs<VxCFError>(error, VX_CF_ERROR);
    return e != nullptr ? e->m_code : 0;
}

CFStringRef CFErrorCopyDescription(CFErrorRef error)
{
    const VxCFError* e = VxCFAs<VxCFError>(error, VX_CF_ERROR);
    if (e == nullptr) return nullptr;
    // A string under the localized-description key of userInfo is returned with a new reference;
    // anything else there is ignored.
    const void* described = CFDictionaryGetValue(e->m_userInfo, kCFErrorLocalizedDescriptionKey);
    if (VxCFStringUTF8(static_cast<CFStringRef>(described)) != nullptr)
        return static_cast<CFStringRef>(CFRetain(described));
    std::string text = "The operation couldn't be completed. (" + *VxCFStringUTF8(e->m_domain) + " error " +
                       std::to_string(e->m_code);
    // Only POSIX-domain codes from 1 to 4095 get strerror_r's text; domain POSIX and code 2 gives
    // "The operation couldn't be completed. (NSPOSIXErrorDomain error 2 - " plus that text and
    // ".)".
    if (CFEqual(e->m_domain, kCFErrorDomainPOSIX) && e->m_code > 0 && e->m_code < 4096)
    {
        char reason[256];
        text += " - " + std::string(::strerror_r(static_cast<int>(e->m_code), reason, sizeof reason));
    }
    // The caller owns the returned string in both cases and must release it.
    return VxCFStringFromUTF8(text + ".)");
}
