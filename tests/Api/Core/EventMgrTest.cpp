// Tests of EventMgr: priority of delivery, held states, coalesced slots, notification once per
// transition, two producers without the event model, and delivery beside producers and a second
// delivering thread.
// ctest label: api
// ctest needs: seams
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Public/ClientIfcBase.h"
#include "Core/EventMgr.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CManualLock.h"

namespace {

// A facade without a core that records each callback as one line.
class RecordingFacade : public ClientIfcBase
{
public:
    RecordingFacade() : ClientIfcBase(NoCore{}) {}

    // Only the server host name of the stats is recorded, so expected lines are built from
    // getStatValue on the same object rather than from a fixed string.
    void StatsCB(VPNStats& stats) override { add("stats:" + stats.getStatValue(VPNStats::ServerHostName)); }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        add("state:" + std::to_string(state) + ":" + text);
    }
    void BannerCB(const std::string& banner) override { add("banner:" + banner); }
    void PreConnectReminderCB(const std::string& text) override { add("reminder:" + text); }
    void NoticeCB(const std::string& text, MessageType type, bool) override
    {
        add("notice:" + std::to_string(type) + ":" + text);
    }
    void ServiceStatusCB(const VpnApprovalStatus& status) override
    {
        std::string line = "status:";
        // Each entry becomes its key, "=", then 1 or 0, then a comma, in the order the container
        // iterates; {{2u, true}} is recorded as "status:2=1,".
        for (const auto& [fault, value] : status) line += std::to_string(fault) + "=" + (value ? "1" : "0") + ",";
        add(line);
    }
    void ExitNoticeCB(const std::string& text, int code) override { add("exit:" + text + ":" + std::to_string(code)); }
    void ServiceReadyCB() override { add("ready"); }
    void UserPromptCB(ConnectPromptInfo& prompt) override { add("prompt:" + prompt.getMessage()); }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        add("hint:" + std::to_string(hint) + ":" + std::to_string(reason));
    }
    void deliverWebLaunchHostCB(const std::string& host) override { add("host:" + host); }
    void CertBlockedCB(const std::string& host) override { add("blocked:" + host); }
    void CertWarningCB(const std::string& host, const std::list<std::string>& reasons, bool flag) override
    {
        // Only the number of reasons and the flag are recorded, not the reason texts, so two
        // reasons give ":2:".
        add("warning:" + host + ":" + std::to_string(reasons.size()) + ":" + (flag ? "1" : "0"));
    }
    // Counts each announcement. With drainOnAvailable set, it also delivers the queue at once on
    // the announcing thread.
    void EventAvailable() override
    {
        ++available;
        // events must already point at the manager before drainOnAvailable is set, because it is
        // dereferenced here.
        if (drainOnAvailable) events->ProcessEvents();
    }
    // Internal notifications are dropped, so they never appear among the recorded lines.
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override {}

    // Swapping under the lock returns and clears the lines together, so each check sees only what
    // was delivered since the previous Take.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_lines);
        return out;
    }

    EventMgr* events = nullptr;
    std::atomic<int> available{0};
    bool drainOnAvailable = false;
    // Runs inside each callback, after its line is recorded; set before delivery starts.
    std::function<void(const std::string&)> onCallback;

private:
    // The line is stored first, and onCallback runs outside the lock. A callback that blocks
    // therefore keeps no other thread from recording lines or calling Take.
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        }
        if (onCallback) onCallback(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

ConnectPromptInfo promptOf(ConnectPromptType type, const std::string& message)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(type);
    prompt.setMessage(message);
    return prompt;
}

struct Fixture
{
    // Links the facade to the manager before setAttached. The attach test shows that nothing is
    // announced until setAttached is called.
    Fixture()
    {
        facade.events = &events;
        events.setAttached();
    }
    // Members are built in declaration order and destroyed in reverse. So the environment setting
    // is in place before the facade and manager exist, and it outlives them.
    vxtest::ScopedEnv bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    RecordingFacade facade;
    // Declared after facade, so it is built with a pointer to an existing facade and destroyed
    // before it.
    EventMgr events{&facade};
};

}  // namespace

