// Tests of CoreFoundationUtils: conversions, error texts, time stamps, locale, IPsec server
// fields and property-list files. Mirrors vpn/Common/Conversion/CoreFoundationUtils.cpp.
// ctest label: runtime
#include "Conversion/CoreFoundationUtils.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <cstring>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

auto_cfref<CFStringRef> cfStr(const char* text)
{
    // Returns the new string inside auto_cfref; the raw CFStringRef and CFDataRef values below are
    // released by hand with CFRelease instead.
    return auto_cfref<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

}  // namespace

TEST(CoreFoundationUtils, StringConversionHonoursTheLimit)
{
    std::string out = "stale";
    // A null string succeeds and clears the output.
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(nullptr, out, 10), 0);
    EXPECT_EQ(out, "");
    // Non-ASCII text has no direct pointer, so the limit applies: 6 bytes need 7 with the zero.
    auto_cfref<CFStringRef> accented = cfStr("\xC3\xA9t\xC3\xA9s");
    // Six bytes plus the zero need 7, so a limit of 6 fails and leaves the output empty.
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(accented.get(), out, 6), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(out, "");
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(accented.get(), out, 7), 0);
    EXPECT_EQ(out, "\xC3\xA9t\xC3\xA9s");
    CFStringRef back = nullptr;
    // The percent sign survives both conversions unchanged.
    ASSERT_EQ(CoreFoundationUtils::STDStringToCFString("100% sure", back), 0);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(back), "100% sure");
    // STDStringToCFString hands the new string to the caller, who releases it.
    CFRelease(back);
}

TEST(CoreFoundationUtils, ErrorText)
{
    // A null error gives an empty text.
    EXPECT_EQ(CoreFoundationUtils::CFErrorToString(nullptr), "");
    const void* keys[] = {kCFErrorLocalizedDescriptionKey};
    const void* values[] = {CFSTR("X")};
    auto_cfref<CFDictionaryRef> info(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto_cfref<CFErrorRef> error(CFErrorCreate(kCFAllocatorDefault, CFSTR("D"), 1, info.get()));
    // Domain, hexadecimal code and localized description are joined with no separator before
    // "Description".
    EXPECT_EQ(CoreFoundationUtils::CFErrorToString(error.get()), "Error occurred. Domain: D Code: 0x1Description: X");
    auto_cfref<CFErrorRef> negative(CFErrorCreate(kCFAllocatorDefault, CFSTR("D"), -2, info.get()));
    // A negative code prints as its 64-bit two's-complement hexadecimal.
    EXPECT_EQ(CoreFoundationUtils::CFErrorToString(negative.get()),
              "Error occurred. Domain: D Code: 0xfffffffffffffffeDescription: X");
}

TEST(CoreFoundationUtils, NumbersAndData)
{
    vxtest::ScopedLogCapture capture;
    unsigned int value = 9;
    // A null number fails and also zeroes the output, which started at 9.
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(nullptr, value), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(capture.Contains("CFNumberRef is NULL"));
    CFNumberRef number = nullptr;
    ASSERT_EQ(CoreFoundationUtils::UnsignedLongToCFNumber(5000000000UL, number), 0);
    // 5000000000 exceeds the unsigned int maximum of 4294967295, so this conversion fails.
    EXPECT_EQ(CoreFoundationUtils::CFNumberToUnsignedInt(number, value), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("CFNumberGetValue failed"));
    unsigned long wide = 0;
    // The same number converts whole into an unsigned long.
    EXPECT_EQ(CoreFoundationUtils::ConvertCFTypeToNativeType(number, wide), 0);
    EXPECT_EQ(wide, 5000000000UL);
    CFRelease(number);

    // A sentinel address that is never dereferenced, only compared, to prove the output is
    // untouched on empty input.
    CFDataRef data = reinterpret_cast<CFDataRef>(0x1);  // must stay untouched
    EXPECT_EQ(CoreFoundationUtils::VectorToCFData({}, data), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(data, reinterpret_cast<CFDataRef>(0x1));
    EXPECT_TRUE(capture.Contains("Data is empty"));

    // 129 bytes is one more than a sockaddr_storage holds, so the copy is refused.
    std::vector<std::uint8_t> bytes(129, 0xAB);
    ASSERT_EQ(CoreFoundationUtils::VectorToCFData(bytes, data), 0);
    sockaddr_storage storage;
    std::memset(&storage, 0x11, sizeof storage);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(data, storage), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Data is not of the appropriate size"));
    CFRelease(data);
    bytes.resize(16);
    ASSERT_EQ(CoreFoundationUtils::VectorToCFData(bytes, data), 0);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSockaddr(data, storage), 0);
    // Exactly the 16 data bytes are copied; byte 16 keeps its 0x11 fill.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&storage)[15], 0xAB);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&storage)[16], 0x11);
    int socket = 0;
    // 16 bytes do not match the size of an int, so the socket conversion is refused.
    EXPECT_EQ(CoreFoundationUtils::CFDataToSocket(data, socket), GLOBAL_ERROR_BAD_PARAMETER);
    CFRelease(data);
    ASSERT_EQ(CoreFoundationUtils::SocketToCFData(42, data), 0);
    EXPECT_EQ(CoreFoundationUtils::CFDataToSocket(data, socket), 0);
    EXPECT_EQ(socket, 42);
    CFRelease(data);

    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    ASSERT_EQ(CoreFoundationUtils::SockaddrToCFData(reinterpret_cast<const sockaddr&>(address), data), 0);
    EXPECT_EQ(CFDataGetLength(data), 16);  // the generic record only
    CFRelease(data);
}

TEST(CoreFoundationUtils, StringList)
{
    auto_cfref<CFMutableArrayRef> array;
    // An empty list is refused.
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({}, array), GLOBAL_ERROR_BAD_PARAMETER);
    ASSERT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({"a", "b"}, array), 0);
    ASSERT_EQ(CFArrayGetCount(array.get()), 2);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array.get(), 1))), "b");
    // A lone 0xFF byte is not valid UTF-8, so creating that string fails, reported as a memory
    // allocation failure.
    EXPECT_EQ(CoreFoundationUtils::CFArrayCreateWithSTDStringList({"ok", "\xFF"}, array), GLOBAL_ERROR_MEMALLOC_FAILED);
}

