// CTimeVal: the system's time value (seconds and microseconds) with saturating arithmetic.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/CTimeVal.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "Utility/sysutils.h"

namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1000000;

}  // namespace

// Sets the value to the current point on the steady clock, so intervals measured from it ignore
// changes of the time of day.
void CTimeVal::TimeStamp() { *this = GetMonotonicTime(); }

void CTimeVal::WallClockStamp() { *this = GetWallClockTime(); }

CTimeVal& CTimeVal::operator+=(const CTimeVal& other)
{
    // Summed in 64 bits so two microsecond fields cannot overflow; 700000 + 500000 gives 1200000,
    // then carry 1 and micros 200000.
    std::int64_t micros = static_cast<std::int64_t>(m_microseconds) + other.m_microseconds;
    std::int64_t carry = 0;
    if (micros >= MICROS_PER_SECOND) {
        carry = micros / MICROS_PER_SECOND;
        micros %= MICROS_PER_SECOND;
    }
    std::int64_t seconds = 0;
    // An overflow at either addition (carry first, then the other seconds) saturates the seconds
    // at the largest 64-bit value.
    if (__builtin_add_overflow(m_seconds, carry, &seconds) ||
        __builtin_add_overflow(seconds, other.m_seconds, &seconds))
        seconds = std::numeric_limits<std::int64_t>::max();
    m_seconds = seconds;
    m_microseconds = static_cast<std::int32_t>(micros);
    return *this;
}

CTimeVal& CTimeVal::operator-=(const CTimeVal& other)
{
    // After this check this value is strictly later, so the seconds difference below is never
    // negative, even after a borrow.
    if (CompareTime(other) <= 0) {
        Clear();
        return *this;
    }
    std::int32_t micros = m_microseconds;
    std::int64_t seconds = m_seconds - other.m_seconds;
    // Borrow one second: {5, 100000} minus {3, 900000} gives micros 1100000 and seconds 1, so the
    // result is {1, 200000}.
    if (micros < other.m_microseconds) {
        micros += static_cast<std::int32_t>(MICROS_PER_SECOND);
        --seconds;
    }
    m_seconds = seconds;
    m_microseconds = micros - other.m_microseconds;
    return *this;
}

int CTimeVal::CompareTime(const CTimeVal& other) const
{
    if (m_seconds != other.m_seconds) return m_seconds < other.m_seconds ? -1 : 1;
    if (m_microseconds != other.m_microseconds) return m_microseconds < other.m_microseconds ? -1 : 1;
    return 0;
}

std::uint32_t CTimeVal::GetMsecsRemaining(std::string& status) const
{
    // A zero value is an unset deadline, reported as the largest 32-bit value, which callers read
    // as no limit.
    if (IsZero()) {
        status = "not running";
        return 0xFFFFFFFFU;
    }
    CTimeVal now;
    now.TimeStamp();
    const int order = CompareTime(now);
    if (order < 0) {
        status = "already expired";
        return 0;
    }
    if (order == 0) {
        status = "exact expiration";
        return 0;
    }
    CTimeVal left = *this;
    left -= now;
    // Rounded down here, then one is added below so a partial millisecond still counts; 2.5 ms
    // left gives 2, and the method returns 3.
    const std::uint64_t ms = left.ToMilliseconds();
    if (ms == 0) {
        status = "less than one millisecond remaining";
        return 1;
    }
    status = "not done";
    // At 0xFFFFFFFE or more, ms + 1 would not fit below the largest 32-bit value, so the result is
    // held at 0xFFFFFFFF.
    return ms >= 0xFFFFFFFEULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(ms + 1);
}

std::uint64_t CTimeVal::ToMilliseconds() const
{
    if (m_seconds < 0) return 0;
    const std::uint64_t seconds = static_cast<std::uint64_t>(m_seconds);
    // Keeps seconds * 1000 plus up to 999 milliseconds within 64 bits; beyond that the result
    // saturates at the largest value.
    if (seconds > std::numeric_limits<std::uint64_t>::max() / 1000 - 1)
        return std::numeric_limits<std::uint64_t>::max();
    return seconds * 1000 + static_cast<std::uint64_t>(m_microseconds < 0 ? 0 : m_microseconds) / 1000;
}

std::string CTimeVal::ToString() const
{
    // Negative seconds show as zero; days are not bounded while hours wrap at 24, so 90061 s and
    // 5000 µs give "1:01:01:01.005".
    const std::int64_t total = m_seconds < 0 ? 0 : m_seconds;
    char text[64];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d:%02d.%03d", total / 86400,
                  static_cast<int>(total / 3600 % 24), static_cast<int>(total / 60 % 60),
                  static_cast<int>(total % 60), static_cast<int>((m_microseconds < 0 ? 0 : m_microseconds) / 1000));
    return text;
}
