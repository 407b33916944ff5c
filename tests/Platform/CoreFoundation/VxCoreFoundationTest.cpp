// Tests of the CoreFoundation stand-in: ownership, strings, numbers, containers, dates,
// locales, file resources and XML property lists.
// Mirrors vpn/Platform/CoreFoundation.
// ctest label: runtime
#include "CoreFoundation/VxCoreFoundation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "Conversion/auto_cfref.h"
#include "PlatformBundle.h"
#include "TestSupport.h"

namespace {

// Tests of this library's CoreFoundation-style API, covering retain counts, string encodings,
// number reads, dictionaries, date formatting, locales, XML property lists, file resources and
// bundles. The two helpers let each test build strings and read them back as std::string. Every
// created object goes into an auto_cfref holder, which releases it when the test's scope ends.
// Tests that depend on the environment or on a setting change it only through vxtest's scoped
// helpers, and the lookup is made while that helper is alive.
auto_cfref<CFStringRef> str(const char* text)
{
    // The holder takes ownership of the newly created string. A call like str(x).get() stays valid
    // as an argument, because the temporary holder lives until the end of the full expression.
    return auto_cfref<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

std::string text(CFStringRef value)
{
    // The copy goes through a 512-byte stack buffer. Text that needs 512 or more UTF-8 bytes,
    // counting the terminator, fails to convert.
    char buffer[512];
    return CFStringGetCString(value, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<none>";
}

}  // namespace

TEST(VxCoreFoundation, HoldersRetainOnCopyAndReleaseOnce)
{
    auto_cfref<CFStringRef> first = str("value");
    // A newly created string starts with a count of 1, owned only by first.
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
    {
        // Copy construction retains the string, so the count goes from 1 to 2.
        auto_cfref<CFStringRef> second = first;
        EXPECT_EQ(CFGetRetainCount(first.get()), 2);
        auto_cfref<CFStringRef> third;
        // Copy assignment retains the new value: 2 becomes 3.
        third = second;
        EXPECT_EQ(CFGetRetainCount(first.get()), 3);
        auto_cfref<CFStringRef>& alias = third;
        third = alias;  // self-assignment keeps the count
        EXPECT_EQ(CFGetRetainCount(first.get()), 3);
    }
    // Leaving the block releases second and third once each, so the count goes 3, 2, 1.
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
    // With kCFTypeArrayCallBacks the array retains whatever is appended and releases it when the
    // array itself is freed. That is why the count moves 1, 2, 1.
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, first.get());
    EXPECT_EQ(CFGetRetainCount(first.get()), 2);
    CFRelease(array);
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
}

TEST(VxCoreFoundation, StringEncodings)
{
    // A malformed byte sequence, or a null pointer, yields null rather than a partial string.
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xC3\x28", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xED\xA0\x80", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "\xE2\x82", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
    // Latin-1 input is converted on creation, so reading it back as UTF-8 gives different bytes
    // than went in.
    auto_cfref<CFStringRef> latin(CFStringCreateWithCString(kCFAllocatorDefault, "caf\xE9", kCFStringEncodingISOLatin1));
    EXPECT_EQ(text(latin.get()), "caf\xC3\xA9");
    // The length counts characters, not the UTF-8 bytes that text() returns.
    EXPECT_EQ(CFStringGetLength(latin.get()), 4);
    // No direct UTF-8 pointer is offered for this string. Callers must copy it out with
    // CFStringGetCString.
    EXPECT_EQ(CFStringGetCStringPtr(latin.get(), kCFStringEncodingUTF8), nullptr);
    auto_cfref<CFStringRef> ascii = str("plain");
    // Plain ASCII content does expose a direct pointer.
    EXPECT_STREQ(CFStringGetCStringPtr(ascii.get(), kCFStringEncodingMacRoman), "plain");
    char small[5];
    // The text needs 5 bytes plus a terminator, which is 6. A 5-byte buffer therefore fails rather
    // than truncating.
    EXPECT_FALSE(CFStringGetCString(ascii.get(), small, sizeof small, kCFStringEncodingUTF8));
    auto_cfref<CFStringRef> emoji = str("\xF0\x9F\x98\x80");
    EXPECT_EQ(CFStringGetLength(emoji.get()), 2);  // one surrogate pair
    auto_cfref<CFStringRef> formatted(CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s-%d"), "a", 7));
    EXPECT_EQ(text(formatted.get()), "a-7");
    // Two CFSTR constants with the same text compare equal as pointers.
    EXPECT_EQ(CFSTR("same"), CFSTR("same"));
}

TEST(VxCoreFoundation, NumbersReportLossyReads)
{
    // 5000000000 is above the 32-bit int maximum of 2147483647, so the int read must report a
    // loss. The long read expects long to hold 64 bits.
    const std::int64_t big = 5000000000;
    auto_cfref<CFNumberRef> number(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &big));
    int narrow = 0;
    EXPECT_FALSE(CFNumberGetValue(number.get(), kCFNumberIntType, &narrow));
    long wide = 0;
    EXPECT_TRUE(CFNumberGetValue(number.get(), kCFNumberLongType, &wide));
    EXPECT_EQ(wide, big);
    const double half = 2.5;
    auto_cfref<CFNumberRef> real(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &half));
    // 2.5 has a fraction, so reading it as an int is lossy and returns false.
    EXPECT_FALSE(CFNumberGetValue(real.get(), kCFNumberIntType, &narrow));
    const double nan = std::nan("");
    auto_cfref<CFNumberRef> notANumber(CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &nan));
    // NaN has no integer value, so even the wide read fails.
    EXPECT_FALSE(CFNumberGetValue(notANumber.get(), kCFNumberLongType, &wide));
}

