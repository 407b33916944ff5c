// Tests of CSharedAccessLock: grants, queueing, refusals and wake-ups, driven by real threads.
// ctest label: api
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "Core/CSharedAccessLock.h"
#include "Logging/CAppLog.h"
#include "Logging/CAppLogCustomConfig.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using Lk = CSharedAccessLock;
// Bounds every wait in the helpers below, so a lock that never grants or never blocks fails the
// step instead of hanging the test.
constexpr auto LIMIT = std::chrono::seconds(10);

// Reports which threads wait inside Lock and counts the broadcasts.
class ObservedWait : public Lk::CWaitNotify
{
public:
    // Counts each broadcast under m_lock, then forwards it to the base outside that mutex, so
    // CHECK steps can compare how many wake-ups the lock has sent so far.
    void notify_all() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_notifies;
        }
        Lk::CWaitNotify::notify_all();
    }
    // Puts the calling thread into m_waiting before delegating to the base wait, and takes it out
    // once that returns. Being in the set therefore means the thread has reached the wait inside
    // Lock and has not yet been woken.
    void wait(std::unique_lock<CManualLock>& lock) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_waiting.insert(pthread_self());
        }
        // Notified after the guard is released, so WaitUntilWaiting re-checks the set as soon as a
        // thread registers.
        m_changed.notify_all();
        Lk::CWaitNotify::wait(lock);
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiting.erase(pthread_self());
    }
    // Returns true once the thread shows up in m_waiting, and false if it does not within LIMIT.
    // The test asserts on this, so a request that never blocks ends the scenario.
    bool WaitUntilWaiting(pthread_t thread)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, LIMIT, [&] { return m_waiting.count(thread) != 0; });
    }
    // Read under the same mutex as the increment, so the count is current when a CHECK compares
    // it.
    int Notifies()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notifies;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<pthread_t> m_waiting;
    int m_notifies = 0;
};

// A thread that runs the lock operations it is handed, one at a time, and reports each result.
class Actor
{
public:
    // m_thread is declared last, so the mutex, queue and result exist before loop starts running
    // on the new thread.
    explicit Actor(Lk& lock) : m_lock(lock), m_thread([this] { loop(); }) {}
    // Posting -2 makes loop return. The join then also waits for any Lock call the actor is still
    // blocked in, which the scenarios always let finish.
    ~Actor()
    {
        post(-2);
        m_thread.join();
    }
    // type -1 is Unlock.
    void post(int type)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_commands.push_back(type);
            // Clears the previous outcome, so Result and WaitResult report only this command.
            // Without it, a blocked Lock would look as if it had already returned the prior
            // result.
            m_result.reset();
        }
        m_changed.notify_all();
    }
    // Yields an empty optional if no result arrives within LIMIT, which compares unequal to any
    // expected value.
    std::optional<long> WaitResult()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait_for(guard, LIMIT, [&] { return m_result.has_value(); });
        return m_result;
    }
    // A non-blocking snapshot, used to confirm that a request seen waiting has not returned.
    std::optional<long> Result()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_result;
    }
    // m_id is written on the actor's own thread, so this waits for loop to record it before
    // returning.
    pthread_t Id()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [&] { return m_started; });
        return m_id;
    }

private:
    // Takes one command at a time under m_mutex and runs the lock call outside it, so a blocked
    // Lock never stops the test thread from posting or reading.
    void loop()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_id = pthread_self();
            m_started = true;
        }
        m_changed.notify_all();
        for (;;) {
            int type = 0;
            {
                std::unique_lock<std::mutex> guard(m_mutex);
                m_changed.wait(guard, [&] { return !m_commands.empty(); });
                type = m_commands.front();
                m_commands.pop_front();
            }
            // -2 is the exit command that the destructor posts.
            if (type == -2) return;
            // Any other value is cast as it stands, so a scenario can pass 5, which lies outside
            // the request types named in NamesItsTypesAndStates.
            const long result = type == -1 ? m_lock.Unlock() : m_lock.Lock(static_cast<Lk::LockRequestType>(type));
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_result = result;
            }
            m_changed.notify_all();
        }
    }

    Lk& m_lock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_commands;
    std::optional<long> m_result;
    pthread_t m_id{};
    bool m_started = false;
    std::thread m_thread;
};