TEST(EventMgr, DeliversInItsFixedOrderOfPriority)
{
    Fixture f;
    VPNStats stats;
    // Queued in the reverse of the delivery order.
    f.events.setServiceStatus({{2u, true}});
    f.events.setCertBlocked("blocked.gw.test");
    f.events.setCertWarning("warned.gw.test", {"expired", "untrusted"}, true);
    f.events.setPreConnectReminder("remember");
    f.events.setBanner("welcome");
    f.events.setActiveHost("gw.test");
    f.events.setStats(&stats);
    ConnectPromptInfo prompt = promptOf(ConnectPrompt_Credentials, "sign in");
    ASSERT_EQ(f.events.setConnectPromptInfo(prompt), 0);
    CUserNoticeData notice("hello", MSGTYPE_INFO, false, false, false, false);
    f.events.addMessage(notice);
    // setState returns 0 when the state is accepted.
    ASSERT_EQ(f.events.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, "Connecting", false), 0);
    f.events.setWMHint(WMHint(1), WMHintReason(5));
    f.events.setExitNotice("bye", 3);
    // One ProcessEvents call delivers every queued event.
    f.events.ProcessEvents();
    const std::vector<std::string> expected = {
        "exit:bye:3", "hint:1:5", "state:0:Connecting", "notice:3:hello", "prompt:sign in",
        "stats:" + stats.getStatValue(VPNStats::ServerHostName), "host:gw.test", "banner:welcome", "reminder:remember",
        // the warning and the blocked question share the certificate text: the second sees it emptied
        "warning:warned.gw.test:2:1", "blocked:", "status:2=1,"};
    EXPECT_EQ(f.facade.Take(), expected);
    // After a full drain, nothing is reported as waiting.
    EXPECT_FALSE(f.events.isEventAvailable());
}

TEST(EventMgr, HoldsDisconnectedBehindAPendingPrompt)
{
    struct Case
    {
        const char* name;
        bool laterConnecting;
        std::vector<std::string> expected;
    };
    // In the first case, Disconnected is held until the earlier prompt is delivered, so it comes
    // after even the later notice. In the second case, a later Connecting releases it: both states
    // then come first, in the usual state-before-notice-before-prompt order.
    const std::vector<Case> cases = {
        {"held until the prompt is delivered", false,
         {"notice:3:first", "prompt:answer me", "state:4:Disconnected"}},
        {"a later state releases the held one", true,
         {"state:4:Disconnected", "state:0:Connecting", "notice:3:first", "prompt:answer me"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ConnectPromptInfo prompt = promptOf(ConnectPrompt_Credentials, "answer me");
        ASSERT_EQ(f.events.setConnectPromptInfo(prompt), 0);
        // Queued after the prompt, so the prompt is still pending when Disconnected arrives.
        ASSERT_EQ(f.events.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, "Disconnected", false), 0);
        CUserNoticeData notice("first", MSGTYPE_INFO, false, false, false, false);
        f.events.addMessage(notice);
        if (c.laterConnecting) {
            ASSERT_EQ(f.events.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, "Connecting", false), 0);
        }
        f.events.ProcessEvents();
        EXPECT_EQ(f.facade.Take(), c.expected);
    }
}

TEST(EventMgr, RefusesDisconnectedAndPromptsWhileASingleSignOnLogoutIsPending)
{
    Fixture f;
    ConnectPromptInfo logout = promptOf(ConnectPrompt_SsoLogout, "logging out");
    ASSERT_EQ(f.events.setConnectPromptInfo(logout), 0);
    ConnectPromptInfo other = promptOf(ConnectPrompt_Credentials, "other");
    // While an SSO logout prompt is pending, Disconnected is refused with
    // EVENTMGR_ERROR_SSO_LOGOUT_PENDING and is not delivered later.
    EXPECT_EQ(f.events.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, "Disconnected", false),
              EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    // Pins the numeric value of the result code, so any change to it is caught here.
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, static_cast<long>(0xFED1000AUL));
    // Another prompt is refused as well, so the logout prompt cannot be replaced.
    EXPECT_EQ(f.events.setConnectPromptInfo(other), EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    // States other than Disconnected are still accepted.
    EXPECT_EQ(f.events.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, "Connecting", false), 0);
    f.events.ProcessEvents();
    EXPECT_EQ(f.facade.Take(), (std::vector<std::string>{"state:0:Connecting", "prompt:logging out"}));
    // Delivered and not yet answered: still refused; the last state stays Connecting.
    EXPECT_EQ(f.events.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, "Disconnected", false),
              EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    // The refused call left the last state unchanged.
    EXPECT_EQ(f.events.getState(), VPNSTATE_CONNECTING);
    // Clearing the pending prompt is what lifts the refusal.
    f.events.clearPendingConnectPromptInfo();
    EXPECT_EQ(f.events.setState(VPNSTATE_DISCONNECTED, VPNSUBSTATE_NORMAL, "Disconnected", false), 0);
    f.events.ProcessEvents();
    EXPECT_EQ(f.facade.Take(), (std::vector<std::string>{"state:4:Disconnected"}));
}

