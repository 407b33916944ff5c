// IRunnable: the interface of work run on a thread.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

class IRunnable
{
public:
    // The work; its result code becomes the thread's exit code.
    virtual long Run() = 0;
    virtual ~IRunnable() = default;
    // A new copy of the work for a fire-and-forget thread; null when not supported.
    virtual IRunnable* Clone() = 0;
    // Disposes of a clone after its run, on the clone's own thread.
    virtual void Destroy() = 0;
};