// LOCK and UNLOCK post a command, DONE collects the result of an earlier request that blocked, and
// CHECK inspects the lock from the test thread.
enum Op { LOCK, UNLOCK, DONE, CHECK };
// A step whose expect equals this value is treated as "must wait", not as a result of 1.
constexpr long BLOCKS = 1;
// Indexes into the four actors each scenario creates.
constexpr int A = 0, B = 1, C = 2, D = 3;

struct Step
{
    Op op;
    int actor;      // LOCK, UNLOCK, DONE
    int type;       // LOCK: the request type
    long expect;    // LOCK, UNLOCK, DONE: the result, or BLOCKS
    // The defaults leave these fields unused by LOCK, UNLOCK and DONE steps.
    Lk::LockState state = Lk::UNLOCKED;  // CHECK
    std::size_t holders = 0;             // CHECK
    std::size_t pending = 0;             // CHECK
    int notifies = -1;                   // CHECK; -1 ignores
};

Step lock(int actor, int type, long expect) { return {LOCK, actor, type, expect}; }
// unlock and done expect 0 unless a scenario names an error code.
Step unlock(int actor, long expect = 0) { return {UNLOCK, actor, 0, expect}; }
Step done(int actor, long expect = 0) { return {DONE, actor, 0, expect}; }
Step check(Lk::LockState state, std::size_t holders, std::size_t pending, int notifies = -1)
{
    // A CHECK names actor 0; the runner looks that actor up but does not use it.
    return {CHECK, 0, 0, 0, state, holders, pending, notifies};
}

struct Scenario
{
    const char* name;
    std::vector<Step> steps;
};

// Short names that keep the scenario rows readable.
const long UNEXPECTED = GLOBAL_ERROR_UNEXPECTED;
const long NOT_AVAILABLE = GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
const long NOT_ALLOCATED = GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED;