TEST(EventMgr, KeepsOnlyTheLatestValueOfEachSlot)
{
    Fixture f;
    VPNStats stats;
    f.events.setExitNotice("first", 1);
    f.events.setExitNotice("second", 2);
    f.events.setStats(&stats);
    // The null pointer replaces the earlier stats, and no stats line is expected, so a null slot
    // delivers nothing.
    f.events.setStats(nullptr);
    f.events.setServiceStatus({{1u, true}});
    // Keys are merged rather than replaced: key 1 from the first call and key 2 from the second
    // both appear in the single delivered line.
    f.events.setServiceStatus({{2u, false}});
    ConnectPromptInfo one = promptOf(ConnectPrompt_Credentials, "one");
    ConnectPromptInfo two = promptOf(ConnectPrompt_Credentials, "two");
    ASSERT_EQ(f.events.setConnectPromptInfo(one), 0);
    ASSERT_EQ(f.events.setConnectPromptInfo(two), 0);
    f.events.ProcessEvents();
    EXPECT_EQ(f.facade.Take(), (std::vector<std::string>{"exit:second:2", "prompt:two", "status:1=1,2=0,"}));
    // After setServiceReady, "ready" is delivered, followed by the status again with both keys now
    // at 0.
    f.events.setServiceReady();
    f.events.ProcessEvents();
    EXPECT_EQ(f.facade.Take(), (std::vector<std::string>{"ready", "status:1=0,2=0,"}));
}

TEST(EventMgr, QueuesARepeatedStateOnlyWhenForced)
{
    struct Case
    {
        bool force;
        std::size_t delivered;
    };
    // Without force, the second identical Connected state is dropped and one line is delivered.
    // With force, both are queued and two lines are delivered.
    for (const Case& c : {Case{false, 1}, Case{true, 2}}) {
        Fixture f;
        ASSERT_EQ(f.events.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NORMAL, "Connected", c.force), 0);
        ASSERT_EQ(f.events.setState(VPNSTATE_CONNECTED, VPNSUBSTATE_NORMAL, "Connected", c.force), 0);
        f.events.ProcessEvents();
        EXPECT_EQ(f.facade.Take().size(), c.delivered) << "force " << c.force;
    }
}

TEST(EventMgr, AnnouncesOncePerTransitionAndNotBeforeAttach)
{
    vxtest::ScopedEnv bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    RecordingFacade facade;
    EventMgr events(&facade);
    CUserNoticeData notice("early", MSGTYPE_INFO, false, false, false, false);
    // Before setAttached, notices are queued but EventAvailable is never called.
    events.addMessage(notice);
    events.addMessage(notice);
    EXPECT_EQ(facade.available.load(), 0);
    // Attaching announces exactly once for the two notices already waiting.
    events.setAttached();
    EXPECT_EQ(facade.available.load(), 1);
    events.addMessage(notice);  // events already wait: no new announcement
    EXPECT_EQ(facade.available.load(), 1);
    events.ProcessEvents();
    // All three notices are delivered, including the two queued before attach.
    EXPECT_EQ(facade.Take().size(), 3u);
    // A setter that began with nothing waiting announces even when it queued nothing.
    ASSERT_EQ(events.setState(VPNSTATE_UNKNOWN, VPNSUBSTATE_NORMAL, "Unknown", false), 0);
    EXPECT_EQ(facade.available.load(), 2);
    // After setShutdown, new messages are neither announced nor delivered.
    events.setShutdown();
    events.addMessage(notice);
    EXPECT_EQ(facade.available.load(), 2);
    events.ProcessEvents();
    EXPECT_TRUE(facade.Take().empty());
}

