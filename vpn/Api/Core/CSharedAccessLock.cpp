// CSharedAccessLock: granting, queueing and refusing requests for the API's named locks.
// Part of the client API in vpn/Api/Core.
#include "Core/CSharedAccessLock.h"

#include <algorithm>

#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

constexpr CUST_LOG_COMPONENT LOCK_LOG = CUST_LOG_SHARED_ACCESS_LOCK;

bool isExclusive(CSharedAccessLock::LockRequestType type)
{
    return type == CSharedAccessLock::EXCLUSIVE || type == CSharedAccessLock::EXCLUSIVE_FAIL_IF_EXCLUSIVE;
}

bool failsIfExclusive(CSharedAccessLock::LockRequestType type)
{
    return type == CSharedAccessLock::EXCLUSIVE_FAIL_IF_EXCLUSIVE ||
           type == CSharedAccessLock::SHARED_FAIL_IF_EXCLUSIVE;
}

// Thread ids go to the log as numbers; pthread_t is an integer type here.
unsigned long tid(pthread_t thread) { return static_cast<unsigned long>(thread); }

}  // namespace

// Builds the books under the mutex and, with the state UNLOCKED and no request pending, opens the
// slots right away when the log level allows it, so the first shared requests can already skip the
// mutex.
CSharedAccessLock::CSharedAccessLock(const std::string& name, ThreadIdFunction threadId,
                                     std::unique_ptr<CWaitNotify>& waitNotify)
    : m_name(name), m_threadId(threadId != nullptr ? threadId : &pthread_self),
      m_waitNotify(std::move(waitNotify)), m_slots(std::make_unique<Slot[]>(SLOT_COUNT))
{
    // Lock and Unlock call m_waitNotify without a check, so a null object is replaced here.
    if (!m_waitNotify) m_waitNotify = std::make_unique<CWaitNotify>();
    {
        std::lock_guard<CManualLock> guard(m_mutex);
        openSlotsIfFree();
    }
    VX_LOG_INFO("Shared Access Lock '%s' created", m_name.c_str());
}

CSharedAccessLock::~CSharedAccessLock()
{
    VX_LOG_INFO("Shared Access Lock '%s' destroyed", m_name.c_str());
}

// Gives the names used in log lines; a value outside the enum yields "UNKNOWN".
std::string CSharedAccessLock::GetLockRequestTypeStr(LockRequestType type)
{
    switch (type) {
    case EXCLUSIVE: return "EXCLUSIVE";
    case SHARED: return "SHARED";
    case PRIORITY_SHARED: return "PRIORITY_SHARED";
    case EXCLUSIVE_FAIL_IF_EXCLUSIVE: return "EXCLUSIVE_FAIL_IF_EXCLUSIVE";
    case SHARED_FAIL_IF_EXCLUSIVE: return "SHARED_FAIL_IF_EXCLUSIVE";
    }
    return "UNKNOWN";
}

std::string CSharedAccessLock::GetLockStateStr(LockState state)
{
    switch (state) {
    case UNLOCKED: return "UNLOCKED";
    case HELD_EXCLUSIVE: return "HELD_EXCLUSIVE";
    case HELD_SHARED: return "HELD_SHARED";
    }
    return "UNKNOWN";
}

// Closing first moves the slot counts into the books. With only mutex-free shared holds, m_state
// may still read UNLOCKED until closeSlots turns it into HELD_SHARED. The slots then reopen if
// nothing else stops them.
CSharedAccessLock::LockState CSharedAccessLock::GetState()
{
    std::lock_guard<CManualLock> guard(m_mutex);
    closeSlots();
    const LockState state = m_state;
    openSlotsIfFree();
    return state;
}

std::size_t CSharedAccessLock::GetHolderCount()
{
    std::lock_guard<CManualLock> guard(m_mutex);
    closeSlots();
    const std::size_t holders = m_holders.size();
    openSlotsIfFree();
    return holders;
}