// Each step finishes before the next one starts: a result is awaited, or a blocked actor is seen
// waiting. The order in which requests queue is therefore fixed. In "a bundle of shared waiters",
// B, C and D all wait behind A, yet pending is expected to be 2, so adjacent shared waiters B and
// C count as one entry. Holders count threads, not holds: in the priority scenario A holds twice
// and D once, and holders is 2.
const std::vector<Scenario> SCENARIOS = {
    {"unknown request type changes nothing",
     {lock(A, 5, GLOBAL_ERROR_BAD_PARAMETER), check(Lk::UNLOCKED, 0, 0), unlock(A, NOT_ALLOCATED)}},
    {"shared holder is never upgraded",
     {lock(A, Lk::SHARED, 0), lock(A, Lk::EXCLUSIVE, UNEXPECTED), lock(A, Lk::EXCLUSIVE_FAIL_IF_EXCLUSIVE, UNEXPECTED),
      check(Lk::HELD_SHARED, 1, 0), unlock(A), check(Lk::UNLOCKED, 0, 0), unlock(A, NOT_ALLOCATED)}},
    {"exclusive holder re-enters shared and must release twice",
     {lock(A, Lk::EXCLUSIVE, 0), lock(A, Lk::SHARED, 0), check(Lk::HELD_EXCLUSIVE, 1, 0), lock(B, Lk::SHARED, BLOCKS),
      unlock(A), check(Lk::HELD_EXCLUSIVE, 1, 1, 0), unlock(A), done(B), check(Lk::HELD_SHARED, 1, 0, 1),
      unlock(B)}},
    {"priority shared overtakes a waiting exclusive, plain shared does not",
     {lock(A, Lk::SHARED, 0), lock(B, Lk::EXCLUSIVE, BLOCKS), lock(C, Lk::SHARED, BLOCKS),
      lock(D, Lk::PRIORITY_SHARED, 0), lock(A, Lk::SHARED, 0), check(Lk::HELD_SHARED, 2, 2), unlock(A), unlock(A),
      unlock(D), done(B), check(Lk::HELD_EXCLUSIVE, 1, 1), unlock(B), done(C), unlock(C),
      check(Lk::UNLOCKED, 0, 0)}},
    {"fail-if-exclusive requests refused behind an exclusive holder",
     {lock(A, Lk::EXCLUSIVE, 0), lock(B, Lk::SHARED_FAIL_IF_EXCLUSIVE, NOT_AVAILABLE),
      lock(B, Lk::EXCLUSIVE_FAIL_IF_EXCLUSIVE, NOT_AVAILABLE), check(Lk::HELD_EXCLUSIVE, 1, 0), unlock(A)}},
    {"fail-if-exclusive requests under a shared hold",
     {lock(A, Lk::SHARED, 0), lock(B, Lk::SHARED_FAIL_IF_EXCLUSIVE, 0),
      lock(C, Lk::EXCLUSIVE_FAIL_IF_EXCLUSIVE, BLOCKS), lock(D, Lk::EXCLUSIVE_FAIL_IF_EXCLUSIVE, NOT_AVAILABLE),
      lock(D, Lk::SHARED_FAIL_IF_EXCLUSIVE, NOT_AVAILABLE), check(Lk::HELD_SHARED, 2, 1), unlock(A), unlock(B),
      done(C), check(Lk::HELD_EXCLUSIVE, 1, 0), unlock(C)}},
    {"a bundle of shared waiters is granted together, the exclusive behind them waits",
     {lock(A, Lk::EXCLUSIVE, 0), lock(B, Lk::SHARED, BLOCKS), lock(C, Lk::SHARED, BLOCKS),
      lock(D, Lk::EXCLUSIVE, BLOCKS), check(Lk::HELD_EXCLUSIVE, 1, 2), unlock(A), done(B), done(C),
      check(Lk::HELD_SHARED, 2, 1), unlock(B), check(Lk::HELD_SHARED, 1, 1), unlock(C), done(D),
      check(Lk::HELD_EXCLUSIVE, 1, 0), unlock(D)}},
    {"release by a thread that holds nothing changes nothing",
     {lock(A, Lk::SHARED, 0), unlock(B, NOT_ALLOCATED), check(Lk::HELD_SHARED, 1, 0), lock(C, Lk::EXCLUSIVE, BLOCKS),
      unlock(B, NOT_ALLOCATED), check(Lk::HELD_SHARED, 1, 1), unlock(A), done(C), unlock(C)}},
    {"a shared holder leaving while others hold wakes nobody",
     {lock(A, Lk::SHARED, 0), lock(B, Lk::SHARED, 0), lock(C, Lk::EXCLUSIVE, BLOCKS), unlock(A),
      check(Lk::HELD_SHARED, 1, 1, 0), unlock(B), done(C), check(Lk::HELD_EXCLUSIVE, 1, 0, 1), unlock(C)}},
    // A check settles every hold into the books; the holds taken after it add to those.
    {"holds taken before and after a check add up",
     {lock(A, Lk::SHARED, 0), lock(B, Lk::SHARED_FAIL_IF_EXCLUSIVE, 0), check(Lk::HELD_SHARED, 2, 0),
      lock(A, Lk::PRIORITY_SHARED, 0), lock(A, Lk::EXCLUSIVE, UNEXPECTED), lock(C, Lk::EXCLUSIVE, BLOCKS),
      lock(D, Lk::SHARED_FAIL_IF_EXCLUSIVE, NOT_AVAILABLE), check(Lk::HELD_SHARED, 2, 1, 0), unlock(B), unlock(A),
      check(Lk::HELD_SHARED, 1, 1, 0), unlock(A), done(C), check(Lk::HELD_EXCLUSIVE, 1, 0, 1),
      lock(A, Lk::SHARED_FAIL_IF_EXCLUSIVE, NOT_AVAILABLE), unlock(C), lock(A, Lk::SHARED, 0),
      check(Lk::HELD_SHARED, 1, 0), unlock(A), unlock(A, NOT_ALLOCATED)}},
    {"priority shared joins the oldest shared bundle while held exclusively",
     {lock(A, Lk::EXCLUSIVE, 0), lock(B, Lk::SHARED, BLOCKS), lock(C, Lk::EXCLUSIVE, BLOCKS),
      lock(D, Lk::PRIORITY_SHARED, BLOCKS), check(Lk::HELD_EXCLUSIVE, 1, 2), unlock(A), done(B), done(D),
      check(Lk::HELD_SHARED, 2, 1), unlock(B), unlock(D), done(C), unlock(C)}},
};

}  // namespace