// Without the event model each producer drains the queue on its own thread: every notice
// arrives exactly once, none is lost between two producers.
TEST(EventMgr, TwoProducersWithoutTheEventModelLoseNothing)
{
    vxtest::ScopedEnv bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    RecordingFacade facade;
    EventMgr events(&facade);
    facade.events = &events;
    // With drainOnAvailable, each producer that announces runs ProcessEvents on its own thread.
    // Both settings come before setAttached, so the very first announcement already drains.
    facade.drainOnAvailable = true;
    events.setLockEnabled(false);
    events.setAttached();
    constexpr int PER_THREAD = 400;
    auto produce = [&](const std::string& prefix) {
        for (int i = 0; i < PER_THREAD; ++i) {
            CUserNoticeData notice(prefix + std::to_string(i), MSGTYPE_INFO, false, false, false, false);
            events.addMessage(notice);
            // Every 50th notice also sets the stats slot, mixing a coalesced slot into the stream.
            // It delivers no line, as the null case above shows.
            if (i % 50 == 0) events.setStats(nullptr);
        }
    };
    std::thread a(produce, "a");
    std::thread b(produce, "b");
    a.join();
    b.join();
    // Picks up anything the producers' own drains left behind.
    events.ProcessEvents();
    std::set<std::string> seen;
    // A false second from insert means the same notice was delivered twice.
    for (const std::string& line : facade.Take()) EXPECT_TRUE(seen.insert(line).second) << line;
    // 2 × 400 = 800 distinct lines means no notice from either producer was lost.
    EXPECT_EQ(seen.size(), 2u * PER_THREAD);
    EXPECT_FALSE(events.isEventAvailable());
}