// The slots never touch the pending list, so it can be read without closing them.
std::size_t CSharedAccessLock::GetPendingCount()
{
    std::lock_guard<CManualLock> guard(m_mutex);
    return m_pending.size();
}

// Read on every call, so the answer can change between a Lock and its Unlock. A hold taken without
// the mutex and released with it still works, because closeSlots moves its count into the holders
// map first.
bool CSharedAccessLock::fastPathAllowed()
{
    // The lowest level of this component's verbose lines.
    return CAppLog::GetLogLevel(LOCK_LOG) < CUST_LOG_LEVEL_2;
}

// Gives the slot for one probe of a thread's window. Example: if the top half of the hash is 130,
// the window is slots 2 to 9. If it is 62, the window wraps to 62, 63, 0, …, 5.
CSharedAccessLock::Slot& CSharedAccessLock::slotAt(pthread_t thread, std::size_t probe)
{
    // Thread ids are addresses; the multiplication spreads their high bits over the table.
    const std::uint64_t hash = static_cast<std::uint64_t>(tid(thread)) * 0x9E3779B97F4A7C15ULL;
    return m_slots[(static_cast<std::size_t>(hash >> 32) + probe) & (SLOT_COUNT - 1)];
}

// Walks the thread's eight-slot window. It uses a slot the thread already owns, or claims a free
// one by compare-exchange; when another thread wins that race, it moves to the next probe.
bool CSharedAccessLock::tryFastLock(pthread_t thread)
{
    if (thread == pthread_t{}) return false;  // the mark of a free slot
    for (std::size_t probe = 0; probe < SLOT_PROBES; ++probe) {
        Slot& slot = slotAt(thread, probe);
        pthread_t owner = slot.owner.load(std::memory_order_acquire);
        if (owner != thread) {
            if (owner != pthread_t{}) continue;
            if (!slot.owner.compare_exchange_strong(owner, thread, std::memory_order_acq_rel)) continue;
        }
        // A second slot of the same thread is harmless: closing adds up every slot by owner.
        std::uint64_t word = slot.word.load(std::memory_order_relaxed);
        // Adding one needs the open bit in the same compare-exchange, so a closeSlots exchange in
        // between makes it fail and reload. Example: SLOT_OPEN|0 becomes SLOT_OPEN|1.
        while ((word & SLOT_OPEN) != 0) {
            if (slot.word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        // Closed: the slot is kept, and given up under the mutex, where no closing can be
        // reading its owner.
        return false;
    }
    // Every slot in the window belongs to other threads, so the request goes through the mutex.
    return false;
}

// Only a slot this thread owns, open and with a count, can take the release here. A closed slot
// means its count is already in the holders map, so the release must go through the mutex.
bool CSharedAccessLock::tryFastUnlock(pthread_t thread)
{
    if (thread == pthread_t{}) return false;
    for (std::size_t probe = 0; probe < SLOT_PROBES; ++probe) {
        Slot& slot = slotAt(thread, probe);
        if (slot.owner.load(std::memory_order_acquire) != thread) continue;
        std::uint64_t word = slot.word.load(std::memory_order_relaxed);
        while ((word & SLOT_OPEN) != 0 && (word & SLOT_COUNT_MASK) != 0) {
            if (slot.word.compare_exchange_weak(word, word - 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed)) {
                // Example: SLOT_OPEN|2 drops to SLOT_OPEN|1 and keeps its owner. SLOT_OPEN|1 drops
                // to SLOT_OPEN, and the owner is cleared so another thread hashing here can claim
                // the slot.
                if (word - 1 == SLOT_OPEN) slot.owner.store(pthread_t{}, std::memory_order_release);
                return true;
            }
        }
        if ((word & SLOT_OPEN) == 0) return false;  // its holds, if any, are in the books now
        // Open and empty: the slot was opened again after its counts went to the books.
        slot.owner.store(pthread_t{}, std::memory_order_release);
    }
    return false;
}

// Each exchange to zero clears the open bit and the count in one step. A mutex-free grant racing
// with it either lands before and is counted here, or fails on the missing bit.
void CSharedAccessLock::closeSlots()
{
    if (!m_slotsOpen) return;
    m_slotsOpen = false;
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        Slot& slot = m_slots[i];
        const std::uint64_t count = slot.word.exchange(0, std::memory_order_acq_rel) & SLOT_COUNT_MASK;
        // A slot with a count keeps its owner until the owner releases it, which the closed
        // slot sends here under the mutex.
        if (count != 0) m_holders[slot.owner.load(std::memory_order_acquire)] += static_cast<unsigned int>(count);
    }
    // Slots open only while the lock is free or held shared.
    if (!m_holders.empty() && m_state == UNLOCKED) m_state = HELD_SHARED;
}

// Runs after closeSlots, so a slot whose count went to the books now reads zero and its owner is
// cleared here. Only the calling thread's own slots are touched.
void CSharedAccessLock::releaseIdleSlots(pthread_t thread)
{
    if (thread == pthread_t{}) return;
    for (std::size_t probe = 0; probe < SLOT_PROBES; ++probe) {
        Slot& slot = slotAt(thread, probe);
        if (slot.owner.load(std::memory_order_acquire) == thread &&
            (slot.word.load(std::memory_order_acquire) & SLOT_COUNT_MASK) == 0)
            slot.owner.store(pthread_t{}, std::memory_order_release);
    }
}

// Slots stay closed while anyone waits or holds exclusively, so no mutex-free shared grant can
// pass a pending request or break an exclusive hold.
void CSharedAccessLock::openSlotsIfFree()
{
    if (m_slotsOpen || !m_pending.empty() || m_state == HELD_EXCLUSIVE || !fastPathAllowed()) return;
    // Closed slots hold no count: nothing adds to a closed slot.
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) m_slots[i].word.store(SLOT_OPEN, std::memory_order_release);
    // Records that the slots are open, so the next closeSlots goes through them; when this is
    // false it returns at once.
    m_slotsOpen = true;
}

