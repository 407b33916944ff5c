// Dates and date formatters of the CoreFoundation stand-in: absolute times since 2001 and a
// pattern formatter in the local time zone. Part of vpn/Platform/CoreFoundation.
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/VxCoreFoundation.h"

namespace {

// One element of a pattern: a run of one letter, or literal text.
struct Field
{
    // Zero marks a literal element; for a letter run, width is the run length, so "yyyy" gives
    // letter 'y' with width 4.
    char letter;  // 0 for literal text
    int width;
    std::string literal;
};

// Splits a pattern into letter runs, quoted text and single other characters, in pattern order;
// format and parse both walk the result.
std::vector<Field> tokenize(const std::string& pattern)
{
    std::vector<Field> fields;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'') {
            std::string literal;
            std::size_t j = i + 1;
            // Two adjacent quotes outside quoted text yield one literal quote rather than an empty
            // quoted run.
            if (j < pattern.size() && pattern[j] == '\'') {  // '' is one quote
                fields.push_back({0, 0, "'"});
                i = j + 1;
                continue;
            }
            // Copies quoted text up to the closing quote, turning each doubled quote inside it
            // into one quote; e.g. 'o''clock' yields o'clock.
            for (; j < pattern.size(); ++j) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        literal += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                literal += pattern[j];
            }
            fields.push_back({0, 0, literal});
            // Steps past the closing quote; with no closing quote the rest of the pattern becomes
            // literal and i lands past the end, which ends the loop.
            i = j + 1;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            fields.push_back({c, static_cast<int>(j - i), {}});
            i = j;
        } else {
            // Any character that is neither a letter nor a quote, such as '/' or ':', is its own
            // one-character literal.
            fields.push_back({0, 0, std::string(1, c)});
            ++i;
        }
    }
    return fields;
}

// Zero-pads to at least width digits and never truncates, so padded(2024, 2) keeps all four
// digits.
std::string padded(long value, int width)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*ld", width, value);
    return buffer;
}

std::string format(const std::vector<Field>& fields, CFAbsoluteTime at)
{
    // Shifts from the 2001 reference to the Unix epoch and splits off the sub-second part, which
    // localtime_r cannot carry.
    const double unix = at + kCFAbsoluteTimeIntervalSince1970;
    const double whole = std::floor(unix);
    const time_t seconds = static_cast<time_t>(whole);
    const double fraction = unix - whole;
    tm local{};
    ::localtime_r(&seconds, &local);
    std::string text;
    for (const Field& f : fields) {
        switch (f.letter) {
        case 0: text += f.literal; break;
        case 'y': {
            const long year = local.tm_year + 1900L;
            // Only a width of exactly 2 keeps the last two digits (year 2024 gives "24"); any
            // other width pads the full year.
            text += f.width == 2 ? padded(year % 100, 2) : padded(year, f.width);
            break;
        }
        case 'M': text += padded(local.tm_mon + 1, f.width); break;
        case 'd': text += padded(local.tm_mday, f.width); break;
        case 'H': text += padded(local.tm_hour, f.width); break;
        // Maps hours to 1–12: hour 0 prints 12 and hour 13 prints 1.
        case 'h': text += padded(local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12, f.width); break;
        case 'm': text += padded(local.tm_min, f.width); break;
        case 's': text += padded(local.tm_sec, f.width); break;
        case 'a': text += local.tm_hour < 12 ? "AM" : "PM"; break;
        case 'S': {
            // The 1e-6 nudge guards against binary rounding just below a digit boundary; e.g.
            // fraction 0.25 with width 3 gives 250 and prints "250".
            const double scaled = std::floor(fraction * std::pow(10.0, f.width) + 1e-6);
            text += padded(static_cast<long>(scaled), f.width);
            break;
        }
        // An unsupported letter is echoed as written, so "EEE" appears verbatim in the output.
        default: text += std::string(static_cast<std::size_t>(f.width), f.letter); break;
        }
    }
    return text;
}

