// Tests of ApiThread: starting, recognising and joining the API's own threads.
// ctest label: agent
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "Core/ApiThread.h"
#include "TestSupport.h"

namespace {

// Runs a function on the thread, after the test released it.
class GatedRunnable : public ApiRunnable
{
public:
    explicit GatedRunnable(std::function<void()> body) : m_body(std::move(body)) {}
    void run() override
    {
        m_gate.get_future().wait();
        m_body();
    }
    void Open() { m_gate.set_value(); }

private:
    std::function<void()> m_body;
    std::promise<void> m_gate;
};

}  // namespace

TEST(ApiThread, KnowsItsOwnThreadsOnceStarted)
{
    std::atomic<bool> insideIsApiThread{false};
    std::atomic<bool> insideRunning{false};
    ApiThread* self = nullptr;
    GatedRunnable runnable([&] {
        insideIsApiThread = ApiThread::IsApiThread();
        insideRunning = self->IsRunning();
    });
    ApiThread thread(&runnable);
    self = &thread;
    EXPECT_FALSE(thread.IsJoinable());
    ASSERT_TRUE(thread.StartThread());
    EXPECT_FALSE(thread.StartThread());  // one thread per object
    runnable.Open();
    thread.JoinThread();
    EXPECT_TRUE(insideIsApiThread.load());
    EXPECT_TRUE(insideRunning.load());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.IsJoinable());
    EXPECT_FALSE(ApiThread::IsApiThread());
}

TEST(ApiThread, RefusesJoinsThatWouldNeverReturn)
{
    vxtest::ScopedLogCapture capture;
    GatedRunnable idle([] {});
    ApiThread neverStarted(&idle);
    neverStarted.JoinThread();
    EXPECT_TRUE(capture.Contains("Join called on invalid thread id or thread handle."));

    // A thread joining itself gets the warning instead of waiting for itself.
    capture.logger().Clear();
    ApiThread* self = nullptr;
    GatedRunnable joinsItself([&] { self->JoinThread(); });
    ApiThread thread(&joinsItself);
    self = &thread;
    ASSERT_TRUE(thread.StartThread());
    joinsItself.Open();
    thread.JoinThread();
    EXPECT_TRUE(capture.Contains("Join called on invalid thread id or thread handle."));
}