TEST(CSharedAccessLock, FollowsItsRulesStepByStep)
{
    for (const Scenario& scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        auto waitObject = std::make_unique<ObservedWait>();
        ObservedWait* wait = waitObject.get();
        std::unique_ptr<Lk::CWaitNotify> handed = std::move(waitObject);
        // pthread_self is handed in as the lock's source of thread identity, so each actor thread
        // is a distinct holder.
        Lk lock("Test Access", &pthread_self, handed);
        // The lock takes the wait object out of the unique_ptr, which is why the raw pointer was
        // kept beforehand.
        EXPECT_FALSE(handed);
        // Declared after the lock, so the actors are destroyed first and their threads join while
        // the lock still exists.
        std::vector<std::unique_ptr<Actor>> actors;
        for (int i = 0; i < 4; ++i) actors.push_back(std::make_unique<Actor>(lock));
        std::size_t index = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(index++);
            Actor* actor = actors[static_cast<std::size_t>(step.actor)].get();
            switch (step.op) {
            case LOCK:
            case UNLOCK:
                actor->post(step.op == LOCK ? step.type : -1);
                // Seeing the actor inside the wait proves Lock blocked instead of failing. An
                // empty Result then confirms it has not returned.
                if (step.expect == BLOCKS) {
                    ASSERT_TRUE(wait->WaitUntilWaiting(actor->Id()));
                    EXPECT_FALSE(actor->Result().has_value());
                } else {
                    EXPECT_EQ(actor->WaitResult(), std::optional<long>(step.expect));
                }
                break;
            // Collects the result of a request that an earlier step left blocked, once a later
            // step has released it.
            case DONE: EXPECT_EQ(actor->WaitResult(), std::optional<long>(step.expect)); break;
            case CHECK:
                EXPECT_EQ(lock.GetState(), step.state);
                EXPECT_EQ(lock.GetHolderCount(), step.holders);
                EXPECT_EQ(lock.GetPendingCount(), step.pending);
                // A notifies value of -1 skips the broadcast comparison.
                if (step.notifies >= 0) {
                    EXPECT_EQ(wait->Notifies(), step.notifies);
                }
                break;
            }
        }
        // Every scenario must end with all holds released and nothing queued, whatever its steps
        // were.
        EXPECT_EQ(lock.GetState(), Lk::UNLOCKED);
        EXPECT_EQ(lock.GetPendingCount(), 0u);
    }
}

TEST(CSharedAccessLock, NamesItsTypesAndStates)
{
    // Value 5 for types and 3 for states lie past the named values and are expected to read
    // "UNKNOWN".
    const std::vector<std::pair<int, const char*>> types = {
        {0, "EXCLUSIVE"}, {1, "SHARED"}, {2, "PRIORITY_SHARED"}, {3, "EXCLUSIVE_FAIL_IF_EXCLUSIVE"},
        {4, "SHARED_FAIL_IF_EXCLUSIVE"}, {5, "UNKNOWN"}};
    for (const auto& [value, name] : types)
        EXPECT_EQ(Lk::GetLockRequestTypeStr(static_cast<Lk::LockRequestType>(value)), name);
    const std::vector<std::pair<int, const char*>> states = {
        {0, "UNLOCKED"}, {1, "HELD_EXCLUSIVE"}, {2, "HELD_SHARED"}, {3, "UNKNOWN"}};
    for (const auto& [value, name] : states)
        EXPECT_EQ(Lk::GetLockStateStr(static_cast<Lk::LockState>(value)), name);
}

