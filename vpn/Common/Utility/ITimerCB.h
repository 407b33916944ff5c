// ITimerCB: the callback interface of a timer's owner.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <cstdint>

// Called on the thread that services the timer's list when the timer fires.
class ITimerCB
{
public:
    virtual void OnTimerExpired(void* context, std::uint64_t parameter) = 0;

protected:
    ~ITimerCB() = default;
};
