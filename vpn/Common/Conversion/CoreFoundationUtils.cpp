// CoreFoundationUtils: conversions to and from CoreFoundation values, locale, time stamps,
// file existence and property-list files. Part of vpn/Common/Conversion.
#include "Conversion/CoreFoundationUtils.h"

#include <cctype>
#include <cinttypes>
#include <cstring>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

namespace {

// The default layout for GetCurrentTime when no format is given, and the only layout
// CompareTimeStamps parses. Month, day and two-digit year come first, then a 24-hour clock with
// milliseconds after a third colon.
constexpr const char* TIME_STAMP_PATTERN = "MM-dd-yy HH:mm:ss:SSS";
// Builds a formatter with no date or time style, so only the pattern decides the text. A null
// format falls back to TIME_STAMP_PATTERN. If creation fails, the holder comes back empty, and
// both callers turn that into GLOBAL_ERROR_MEMALLOC_FAILED.
auto_cfref<CFDateFormatterRef> timeStampFormatter(CFStringRef format)
{
    auto_cfref<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(kCFAllocatorDefault, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    if (formatter) CFDateFormatterSetFormat(formatter.get(), format != nullptr ? format : VxCFConstantString(TIME_STAMP_PATTERN));
    return formatter;
}

// The URL of a path, logging the failing step as the file operations report it.
long fileURL(const std::string& path, auto_cfref<CFURLRef>& url)
{
    // The path is read as UTF-8, so bytes that are not valid UTF-8 make CFStringCreateWithCString
    // return NULL. The path then fails here with GLOBAL_ERROR_UNEXPECTED before any file access.
    auto_cfref<CFStringRef> text(CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8));
    if (!text) {
        VX_LOG_ERROR("CFStringCreateWithCString returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The URL is made in POSIX style with the directory flag false. url adopts the new reference,
    // and a reference it held before is released.
    url.reset(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text.get(), kCFURLPOSIXPathStyle, false));
    if (!url) {
        VX_LOG_ERROR("CFURLCreateWithFileSystemPath returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

}  // namespace

// out is cleared first, so every failure leaves it empty. The fast path copies the string's own
// UTF-8 buffer when CoreFoundation exposes one, and in that case maxSize is not applied. Otherwise
// the text is copied into a buffer of maxSize bytes, which must also hold the terminator.
long CoreFoundationUtils::CFStringToSTDString(CFStringRef text, std::string& out, unsigned int maxSize)
{
    out.clear();
    if (text == nullptr) return 0;
    if (const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8); direct != nullptr) {
        out = direct;
        return 0;
    }
    if (maxSize == 0) return GLOBAL_ERROR_UNEXPECTED;
    // With maxSize 1024, text of up to 1023 UTF-8 bytes fits. Longer text makes CFStringGetCString
    // fail, and out stays empty.
    std::vector<char> buffer(maxSize);
    if (!CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(maxSize), kCFStringEncodingUTF8))
        return GLOBAL_ERROR_UNEXPECTED;
    out = buffer.data();
    return 0;
}

// Uses DEFAULT_TEXT_LIMIT. Any failure is reported as "", so callers cannot tell a failed
// conversion from a null or empty string.
std::string CoreFoundationUtils::CFStringToSTDString(CFStringRef text)
{
    std::string out;
    if (CFStringToSTDString(text, out, DEFAULT_TEXT_LIMIT) != 0) out.clear();
    return out;
}

// The code is cast to 64 bits and printed in lower-case hex, so a code of -1 appears as
// 0xffffffffffffffff. A null description converts to "", and the description holder releases the
// copied text on return.
std::string CoreFoundationUtils::CFErrorToString(CFErrorRef error)
{
    if (error == nullptr) return {};
    auto_cfref<CFStringRef> description(CFErrorCopyDescription(error));
    char code[32];
    std::snprintf(code, sizeof code, "%" PRIx64, static_cast<std::uint64_t>(CFErrorGetCode(error)));
    return "Error occurred. Domain: " + CFStringToSTDString(CFErrorGetDomain(error)) + " Code: 0x" + code +
           "Description: " + CFStringToSTDString(description.get());
}

// out is set to 0 first, and the converted value is stored only after CFNumberGetValue succeeds. A
// lossy read therefore still leaves 0. A stored -1 comes back as the largest unsigned int.
long CoreFoundationUtils::CFNumberToUnsignedInt(CFNumberRef number, unsigned int& out)
{
    out = 0;
    if (number == nullptr) {
        VX_LOG_ERROR("CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    int value = 0;
    if (!CFNumberGetValue(number, kCFNumberIntType, &value)) {
        VX_LOG_ERROR("CFNumberGetValue failed");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    out = static_cast<unsigned int>(value);
    return 0;
}

// Same as CFNumberToUnsignedInt, but read as a long. A failed or lossy read leaves out at 0, and
// negative values wrap to large unsigned longs.
long CoreFoundationUtils::CFNumberToUnsignedLong(CFNumberRef number, unsigned long& out)
{
    out = 0;
    if (number == nullptr) {
        VX_LOG_ERROR("CFNumberRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long value = 0;
    if (!CFNumberGetValue(number, kCFNumberLongType, &value)) {
        VX_LOG_ERROR("CFNumberGetValue failed");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    out = static_cast<unsigned long>(value);
    return 0;
}

// On success out is replaced with exactly the data's bytes. On a null data out is left untouched.
long CoreFoundationUtils::CFDataToVector(CFDataRef data, std::vector<std::uint8_t>& out)
{
    if (data == nullptr) {
        VX_LOG_ERROR("CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const std::uint8_t* bytes = CFDataGetBytePtr(data);
    out.assign(bytes, bytes + CFDataGetLength(data));
    return 0;
}

// Data longer than sockaddr_storage (typically 128 bytes) is rejected. Shorter data fills only the
// front. For example, the 16 bytes written by SockaddrToCFData overwrite bytes 0 to 15, and
// zero-length data returns 0 without touching out.
long CoreFoundationUtils::CFDataToSockaddr(CFDataRef data, sockaddr_storage& out)
{
    if (data == nullptr) {
        VX_LOG_ERROR("CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const CFIndex length = CFDataGetLength(data);
    if (length > static_cast<CFIndex>(sizeof(sockaddr_storage))) {
        VX_LOG_ERROR("Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (length > 0) std::memcpy(&out, CFDataGetBytePtr(data), static_cast<std::size_t>(length));
    return 0;
}

// The length must equal sizeof(int) exactly. The bytes are read in native order, which is how
// SocketToCFData stores them, so the two round-trip on one machine.
long CoreFoundationUtils::CFDataToSocket(CFDataRef data, int& out)
{
    if (data == nullptr) {
        VX_LOG_ERROR("CFDataRef is NULL");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (CFDataGetLength(data) != static_cast<CFIndex>(sizeof(int))) {
        VX_LOG_ERROR("Data is not of the appropriate size");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::memcpy(&out, CFDataGetBytePtr(data), sizeof(int));
    return 0;
}

// Each of these overloads is picked by the argument types and forwards unchanged to the named
// conversion. The string form uses DEFAULT_TEXT_LIMIT.
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFStringRef value, std::string& out)
{
    return CFStringToSTDString(value, out, DEFAULT_TEXT_LIMIT);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef value, unsigned int& out)
{
    return CFNumberToUnsignedInt(value, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef value, unsigned long& out)
{
    return CFNumberToUnsignedLong(value, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef value, std::vector<std::uint8_t>& out)
{
    return CFDataToVector(value, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef value, sockaddr_storage& out)
{
    return CFDataToSockaddr(value, out);
}
long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef value, int& out) { return CFDataToSocket(value, out); }

// The text is passed through a "%s" format, so it ends at the first zero byte of c_str(). The
// caller owns out on success. On failure out is null.
long CoreFoundationUtils::STDStringToCFString(const std::string& text, CFStringRef& out)
{
    out = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s"), text.c_str());
    if (out == nullptr) {
        VX_LOG_ERROR("Failed to create CFString");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// Values above the int range are stored as a negative int, and CFNumberToUnsignedInt casts them
// back. For example, 4294967295 is stored as -1 and read back as 4294967295.
long CoreFoundationUtils::UnsignedIntToCFNumber(unsigned int value, CFNumberRef& out)
{
    const int number = static_cast<int>(value);
    out = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &number);
    if (out == nullptr) {
        VX_LOG_ERROR("Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// This uses the same wrap-around storage as UnsignedIntToCFNumber, at long width, so
// CFNumberToUnsignedLong restores the original value.
long CoreFoundationUtils::UnsignedLongToCFNumber(unsigned long value, CFNumberRef& out)
{
    const long number = static_cast<long>(value);
    out = CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &number);
    if (out == nullptr) {
        VX_LOG_ERROR("Failed to create CFNumber");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// An empty vector is refused before any allocation. A successful result is a new CFData owned by
// the caller.
long CoreFoundationUtils::VectorToCFData(const std::vector<std::uint8_t>& bytes, CFDataRef& out)
{
    if (bytes.empty()) {
        VX_LOG_ERROR("Data is empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    out = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (out == nullptr) {
        VX_LOG_ERROR("Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::SockaddrToCFData(const sockaddr& address, CFDataRef& out)
{
    // Exactly sizeof(sockaddr) bytes are read from address, whatever its address family.
    // CFDataToSockaddr accepts that length back.
    out = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(&address), sizeof(sockaddr));
    if (out == nullptr) {
        VX_LOG_ERROR("Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::SocketToCFData(int socket, CFDataRef& out)
{
    // The int's bytes are stored in native byte order, matching what CFDataToSocket expects.
    out = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(&socket), sizeof(int));
    if (out == nullptr) {
        VX_LOG_ERROR("Failed to create CFData");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(const std::string& value, CFStringRef& out)
{
    return STDStringToCFString(value, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned int value, CFNumberRef& out)
{
    return UnsignedIntToCFNumber(value, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(unsigned long value, CFNumberRef& out)
{
    return UnsignedLongToCFNumber(value, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(const std::vector<std::uint8_t>& value, CFDataRef& out)
{
    return VectorToCFData(value, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(const sockaddr& value, CFDataRef& out)
{
    return SockaddrToCFData(value, out);
}
long CoreFoundationUtils::ConvertNativeTypeToCFType(int value, CFDataRef& out) { return SocketToCFData(value, out); }

// An empty list is refused. The array retains each string, so releasing the element holder at the
// end of each pass leaves the array's reference. On any failure the partial array is released and
// out is untouched.
long CoreFoundationUtils::CFArrayCreateWithSTDStringList(const std::list<std::string>& texts,
                                                         auto_cfref<CFMutableArrayRef>& out)
{
    if (texts.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    auto_cfref<CFMutableArrayRef> array(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!array) return GLOBAL_ERROR_MEMALLOC_FAILED;
    for (const std::string& text : texts) {
        auto_cfref<CFStringRef> element(
            CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
        if (!element) return GLOBAL_ERROR_MEMALLOC_FAILED;
        CFArrayAppendValue(array.get(), element.get());
    }
    out = std::move(array);
    return 0;
}

// offsetSeconds is added to the current absolute time before formatting, so -3600 stamps one hour
// ago. A failure to create the formatter or the text gives GLOBAL_ERROR_MEMALLOC_FAILED.
long CoreFoundationUtils::GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int offsetSeconds)
{
    auto_cfref<CFDateFormatterRef> formatter = timeStampFormatter(format);
    if (!formatter) return GLOBAL_ERROR_MEMALLOC_FAILED;
    out.reset(CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, formatter.get(),
                                                          CFAbsoluteTimeGetCurrent() + offsetSeconds));
    return out ? 0 : GLOBAL_ERROR_MEMALLOC_FAILED;
}

// Both texts are parsed with TIME_STAMP_PATTERN. A stamp that GetCurrentTime made with another
// format fails to parse and returns GLOBAL_ERROR_MEMALLOC_FAILED. result is kCFCompareLessThan
// when first is the earlier stamp.
long CoreFoundationUtils::CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& result)
{
    auto_cfref<CFDateFormatterRef> formatter = timeStampFormatter(nullptr);
    if (!formatter) return GLOBAL_ERROR_MEMALLOC_FAILED;
    auto_cfref<CFDateRef> a(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter.get(), first, nullptr));
    auto_cfref<CFDateRef> b(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter.get(), second, nullptr));
    if (!a || !b) return GLOBAL_ERROR_MEMALLOC_FAILED;
    result = CFDateCompare(a.get(), b.get(), nullptr);
    return 0;
}

// Language and country are joined with "-" and lower-cased, so "en" and "US" give "en-us". A null
// country value is an error. Only a country string that converts to "" gives the language alone.
long CoreFoundationUtils::GetLangCode(std::string& out)
{
    out.clear();
    auto_cfref<CFLocaleRef> locale(CFLocaleCopyCurrent());
    if (!locale) {
        VX_LOG_ERROR("CFLocaleCopyCurrent returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // CFLocaleGetValue follows the Get rule: the string belongs to the locale, so it is read while
    // locale is alive and never released here.
    auto language = static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleLanguageCode));
    if (language == nullptr) {
        VX_LOG_ERROR("CFLocaleGetValue(kCFLocaleLanguageCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto country = static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleCountryCode));
    if (country == nullptr) {
        VX_LOG_ERROR("CFLocaleGetValue(kCFLocaleCountryCode) returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string languageText = CFStringToSTDString(language);
    if (languageText.empty()) {
        VX_LOG_ERROR("Could not get the locale information");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string countryText = CFStringToSTDString(country);
    out = countryText.empty() ? languageText : languageText + "-" + countryText;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return 0;
}

// Takes the first entry of the preferred-language list. It is copied so that it outlives the
// array, which the holder releases on return.
long CoreFoundationUtils::GetPreferredLanguage(auto_cfref<CFStringRef>& out)
{
    auto_cfref<CFArrayRef> languages(CFLocaleCopyPreferredLanguages());
    if (!languages) {
        VX_LOG_ERROR("CFLocaleCopyPreferredLanguages() returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (CFArrayGetCount(languages.get()) == 0) {
        VX_LOG_ERROR("PreferredLanguages array is empty");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages.get(), 0));
    if (first == nullptr) {
        VX_LOG_ERROR("CFArrayGetValueAtIndex returned NULL");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    out.reset(CFStringCreateCopy(kCFAllocatorDefault, first));
    return 0;
}

long CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& server,
                                                                   std::string& user, std::string& group)
{
    static const std::string SCHEME = "ipsec://";
    std::string text;
    if (long rc = CFStringToSTDString(field, text, DEFAULT_TEXT_LIMIT); rc != 0) return rc;
    const std::size_t start = text.find(SCHEME);
    if (start == std::string::npos) return GLOBAL_ERROR_UNEXPECTED;
    const std::string rest = text.substr(start + SCHEME.size());
    const std::size_t at = rest.find('@');
    if (at == std::string::npos) {
        server = rest;
        return 0;
    }
    server = rest.substr(at + 1);
    const std::string userPart = rest.substr(0, at);
    const std::size_t colon = userPart.find(':');
    if (colon == std::string::npos) {
        user = userPart;
    } else {
        user = userPart.substr(0, colon);
        group = userPart.substr(colon + 1);
    }
    return 0;
}

// An empty path is refused. A reachability error, such as a missing file, is logged at info level
// only. The call still returns 0, with exists false.
long CoreFoundationUtils::FileExistsAtPath(const std::string& path, bool& exists)
{
    if (path.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    auto_cfref<CFURLRef> url;
    if (long rc = fileURL(path, url); rc != 0) return rc;
    auto_cfref<CFErrorRef> error;
    exists = CFURLResourceIsReachable(url.get(), error.receive());
    if (error) VX_LOG_INFO("CFURLResourceIsReachable error:%s", CFErrorToString(error.get()).c_str());
    return 0;
}

// The whole file is read and parsed as an immutable property list. An error text fails the call
// even when a list was returned, and so does a root that is not a dictionary. Ownership passes to
// dict only on success; on every failure path the holder releases the list.
long CoreFoundationUtils::ParseFileToDict(const std::string& path, CFDictionaryRef& dict)
{
    if (path.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    auto_cfref<CFURLRef> url;
    if (long rc = fileURL(path, url); rc != 0) return rc;
    auto_cfref<CFDataRef> data;
    SInt32 errorCode = 0;
    // The boolean result decides failure. errorCode is only logged.
    if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url.get(), data.receive(), nullptr, nullptr,
                                                  &errorCode)) {
        VX_LOG_ERROR("CFURLCreateDataAndPropertiesFromResource returned with error code: %d", errorCode);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!data) {
        VX_LOG_WARNING("Could not get data from plist file.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    auto_cfref<CFStringRef> errorText;
    auto_cfref<CFPropertyListRef> list(
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, errorText.receive()));
    if (!list) {
        VX_LOG_ERROR("CFPropertyListCreateFromXMLData returned NULL.");
        if (errorText)
            VX_LOG_ERROR("CFPropertyListCreateFromXMLData returned with error: %s",
                         LogSafeText::Escape(CFStringToSTDString(errorText.get())).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (errorText) {
        VX_LOG_ERROR("CFPropertyListCreateFromXMLData returned with error: %s",
                     LogSafeText::Escape(CFStringToSTDString(errorText.get())).c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (CFGetTypeID(list.get()) != CFDictionaryGetTypeID()) {
        VX_LOG_ERROR("Unexpect plist type.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    dict = static_cast<CFDictionaryRef>(list.detach());
    return 0;
}

// A null dictionary or an empty path is refused. The dictionary is serialised as XML, and the
// resulting data is written to the path through the URL write call.
long CoreFoundationUtils::WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict)
{
    if (path.empty() || dict == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    auto_cfref<CFURLRef> url;
    if (long rc = fileURL(path, url); rc != 0) return rc;
    auto_cfref<CFDataRef> data(CFPropertyListCreateXMLData(kCFAllocatorDefault, dict));
    if (!data) {
        VX_LOG_ERROR("CFPropertyListCreateXMLData returned NULL.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    SInt32 errorCode = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url.get(), data.get(), nullptr, &errorCode)) {
        VX_LOG_ERROR("CFURLWriteDataAndPropertiesToResource returned with error code: %d", errorCode);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