TEST(CoreFoundationUtils, TimeStamps)
{
    auto_cfref<CFStringRef> now, later;
    // A null format selects the default, whose length matches "MM-dd-yy HH:mm:ss:SSS"; the second
    // call is 3600 seconds later.
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(now, nullptr, 0), 0);
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(later, nullptr, 3600), 0);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(now.get()).size(), std::strlen("MM-dd-yy HH:mm:ss:SSS"));
    CFComparisonResult result = kCFCompareEqualTo;
    ASSERT_EQ(CoreFoundationUtils::CompareTimeStamps(now.get(), later.get(), result), 0);
    EXPECT_EQ(result, kCFCompareLessThan);
    ASSERT_EQ(CoreFoundationUtils::CompareTimeStamps(later.get(), now.get(), result), 0);
    EXPECT_EQ(result, kCFCompareGreaterThan);
    result = kCFCompareEqualTo;
    // Text not in the time-stamp format fails and leaves the result unchanged.
    EXPECT_EQ(CoreFoundationUtils::CompareTimeStamps(cfStr("2024-01-01").get(), now.get(), result),
              GLOBAL_ERROR_MEMALLOC_FAILED);
    EXPECT_EQ(result, kCFCompareEqualTo);
    auto_cfref<CFStringRef> year;
    // A given format replaces the default: "yyyy" gives four characters.
    ASSERT_EQ(CoreFoundationUtils::GetCurrentTime(year, CFSTR("yyyy"), 0), 0);
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(year.get()).size(), 4u);
}

TEST(CoreFoundationUtils, LanguageCodes)
{
    const char* saved = ::getenv("LC_ALL");
    // The value is copied, since setenv below may invalidate the pointer getenv returned.
    const std::string savedValue = saved ? saved : "";
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    std::string code;
    EXPECT_EQ(CoreFoundationUtils::GetLangCode(code), 0);
    // The region is lower-cased, joined with a hyphen and the encoding dropped.
    EXPECT_EQ(code, "en-us");
    ::setenv("LC_ALL", "de", 1);
    EXPECT_EQ(CoreFoundationUtils::GetLangCode(code), 0);
    EXPECT_EQ(code, "de");
    auto_cfref<CFStringRef> preferred;
    ::unsetenv("LANGUAGE");
    ::setenv("LC_ALL", "fr_CA.UTF-8", 1);
    EXPECT_EQ(CoreFoundationUtils::GetPreferredLanguage(preferred), 0);
    // Here the region keeps its upper case.
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(preferred.get()), "fr-CA");
    // Restores LC_ALL, or removes it if it was unset before.
    if (saved) ::setenv("LC_ALL", savedValue.c_str(), 1); else ::unsetenv("LC_ALL");
}