// The core queues events while it holds a lock of its own (connect holds its connection lock
// throughout), and an answer given inside a callback (UserSubmit) waits for that same lock. A
// queue locked through the callbacks would have the producer and the delivering thread wait for
// each other for good; instead the producer goes on, and what it queued is delivered by the same
// ProcessEvents once the callback returns.
TEST(EventMgr, ACallbackMayWaitForALockThatAProducerHoldsWhileItUsesTheQueue)
{
    struct Case
    {
        const char* name;
        std::function<void(EventMgr&)> use;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a notice",
         [](EventMgr& events) {
             CUserNoticeData notice("busy", MSGTYPE_INFO, false, false, false, false);
             events.addMessage(notice);
         },
         {"prompt:answer me", "notice:3:busy"}},
        {"a state",
         [](EventMgr& events) {
             EXPECT_EQ(events.setState(VPNSTATE_CONNECTING, VPNSUBSTATE_NORMAL, "Connecting", false), 0);
         },
         {"prompt:answer me", "state:0:Connecting"}},
        {"the active host", [](EventMgr& events) { events.setActiveHost("gw.test"); },
         {"prompt:answer me", "host:gw.test"}},
        {"a window hint", [](EventMgr& events) { events.setWMHint(WMHint(1), WMHintReason(5)); },
         {"prompt:answer me", "hint:1:5"}},
        {"the next prompt",
         [](EventMgr& events) {
             ConnectPromptInfo next = promptOf(ConnectPrompt_Credentials, "again");
             EXPECT_EQ(events.setConnectPromptInfo(next), 0);
         },
         {"prompt:answer me", "prompt:again"}},
        {"reading the answers",
         [](EventMgr& events) {
             // Reading the pending prompt and the state, then clearing the prompt, must not wait
             // for the delivering thread either. Nothing new is queued, so only the prompt line is
             // expected, and the state is still VPNSTATE_UNKNOWN because none was set.
             ConnectPromptInfo copy(std::string{});
             EXPECT_TRUE(events.copyPendingConnectPromptInfo(copy));
             EXPECT_EQ(copy.getMessage(), "answer me");
             EXPECT_EQ(events.getState(), VPNSTATE_UNKNOWN);
             events.clearPendingConnectPromptInfo();
         },
         {"prompt:answer me"}},
    };
    for (const Case& c : cases) {
        vxtest::RunOrAbort(std::string("delivery beside a producer using ") + c.name, 10000, [&] {
            SCOPED_TRACE(c.name);
            Fixture f;
            CManualLock coreLock;
            std::mutex stepLock;
            std::condition_variable stepped;
            bool promptShown = false;
            bool producerHolds = false;
            bool answered = false;
            // signal sets a flag under stepLock and wakes all waiters. await waits up to 5 seconds
            // and returns whether the flag was set, so a missed step fails an expectation instead
            // of blocking forever.
            auto signal = [&](bool& flag) {
                {
                    std::lock_guard<std::mutex> guard(stepLock);
                    flag = true;
                }
                stepped.notify_all();
            };
            auto await = [&](const bool& flag) {
                std::unique_lock<std::mutex> guard(stepLock);
                return stepped.wait_for(guard, std::chrono::seconds(5), [&] { return flag; });
            };
            // Only the first prompt's callback takes part. It reports the prompt as shown, waits
            // until the producer holds coreLock, then takes coreLock itself. It can therefore
            // return only after the producer has used the queue and let the lock go.
            f.facade.onCallback = [&](const std::string& line) {
                if (line != "prompt:answer me") return;
                signal(promptShown);
                EXPECT_TRUE(await(producerHolds));
                // The answer's first step: the lock the producer holds while it uses the queue.
                std::lock_guard<CManualLock> answer(coreLock);
                answered = true;
            };
            ConnectPromptInfo prompt = promptOf(ConnectPrompt_Credentials, "answer me");
            ASSERT_EQ(f.events.setConnectPromptInfo(prompt), 0);
            // Takes coreLock only after the prompt is shown, then uses the queue while holding it.
            // If that use waited for the delivering thread, each thread would wait on the other.
            std::thread producer([&] {
                EXPECT_TRUE(await(promptShown));
                std::lock_guard<CManualLock> hold(coreLock);
                signal(producerHolds);
                c.use(f.events);
            });
            // Runs on this thread and is still inside the prompt callback while the producer
            // queues. The expected lines show that what the producer queued is delivered by this
            // same call once the callback returns.
            f.events.ProcessEvents();
            producer.join();
            EXPECT_TRUE(answered);
            EXPECT_EQ(f.facade.Take(), c.expected);
        });
    }
}

// Two application threads may both call ProcessEvents while a third queues: the callbacks still
// come one at a time, each event exactly once, in the order the events were raised.
TEST(EventMgr, TwoDeliveringThreadsTakeTurnsInTheOrderEventsWereRaised)
{
    vxtest::RunOrAbort("two delivering threads", 20000, [] {
        Fixture f;
        constexpr int COUNT = 400;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        // inside counts callbacks running at once; any entry while another callback is running
        // sets overlapped. The yield widens the window in which an overlap could occur.
        f.facade.onCallback = [&](const std::string&) {
            if (inside.fetch_add(1) != 0) overlapped = true;
            std::this_thread::yield();
            inside.fetch_sub(1);
        };
        std::atomic<bool> produced{false};
        std::thread producer([&] {
            for (int i = 0; i < COUNT; ++i) {
                CUserNoticeData notice(std::to_string(i), MSGTYPE_INFO, false, false, false, false);
                f.events.addMessage(notice);
            }
            produced = true;
        });
        auto drain = [&] {
            // Each drainer loops until the producer is done and nothing is waiting, so both
            // compete for delivery throughout production.
            while (!produced.load() || f.events.isEventAvailable()) {
                f.events.ProcessEvents();
                std::this_thread::yield();
            }
        };
        std::thread first(drain);
        std::thread second(drain);
        producer.join();
        first.join();
        second.join();
        // A last drain on this thread catches anything left after both loops have ended.
        f.events.ProcessEvents();
        const std::vector<std::string> lines = f.facade.Take();
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(COUNT));
        // Lines must come in the order raised, 0 to 399, each recorded with message type 3.
        for (int i = 0; i < COUNT; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], "notice:3:" + std::to_string(i));
        EXPECT_FALSE(overlapped.load());
    });
}
