// Tests of CThread: start and join, exit codes, fire-and-forget clones and misuse.
// Mirrors vpn/Common/Utility/CThread.cpp.
// ctest label: runtime
#include "Utility/CThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "IPC/CCEvent.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Runs until released through its event, then returns the configured code.
class GatedThread : public CThread
{
public:
    explicit GatedThread(long code = 0) : m_code(code), m_gate(m_rc, 0, CCEvent::EVENT_HANDLE_NONE, "gate") {}
    long Run() override
    {
        ran.store(true);
        (void)m_gate.WaitEvent(10000, false);
        return m_code;
    }
    void release() { (void)m_gate.SetEvent(); }
    std::atomic<bool> ran{false};

private:
    long m_code;
    long m_rc = 0;
    CCEvent m_gate;
};

class ReturnsCode : public CThread
{
public:
    explicit ReturnsCode(long code) : m_code(code) {}
    long Run() override { return m_code; }

private:
    long m_code;
};

// A fire-and-forget job: its clone signals the shared event from its own thread, then is
// disposed of there.
class Job : public CThread
{
public:
    Job(CCEvent& done, std::atomic<int>& destroyed) : m_done(done), m_destroyed(destroyed) {}
    long Run() override
    {
        (void)m_done.SetEvent();
        return 0;
    }
    IRunnable* Clone() override { return new Job(*this); }
    void Destroy() override
    {
        ++m_destroyed;
        delete this;
    }

private:
    Job(Job& other) : CThread(other), m_done(other.m_done), m_destroyed(other.m_destroyed) {}
    CCEvent& m_done;
    std::atomic<int>& m_destroyed;
};

class SelfTerminating : public CThread
{
public:
    long Run() override
    {
        long rc = TerminateSelf(42);
        return rc;  // not reached
    }
};

}  // namespace

TEST(CThread, JoinGivesTheResultOfRunAsExitCode)
{
    vxtest::ScopedLogCapture capture;
    ReturnsCode thread(static_cast<long>(0xFE2B0009));
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode, 0xFFFFFFFFU), 0);
    EXPECT_EQ(exitCode, 0xFE2B0009U);
    EXPECT_TRUE(capture.Contains("Invoked Function: IRunnable::Run"));
    EXPECT_TRUE(capture.Contains("A thread has been successfully created"));
    EXPECT_TRUE(capture.Contains("Thread has successfully completed execution"));
    // Joined, it can be started again.
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_EQ(thread.WaitForCompletion(exitCode), 0);
}

TEST(CThread, StateErrors)
{
    GatedThread thread;
    unsigned int exitCode = 0;
    EXPECT_EQ(thread.WaitForCompletion(exitCode), THREAD_ERROR_INVALID_STATE);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Start(), THREAD_ERROR_INVALID_STATE);
    // A time limit is refused and the thread stays joinable.
    EXPECT_EQ(thread.WaitForCompletion(exitCode, 5000), THREAD_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(thread.IsCurrentThread());
    EXPECT_EQ(thread.TerminateSelf(1), THREAD_ERROR_INVALID_CALLER);
    thread.release();
    EXPECT_EQ(thread.WaitForCompletion(exitCode), 0);
    EXPECT_EQ(exitCode, 0U);
}

TEST(CThread, RunsAGivenRunnable)
{
    ReturnsCode work(7);
    long rc = -1;
    CThread thread(rc, &work, 0);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode), 0);
    EXPECT_EQ(exitCode, 7U);

    vxtest::ScopedLogCapture capture;
    CThread none(rc, nullptr, 0);
    EXPECT_EQ(rc, THREAD_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("IRunnable is NULL"));
}

TEST(CThread, FireAndForgetRunsAndDisposesOfAClone)
{
    long rc = -1;
    CCEvent done(rc, 0, CCEvent::EVENT_HANDLE_NONE, "done");
    ASSERT_EQ(rc, 0);
    std::atomic<int> destroyed{0};
    Job job(done, destroyed);
    ASSERT_EQ(job.FireAndForget(), 0);
    EXPECT_EQ(done.WaitEvent(10000, false), 0);
    for (int i = 0; i < 1000 && destroyed.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(destroyed.load(), 1);
    unsigned int exitCode = 0;
    EXPECT_EQ(job.WaitForCompletion(exitCode), THREAD_ERROR_INVALID_STATE);  // the original never ran
}

TEST(CThread, FireAndForgetNeedsClone)
{
    CThread plain;
    EXPECT_EQ(plain.FireAndForget(), THREAD_ERROR_NOT_IMPLEMENTED);
}

TEST(CThread, RefusedStackSizeCreatesNoThread)
{
    vxtest::ScopedLogCapture capture;
    ReturnsCode thread(0);
    CThread tiny(thread, 16);  // below the system's minimum stack
    EXPECT_EQ(tiny.Start(), THREAD_ERROR_INVALID_STACK_SIZE);
    EXPECT_TRUE(capture.Contains("Invalid stack size"));
    unsigned int exitCode = 0;
    EXPECT_EQ(tiny.WaitForCompletion(exitCode), THREAD_ERROR_INVALID_STATE);
}

TEST(CThread, TerminateSelfEndsTheThreadWithItsCode)
{
    SelfTerminating thread;
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode), 0);
    EXPECT_EQ(exitCode, 42U);
}

