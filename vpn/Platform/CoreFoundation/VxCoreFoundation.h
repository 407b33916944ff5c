// The CoreFoundation value types and services that the system exchanges with the platform:
// strings, numbers, data, arrays, dictionaries, booleans, dates and date formatters, errors,
// locales, file URLs, bundles and XML property lists. Part of vpn/Platform (our own stand-in
// for the macOS framework, shared by the runtime, XML, network and certificate layers).
//
// Ownership follows the framework's rule: a function whose name holds Create or Copy returns a
// reference the caller releases with CFRelease; Get functions return borrowed references that
// live as long as their owner. Reference counts are atomic, so immutable objects may be shared
// between threads; a mutable object needs a lock of its user's. Containers always retain their
// elements (the callbacks arguments exist for source compatibility and are ignored).
// Where Linux differs: the current locale comes from LC_ALL, LC_MESSAGES or LANG; strings are
// kept as UTF-8; the only bundle is the graphical client's, named by a platform setting.
#pragma once

#include <cstdarg>
#include <cstdint>

typedef const void* CFTypeRef;
typedef const void* CFPropertyListRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef unsigned char Boolean;
typedef std::uint32_t CFStringEncoding;
typedef std::int32_t SInt32;
typedef double CFAbsoluteTime;
typedef double CFTimeInterval;

typedef const struct VxCFAllocator* CFAllocatorRef;
typedef const struct VxCFString* CFStringRef;
typedef struct VxCFString* CFMutableStringRef;
typedef const struct VxCFNumber* CFNumberRef;
typedef const struct VxCFBoolean* CFBooleanRef;
typedef const struct VxCFData* CFDataRef;
typedef struct VxCFData* CFMutableDataRef;
typedef const struct VxCFArray* CFArrayRef;
typedef struct VxCFArray* CFMutableArrayRef;
typedef const struct VxCFDictionary* CFDictionaryRef;
typedef struct VxCFDictionary* CFMutableDictionaryRef;
typedef const struct VxCFDate* CFDateRef;
typedef struct VxCFDateFormatter* CFDateFormatterRef;
typedef struct VxCFError* CFErrorRef;
typedef const struct VxCFLocale* CFLocaleRef;
typedef const struct VxCFURL* CFURLRef;
typedef struct VxCFBundle* CFBundleRef;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFIndex kCFNotFound = -1;

struct CFRange
{
    CFIndex location;
    CFIndex length;
};

enum CFComparisonResult : CFIndex
{
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

// Encodings: text is kept as UTF-8; Mac Roman and ASCII accept ASCII text only, Latin-1 maps
// its bytes to the first 256 code points.
enum : CFStringEncoding
{
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

enum CFNumberType : CFIndex
{
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat64Type = 6,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberDoubleType = 13,
};

enum CFDateFormatterStyle : CFIndex
{
    kCFDateFormatterNoStyle = 0,
    kCFDateFormatterShortStyle = 1,
    kCFDateFormatterMediumStyle = 2,
    kCFDateFormatterLongStyle = 3,
    kCFDateFormatterFullStyle = 4,
};

enum CFURLPathStyle : CFIndex
{
    kCFURLPOSIXPathStyle = 0,
};

enum CFPropertyListFormat : CFIndex
{
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

enum : CFOptionFlags
{
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

struct CFArrayCallBacks
{
    CFIndex version;
};
struct CFDictionaryKeyCallBacks
{
    CFIndex version;
};
struct CFDictionaryValueCallBacks
{
    CFIndex version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// Seconds between 1970-01-01 and the framework's reference date 2001-01-01 (UTC).
inline constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

// A string constant that is never freed (retain and release do nothing to it).
CFStringRef VxCFConstantString(const char* utf8);
#define CFSTR(text) VxCFConstantString("" text)

// --- Any object ------------------------------------------------------------------------------
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
Boolean CFEqual(CFTypeRef first, CFTypeRef second);

CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFDateGetTypeID();
CFTypeID CFDateFormatterGetTypeID();
CFTypeID CFErrorGetTypeID();
CFTypeID CFLocaleGetTypeID();
CFTypeID CFURLGetTypeID();
CFTypeID CFBundleGetTypeID();

// --- Strings ---------------------------------------------------------------------------------
// Null when text is null or not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean externalRepresentation);
// printf-style formatting of the format string; "%s" arguments are C strings in the system's
// default C-string encoding (UTF-8 when valid, else Latin-1). "%@" is not supported.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, CFDictionaryRef options, CFStringRef format, ...);
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef allocator, CFDictionaryRef options,
                                                 CFStringRef format, va_list arguments);
CFStringRef CFStringCreateCopy(CFAllocatorRef allocator, CFStringRef text);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef allocator, CFIndex maxLength);
void CFStringAppendCString(CFMutableStringRef text, const char* more, CFStringEncoding encoding);
// Length in UTF-16 units, as the framework counts.
CFIndex CFStringGetLength(CFStringRef text);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// The bytes of the string without a copy, or null when the string cannot be handed out this
// way: only strings of ASCII characters are handed out directly.
const char* CFStringGetCStringPtr(CFStringRef text, CFStringEncoding encoding);
// Copies the text and a terminator into buffer; false (buffer unspecified) when it does not fit
// or cannot be expressed in the encoding.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef first, CFStringRef second, CFOptionFlags options);

// --- Numbers and booleans --------------------------------------------------------------------
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
CFNumberType CFNumberGetType(CFNumberRef number);
// Writes the value in the requested type; false when that loses information (the value is
// still written, converted).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
Boolean CFNumberIsFloatType(CFNumberRef number);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef value);

// --- Data ------------------------------------------------------------------------------------
CFDataRef CFDataCreate(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length);
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
void CFDataAppendBytes(CFMutableDataRef data, const std::uint8_t* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const std::uint8_t* CFDataGetBytePtr(CFDataRef data);

// --- Arrays ----------------------------------------------------------------------------------
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex count,
                         const CFArrayCallBacks* callbacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callbacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

// --- Dictionaries ----------------------------------------------------------------------------
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex count, const CFDictionaryKeyCallBacks* keyCallbacks,
                                   const CFDictionaryValueCallBacks* valueCallbacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallbacks,
                                                 const CFDictionaryValueCallBacks* valueCallbacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Keys compare with CFEqual; null when absent.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
// keys and values (either may be null) receive CFDictionaryGetCount entries each.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values);

// --- Dates and date formatters ---------------------------------------------------------------
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
CFComparisonResult CFDateCompare(CFDateRef first, CFDateRef second, void* context);
// Formats in the local time zone. Pattern letters: y (yy two digits, else the full year),
// M, d, H, h, m, s, S (fraction digits), a; text in single quotes and any other character is
// copied as it stands.
CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                         CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle);
void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef pattern);
CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter);
CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at);
CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                                CFDateRef date);
// Null unless the whole text (or the range, when given) matches the pattern exactly.
CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                              CFStringRef text, CFRange* range);

