// CTimeVal: the system's time value (seconds and microseconds) with saturating arithmetic.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdint>
#include <string>

// A time of day, a point on the steady clock or a duration; {0, 0} means "not set". Plain value:
// each owner guards its own copies.
class CTimeVal
{
public:
    CTimeVal() = default;
    CTimeVal(std::int64_t seconds, std::int32_t microseconds)
        : m_seconds(seconds), m_microseconds(microseconds)
    {
    }
    // A duration; the seconds saturate at the largest 64-bit value. Inline: every timer start
    // converts its delay.
    static CTimeVal FromMilliseconds(std::uint64_t milliseconds)
    {
        const std::uint64_t seconds = milliseconds / 1000;
        constexpr auto max = static_cast<std::uint64_t>(INT64_MAX);
        return CTimeVal(static_cast<std::int64_t>(seconds > max ? max : seconds),
                        static_cast<std::int32_t>((milliseconds % 1000) * 1000));
    }

    // The current point on the steady clock. Deadlines and expiries are built from it, so a
    // change of the time of day never stretches or cuts a wait.
    void TimeStamp();
    // The current time of day, for times that are shown or compared with outside times.
    void WallClockStamp();

    // Adds with microsecond carry; the seconds saturate at the largest 64-bit value.
    CTimeVal& operator+=(const CTimeVal& other);
    // Subtracts; a result at or below zero is {0, 0}.
    CTimeVal& operator-=(const CTimeVal& other);
    // -1, 0 or 1 as this value is earlier than, equal to or later than other.
    int CompareTime(const CTimeVal& other) const;
    bool operator==(const CTimeVal& other) const { return CompareTime(other) == 0; }

    // For a deadline on the steady clock: milliseconds left plus one (0 when passed,
    // 0xFFFFFFFF when not set), with a status text.
    std::uint32_t GetMsecsRemaining(std::string& status) const;
    // The value as a duration: "D:HH:MM:SS.mmm".
    std::string ToString() const;

    bool IsZero() const { return m_seconds == 0 && m_microseconds == 0; }
    void Clear() { m_seconds = 0; m_microseconds = 0; }
    std::int64_t Seconds() const { return m_seconds; }
    std::int32_t Microseconds() const { return m_microseconds; }
    // Whole milliseconds, rounded down; 0 for negative values.
    std::uint64_t ToMilliseconds() const;

private:
    std::int64_t m_seconds = 0;
    std::int32_t m_microseconds = 0;
};
