// Tests of CEventList: order of events, one wait over many, and the handling pass.
// Mirrors vpn/Common/IPC/CEventList.cpp.
// ctest label: runtime
#include "IPC/CEventList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPC/CCEvent.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// recordHandled receives a null context, so it reaches the fixture's vector through this global;
// SetUp points it at handled, and TearDown clears it.
std::vector<int>* g_handled = nullptr;
void recordHandled(void*, int parameter) { g_handled->push_back(parameter); }

class CEventListFixture : public ::testing::Test
{
public:
    void SetUp() override { g_handled = &handled; }
    void TearDown() override
    {
        // Events are destroyed while g_handled is still set and the list still exists; each
        // destroyed event leaves the list on its own.
        events.clear();
        g_handled = nullptr;
    }
    // Creates a list-type event whose callback records the given parameter. The fixture owns the
    // event, and the returned reference stays valid until events is cleared.
    CCEvent& add(CCEvent::EVENT_TYPE type, int parameter)
    {
        long rc = -1;
        events.push_back(std::make_unique<CCEvent>(rc, &list, type, recordHandled, nullptr, parameter, 0,
                                                   CCEvent::EVENT_HANDLE_NONE, "test"));
        EXPECT_EQ(rc, 0);
        return *events.back();
    }
    // Maps each list slot back to the event's index in events; events the fixture does not own,
    // such as locally built ones, are skipped.
    std::vector<int> order() const
    {
        std::vector<int> positions;
        for (std::size_t i = 0; i < list.GetEventCount(); ++i)
            for (std::size_t k = 0; k < events.size(); ++k)
                if (events[k].get() == list.GetEvent(i)) positions.push_back(static_cast<int>(k));
        return positions;
    }
    CEventList list;
    std::vector<std::unique_ptr<CCEvent>> events;
    std::vector<int> handled;
};

long elapsedMsSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - since).count());
}

}  // namespace

TEST_F(CEventListFixture, ListEventsComeBeforePendingOperationEvents)
{
    add(CCEvent::EVENT_TYPE_PENDING_OPERATION, 0);  // A
    add(CCEvent::EVENT_TYPE_PENDING_OPERATION, 1);  // B
    add(CCEvent::EVENT_TYPE_ALWAYS, 2);             // C
    // Trace of an always event joining by swapping with the first pending event: [A,B] plus C
    // gives [A,B,C], then swapping slots 0 and 2 gives [C,B,A]. Adding D gives [C,B,A,D], then
    // swapping slots 1 and 3 gives [C,D,A,B].
    EXPECT_EQ(order(), (std::vector<int>{2, 1, 0}));
    add(CCEvent::EVENT_TYPE_ALWAYS, 3);             // D
    EXPECT_EQ(order(), (std::vector<int>{2, 3, 0, 1}));
    events[2].reset();                              // C leaves; the order of the rest is kept
    EXPECT_EQ(list.GetEventCount(), 3U);
    add(CCEvent::EVENT_TYPE_ALWAYS, 4);
    // With C gone the list is [D,A,B]. E is appended and swapped into slot 1, giving [D,E,B,A].
    EXPECT_EQ(list.GetEvent(1), events[4].get());
}

TEST_F(CEventListFixture, ReadyEventsAreHandledInListOrderInOnePass)
{
    CCEvent& pending = add(CCEvent::EVENT_TYPE_PENDING_OPERATION, 10);
    CCEvent& first = add(CCEvent::EVENT_TYPE_ALWAYS, 20);
    CCEvent& second = add(CCEvent::EVENT_TYPE_ALWAYS, 30);
    // Signals are sent in reverse list order, yet callbacks run in list order: 20, then 30.
    ASSERT_EQ(second.SetEvent(), 0);
    ASSERT_EQ(first.SetEvent(), 0);
    ASSERT_EQ(pending.SetEvent(), 0);
    EXPECT_EQ(list.WaitOnEvents(1000), 0);
    // The signalled type-2 event has no pending operation: it is not waited on.
    EXPECT_EQ(handled, (std::vector<int>{20, 30}));
    handled.clear();
    EXPECT_EQ(list.WaitOnEvents(0), EVENT_ERROR_WAIT_TIMEOUT);
    // The earlier signal of the pending-type event was left in its pipe, so once an operation is
    // pending, the next wait handles it and clears the flag.
    pending.SetOperationPending();
    EXPECT_EQ(list.WaitOnEvents(1000), 0);
    EXPECT_EQ(handled, (std::vector<int>{10}));
    EXPECT_FALSE(pending.IsOperationPending());
}

TEST_F(CEventListFixture, SignalFromAnotherThreadWakesTheWait)
{
    CCEvent& event = add(CCEvent::EVENT_TYPE_ALWAYS, 1);
    const auto start = std::chrono::steady_clock::now();
    std::thread signaller([&event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        (void)event.SetEvent();
    });
    EXPECT_EQ(list.WaitOnEvents(10000), 0);
    signaller.join();
    EXPECT_LT(elapsedMsSince(start), 5000);
    EXPECT_EQ(handled, (std::vector<int>{1}));
}