TEST(CoreFoundationUtils, IPsecServerField)
{
    struct Case
    {
        const char* field;
        long rc;
        const char* server;
        const char* user;
        const char* group;
    };
    const Case cases[] = {
        {"ipsec://u:g@s", 0, "s", "u", "g"},
        {"ipsec://s", 0, "s", "keep-u", "keep-g"},
        {"prefix ipsec://u@s.example", 0, "s.example", "u", "keep-g"},
        {"ipsec://u:g:h@s@t", 0, "s@t", "u", "g:h"},
        {"https://s", GLOBAL_ERROR_UNEXPECTED, "keep-s", "keep-u", "keep-g"},
    };
    for (const Case& c : cases) {
        std::string server = "keep-s", user = "keep-u", group = "keep-g";
        EXPECT_EQ(CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(cfStr(c.field).get(), server, user, group),
                  c.rc) << c.field;
        EXPECT_EQ(server, c.server) << c.field;
        EXPECT_EQ(user, c.user) << c.field;
        EXPECT_EQ(group, c.group) << c.field;
    }
}

TEST(CoreFoundationUtils, FileExistsAtPath)
{
    vxtest::TempDir dir;
    bool exists = true;
    // An empty path is refused before any lookup.
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath("", exists), GLOBAL_ERROR_BAD_PARAMETER);
    vxtest::ScopedLogCapture capture;
    // A missing file is not an error: the call returns 0 with exists false and logs the underlying
    // error.
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath(dir.file("missing"), exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(capture.Contains("CFURLResourceIsReachable error:Error occurred. Domain: NSPOSIXErrorDomain Code: 0x2"));
    dir.write("there", "x");
    EXPECT_EQ(CoreFoundationUtils::FileExistsAtPath(dir.file("there"), exists), 0);
    EXPECT_TRUE(exists);
}

TEST(CoreFoundationUtils, DictionaryFiles)
{
    vxtest::TempDir dir;
    auto_cfref<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Characters that XML must escape check that writing and reading agree.
    CFDictionarySetValue(dict.get(), CFSTR("Host"), CFSTR("vpn.example <&>"));
    // An empty path and a null dictionary are each refused.
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile("", dict.get()), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(dir.file("a.plist"), nullptr), GLOBAL_ERROR_BAD_PARAMETER);
    ASSERT_EQ(CoreFoundationUtils::WriteDictionaryToFile(dir.file("a.plist"), dict.get()), 0);
    CFDictionaryRef read = nullptr;
    ASSERT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("a.plist"), read), 0);
    EXPECT_TRUE(CFEqual(read, dict.get()));
    CFRelease(read);

    vxtest::ScopedLogCapture capture;
    dir.write("array.plist", "<plist><array/></plist>");
    // A valid property list whose root is not a dictionary is refused.
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("array.plist"), read), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("Unexpect plist type."));
    dir.write("broken.plist", "<plist><dict>");
    // Unfinished XML fails to parse.
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("broken.plist"), read), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("CFPropertyListCreateFromXMLData returned NULL."));
    // Why a file was refused is logged: here, the entity it declares.
    dir.write("entity.plist", "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict/></plist>");
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("entity.plist"), read), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("returned with error: entity declarations and internal DTD subsets are refused"));
    EXPECT_EQ(CoreFoundationUtils::ParseFileToDict(dir.file("missing.plist"), read), GLOBAL_ERROR_UNEXPECTED);
    // A missing file reports the URL loader's error code.
    EXPECT_TRUE(capture.Contains("CFURLCreateDataAndPropertiesFromResource returned with error code: 2"));
    // A path in a missing directory cannot be written.
    EXPECT_EQ(CoreFoundationUtils::WriteDictionaryToFile(dir.file("no/such/dir.plist"), dict.get()), GLOBAL_ERROR_UNEXPECTED);
}