TEST(VxCoreFoundation, DictionaryKeysCompareByValue)
{
    // The kCFType callbacks make the dictionary retain its keys and values. The temporaries from
    // str() are released at the end of each statement, yet the entries survive.
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    auto_cfref<CFMutableDictionaryRef> owner(dictionary);
    // The two str("k") calls produce distinct objects. Keys compare by content, so the second set
    // replaces v1 and the count stays 1. A CFSTR("k") lookup finds the same entry.
    CFDictionarySetValue(dictionary, str("k").get(), str("v1").get());
    CFDictionarySetValue(dictionary, str("k").get(), str("v2").get());
    EXPECT_EQ(CFDictionaryGetCount(dictionary), 1);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, CFSTR("k")))), "v2");
    EXPECT_EQ(CFDictionaryGetValue(dictionary, CFSTR("missing")), nullptr);
    CFDictionaryRemoveValue(dictionary, CFSTR("k"));
    EXPECT_EQ(CFDictionaryGetCount(dictionary), 0);
}

TEST(VxCoreFoundation, DateFormatterRoundTripsAndRejectsOtherLayouts)
{
    auto_cfref<CFDateFormatterRef> formatter(
        CFDateFormatterCreate(kCFAllocatorDefault, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterNoStyle));
    // SSS requires milliseconds. Parsing needs the whole layout, and formatting reproduces it.
    CFDateFormatterSetFormat(formatter.get(), CFSTR("MM-dd-yy HH:mm:ss:SSS"));
    auto_cfref<CFDateRef> date(
        CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter.get(), CFSTR("03-07-24 09:05:01:250"), nullptr));
    ASSERT_TRUE(date);
    auto_cfref<CFStringRef> back(CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter.get(), date.get()));
    EXPECT_EQ(text(back.get()), "03-07-24 09:05:01:250");
    // These inputs are a four-digit year layout, missing milliseconds, month 13, February 31,
    // trailing characters and an empty string. Each must be refused whole, not parsed partly or
    // rolled over into a nearby date.
    for (const char* bad : {"2024-03-07 09:05:01", "03-07-24 09:05:01", "13-07-24 09:05:01:250",
                            "02-31-24 09:05:01:250", "03-07-24 09:05:01:250x", ""}) {
        EXPECT_EQ(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter.get(), str(bad).get(), nullptr),
                  nullptr) << bad;
    }
}

TEST(VxCoreFoundation, LocaleFromEnvironment)
{
    // all, messages and lang are the values for LC_ALL, LC_MESSAGES and LANG, where null means
    // unset. language and country are the codes the current locale must report.
    struct Case
    {
        const char* all;
        const char* messages;
        const char* lang;
        const char* language;
        const char* country;
    };
    // LC_ALL takes precedence, which is why the second case gives de/AT despite LANG. An empty
    // LC_ALL is skipped, so LC_MESSAGES decides the third case. "C", an unset LANG and a path-like
    // value all fall back to en with no country. A bare "ja" gives a language only.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en", "US"},
        {"de_AT.UTF-8@euro", nullptr, "en_US.UTF-8", "de", "AT"},
        {"", "fr_CA", "en_US", "fr", "CA"},
        {nullptr, nullptr, "C", "en", ""},
        {nullptr, nullptr, nullptr, "en", ""},
        {nullptr, nullptr, "ja", "ja", ""},
        {nullptr, nullptr, "../../etc", "en", ""},
    };
    for (const Case& c : cases) {
        vxtest::ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        auto_cfref<CFLocaleRef> locale(CFLocaleCopyCurrent());
        EXPECT_EQ(text(static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleLanguageCode))), c.language);
        EXPECT_EQ(text(static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleCountryCode))), c.country);
    }
    // LANGUAGE holds a colon-separated list. pt_BR:en gives two preferred entries, and the first
    // is reported with a hyphen, as pt-BR.
    vxtest::ScopedEnv all("LC_ALL", nullptr), language("LANGUAGE", "pt_BR:en");
    auto_cfref<CFArrayRef> preferred(CFLocaleCopyPreferredLanguages());
    ASSERT_EQ(CFArrayGetCount(preferred.get()), 2);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(preferred.get(), 0))), "pt-BR");
}