TEST(CSharedAccessLock, GuardReleasesWhatItTookAndLogsRefusals)
{
    vxtest::ScopedLogCapture capture;
    // An empty pointer, so the lock is given no custom wait object.
    std::unique_ptr<Lk::CWaitNotify> none;
    auto lock = std::make_shared<Lk>("Guarded Access", &pthread_self, none);
    {
        long result = -1;
        // The guard's constructor locks at once and writes the lock's result into result.
        CAutoReleaseSharedAccessLock guard(lock, Lk::SHARED, result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(guard.IsLocked());
        // A second guard on the same thread asks for exclusive while that thread holds shared. It
        // is refused with UNEXPECTED, and the holder count stays 1.
        CAutoReleaseSharedAccessLock refused(lock);
        EXPECT_EQ(refused.Lock(Lk::EXCLUSIVE), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_FALSE(refused.IsLocked());
        EXPECT_EQ(lock->GetHolderCount(), 1u);
    }
    // Both guards have left scope. The lock being unlocked shows the first guard released its
    // hold, and the absence of an entry naming CSharedAccessUnlock::Unlock shows the refused guard
    // did not try to.
    EXPECT_EQ(lock->GetState(), Lk::UNLOCKED);
    EXPECT_TRUE(capture.Contains("EXCLUSIVE RE-ENTRANT REQUEST"));
    EXPECT_TRUE(capture.Contains("CSharedLockAccess::acquireLock"));
    EXPECT_FALSE(capture.Contains("CSharedAccessUnlock::Unlock"));
}

// Readers never see a writer inside, and writers never overlap, with every request type mixed.
TEST(CSharedAccessLock, KeepsWritersAloneUnderContention)
{
    std::unique_ptr<Lk::CWaitNotify> none;
    Lk lock("Contended Access", &pthread_self, none);
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> violations{0};
    std::vector<std::thread> threads;
    // 8 threads of 300 iterations each. (t + i) % 5 walks through every request type, so each
    // thread mixes them; for example t = 3, i = 4 gives 2, PRIORITY_SHARED.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const auto type = static_cast<Lk::LockRequestType>((t + i) % 5);
                // The only non-zero results expected are refusals of the fail-if-exclusive kinds,
                // which take nothing to release.
                if (lock.Lock(type) != 0) continue;  // the fail-if-exclusive kinds may be refused
                const bool exclusive = type == Lk::EXCLUSIVE || type == Lk::EXCLUSIVE_FAIL_IF_EXCLUSIVE;
                if (exclusive) {
                    // fetch_add returns the previous count, so a non-zero value means another
                    // writer was already inside.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
                    writers.fetch_sub(1);
                } else {
                    readers.fetch_add(1);
                    if (writers.load() != 0) ++violations;
                    readers.fetch_sub(1);
                }
                EXPECT_EQ(lock.Unlock(), 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock.GetState(), Lk::UNLOCKED);
    EXPECT_EQ(lock.GetPendingCount(), 0u);
}

// The verbose lines count every holder, also those that took the lock while no line was asked
// for.
TEST(CSharedAccessLock, VerboseLinesCountEveryHolder)
{
    vxtest::ScopedLogCapture capture;
    auto waitObject = std::make_unique<ObservedWait>();
    ObservedWait* wait = waitObject.get();
    std::unique_ptr<Lk::CWaitNotify> handed = std::move(waitObject);
    Lk lock("Counted Access", &pthread_self, handed);
    Actor a(lock), b(lock), c(lock);
    // Both shared holds are taken before verbose logging is switched on. The lines checked later
    // must still count them.
    a.post(Lk::SHARED);
    ASSERT_EQ(a.WaitResult(), std::optional<long>(0));
    b.post(Lk::SHARED_FAIL_IF_EXCLUSIVE);
    ASSERT_EQ(b.WaitResult(), std::optional<long>(0));

    auto config = std::make_unique<CAppLogCustomConfig>();
    ASSERT_EQ(config->ParseConfiguration(R"({"shared_access_lock":3})"), 0);
    CAppLogCustomConfig* saved = nullptr;
    {
        std::lock_guard<CManualLock> guard(CAppLog::getLock());
        // The parsed config passes to CAppLog under its lock, and the previous pointer is kept so
        // it can be put back at the end.
        saved = CAppLog::sm_pCustomConfig.exchange(config.release());
    }
    c.post(Lk::EXCLUSIVE);
    ASSERT_TRUE(wait->WaitUntilWaiting(c.Id()));
    // Two holders are expected, although both took the lock while no verbose line was being
    // written.
    EXPECT_TRUE(capture.Contains("added Request Type 'EXCLUSIVE' to Pending Requests List, State 'HELD_SHARED', "
                                 "'2' threads holding lock, Pending Requests list size '1'"));
    // -1 is Unlock.
    a.post(-1);
    EXPECT_EQ(a.WaitResult(), std::optional<long>(0));
    EXPECT_TRUE(capture.Contains("'gives up lock', Ref Count '0', state 'HELD_SHARED', '1' threads holding lock"));
    b.post(-1);
    EXPECT_EQ(b.WaitResult(), std::optional<long>(0));
    EXPECT_TRUE(capture.Contains("'fully releases lock', Ref Count '0', state 'UNLOCKED', '0' threads holding lock"));
    // C's exclusive request is granted only after B's full release.
    EXPECT_EQ(c.WaitResult(), std::optional<long>(0));
    c.post(-1);
    EXPECT_EQ(c.WaitResult(), std::optional<long>(0));
    {
        std::lock_guard<CManualLock> guard(CAppLog::getLock());
        // Restores the saved config; exchange returns the test's own config, which is deleted
        // here.
        delete CAppLog::sm_pCustomConfig.exchange(saved);
    }
}

// A stream of shared requests from many threads does not keep an exclusive request out: once it
// waits, new shared requests queue behind it, and readers never see the writer inside.
TEST(CSharedAccessLock, ExclusiveRequestsGetThroughAStreamOfReaders)
{
    std::unique_ptr<Lk::CWaitNotify> none;
    Lk lock("Streamed Access", &pthread_self, none);
    std::atomic<bool> stop{false};
    std::atomic<int> writers{0};
    std::atomic<int> violations{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            // Every shared kind, including the one that may be refused while the writer holds or
            // waits.
            const Lk::LockRequestType types[] = {Lk::SHARED, Lk::PRIORITY_SHARED, Lk::SHARED_FAIL_IF_EXCLUSIVE};
            for (unsigned int i = 0; !stop.load(); ++i) {
                // Unsigned arithmetic keeps the index in 0 to 2 even after i wraps.
                const Lk::LockRequestType type = types[(static_cast<unsigned int>(t) + i) % 3];
                if (lock.Lock(type) != 0) continue;  // fail-if-exclusive behind the writer
                // A thread that already holds shared asks again. The test treats anything but 0 as
                // a violation, even while a writer is queued.
                if (lock.Lock(Lk::SHARED) == 0) {     // re-entry is granted whatever waits
                    if (writers.load() != 0) ++violations;
                    EXPECT_EQ(lock.Unlock(), 0);
                } else {
                    ++violations;
                }
                if (writers.load() != 0) ++violations;
                EXPECT_EQ(lock.Unlock(), 0);
            }
        });
    }
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            // Alternates plain exclusive with the fail-if-exclusive kind, which may be refused
            // with NOT_AVAILABLE while a holder is inside.
            const auto type = i % 2 == 0 ? Lk::EXCLUSIVE : Lk::EXCLUSIVE_FAIL_IF_EXCLUSIVE;
            const long result = lock.Lock(type);
            if (result == GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE) continue;
            // Any other failure ends the writer with false, which writer.get() reports.
            if (result != 0) return false;
            writers.fetch_add(1);
            // While the writer is inside, the lock must report it as the sole exclusive holder.
            if (lock.GetState() != Lk::HELD_EXCLUSIVE || lock.GetHolderCount() != 1) ++violations;
            writers.fetch_sub(1);
            if (lock.Unlock() != 0) return false;
        }
        return true;
    });
    // If the writer is not done within LIMIT, the readers kept it out. Stop is set and the readers
    // are joined before asserting, so no reader thread outlives the test body.
    const bool finished = writer.wait_for(LIMIT) == std::future_status::ready;
    stop.store(true);
    for (auto& thread : readers) thread.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(lock.GetState(), Lk::UNLOCKED);
    EXPECT_EQ(lock.GetHolderCount(), 0u);
    EXPECT_EQ(lock.GetPendingCount(), 0u);
}
