// Tests of CCEvent: signalling, waiting alone, draining and joining lists.
// Mirrors vpn/Common/IPC/CCEvent.cpp.
// ctest label: runtime
#include "IPC/CCEvent.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "IPC/CEventList.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// The callback treats its context as an int counter and ignores the int parameter, so calls counts
// how many times the event ran its callback.
void countCall(void* context, int) { ++*static_cast<int*>(context); }

// Milliseconds are truncated, which is why the timeout tests allow one millisecond less than the
// limit.
long elapsedMs(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since).count());
}

// A stand-alone event with a callback function that counts its calls.
struct CountingEvent
{
    // rc and calls are declared before event, so they are initialised first and the constructor's
    // result written into rc is not overwritten afterwards.
    CountingEvent() : event(rc, nullptr, CCEvent::EVENT_TYPE_STAND_ALONE, countCall, &calls, 5, 0,
                            CCEvent::EVENT_HANDLE_NONE, "test") {}
    long rc = -1;
    int calls = 0;
    CCEvent event;
};

}  // namespace

TEST(CCEvent, ManySignalsAreConsumedByOneWait)
{
    CountingEvent e;
    ASSERT_EQ(e.rc, 0);
    // Three signals followed by one wait yield one callback call, and the next zero-timeout wait
    // finds nothing; the wait drains every pending signal at once.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(e.event.SetEvent(), 0);
    EXPECT_EQ(e.event.WaitEvent(0, true), 0);
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.event.WaitEvent(0, true), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(e.calls, 1);
}

TEST(CCEvent, SignalFromAnotherThreadWakesTheWaiter)
{
    CountingEvent e;
    ASSERT_EQ(e.rc, 0);
    const auto start = std::chrono::steady_clock::now();
    std::thread signaller([&e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        e.event.Signal();
    });
    // The wait passes false, so no callback runs. The 5000 ms bound shows that the wait woke on
    // the other thread's Signal rather than running to its 10000 ms limit.
    EXPECT_EQ(e.event.WaitEvent(10000, false), 0);
    signaller.join();
    EXPECT_LT(elapsedMs(start), 5000);
    EXPECT_EQ(e.calls, 0);  // callback not asked for
}

TEST(CCEvent, WaitTimesOutAfterItsLimit)
{
    CountingEvent e;
    const auto start = std::chrono::steady_clock::now();
    // A limit of 60 must not end early; the bound is 59 because elapsedMs truncates.
    EXPECT_EQ(e.event.WaitEvent(60, true), EVENT_ERROR_WAIT_TIMEOUT);
    EXPECT_GE(elapsedMs(start), 59);
}

TEST(CCEvent, SignalOnAFullPipeStillSucceeds)
{
    CountingEvent e;
    // Far more signals than a pipe holds: none may block or fail.
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(e.event.SetEvent(), 0);
    // After 100000 signals, a single wait still drains them all and calls the callback once.
    EXPECT_EQ(e.event.WaitEvent(0, true), 0);
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.event.WaitEvent(0, true), EVENT_ERROR_WAIT_TIMEOUT);
}

