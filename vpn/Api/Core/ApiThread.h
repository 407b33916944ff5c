// ApiThread: a POSIX thread that runs one ApiRunnable, and the process-wide set of the ids of
// every thread the API started for itself. Part of the client API in vpn/Api/Core.
#pragma once

#include <pthread.h>

#include <atomic>
#include <set>

#include "Core/ApiRunnable.h"
#include "Utility/CManualLock.h"

// StartThread belongs to the owner's thread; JoinThread may come from another. The flags are
// atomic; the id and the id set are guarded by the set's lock. The
// destructor neither stops nor joins: owners join first, then delete.
class ApiThread
{
public:
    // The runnable is borrowed and must outlive the thread.
    explicit ApiThread(ApiRunnable* runnable);
    virtual ~ApiThread();
    ApiThread(const ApiThread&) = delete;
    ApiThread& operator=(const ApiThread&) = delete;

    // Creates the thread and records its id; false (logged with the error number) when the
    // thread cannot be created or this object already started one.
    bool StartThread();
    // Waits for the thread to end. A thread never started, or a call from the thread itself,
    // gets the warning "Join called on invalid thread id or thread handle." and no wait.
    void JoinThread();
    // True from just before run() starts until it returns.
    bool IsRunning() const { return m_running.load(); }
    // Started and not yet joined.
    bool IsJoinable() const { return m_started.load() && !m_joined.load(); }
    // Whether the calling thread is one an ApiThread started (seen once StartThread returned).
    static bool IsApiThread();

private:
    static void* threadProcedure(void* argument);
    pthread_t threadId() const;
    void threadProcedure();

    ApiRunnable* m_runnable;
    pthread_t m_threadId{};
    // Atomic: an owner may start the thread on one thread and join it from another.
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_joined{false};
    std::atomic<bool> m_running{false};

    static CManualLock& ThreadIdSetLock();
    static std::set<pthread_t>& ThreadIdSet();
};
