// CoreFoundationUtils: conversions between our value types and CoreFoundation values, and the
// locale, time-stamp, file and property-list tasks built on them. Part of vpn/Common/Conversion.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "Conversion/auto_cfref.h"
#include "CoreFoundation/VxCoreFoundation.h"

// Static operations only, all reentrant. Codes of the GLOBAL row; failures are logged where the
// operation says so. References handed out are owned by the caller.
class CoreFoundationUtils
{
public:
    static constexpr unsigned int DEFAULT_TEXT_LIMIT = 1024;

    // --- CoreFoundation to native ---
    // out is emptied first; a null string gives 0 and "". GLOBAL_ERROR_UNEXPECTED (out empty)
    // when the text needs more than maxSize bytes with its terminator.
    [[nodiscard]] static long CFStringToSTDString(CFStringRef text, std::string& out, unsigned int maxSize);
    static std::string CFStringToSTDString(CFStringRef text);
    // "Error occurred. Domain: D Code: 0xC" immediately followed by "Description: X".
    static std::string CFErrorToString(CFErrorRef error);
    [[nodiscard]] static long CFNumberToUnsignedInt(CFNumberRef number, unsigned int& out);
    [[nodiscard]] static long CFNumberToUnsignedLong(CFNumberRef number, unsigned long& out);
    [[nodiscard]] static long CFDataToVector(CFDataRef data, std::vector<std::uint8_t>& out);
    // Copies at most sizeof(sockaddr_storage) bytes; the rest of out is left as it was.
    [[nodiscard]] static long CFDataToSockaddr(CFDataRef data, sockaddr_storage& out);
    [[nodiscard]] static long CFDataToSocket(CFDataRef data, int& out);

    [[nodiscard]] static long ConvertCFTypeToNativeType(CFStringRef value, std::string& out);
    [[nodiscard]] static long ConvertCFTypeToNativeType(CFNumberRef value, unsigned int& out);
    [[nodiscard]] static long ConvertCFTypeToNativeType(CFNumberRef value, unsigned long& out);
    [[nodiscard]] static long ConvertCFTypeToNativeType(CFDataRef value, std::vector<std::uint8_t>& out);
    [[nodiscard]] static long ConvertCFTypeToNativeType(CFDataRef value, sockaddr_storage& out);
    [[nodiscard]] static long ConvertCFTypeToNativeType(CFDataRef value, int& out);

    // --- native to CoreFoundation ---
    [[nodiscard]] static long STDStringToCFString(const std::string& text, CFStringRef& out);
    [[nodiscard]] static long UnsignedIntToCFNumber(unsigned int value, CFNumberRef& out);
    [[nodiscard]] static long UnsignedLongToCFNumber(unsigned long value, CFNumberRef& out);
    // An empty vector gives GLOBAL_ERROR_BAD_PARAMETER and leaves out untouched.
    [[nodiscard]] static long VectorToCFData(const std::vector<std::uint8_t>& bytes, CFDataRef& out);
    // The 16 bytes of the generic socket-address record.
    [[nodiscard]] static long SockaddrToCFData(const sockaddr& address, CFDataRef& out);
    [[nodiscard]] static long SocketToCFData(int socket, CFDataRef& out);

    [[nodiscard]] static long ConvertNativeTypeToCFType(const std::string& value, CFStringRef& out);
    [[nodiscard]] static long ConvertNativeTypeToCFType(unsigned int value, CFNumberRef& out);
    [[nodiscard]] static long ConvertNativeTypeToCFType(unsigned long value, CFNumberRef& out);
    [[nodiscard]] static long ConvertNativeTypeToCFType(const std::vector<std::uint8_t>& value, CFDataRef& out);
    [[nodiscard]] static long ConvertNativeTypeToCFType(const sockaddr& value, CFDataRef& out);
    [[nodiscard]] static long ConvertNativeTypeToCFType(int value, CFDataRef& out);

    // --- other tasks ---
    [[nodiscard]] static long CFArrayCreateWithSTDStringList(const std::list<std::string>& texts,
                                                             auto_cfref<CFMutableArrayRef>& out);
    // Now plus offsetSeconds, formatted with format or, when null, "MM-dd-yy HH:mm:ss:SSS".
    [[nodiscard]] static long GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int offsetSeconds);
    // Both texts in the time-stamp layout; GLOBAL_ERROR_MEMALLOC_FAILED (result untouched) when
    // one does not parse.
    [[nodiscard]] static long CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& result);
    // Language and country of the current locale in lower case: "en-us", or "de" alone.
    [[nodiscard]] static long GetLangCode(std::string& out);
    [[nodiscard]] static long GetPreferredLanguage(auto_cfref<CFStringRef>& out);
    // "ipsec://[user[:group]@]server": sets server, and user and group when present.
    [[nodiscard]] static long ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& server,
                                                                       std::string& user, std::string& group);
    [[nodiscard]] static long FileExistsAtPath(const std::string& path, bool& exists);
    // dict receives the root dictionary of an XML property-list file (the caller releases it).
    [[nodiscard]] static long ParseFileToDict(const std::string& path, CFDictionaryRef& dict);
    // Replaces the file with the dictionary as an XML property list.
    [[nodiscard]] static long WriteDictionaryToFile(const std::string& path, CFDictionaryRef dict);
};
