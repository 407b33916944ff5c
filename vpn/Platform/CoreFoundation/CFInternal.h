// The objects behind the CoreFoundation stand-in's references; shared by its source files only.
// Part of vpn/Platform/CoreFoundation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CoreFoundation/VxCoreFoundation.h"

enum VxCFTypeId : CFTypeID
{
    VX_CF_STRING = 7,
    VX_CF_NUMBER,
    VX_CF_BOOLEAN,
    VX_CF_DATA,
    VX_CF_ARRAY,
    VX_CF_DICTIONARY,
    VX_CF_DATE,
    VX_CF_DATE_FORMATTER,
    VX_CF_ERROR,
    VX_CF_LOCALE,
    VX_CF_URL,
    VX_CF_BUNDLE,
};

// Base of every object: an atomic reference count; immortal objects ignore retain and release.
struct VxCFObject
{
    explicit VxCFObject(CFTypeID type, bool immortal = false) : m_type(type), m_immortal(immortal) {}
    virtual ~VxCFObject() = default;
    VxCFObject(const VxCFObject&) = delete;
    VxCFObject& operator=(const VxCFObject&) = delete;

    const CFTypeID m_type;
    const bool m_immortal;
    mutable std::atomic<long> m_refs{1};
};

struct VxCFString : VxCFObject
{
    explicit VxCFString(std::string text, bool immortal = false)
        : VxCFObject(VX_CF_STRING, immortal), m_utf8(std::move(text)) {}
    std::string m_utf8;
};

struct VxCFNumber : VxCFObject
{
    VxCFNumber() : VxCFObject(VX_CF_NUMBER) {}
    CFNumberType m_type = kCFNumberSInt64Type;
    bool m_isFloat = false;
    std::int64_t m_integer = 0;
    double m_real = 0;
};

struct VxCFBoolean : VxCFObject
{
    explicit VxCFBoolean(bool value) : VxCFObject(VX_CF_BOOLEAN, true), m_value(value) {}
    const bool m_value;
};

struct VxCFData : VxCFObject
{
    VxCFData() : VxCFObject(VX_CF_DATA) {}
    std::vector<std::uint8_t> m_bytes;
};

// Elements are retained while held.
struct VxCFArray : VxCFObject
{
    VxCFArray() : VxCFObject(VX_CF_ARRAY) {}
    ~VxCFArray() override;
    std::vector<CFTypeRef> m_values;
};

// Keys and values are retained while held; keys are unique under CFEqual.
struct VxCFDictionary : VxCFObject
{
    VxCFDictionary() : VxCFObject(VX_CF_DICTIONARY) {}
    ~VxCFDictionary() override;
    std::vector<std::pair<CFTypeRef, CFTypeRef>> m_entries;
};

struct VxCFDate : VxCFObject
{
    explicit VxCFDate(CFAbsoluteTime at) : VxCFObject(VX_CF_DATE), m_at(at) {}
    const CFAbsoluteTime m_at;
};

struct VxCFDateFormatter : VxCFObject
{
    VxCFDateFormatter() : VxCFObject(VX_CF_DATE_FORMATTER) {}
    ~VxCFDateFormatter() override;
    CFStringRef m_pattern = nullptr;  // owned
};

struct VxCFError : VxCFObject
{
    VxCFError() : VxCFObject(VX_CF_ERROR) {}
    ~VxCFError() override;
    CFStringRef m_domain = nullptr;         // owned
    CFIndex m_code = 0;
    CFDictionaryRef m_userInfo = nullptr;  // owned, may be null
};

struct VxCFLocale : VxCFObject
{
    VxCFLocale() : VxCFObject(VX_CF_LOCALE) {}
    ~VxCFLocale() override;
    CFStringRef m_identifier = nullptr;  // owned
    CFStringRef m_language = nullptr;    // owned
    CFStringRef m_country = nullptr;     // owned
};

struct VxCFURL : VxCFObject
{
    VxCFURL() : VxCFObject(VX_CF_URL) {}
    std::string m_path;
    bool m_isDirectory = false;
};

struct VxCFBundle : VxCFObject
{
    VxCFBundle() : VxCFObject(VX_CF_BUNDLE, true) {}
    std::string m_identifier;  // set once before the bundle is published
};

// Checked downcasts: null for a null reference or one of another type.
const VxCFObject* VxCFObjectOf(CFTypeRef object);
template <typename T>
const T* VxCFAs(CFTypeRef object, CFTypeID type)
{
    const VxCFObject* base = VxCFObjectOf(object);
    return base != nullptr && base->m_type == type ? static_cast<const T*>(base) : nullptr;
}
template <typename T>
T* VxCFAsMutable(CFTypeRef object, CFTypeID type)
{
    return const_cast<T*>(VxCFAs<T>(object, type));
}

// A new string from UTF-8 text (assumed valid).
CFStringRef VxCFStringFromUTF8(const std::string& text);
const std::string* VxCFStringUTF8(CFStringRef text);
bool VxCFIsValidUTF8(const std::string& text);