TEST(VxCoreFoundation, PropertyListRoundTrip)
{
    const std::string source = vxtest::ReadFile(std::string(VX_SOURCE_DIR) + "/fuzz/corpus/plist/dict.plist");
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(source.data()),
                                            static_cast<CFIndex>(source.size())));
    auto_cfref<CFStringRef> problem;
    // receive() lets the parser store an owned error string into the holder. That string is
    // printed if parsing fails.
    auto_cfref<CFPropertyListRef> list(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), 0, problem.receive()));
    ASSERT_TRUE(list) << text(problem.get());
    auto dictionary = static_cast<CFDictionaryRef>(list.get());
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(dictionary, CFSTR("Name")))), "a & b");
    std::int64_t count = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, CFSTR("Count"))),
                                 kCFNumberSInt64Type, &count));
    EXPECT_EQ(count, -42);
    EXPECT_EQ(CFDictionaryGetValue(dictionary, CFSTR("On")), kCFBooleanTrue);
    auto blob = static_cast<CFDataRef>(CFDictionaryGetValue(dictionary, CFSTR("Blob")));
    ASSERT_EQ(CFDataGetLength(blob), 4);
    EXPECT_EQ(CFDataGetBytePtr(blob)[3], 0xFF);
    auto when = static_cast<CFDateRef>(CFDictionaryGetValue(dictionary, CFSTR("When")));
    // Adding kCFAbsoluteTimeIntervalSince1970 converts the date's reference-based seconds into
    // seconds since 1970.
    EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(when) + kCFAbsoluteTimeIntervalSince1970, 1709802300.0);

    auto_cfref<CFDataRef> written(CFPropertyListCreateXMLData(kCFAllocatorDefault, list.get()));
    ASSERT_TRUE(written);
    // Writing the tree and parsing it again must give a value that CFEqual judges equal, member by
    // member.
    auto_cfref<CFPropertyListRef> again(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, written.get(), 0, nullptr));
    ASSERT_TRUE(again);
    EXPECT_TRUE(CFEqual(list.get(), again.get()));
}

TEST(VxCoreFoundation, PropertyListRefusals)
{
    // The refusals include: no content or no XML, an empty or wrongly named root, and a key
    // without a value or a value without a key. They also include a duplicate key, an integer with
    // trailing text, and a 20-digit integer past the 64-bit range. The rest are bad base64, an
    // unparsable date, an unknown element, and two top-level values.
    const char* refused[] = {
        "", "not xml", "<plist></plist>", "<root><dict/></root>",
        "<plist><dict><key>k</key></dict></plist>",
        "<plist><dict><string>v</string></dict></plist>",
        "<plist><dict><key>k</key><true/><key>k</key><false/></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><data>!!</data></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><script/></plist>",
        "<plist><true/><false/></plist>",
    };
    for (const char* xml : refused) {
        auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(xml),
                                                static_cast<CFIndex>(std::strlen(xml))));
        auto_cfref<CFStringRef> problem;
        auto_cfref<CFPropertyListRef> list(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), 0, problem.receive()));
        EXPECT_FALSE(list) << xml;
        // Every refusal must also hand back a reason, not only a null list.
        EXPECT_TRUE(problem) << xml;
    }
    // The document is well-formed apart from its depth. Nesting 200 arrays must still be refused,
    // so there is a depth limit at or below that level.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "<array>";
    for (int i = 0; i < 200; ++i) deep += "</array>";
    deep = "<plist>" + deep + "</plist>";
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(deep.data()),
                                            static_cast<CFIndex>(deep.size())));
    EXPECT_FALSE(auto_cfref<CFPropertyListRef>(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), 0, nullptr)));
}

TEST(VxCoreFoundation, ExternalEntitiesAreNotRead)
{
    const std::string xml = vxtest::ReadFile(std::string(VX_SOURCE_DIR) + "/fuzz/corpus/plist/external_entity.plist");
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(xml.data()),
                                            static_cast<CFIndex>(xml.size())));
    auto_cfref<CFPropertyListRef> list(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), 0, nullptr));
    // The parser may refuse this input. If it accepts it, the resulting string must not contain
    // the marker text that reading the external entity would bring in.
    if (list) EXPECT_EQ(text(static_cast<CFStringRef>(list.get())).find("root:"), std::string::npos);
}