TEST(CCEvent, WatchedDescriptorWakesTheWait)
{
    int pair[2];
    // A connected socket pair: nothing is readable on pair[0] until one byte is written to
    // pair[1].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    long rc = -1;
    CCEvent readable(rc, pair[0], CCEvent::EVENT_HANDLE_READ, "read");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readable.WaitEvent(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(readable.WaitEvent(1000, false), 0);

    // pair[0]'s send buffer is empty, so watching it for write succeeds at once.
    CCEvent writable(rc, pair[0], CCEvent::EVENT_HANDLE_WRITE, "write");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(writable.WaitEvent(1000, false), 0);

    // Without a kind the descriptor is not watched, only the pipe.
    CCEvent unwatched(rc, pair[0], CCEvent::EVENT_HANDLE_NONE, "none");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(unwatched.WaitEvent(0, false), EVENT_ERROR_WAIT_TIMEOUT);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(CCEvent, SetDescriptorChecksItsArguments)
{
    long rc = -1;
    // The event starts with descriptor 0 and no watch kind, which the constructor accepts.
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, "test");
    ASSERT_EQ(rc, 0);
    // Two combinations are rejected: descriptor 0 with a watch kind, and a positive descriptor
    // with no watch kind. Each rejected call leaves the stored descriptor at 0.
    EXPECT_EQ(event.SetDescriptor(0, CCEvent::EVENT_HANDLE_READ), EVENT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(event.SetDescriptor(5, CCEvent::EVENT_HANDLE_NONE), EVENT_ERROR_BAD_PARAMETER);
    EXPECT_EQ(event.GetDescriptor(), 0);
    EXPECT_EQ(event.SetDescriptor(5, CCEvent::EVENT_HANDLE_WRITE), 0);
    EXPECT_EQ(event.GetDescriptor(), 5);
}

TEST(CCEvent, ConstructionRules)
{
    // All construction failures are expected to be logged under CCEvent::basicConstructor.
    vxtest::ScopedLogCapture capture;
    int calls = 0;
    CEventList list;
    long rc = -1;
    CCEvent standAlone(rc, nullptr, CCEvent::EVENT_TYPE_STAND_ALONE, countCall, &calls, 0, 0,
                       CCEvent::EVENT_HANDLE_NONE, "a");
    EXPECT_EQ(rc, 0);
    // A stand-alone event may not be given a list. A missing callback is a bad parameter off a
    // list but NO_CALLBACK on one. No failed event stays on the list.
    CCEvent standAloneOnList(rc, &list, CCEvent::EVENT_TYPE_STAND_ALONE, countCall, &calls, 0, 0,
                             CCEvent::EVENT_HANDLE_NONE, "b");
    EXPECT_EQ(rc, EVENT_ERROR_BAD_PARAMETER);
    CCEvent badType(rc, nullptr, static_cast<CCEvent::EVENT_TYPE>(3), countCall, &calls, 0, 0,
                    CCEvent::EVENT_HANDLE_NONE, "c");
    EXPECT_EQ(rc, EVENT_ERROR_BAD_PARAMETER);
    CCEvent noCallback(rc, nullptr, CCEvent::EVENT_TYPE_ALWAYS, static_cast<CCEvent::Callback>(nullptr),
                       nullptr, 0, 0, CCEvent::EVENT_HANDLE_NONE, "d");
    EXPECT_EQ(rc, EVENT_ERROR_BAD_PARAMETER);
    CCEvent noCallbackOnList(rc, &list, CCEvent::EVENT_TYPE_ALWAYS, static_cast<IEventCB*>(nullptr),
                             nullptr, 0, 0, CCEvent::EVENT_HANDLE_NONE, "e");
    EXPECT_EQ(rc, EVENT_ERROR_NO_CALLBACK);
    EXPECT_EQ(list.GetEventCount(), 0U);
    EXPECT_TRUE(capture.Contains("Invoked Function: CCEvent::basicConstructor"));
}

TEST(CCEvent, ProcessWithoutCallbackDrainsButReportsIt)
{
    long rc = -1;
    // This event has no callback, so processing it can only drain the pipe.
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, "test");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(event.SetEvent(), 0);
    // Without asking for the callback, processing succeeds. Asking for it returns NO_CALLBACK, yet
    // the pipe is still drained, as the timed-out wait after it shows.
    EXPECT_EQ(event.processSignaledEvent(false), 0);
    ASSERT_EQ(event.SetEvent(), 0);
    EXPECT_EQ(event.processSignaledEvent(true), EVENT_ERROR_NO_CALLBACK);
    EXPECT_EQ(event.WaitEvent(0, false), EVENT_ERROR_WAIT_TIMEOUT);  // drained all the same
}

TEST(CCEvent, ResetClearsThePendingFlag)
{
    long rc = -1;
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, "test");
    // The pending-operation flag is independent of the pipe, and ResetEvent clears it.
    event.SetOperationPending();
    EXPECT_TRUE(event.IsOperationPending());
    EXPECT_EQ(event.ResetEvent(), 0);
    EXPECT_FALSE(event.IsOperationPending());
}

TEST(CCEvent, PipeIsCloseOnExecAndWritesTheSignalBytes)
{
    long rc = -1;
    CCEvent event(rc, 0, CCEvent::EVENT_HANDLE_NONE, "test");
    ASSERT_EQ(rc, 0);
    const int readEnd = event.GetReadDescriptor();
    EXPECT_TRUE(::fcntl(readEnd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(event.SetEvent(), 0);
    // The buffer is prefilled with 1s, so the two checks below prove that SetEvent wrote exactly
    // the bytes 'x' and '\0', and that read returned only those two.
    char bytes[4] = {1, 1, 1, 1};
    ASSERT_EQ(::read(readEnd, bytes, sizeof bytes), 2);
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes[1], '\0');
}
