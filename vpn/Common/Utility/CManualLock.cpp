// CManualLock: a recursive POSIX mutex with a hold count.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/CManualLock.h"

CManualLock::CManualLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CManualLock::CManualLock(unsigned long /*spinCount*/) : CManualLock() {}

CManualLock::~CManualLock()
{
    // Give back every hold the owner still counts, so the mutex is free when destroyed.
    while (m_holdCount > 0) {
        --m_holdCount;
        pthread_mutex_unlock(&m_mutex);
    }
    pthread_mutex_destroy(&m_mutex);
}

void CManualLock::Lock()
{
    pthread_mutex_lock(&m_mutex);
    ++m_holdCount;
}

bool CManualLock::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0) return false;
    ++m_holdCount;
    return true;
}

std::uint64_t CManualLock::Unlock()
{
    // Only the owner changes the count, and a count of 0 means the caller holds nothing.
    if (m_holdCount == 0) return 0;
    const std::uint64_t remaining = --m_holdCount;
    pthread_mutex_unlock(&m_mutex);
    return remaining;
}
