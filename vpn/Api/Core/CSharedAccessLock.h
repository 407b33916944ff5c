// CSharedAccessLock: the named reader-writer lock of the client API, with per-thread re-entry, a
// first-in first-out list of waiting requests and requests that fail rather than wait.
// Part of the client API in vpn/Api/Core.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Utility/CManualLock.h"

// The books (state, holders, pending list) are read and changed under m_mutex only; Lock gives
// the mutex up only inside the wait. Threads are told apart by the identity function alone, so
// every grant is released by the thread that obtained it. Waiters are woken only when the lock
// becomes completely free.
//
// Every public API call takes a lock of this kind shared, from any number of threads, so shared
// requests and their releases take a path that touches no line shared with other threads while
// the outcome is certain: no request pends, the lock is not held exclusively and no verbose line
// of this component is asked for (its figures need the full books). Such holds are counted in
// per-thread slots, each on a cache line of its own and open only while those conditions hold.
// Anything else takes the mutex, closes every slot and moves the counts it finds into the holders
// map first, so every decision under the mutex sees every hold; the slots open again once the
// conditions are back. A slot's word holds its open bit and count: a grant needs the bit set in
// the same atomic step, so none slips past a closing.
class CSharedAccessLock
{
public:
    enum LockRequestType
    {
        EXCLUSIVE = 0,
        SHARED = 1,
        PRIORITY_SHARED = 2,
        EXCLUSIVE_FAIL_IF_EXCLUSIVE = 3,
        SHARED_FAIL_IF_EXCLUSIVE = 4,
    };
    enum LockState
    {
        UNLOCKED = 0,
        HELD_EXCLUSIVE = 1,
        HELD_SHARED = 2,
    };

    // The wait object; a test may derive from it to learn when a thread starts waiting.
    class CWaitNotify : public std::condition_variable_any
    {
    public:
        CWaitNotify() = default;
        virtual ~CWaitNotify() = default;
        virtual void notify_all() { std::condition_variable_any::notify_all(); }
        // Releases the lock while waiting; the caller re-checks after every wake-up.
        virtual void wait(std::unique_lock<CManualLock>& lock) { std::condition_variable_any::wait(lock); }
    };

    // One waiting request: an exclusive entry holds exactly one thread, a shared entry bundles
    // every thread that will be granted together.
    class PendingRequests
    {
    public:
        explicit PendingRequests(bool exclusive) : m_exclusive(exclusive) {}
        virtual ~PendingRequests() = default;
        bool m_exclusive;
        std::set<pthread_t> m_threads;
    };

    using ThreadIdFunction = pthread_t (*)();

    // Takes over waitNotify (left empty); a null one is replaced by a plain CWaitNotify.
    CSharedAccessLock(const std::string& name, ThreadIdFunction threadId,
                      std::unique_ptr<CWaitNotify>& waitNotify);
    virtual ~CSharedAccessLock();
    CSharedAccessLock(const CSharedAccessLock&) = delete;
    CSharedAccessLock& operator=(const CSharedAccessLock&) = delete;

    // Blocks until granted (0) or refused: GLOBAL_ERROR_BAD_PARAMETER for an unknown type,
    // GLOBAL_ERROR_UNEXPECTED for an exclusive request while holding it shared or a request the
    // books cannot place, GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE for a fail-if-exclusive request
    // behind an exclusive hold or an exclusive request that waits.
    [[nodiscard]] long Lock(LockRequestType type);
    // Gives up one level of the calling thread's hold: 0, GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED
    // when it holds nothing, GLOBAL_ERROR_UNEXPECTED when the books are inconsistent.
    [[nodiscard]] long Unlock();

    static std::string GetLockRequestTypeStr(LockRequestType type);
    static std::string GetLockStateStr(LockState state);

    // Snapshots for diagnostics and tests, each taken under the mutex.
    LockState GetState();
    std::size_t GetHolderCount();
    std::size_t GetPendingCount();
    const std::string& GetName() const { return m_name; }

private:
    // One attempt, under the mutex. True when granted; when false, result is 0 if the request
    // now waits and a code if it is refused.
    bool acquireLock(long& result, pthread_t thread, LockRequestType type);
    bool queueRequest(long& result, pthread_t thread, LockRequestType type);
    void grant(pthread_t thread, LockRequestType type);
    void join(pthread_t thread, LockRequestType type);
    bool inconsistent(long& result, pthread_t thread, LockRequestType type, const PendingRequests& entry);
    void removeFromFront(pthread_t thread);
    // Unlock's decision under the mutex, without the wake-up.
    long unlockBooks(pthread_t thread);

    // One thread's shared holds taken without the mutex. The owner is the thread's id while it
    // may have some; only the owner changes the count, and only while the slot is open. 128
    // bytes apart, as processors fetch cache lines in pairs. A thread that finds every slot of
    // its window taken goes through the mutex.
    struct alignas(128) Slot
    {
        std::atomic<pthread_t> owner{};
        std::atomic<std::uint64_t> word{0};  // SLOT_OPEN bit, then the count
    };
    static constexpr std::size_t SLOT_COUNT = 64;  // a power of two
    static constexpr std::size_t SLOT_PROBES = 8;  // slots a thread may use, from its own
    static constexpr std::uint64_t SLOT_OPEN = std::uint64_t{1} << 63;
    static constexpr std::uint64_t SLOT_COUNT_MASK = SLOT_OPEN - 1;

    static bool fastPathAllowed();
    Slot& slotAt(pthread_t thread, std::size_t probe);
    // A shared grant or release without the mutex; false when it must be decided under it.
    bool tryFastLock(pthread_t thread);
    bool tryFastUnlock(pthread_t thread);
    // Under the mutex: close the slots and move their counts into the holders map; give up the
    // calling thread's empty slots; open the slots again when no request can be affected.
    void closeSlots();
    void releaseIdleSlots(pthread_t thread);
    void openSlotsIfFree();

    std::string m_name;
    ThreadIdFunction m_threadId;
    CManualLock m_mutex;
    std::unique_ptr<CWaitNotify> m_waitNotify;
    LockState m_state = UNLOCKED;
    std::map<pthread_t, unsigned int> m_holders;
    std::list<PendingRequests> m_pending;
    std::unique_ptr<Slot[]> m_slots;
    bool m_slotsOpen = false;  // under m_mutex
};

// Scope guard: releases on destruction what its Lock obtained. Holds its own reference to the
// lock, so the lock outlives a guard that is still held while its owner drops it.
class CAutoReleaseSharedAccessLock
{
public:
    explicit CAutoReleaseSharedAccessLock(std::shared_ptr<CSharedAccessLock> lock);
    // Takes the lock while being built; result carries Lock's code (0 when held).
    CAutoReleaseSharedAccessLock(std::shared_ptr<CSharedAccessLock> lock,
                                 CSharedAccessLock::LockRequestType type, long& result);
    virtual ~CAutoReleaseSharedAccessLock();
    CAutoReleaseSharedAccessLock(const CAutoReleaseSharedAccessLock&) = delete;
    CAutoReleaseSharedAccessLock& operator=(const CAutoReleaseSharedAccessLock&) = delete;

    // Requests the lock; 0 when held. A guard holds at most one level.
    [[nodiscard]] long Lock(CSharedAccessLock::LockRequestType type);
    bool IsLocked() const { return m_locked; }

private:
    std::shared_ptr<CSharedAccessLock> m_lock;
    bool m_locked = false;
};