long CSharedAccessLock::Lock(LockRequestType type)
{
    // The fast path below is tried only for the three shared types, and only while the log level
    // keeps verbose lines off.
    const pthread_t thread = m_threadId();
    // An open slot means no request pends and no exclusive hold: every shared request, new or
    // re-entrant, is granted at once.
    if ((type == SHARED || type == PRIORITY_SHARED || type == SHARED_FAIL_IF_EXCLUSIVE) && fastPathAllowed() &&
        tryFastLock(thread))
        return 0;
    std::unique_lock<CManualLock> mutex(m_mutex);
    // Checked under the mutex, after the fast path, which only ever takes the known shared types.
    // The unsigned cast also refuses negatives: -1 becomes a huge value, above 4.
    if (static_cast<unsigned int>(type) > SHARED_FAIL_IF_EXCLUSIVE) {
        VX_LOG_ERROR("'%s': thread '%lu' requested invalid Lock Request Type '%d'", m_name.c_str(), tid(thread),
                     static_cast<int>(type));
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Every decision below must see every hold, including counts still sitting in open slots.
    closeSlots();
    releaseIdleSlots(thread);
    // Each pass makes one attempt. A request placed in the pending list returns false with result
    // 0 and waits, then tries again on the next wake-up.
    for (;;) {
        long result = 0;
        if (acquireLock(result, thread, type)) {
            VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3, "'%s': thread '%lu' granted Lock Request Type '%s'",
                           m_name.c_str(), tid(thread), GetLockRequestTypeStr(type).c_str());
            // Granting may leave the lock free of pending requests and exclusive holds, so the
            // slots can open again.
            openSlotsIfFree();
            return 0;
        }
        if (result != 0) {
            VX_LOG_RC_MSG('E', "CSharedLockAccess::acquireLock", result, "'%s': thread '%lu'", m_name.c_str(),
                          tid(thread));
            openSlotsIfFree();
            return result;
        }
        VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3, "'%s': thread '%lu' waiting on lock", m_name.c_str(),
                       tid(thread));
        // The slots stay closed: this thread's request pends.
        m_waitNotify->wait(mutex);
        // Usually does nothing: while this thread's request pends, openSlotsIfFree keeps the slots
        // closed.
        closeSlots();
    }
}