// Reads exactly width digits (or 1 to 4 for width 1) at position; false otherwise.
bool readNumber(const std::string& text, std::size_t& position, int width, long& value)
{
    // The 1-to-4 allowance for width 1 lets "y", "M" or "d" accept unpadded values such as "7" or
    // "2024".
    const std::size_t most = width == 1 ? 4 : static_cast<std::size_t>(width);
    std::size_t count = 0;
    value = 0;
    while (count < most && position < text.size() && text[position] >= '0' && text[position] <= '9') {
        value = value * 10 + (text[position++] - '0');
        ++count;
    }
    return width == 1 ? count > 0 : count == static_cast<std::size_t>(width);
}

// Fills a struct tm field by field from the pattern, requires the whole text to be consumed, then
// converts local time with mktime; returns false on the first mismatch.
bool parse(const std::vector<Field>& fields, const std::string& text, CFAbsoluteTime& at)
{
    tm local{};
    local.tm_mday = 1;
    local.tm_year = 70;
    // Fields the pattern omits default to 1 January 1970 at midnight, and tm_isdst -1 lets mktime
    // decide daylight saving.
    local.tm_isdst = -1;
    double fraction = 0;
    bool pm = false, twelveHour = false;
    std::size_t position = 0;
    for (const Field& f : fields) {
        long value = 0;
        if (f.letter == 0) {
            if (text.compare(position, f.literal.size(), f.literal) != 0) return false;
            position += f.literal.size();
            continue;
        }
        if (f.letter == 'a') {
            const std::string marker = text.substr(position, 2);
            if (marker != "AM" && marker != "PM") return false;
            pm = marker == "PM";
            position += 2;
            continue;
        }
        if (!readNumber(text, position, f.width, value)) return false;
        switch (f.letter) {
        case 'y':
            if (f.width == 2) {
                // Two-digit years fall in the window from 80 years ago to 20 years ahead.
                const time_t now = ::time(nullptr);
                tm today{};
                ::localtime_r(&now, &today);
                long year = 2000 + value;
                // 2000 plus the value is kept unless it lies more than 20 years past the current
                // local year; e.g. "99" becomes 1999 until the current year reaches 2079.
                if (year > today.tm_year + 1900 + 20) year -= 100;
                local.tm_year = static_cast<int>(year - 1900);
            } else {
                local.tm_year = static_cast<int>(value - 1900);
            }
            break;
        case 'M': if (value < 1 || value > 12) return false; local.tm_mon = static_cast<int>(value - 1); break;
        case 'd': if (value < 1 || value > 31) return false; local.tm_mday = static_cast<int>(value); break;
        case 'H': if (value > 23) return false; local.tm_hour = static_cast<int>(value); break;
        // Stores 12 as hour 0 so that, after the PM adjustment at the end, 12 AM is 0 and 12 PM is
        // 12.
        case 'h': if (value < 1 || value > 12) return false; local.tm_hour = static_cast<int>(value % 12); twelveHour = true; break;
        case 'm': if (value > 59) return false; local.tm_min = static_cast<int>(value); break;
        // 60 is accepted for a leap second; mktime normalises it into the next minute.
        case 's': if (value > 60) return false; local.tm_sec = static_cast<int>(value); break;
        // Digits become a fraction of a second; e.g. "250" under "SSS" gives 0.25.
        case 'S': fraction = static_cast<double>(value) / std::pow(10.0, f.width); break;
        // A letter that format would echo is rejected here, so such patterns never parse.
        default: return false;
        }
    }
    if (position != text.size()) return false;
    // PM is applied only when an "h" field was read; with "H" the marker is checked but ignored.
    if (twelveHour && pm) local.tm_hour += 12;
    const int wantedDay = local.tm_mday;
    const time_t seconds = ::mktime(&local);
    // mktime normalises an overflowing day into the next month, so a changed tm_mday reveals a day
    // the month does not have.
    if (seconds == static_cast<time_t>(-1) || local.tm_mday != wantedDay) return false;  // 31 February
    at = static_cast<double>(seconds) + fraction - kCFAbsoluteTimeIntervalSince1970;
    return true;
}

}  // namespace