TEST_F(CEventListFixture, HoldsAtMost1024Events)
{
    // The list holds 1024 events; one more is refused with LIMIT_EXCEEDED, and the refused event
    // does not join the list.
    for (int i = 0; i < 1024; ++i) add(CCEvent::EVENT_TYPE_ALWAYS, i);
    EXPECT_EQ(list.GetEventCount(), 1024U);
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    CCEvent extra(rc, &list, CCEvent::EVENT_TYPE_ALWAYS, recordHandled, nullptr, 0, 0,
                  CCEvent::EVENT_HANDLE_NONE, "extra");
    EXPECT_EQ(rc, EVENTLIST_ERROR_LIMIT_EXCEEDED);
    // All 1024 pipes, beyond what an fd_set could hold, are waited on together.
    ASSERT_EQ(events[1023]->SetEvent(), 0);
    ASSERT_EQ(events[0]->SetEvent(), 0);
    EXPECT_EQ(list.WaitOnEvents(1000), 0);
    // Events signalled out of order are handled in list order: 0 before 1023.
    EXPECT_EQ(handled, (std::vector<int>{0, 1023}));
}

TEST_F(CEventListFixture, CallbackMayAddAndRemoveEvents)
{
    struct Context
    {
        CEventListFixture* fixture;
        CCEvent* victim;
    } context{this, nullptr};
    long rc = -1;
    // The remover is added first, so it comes before the victim in the list. Its callback destroys
    // the signalled victim and adds a new event during the same pass; neither the victim nor the
    // new event may be handled in that pass.
    CCEvent remover(rc, &list, CCEvent::EVENT_TYPE_ALWAYS, [](void* c, int) {
        auto* ctx = static_cast<Context*>(c);
        ctx->fixture->events.clear();  // destroys the victim, which leaves the list
        ctx->fixture->add(CCEvent::EVENT_TYPE_ALWAYS, 99);
    }, &context, 0, 0, CCEvent::EVENT_HANDLE_NONE, "remover");
    ASSERT_EQ(rc, 0);
    CCEvent& victim = add(CCEvent::EVENT_TYPE_ALWAYS, 7);
    ASSERT_EQ(victim.SetEvent(), 0);
    ASSERT_EQ(remover.SetEvent(), 0);
    EXPECT_EQ(list.WaitOnEvents(1000), 0);
    // The new event may reuse the victim's descriptor numbers; it still was not part of the wait.
    EXPECT_TRUE(handled.empty());
    // Afterwards the list holds the remover and the event added by the callback.
    EXPECT_EQ(list.GetEventCount(), 2U);
}

TEST_F(CEventListFixture, EmptyListSleepsOrRefusesAnEndlessWait)
{
    vxtest::ScopedLogCapture capture;
    // 0xFFFFFFFF counts as an endless wait, which an empty list refuses and logs. A finite wait on
    // an empty list sleeps for its full limit and returns 0.
    EXPECT_EQ(list.WaitOnEvents(0xFFFFFFFFU), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.Contains("Cannot do an infinite wait with no events on which to wait"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list.WaitOnEvents(100), 0);
    EXPECT_GE(elapsedMsSince(start), 99);
}

TEST_F(CEventListFixture, MembershipErrors)
{
    // Null is refused. So is removing an event the list does not hold, adding an event already on
    // another list, and adding a stand-alone event without a callback.
    EXPECT_EQ(list.AddEvent(nullptr), EVENTLIST_ERROR_BAD_PARAMETER);
    EXPECT_EQ(list.RemoveEvent(nullptr), EVENTLIST_ERROR_BAD_PARAMETER);
    CCEvent& event = add(CCEvent::EVENT_TYPE_ALWAYS, 1);
    CEventList other;
    EXPECT_EQ(other.RemoveEvent(&event), EVENTLIST_ERROR_EVENT_NOT_FOUND);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(other.AddEvent(&event), EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST);
    long rc = -1;
    CCEvent alone(rc, 0, CCEvent::EVENT_HANDLE_NONE, "alone");
    EXPECT_EQ(other.AddEvent(&alone), EVENT_ERROR_NO_CALLBACK);
}

TEST_F(CEventListFixture, BadDescriptorKindEndsTheWait)
{
    long rc = -1;
    // The constructor accepts descriptor 3 with watch kind 7; the bad kind is reported only once
    // the list builds its wait.
    CCEvent event(rc, &list, CCEvent::EVENT_TYPE_ALWAYS, recordHandled, nullptr, 0, 3,
                  static_cast<CCEvent::EVENT_HANDLE_TYPE>(7), "bad");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(list.WaitOnEvents(0), EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE);
}

TEST(CEventList, DestroyedListReleasesItsEvents)
{
    vxtest::ScopedLogCapture capture;
    auto list = std::make_unique<CEventList>();
    long rc = -1;
    CCEvent event(rc, list.get(), CCEvent::EVENT_TYPE_ALWAYS, [](void*, int) {}, nullptr, 0, 0,
                  CCEvent::EVENT_HANDLE_NONE, "test");
    ASSERT_EQ(rc, 0);
    // The event outlives its list: destroying the list logs how many events it still held and
    // detaches them, leaving the event with no list.
    list.reset();
    EXPECT_TRUE(capture.Contains("Deletion of event list containing '1' events"));
    EXPECT_EQ(event.GetEventList(), nullptr);
}
