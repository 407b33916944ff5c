// ISignalable: something another thread can signal.
// Part of the runtime foundation in vpn/Common/IPC.
#pragma once

class ISignalable
{
public:
    // Safe from any thread; the outcome is not reported.
    virtual void Signal() = 0;
    virtual ~ISignalable() = default;
};