// Used only when the lock is UNLOCKED, so the holders map has no entry for this thread. The count
// starts at 1 and the state follows the request type.
void CSharedAccessLock::grant(pthread_t thread, LockRequestType type)
{
    m_holders[thread] = 1;
    m_state = isExclusive(type) ? HELD_EXCLUSIVE : HELD_SHARED;
    VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                   "'%s': '%s' Access granted to thread '%lu', State '%s', '%zu' threads holding lock, Pending "
                   "Requests list size '%zu'",
                   m_name.c_str(), GetLockRequestTypeStr(type).c_str(), tid(thread),
                   GetLockStateStr(m_state).c_str(), m_holders.size(), m_pending.size());
}

// Adds a new shared holder to a lock already HELD_SHARED; the state does not change.
void CSharedAccessLock::join(pthread_t thread, LockRequestType type)
{
    m_holders[thread] = 1;
    VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                   "'%s': '%s' access request granted to thread '%lu', State '%s', '%zu' threads holding lock, "
                   "Pending Requests List size '%zu'",
                   m_name.c_str(), GetLockRequestTypeStr(type).c_str(), tid(thread),
                   GetLockStateStr(m_state).c_str(), m_holders.size(), m_pending.size());
}

// Logs the conflicting pending entry and returns false with GLOBAL_ERROR_UNEXPECTED, so callers
// can return its result directly.
bool CSharedAccessLock::inconsistent(long& result, pthread_t thread, LockRequestType type,
                                     const PendingRequests& entry)
{
    const char* format = m_state == UNLOCKED
                             ? "'%s': Internal Error: REQUEST TYPE INCOMPATIBILITY. Thread '%lu', Request Type "
                               "'%s', Pending Type '%s', Pending Count '%zu', State '%s', '%zu' threads holding "
                               "lock, Pending Requests list size '%zu'"
                             : "'%s': Internal Error: REQUEST TYPE INCOMPATIBILITY, Thread '%lu', Request Type "
                               "'%s', Pending Type '%s', Pending Count '%zu', State '%s', '%zu' threads holding "
                               "lock, Pending Requests list size '%zu'";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Both formats take the same arguments, in the same order.
    VX_LOG_ERROR(format, m_name.c_str(), tid(thread), GetLockRequestTypeStr(type).c_str(),
                 entry.m_exclusive ? "EXCLUSIVE" : "SHARED", entry.m_threads.size(),
                 GetLockStateStr(m_state).c_str(), m_holders.size(), m_pending.size());
#pragma GCC diagnostic pop
    result = GLOBAL_ERROR_UNEXPECTED;
    return false;
}

// Requires a non-empty list whose front holds this thread. When the front entry's last thread
// leaves, the next entry becomes the front.
void CSharedAccessLock::removeFromFront(pthread_t thread)
{
    PendingRequests& front = m_pending.front();
    front.m_threads.erase(thread);
    if (front.m_threads.empty()) m_pending.pop_front();
}