CFAbsoluteTime CFAbsoluteTimeGetCurrent()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Adds the microseconds as a fraction and moves the epoch from 1970 to the 2001 reference.
    return static_cast<double>(now.tv_sec) + now.tv_usec / 1e6 - kCFAbsoluteTimeIntervalSince1970;
}

// The new date starts with one reference, which the caller owns; the allocator is ignored.
CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new VxCFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    const VxCFDate* d = VxCFAs<VxCFDate>(date, VX_CF_DATE);
    // A null or non-date reference reads as 0, the same as a date at the reference instant itself.
    return d != nullptr ? d->m_at : 0;
}

CFComparisonResult CFDateCompare(CFDateRef first, CFDateRef second, void*)
{
    const double a = CFDateGetAbsoluteTime(first);
    const double b = CFDateGetAbsoluteTime(second);
    // A NaN time on either side makes both tests false and reports equal.
    return a < b ? kCFCompareLessThan : a > b ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle)
{
    auto* formatter = new VxCFDateFormatter();
    std::string pattern;
    // The locale is ignored and every style except none maps to one fixed pattern; date and time
    // together give "MM/dd/yy HH:mm:ss", and no style at all leaves an empty pattern that formats
    // to an empty string.
    if (dateStyle != kCFDateFormatterNoStyle) pattern = "MM/dd/yy";
    if (timeStyle != kCFDateFormatterNoStyle) pattern += std::string(pattern.empty() ? "" : " ") + "HH:mm:ss";
    formatter->m_pattern = VxCFStringFromUTF8(pattern);
    return formatter;
}

void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef pattern)
{
    VxCFDateFormatter* f = VxCFAsMutable<VxCFDateFormatter>(formatter, VX_CF_DATE_FORMATTER);
    if (f == nullptr || VxCFStringUTF8(pattern) == nullptr) return;
    // Retaining before releasing keeps the string alive when the same pattern is set again.
    CFRetain(pattern);
    CFRelease(f->m_pattern);
    f->m_pattern = pattern;
}

CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter)
{
    const VxCFDateFormatter* f = VxCFAs<VxCFDateFormatter>(formatter, VX_CF_DATE_FORMATTER);
    // The pattern is returned without a retain, so the caller must not release it.
    return f != nullptr ? f->m_pattern : nullptr;
}

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at)
{
    const std::string* pattern = VxCFStringUTF8(CFDateFormatterGetFormat(formatter));
    // Non-finite times are refused before they would reach the time_t conversion in format.
    if (pattern == nullptr || !std::isfinite(at)) return nullptr;
    return VxCFStringFromUTF8(format(tokenize(*pattern), at));
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                                CFDateRef date)
{
    if (VxCFAs<VxCFDate>(date, VX_CF_DATE) == nullptr) return nullptr;
    return CFDateFormatterCreateStringWithAbsoluteTime(allocator, formatter, CFDateGetAbsoluteTime(date));
}

CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef, CFDateFormatterRef formatter, CFStringRef text,
                                              CFRange* range)
{
    const std::string* pattern = VxCFStringUTF8(CFDateFormatterGetFormat(formatter));
    const std::string* value = VxCFStringUTF8(text);
    if (pattern == nullptr || value == nullptr) return nullptr;
    std::string slice = *value;
    if (range != nullptr) {
        // Location and length count UTF-8 bytes of the stored text, not characters.
        if (range->location < 0 || range->length < 0 ||
            static_cast<std::size_t>(range->location + range->length) > slice.size())
            return nullptr;
        slice = slice.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length));
    }
    CFAbsoluteTime at = 0;
    // The whole slice must match the pattern; trailing text makes the result null.
    if (!parse(tokenize(*pattern), slice, at)) return nullptr;
    return new VxCFDate(at);
}
