// CManualLock: the recursive mutex with a hold count that guards nearly all shared state.
// Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <pthread.h>

#include <cstdint>

// The owner may take the lock again while holding it; the hold count is the owner's recursion
// depth, changed only by the owner. The lower-case names let std::unique_lock and
// std::condition_variable_any use it.
class CManualLock
{
public:
    CManualLock();
    // The spin count of other platforms has no meaning here; the overload keeps callers portable.
    explicit CManualLock(unsigned long spinCount);
    virtual ~CManualLock();
    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;

    void Lock();
    bool TryLock();
    // Returns the remaining hold count; 0 and no change when no hold is counted.
    std::uint64_t Unlock();

    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
    std::uint64_t m_holdCount = 0;
};