bool CSharedAccessLock::acquireLock(long& result, pthread_t thread, LockRequestType type)
{
    result = 0;
    const bool exclusive = isExclusive(type);
    switch (m_state) {
    case UNLOCKED: {
        if (m_pending.empty()) {
            grant(thread, type);
            return true;
        }
        PendingRequests& front = m_pending.front();
        // This thread waited at the front and the lock is now free. Its entry must match the
        // request type, and an exclusive entry must hold only this thread.
        if (front.m_threads.count(thread) != 0) {
            if (front.m_exclusive != exclusive || (exclusive && front.m_threads.size() > 1))
                return inconsistent(result, thread, type, front);
            removeFromFront(thread);
            grant(thread, type);
            return true;
        }
        // A shared request may go ahead of a single pending shared entry. That entry stays, and
        // its threads join when they wake, in the HELD_SHARED front case.
        if (!exclusive && m_pending.size() == 1 && !front.m_exclusive) {
            grant(thread, type);
            return true;
        }
        VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3,
                       "'%s': Thread '%lu' not at front of pending list, State '%s', '%zu' threads holding lock, "
                       "Pending Requests list size '%zu'",
                       m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                       m_pending.size());
        return queueRequest(result, thread, type);
    }
    // A holder's repeat shared request adds one level. A holder's exclusive request is refused: it
    // would wait for every shared hold to end, including its own.
    case HELD_SHARED: {
        auto holder = m_holders.find(thread);
        if (holder != m_holders.end()) {
            if (exclusive) {
                VX_LOG_ERROR("'%s': EXCLUSIVE RE-ENTRANT REQUEST by thread '%lu' FOR LOCK HELD SHARED, State "
                             "'%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                             m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                             m_pending.size());
                result = GLOBAL_ERROR_UNEXPECTED;
                return false;
            }
            ++holder->second;
            VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                           "'%s': Re-entrant Shared Access granted to thread '%lu', Ref Count '%u', State '%s', "
                           "'%zu' threads holding lock, Pending Requests list size '%zu'",
                           m_name.c_str(), tid(thread), holder->second, GetLockStateStr(m_state).c_str(),
                           m_holders.size(), m_pending.size());
            return true;
        }
        if (exclusive) return queueRequest(result, thread, type);
        if (m_pending.empty()) {
            join(thread, type);
            return true;
        }
        PendingRequests& front = m_pending.front();
        if (front.m_threads.count(thread) != 0) {
            if (front.m_exclusive) return inconsistent(result, thread, type, front);
            removeFromFront(thread);
            join(thread, type);
            return true;
        }
        // A priority shared request joins a shared hold at once, even ahead of pending exclusive
        // requests.
        if (type == PRIORITY_SHARED) {
            join(thread, type);
            return true;
        }
        VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3,
                       "'%s': Thread '%lu' not at front of pending list and shared request is not a priority "
                       "request, State '%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                       m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                       m_pending.size());
        return queueRequest(result, thread, type);
    }
    // The exclusive holder may re-enter with any type. Each re-entry adds one level and the state
    // stays HELD_EXCLUSIVE.
    case HELD_EXCLUSIVE: {
        auto holder = m_holders.find(thread);
        if (holder != m_holders.end()) {
            if (!exclusive)
                VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3,
                               "'%s': Shared re-entrant request by thread '%lu' for lock held exclusively, State "
                               "'%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                               m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                               m_pending.size());
            ++holder->second;
            VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                           "'%s': Re-entrant Exclusive Access granted to thread '%lu', Ref Count '%u', State "
                           "'%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                           m_name.c_str(), tid(thread), holder->second, GetLockStateStr(m_state).c_str(),
                           m_holders.size(), m_pending.size());
            return true;
        }
        // Fail-if-exclusive requests are refused instead of queued behind an exclusive hold.
        if (failsIfExclusive(type)) {
            VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3, "'%s': thread '%lu',request type '%s', lock held exclusively",
                           m_name.c_str(), tid(thread), GetLockRequestTypeStr(type).c_str());
            result = GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
            return false;
        }
        return queueRequest(result, thread, type);
    }
    }
    // Reached only when m_state holds a value outside the enum.
    result = GLOBAL_ERROR_UNEXPECTED;
    return false;
}