// Property lists declare no entities: a document type declaration with an internal subset is
// refused with a reason before any entity is expanded; one without a subset is read.
TEST(VxCoreFoundation, PropertyListsDeclareNoEntities)
{
    // A declaration that names only a public DTD, with no internal subset, is allowed. Only the
    // bracketed subset is refused.
    const std::string declaration = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
    const struct
    {
        std::string xml;
        bool refused;
    } cases[] = {
        {"<?xml version=\"1.0\"?>" + declaration + "<plist><string>x</string></plist>", false},
        {"<!DOCTYPE plist [<!ENTITY a \"xxxxxxxx\">]><plist><string>&a;&a;</string></plist>", true},
        {"<!DOCTYPE plist [<!ENTITY % p \"\">]><plist><string>x</string></plist>", true},
        {"<!DOCTYPE plist [ ]><plist><string>x</string></plist>", true},
        {"<!DOCTYPE plist [<!ATTLIST string a CDATA \"d\">]><plist><string>x</string></plist>", true},
    };
    for (const auto& c : cases) {
        auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                                reinterpret_cast<const std::uint8_t*>(c.xml.data()),
                                                static_cast<CFIndex>(c.xml.size())));
        auto_cfref<CFErrorRef> error;
        auto_cfref<CFPropertyListRef> list(
            CFPropertyListCreateWithData(kCFAllocatorDefault, data.get(), 0, nullptr, error.receive()));
        if (!c.refused) {
            ASSERT_TRUE(list) << c.xml;
            EXPECT_EQ(text(static_cast<CFStringRef>(list.get())), "x");
            continue;
        }
        EXPECT_FALSE(list) << c.xml;
        ASSERT_TRUE(error) << c.xml;
        // Every refusal carries the same error code, and its description names entity declarations
        // as the reason.
        EXPECT_EQ(CFErrorGetCode(error.get()), 3840);
        auto_cfref<CFStringRef> reason(CFErrorCopyDescription(error.get()));
        EXPECT_NE(text(reason.get()).find("entity declarations"), std::string::npos) << text(reason.get());
    }
}

TEST(VxCoreFoundation, FileResources)
{
    vxtest::TempDir dir;
    auto_cfref<CFURLRef> url(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, str(dir.file("f").c_str()).get(),
                                                           kCFURLPOSIXPathStyle, false));
    auto_cfref<CFErrorRef> error;
    // A missing file is reported as unreachable. The error carries the errno value ENOENT as its
    // code.
    EXPECT_FALSE(CFURLResourceIsReachable(url.get(), error.receive()));
    EXPECT_EQ(CFErrorGetCode(error.get()), ENOENT);
    const std::uint8_t bytes[] = {'h', 'i'};
    auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes, 2));
    // code is an output status from the write and read calls. It starts at -1 so that an untouched
    // value is distinguishable.
    SInt32 code = -1;
    ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(url.get(), data.get(), nullptr, &code));
    EXPECT_TRUE(CFURLResourceIsReachable(url.get(), nullptr));
    auto_cfref<CFDataRef> read;
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url.get(), read.receive(), nullptr,
                                                         nullptr, &code));
    // The bytes read back must equal the two bytes that were written.
    EXPECT_TRUE(CFEqual(read.get(), data.get()));
}

TEST(VxCoreFoundation, FileResourceRefusesAFifoWithoutWaitingForAWriter)
{
    vxtest::TempDir dir;
    auto_cfref<CFURLRef> url(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, str(dir.file("fifo").c_str()).get(),
                                                           kCFURLPOSIXPathStyle, false));
    auto_cfref<CFDataRef> read;
    // readOk starts true, so a false seen afterwards can only come from the read call.
    Boolean readOk = true;
    // The read has to return on a FIFO that has no writer. An open that blocked waiting for one
    // would hang here.
    EXPECT_TRUE(vxtest::ReturnsOnAFifo(dir.file("fifo"), [&] {
        readOk = CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url.get(), read.receive(), nullptr,
                                                          nullptr, nullptr);
    }));
    EXPECT_FALSE(readOk);
    EXPECT_EQ(read.get(), nullptr);
}

TEST(VxCoreFoundation, BundleFromSetting)
{
    // The identifier is unknown until the resources setting exists.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.tovik.solvane.gui")), nullptr);
    vxtest::ScopedSetting resources(vxplatform::SETTING_GUI_RESOURCES_DIR, "/srv/gui/Resources");
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.tovik.solvane.gui"));
    ASSERT_NE(bundle, nullptr);
    // Even with the setting present, only that one identifier resolves to a bundle.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.example.other")), nullptr);
    auto_cfref<CFURLRef> url(CFBundleCopyResourcesDirectoryURL(bundle));
    std::uint8_t path[64];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url.get(), true, path, sizeof path));
    EXPECT_STREQ(reinterpret_cast<char*>(path), "/srv/gui/Resources");
    // A 5-byte buffer cannot hold the path and its terminator, so the call fails rather than
    // truncating.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), true, path, 5));
}