// --- Errors ----------------------------------------------------------------------------------
extern const CFStringRef kCFErrorDomainPOSIX;
extern const CFStringRef kCFErrorDomainOSStatus;
extern const CFStringRef kCFErrorLocalizedDescriptionKey;
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFStringRef domain, CFIndex code, CFDictionaryRef userInfo);
CFStringRef CFErrorGetDomain(CFErrorRef error);
CFIndex CFErrorGetCode(CFErrorRef error);
// The user-info description when there is one, else a text naming the domain and code.
CFStringRef CFErrorCopyDescription(CFErrorRef error);

// --- Locales ---------------------------------------------------------------------------------
extern const CFStringRef kCFLocaleLanguageCode;
extern const CFStringRef kCFLocaleCountryCode;
extern const CFStringRef kCFLocaleIdentifier;
// From the first non-empty of LC_ALL, LC_MESSAGES and LANG ("de_AT.UTF-8@euro" gives de, AT);
// "C", "POSIX" or none give en with no country. A missing country reads as the empty string.
CFLocaleRef CFLocaleCopyCurrent();
CFLocaleRef CFLocaleCreate(CFAllocatorRef allocator, CFStringRef identifier);
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key);
// LANGUAGE's colon-separated list when set, else the current locale, as tags like "en-US".
CFArrayRef CFLocaleCopyPreferredLanguages();

// --- File URLs, resources and bundles --------------------------------------------------------
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory);
// Relative paths resolve against the working directory when resolveAgainstBase is set.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, std::uint8_t* buffer,
                                         CFIndex bufferLength);
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle style);
// False when the file cannot be reached; error (optional) then receives a POSIX-domain error.
Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error);
// Reads the whole file (at most 64 MiB); false with an errno in errorCode otherwise.
// properties and desiredProperties are not supported and must be null.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef allocator, CFURLRef url, CFDataRef* data,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode);
// Replaces the file with the data through a new file and a rename, so a failure never leaves
// a half-written file; a new file gets mode 0600. False with an errno in errorCode otherwise.
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef properties,
                                              SInt32* errorCode);
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);

// --- Property lists --------------------------------------------------------------------------
// XML property lists only (dict, array, string, data, date, integer, real, true, false).
// errorString (optional) receives a new description of a parse failure.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef data,
                                                  CFOptionFlags options, CFStringRef* errorString);
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, CFErrorRef* error);
// Null when the value holds a type a property list cannot hold, or a dictionary key that is
// not a string.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef list);
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef list,
                                   CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