#ifdef VX_TEST_SEAMS
namespace {

// Waits, with a bound, until the log holds the fragment.
bool WaitForLog(const vxtest::ScopedLogCapture& capture, const std::string& fragment)
{
    for (int i = 0; i < 2000 && !capture.Contains(fragment); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return capture.Contains(fragment);
}

constexpr const char* WAITING = "Waiting for a thread that still runs while its object is destroyed";

// Runs until the test opens its gate, then keeps reading the thread object (its CThread part,
// which is what is left of it while its destruction waits): the object must still be there,
// however early its owner destroyed it.
class SelfRunning : public CThread
{
public:
    SelfRunning(CCEvent& started, CCEvent& gate, std::atomic<bool>& finished)
        : m_started(started), m_gate(gate), m_finished(finished)
    {
    }
    long Run() override
    {
        // Taken before the object's own part may be gone.
        CThread* const self = this;
        CCEvent& gate = m_gate;
        std::atomic<bool>& finished = m_finished;
        (void)m_started.SetEvent();
        const long result = gate.WaitEvent(10000, false);
        bool mine = true;
        for (int i = 0; i < 1000; ++i) mine = mine && self->IsCurrentThread();
        finished.store(mine);
        return result;
    }

private:
    CCEvent& m_started;
    CCEvent& m_gate;
    std::atomic<bool>& m_finished;
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
#define VX_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef VX_UNDER_THREAD_SANITIZER
#define VX_UNDER_THREAD_SANITIZER 0
#endif

// The destruction of an object whose thread still runs waits for the thread (and says so when
// it lasts): the thread never goes on with freed memory. Under AddressSanitizer a thread left
// running is reported as a use of freed memory.
TEST(CThread, DestroyingARunningThreadWaitsForIt)
{
#if VX_UNDER_THREAD_SANITIZER
    // The destruction begins while the thread still runs in the object, a misuse this net is
    // for and one ThreadSanitizer rightly reports; AddressSanitizer is the check that counts.
    GTEST_SKIP() << "a misuse ThreadSanitizer reports by design";
#endif
    CThread::SetLongWaitForTest(0);
    long rc = -1;
    CCEvent started(rc, 0, CCEvent::EVENT_HANDLE_NONE, "started");
    ASSERT_EQ(rc, 0);
    CCEvent gate(rc, 0, CCEvent::EVENT_HANDLE_NONE, "gate");
    ASSERT_EQ(rc, 0);
    std::atomic<bool> finished{false};
    auto* thread = new SelfRunning(started, gate, finished);
    ASSERT_EQ(thread->Start(), 0);
    ASSERT_EQ(started.WaitEvent(10000, false), 0);

    vxtest::ScopedLogCapture capture;
    std::atomic<bool> finishedWhenDestroyed{false};
    std::thread owner([&] {
        delete thread;
        finishedWhenDestroyed.store(finished.load());
    });
    // Opened only once the destruction is waiting, so the thread runs on after it began.
    const bool waiting = WaitForLog(capture, WAITING);
    EXPECT_EQ(gate.SetEvent(), 0);
    owner.join();
    CThread::SetLongWaitForTest(2000);
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(finishedWhenDestroyed.load());
}
#endif

TEST(CThread, WaitingForItselfIsRefused)
{
    class Self : public CThread
    {
    public:
        long Run() override
        {
            unsigned int exitCode = 0;
            return WaitForCompletion(exitCode);
        }
    } thread;
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(thread.Start(), 0);
    unsigned int exitCode = 0;
    ASSERT_EQ(thread.WaitForCompletion(exitCode), 0);
    EXPECT_EQ(exitCode, static_cast<unsigned int>(THREAD_ERROR_INVALID_CALLER));
    EXPECT_TRUE(capture.Contains("Thread attempting to wait for completion of itself"));
}
