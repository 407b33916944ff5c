// CThread: one POSIX thread running an IRunnable, joined or fire-and-forget.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "Utility/IRunnable.h"

// Owned by the thread that starts it; start, join and destruction must not race each other
// (no lock). Run executes on the new thread. A fire-and-forget clone owns itself and is
// disposed of on its own thread.
class CThread : public IRunnable
{
public:
    // The thread runs this object's own (overridden) Run. stackSize 0: the system's default.
    explicit CThread(std::uint32_t stackSize = 0);
    CThread(IRunnable& runnable, std::uint32_t stackSize);
    // THREAD_ERROR_BAD_PARAMETER (logged) for a null runnable.
    CThread(long& result, IRunnable* runnable, std::uint32_t stackSize);
    // For clones: the copy runs what the other runs; an object running itself gives a copy
    // that runs itself. Not created, not fire and forget.
    CThread(CThread& other);
    CThread& operator=(const CThread&) = delete;
    // A thread still running is waited for (logged when the wait lasts), never detached onto
    // freed memory nor cancelled (cancelling would unwind it through held locks and frames that
    // cannot unwind). A derived class whose Run uses its own members stops and waits for the
    // thread in its own destructor, before those members go. Destroyed on its own thread (a
    // fire-and-forget clone, or a Run that deletes its object), the thread is detached instead.
    ~CThread() override;

    long Run() override { return 0; }
    IRunnable* Clone() override { return nullptr; }
    void Destroy() override;

    [[nodiscard]] long Start();
    // Runs a Clone on a detached thread that disposes of it; THREAD_ERROR_NOT_IMPLEMENTED
    // without Clone.
    [[nodiscard]] long FireAndForget();
    // Joins the thread; only 0xFFFFFFFF (no limit) is accepted. exitCode: Run's result.
    [[nodiscard]] long WaitForCompletion(unsigned int& exitCode, unsigned int limitMs = 0xFFFFFFFFU);
    bool IsCurrentThread() const;
    // Ends the calling thread with exitCode when it is this object's thread (no return);
    // THREAD_ERROR_INVALID_CALLER otherwise.
    [[nodiscard]] long TerminateSelf(std::uint32_t exitCode);
    static pthread_t GetCurrentThreadID();
    void CacheCurrentThreadID();

#ifdef VX_TEST_SEAMS
    // How long the destructor waits for a running thread before logging (2,000 ms otherwise).
    static void SetLongWaitForTest(unsigned int waitMs);
#endif

private:
    struct StartBlock
    {
        CThread* self;
        IRunnable* runnable;
        bool fireAndForget;
    };

    [[nodiscard]] long createThread(CThread* target);
    static void* entryPoint(void* argument);
    static long invokeRun(IRunnable* runnable);
    void staticKill();

    bool m_created = false;
    IRunnable* m_pRunnable;
    std::uint32_t m_stackSize;
    bool m_fireAndForget = false;
    // Written by pthread_create before the thread starts, and by a fire-and-forget clone's own
    // thread; cleared by the owner once the thread is joined or detached.
    pthread_t m_thread = 0;
};