// Walks the list front to back. A thread already pending keeps its place and waits again with
// result 0.
bool CSharedAccessLock::queueRequest(long& result, pthread_t thread, LockRequestType type)
{
    const bool exclusive = isExclusive(type);
    bool exclusivePending = false;
    for (PendingRequests& entry : m_pending) {
        // If no entry holds this thread, the loop runs over the whole list, so by the check below
        // this covers every exclusive entry.
        if (entry.m_exclusive) exclusivePending = true;
        if (entry.m_threads.count(thread) != 0) {
            if (entry.m_exclusive != exclusive || (entry.m_exclusive && entry.m_threads.size() > 1))
                return inconsistent(result, thread, type, entry);
            VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2, "'%s': thread '%lu' request continues pending",
                           m_name.c_str(), tid(thread));
            return false;
        }
        // Example: with [EXCLUSIVE A, SHARED {B}], a priority shared request from C skips the
        // exclusive entry and joins B's entry, giving [EXCLUSIVE A, SHARED {B, C}].
        if (type == PRIORITY_SHARED && !entry.m_exclusive) {
            entry.m_threads.insert(thread);
            VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2, "'%s': thread '%lu' request continues pending",
                           m_name.c_str(), tid(thread));
            return false;
        }
    }
    if (failsIfExclusive(type) && exclusivePending) {
        VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_3,
                       "'%s': thread '%lu',request type '%s', an exclusive request is already pending",
                       m_name.c_str(), tid(thread), GetLockRequestTypeStr(type).c_str());
        result = GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
        return false;
    }
    // A SHARED_FAIL_IF_EXCLUSIVE request never waits. Reaching here with no exclusive entry
    // pending, it is refused with GLOBAL_ERROR_UNEXPECTED instead of being queued.
    if (type == SHARED_FAIL_IF_EXCLUSIVE) {
        VX_LOG_ERROR("'%s': SHARED_FAIL_IF_EXCLUSIVE request type not expected here", m_name.c_str());
        result = GLOBAL_ERROR_UNEXPECTED;
        return false;
    }
    // Shared requests bundle into a shared entry at the back, to be granted together. Example:
    // [EXCLUSIVE A, SHARED {B}] plus SHARED C gives [EXCLUSIVE A, SHARED {B, C}].
    if (!exclusive && !m_pending.empty() && !m_pending.back().m_exclusive) {
        m_pending.back().m_threads.insert(thread);
        VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                       "'%s': Thread '%lu', bundled Request Type '%s' in Pending Requests List shared requests, "
                       "State '%s', '%zu' threads holding lock, Pending Requests list size '%zu'",
                       m_name.c_str(), tid(thread), GetLockRequestTypeStr(type).c_str(),
                       GetLockStateStr(m_state).c_str(), m_holders.size(), m_pending.size());
        return false;
    }
    // Exclusive requests, and shared ones behind an exclusive entry, start a new entry; an
    // exclusive entry is given exactly one thread.
    m_pending.emplace_back(exclusive);
    m_pending.back().m_threads.insert(thread);
    VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                   "'%s': Thread '%lu', added Request Type '%s' to Pending Requests List, State '%s', '%zu' "
                   "threads holding lock, Pending Requests list size '%zu'",
                   m_name.c_str(), tid(thread), GetLockRequestTypeStr(type).c_str(),
                   GetLockStateStr(m_state).c_str(), m_holders.size(), m_pending.size());
    return false;
}

long CSharedAccessLock::Unlock()
{
    const pthread_t thread = m_threadId();
    // A hold counted in an open slot this thread owns is released without the mutex. Anything else
    // is decided from the books.
    if (fastPathAllowed() && tryFastUnlock(thread)) return 0;
    std::unique_lock<CManualLock> mutex(m_mutex);
    closeSlots();
    releaseIdleSlots(thread);
    const long result = unlockBooks(thread);
    // Read before the slots reopen and the mutex is given up, while the state is still the one
    // this release produced.
    const bool unlocked = result == 0 && m_state == UNLOCKED;
    openSlotsIfFree();
    if (unlocked) {
        // The mutex is released before the wake-up, so woken waiters do not block straight away on
        // a mutex still held here.
        mutex.unlock();
        // Every waiter wakes and repeats its attempt; the pending-list rules in acquireLock decide
        // which of them are granted.
        m_waitNotify->notify_all();
    }
    return result;
}

long CSharedAccessLock::unlockBooks(pthread_t thread)
{
    auto holder = m_holders.find(thread);
    // With the state UNLOCKED, each release is refused. A leftover entry for this thread is erased
    // first; otherwise the code shows whether the holders map is empty or still has other threads.
    if (m_state == UNLOCKED) {
        if (holder != m_holders.end()) {
            m_holders.erase(holder);
            VX_LOG_ERROR("'%s': thread '%lu' IN LOCK POSSESSORS MAP during state '%s', '%zu' threads are holding "
                         "lock, Pending Requests List size is '%zu'",
                         m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                         m_pending.size());
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (m_holders.empty()) {
            VX_LOG_ERROR("'%s': thread '%lu' ATTEMPTED RELEASE OF UNHELD LOCK, State '%s', '%zu' threads holding "
                         "lock, Pending Requests List size is '%zu'",
                         m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                         m_pending.size());
            return GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED;
        }
        VX_LOG_ERROR("'%s': thread '%lu', state '%s', '%zu' THREADS REMAIN IN LOCK POSSESSORS MAP, Pending "
                     "Requests List size is '%zu'",
                     m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                     m_pending.size());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (holder == m_holders.end()) {
        VX_LOG_ERROR("'%s': thread '%lu' ATTEMPTED RELEASE OF LOCK IT DOES NOT HOLD, state '%s', '%zu' threads "
                     "holding lock, Pending Requests List size '%zu'",
                     m_name.c_str(), tid(thread), GetLockStateStr(m_state).c_str(), m_holders.size(),
                     m_pending.size());
        return GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED;
    }
    // Example: a count of 2 drops to 1 and the thread stays a holder. A count of 1 drops to 0 and
    // the entry is erased. Once the map is empty, the state becomes UNLOCKED, so the wake-up in
    // Unlock follows.
    const unsigned int remaining = --holder->second;
    if (remaining == 0) m_holders.erase(holder);
    if (m_holders.empty()) m_state = UNLOCKED;
    VX_LOG_VERBOSE(LOCK_LOG, CUST_LOG_LEVEL_2,
                   "'%s': thread '%lu' '%s', Ref Count '%u', state '%s', '%zu' threads holding lock, Pending "
                   "Requests List size '%zu'",
                   m_name.c_str(), tid(thread), m_state == UNLOCKED ? "fully releases lock" : "gives up lock",
                   remaining, GetLockStateStr(m_state).c_str(), m_holders.size(), m_pending.size());
    return 0;
}

// Takes no lock: m_locked stays false until Lock succeeds.
CAutoReleaseSharedAccessLock::CAutoReleaseSharedAccessLock(std::shared_ptr<CSharedAccessLock> lock)
    : m_lock(std::move(lock))
{
}

CAutoReleaseSharedAccessLock::CAutoReleaseSharedAccessLock(std::shared_ptr<CSharedAccessLock> lock,
                                                           CSharedAccessLock::LockRequestType type, long& result)
    : m_lock(std::move(lock))
{
    // Goes through the guard's own Lock, so m_locked is set only on success and the destructor
    // releases only what was obtained.
    result = Lock(type);
    if (result != 0)
        VX_LOG_RC('E', "CAutoReleaseSharedAccessLock::CAutoReleaseSharedAccessLock", result);
}

CAutoReleaseSharedAccessLock::~CAutoReleaseSharedAccessLock()
{
    // Releases exactly one level, and only when this guard's Lock succeeded; a null lock is
    // skipped.
    if (m_locked && m_lock) {
        const long result = m_lock->Unlock();
        if (result != 0) VX_LOG_RC('E', "CSharedAccessUnlock::Unlock", result);
    }
}

long CAutoReleaseSharedAccessLock::Lock(CSharedAccessLock::LockRequestType type)
{
    if (!m_lock) return GLOBAL_ERROR_NULL_POINTER;
    // A second call returns 0 without asking again, whatever type it passes, so the destructor's
    // single Unlock matches the single grant.
    if (m_locked) return 0;
    const long result = m_lock->Lock(type);
    m_locked = result == 0;
    return result;
}
