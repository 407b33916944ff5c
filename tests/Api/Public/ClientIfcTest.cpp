// Tests of the public client interface and its monitor against agent-standin: a profile change
// rebuilds the core once disconnected while application calls wait and a callback inside
// ProcessEvents goes on; the management type starts no monitor; preferences are copies; an
// application can tell whether its attach reached the agent; and, with the gateway stand-in, an
// operation on one application thread while another answers the sign-on form inside
// ProcessEvents.
// ctest label: api
// ctest needs: seams
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/ApiIpc.h"
#include "Core/ApiThread.h"
#include "Public/ClientIfc.h"
#include "Core/ClientIfcData.h"
#include "HttpStandins.h"
#include "Public/IClientIfcBase.h"
#include "KeychainFixture.h"
#include "PlatformSettings.h"
#include "ProfileFixture.h"
#include "Public/PromptEntry.h"
#include "StandinProcess.h"
#include "TLV/CEventNotificationTlv.h"
#include "TestSupport.h"

#ifdef VX_AGENT_STANDIN

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WAIT_MS = 20000;

template <class Predicate>
bool WaitFor(Predicate predicate)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (!predicate()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::shared_ptr<CEventNotificationTlv> Notification(CEventNotificationTlv::EVENT_CODE code)
{
    long rc = 0;
    auto notification = std::make_shared<CEventNotificationTlv>(rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(notification->SetEventCode(code), 0);
    return notification;
}

// An event-model application; onState runs inside ProcessEvents for each state callback.
class Application : public ClientIfc
{
public:
    ~Application() override { detach(); }
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        ++states;
        if (onState) onState(state);
    }
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string&, MessageType, bool) override {}
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void EventAvailable() override { available = true; }

    std::atomic<bool> available{false};
    std::atomic<int> states{0};
    std::function<void(VPNState)> onState;
};

// An application whose own operations share names with those the core calls on its facade.
class SameNamedApplication : public Application
{
public:
    void disconnect() { ++ownCalls; }
    void cancel() { ++ownCalls; }
    bool isOperatingMode(OperatingMode) { ++ownCalls; return true; }
    bool isConnectRequestActive() { ++ownCalls; return true; }
    std::string getDefaultHostName() { ++ownCalls; return "own"; }
    void setLastVpnError(VPNError) { ++ownCalls; }

    int ownCalls = 0;
};

class ClientIfcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ApiIpc::SetDelayDivisorForTest(100);
        ClientIfcData::SetDelayDivisorForTest(10);
        m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("Alpha", "127.0.0.1:1"), ""));
    }
    void TearDown() override
    {
        ClientIfcData::SetDelayDivisorForTest(1);
        ApiIpc::SetDelayDivisorForTest(1);
    }
    bool StartStandin(const std::string& script = "")
    {
        std::vector<std::string> argv = {VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--service",
                                         "--transcript", m_dir.file("transcript")};
        if (!script.empty()) {
            std::ofstream(m_dir.file("agent.script")) << script;
            argv.insert(argv.end(), {"--script", m_dir.file("agent.script")});
        }
        return m_standin.StartWithReadyLine(argv);
    }

    vxtest::ScopedLogCapture m_capture;
    vxtest::ScopedEnv m_bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    vxtest::TempDir m_home;
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::ProfileFolder m_folder;
    vxstandin::ScratchDir m_dir;
    unsigned short m_port = vxtest::FreeLoopbackPort();
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting m_portSetting{vxplatform::SETTING_IPC_PORT, std::to_string(m_port)};
    vxtest::ScopedSetting m_realUid{vxplatform::SETTING_REAL_UID, "0"};
    vxstandin::StandinProcess m_standin;
};

}  // namespace

TEST_F(ClientIfcTest, AProfileChangeRebuildsTheCoreWhileApplicationCallsWait)
{
    ASSERT_TRUE(StartStandin());
    Application application;
    ASSERT_TRUE(application.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(WaitFor([&] { return application.available.load(); }));
    const std::shared_ptr<CSharedAccessLock> lock = application.GetAppApiLockForTest();

    // An application call in progress: the rebuild waits for it.
    ASSERT_EQ(lock->Lock(CSharedAccessLock::SHARED), 0);
    application.EventNotificationInternalCB(Notification(CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED));
    ASSERT_TRUE(WaitFor([&] { return lock->GetPendingCount() >= 1; }));
    EXPECT_FALSE(m_capture.Contains("Commencing transmigration"));
    // The same thread's further calls go on, and ProcessEvents still delivers.
    EXPECT_EQ(application.getHostNames().size(), 1U);
    if (application.available.exchange(false)) application.ProcessEvents();
    EXPECT_GE(application.states.load(), 1);
    // Another application thread queues behind the rebuild.
    std::atomic<bool> otherDone{false};
    std::atomic<bool> rebuiltBeforeOther{false};
    std::thread other([&] {
        (void)application.getHostNames();
        rebuiltBeforeOther = m_capture.Contains("Application Transmigration completed");
        otherDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return lock->GetPendingCount() >= 2; }));
    EXPECT_FALSE(otherDone.load());
    EXPECT_EQ(lock->Unlock(), 0);
    other.join();
    EXPECT_TRUE(rebuiltBeforeOther.load());
    EXPECT_TRUE(m_capture.Contains("'Principal' Application Transmigration completed"));
    EXPECT_TRUE(m_capture.Contains("Re-attaching to VPN Agent IPC as"));
    // The rebuilt core publishes the state again.
    const int before = application.states.load();
    ASSERT_TRUE(WaitFor([&] {
        if (application.available.exchange(false)) application.ProcessEvents();
        return application.states.load() > before;
    }));
    EXPECT_TRUE(application.isVPNServiceAvailable());
}

TEST_F(ClientIfcTest, ACallbackInsideProcessEventsGoesOnWhileTheRebuildWaits)
{
    ASSERT_TRUE(StartStandin());
    Application application;
    ASSERT_TRUE(application.attach(ClientType_CLI, true, true));
    const std::shared_ptr<CSharedAccessLock> lock = application.GetAppApiLockForTest();
    bool ran = false;
    bool connectReturned = false;
    application.onState = [&](VPNState) {
        if (ran) return;
        ran = true;
        application.EventNotificationInternalCB(Notification(CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED));
        ASSERT_TRUE(WaitFor([&] { return lock->GetPendingCount() >= 1; }));
        EXPECT_FALSE(m_capture.Contains("Commencing transmigration"));
        // Granted at once: this thread already holds the lock, although the rebuild waits.
        (void)application.connect("Alpha");
        connectReturned = true;
        EXPECT_FALSE(m_capture.Contains("Commencing transmigration"));
    };
    while (!ran && WaitFor([&] { return application.available.exchange(false); })) application.ProcessEvents();
    EXPECT_TRUE(connectReturned);
    // The rebuild follows once the connect request it waits for has ended.
    EXPECT_TRUE(m_capture.logger().WaitFor("Application Transmigration completed", 1, WAIT_MS));
}

TEST_F(ClientIfcTest, TheAgentsPolicyNotificationRebuildsAndPostsTheRestartNotice)
{
    // The agent tells every client that attaches that the local policy changed and a restart is due.
    ASSERT_TRUE(StartStandin("on keyexchange send 45 10 1:basic=1 2:basic=1\n"));
    Application application;
    ASSERT_TRUE(application.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(m_capture.logger().WaitFor("Received local policy file changed notification, 'Starting' debounce", 1,
                                           WAIT_MS));
    EXPECT_TRUE(m_capture.logger().WaitFor("'Principal' Application Transmigration completed", 1, WAIT_MS));
    EXPECT_TRUE(m_capture.logger().WaitFor("a system restart is required for all updates to take effect", 1, WAIT_MS));
    application.detach();
}

TEST_F(ClientIfcTest, NotificationsWithoutAMonitorAreRefusedOrDropped)
{
    ASSERT_TRUE(StartStandin());
    {
        Application application;
        application.EventNotificationInternalCB(Notification(CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED));
        EXPECT_TRUE(m_capture.Contains("Event Notification message processing is not currently active"));
    }
    vxtest::ScopedLogCapture capture;
    Application management;
    (void)management.attach(ClientType_MGMT, false, true);
    management.EventNotificationInternalCB(Notification(CEventNotificationTlv::EVENT_CODE_PROFILES_CHANGED));
    EXPECT_FALSE(capture.Contains("Starting Event Notification Monitoring thread"));
    EXPECT_FALSE(capture.Contains("Enqueueing event notification"));
    EXPECT_FALSE(capture.Contains("Event Notification message processing failure"));
}

TEST_F(ClientIfcTest, ADetachAfterAFailedAttachStopsTheAgentLink)
{
    ASSERT_TRUE(StartStandin());
    const auto transcriptHas = [&](const char* fragment) {
        return WaitFor([&] { return vxtest::ReadFile(m_dir.file("transcript")).find(fragment) != std::string::npos; });
    };
    Application management;
    // The management client reaches the agent, but the attach fails after that (no management
    // profile to connect with).
    ASSERT_FALSE(management.attach(ClientType_MGMT, false, true));
    ASSERT_TRUE(transcriptHas("send state reply"));
    // The link's thread calls into the application: it must be gone once detach returns, while the
    // application is still whole, not only when the API's own teardown ends it.
    management.detach();
    EXPECT_TRUE(transcriptHas("management gone\n"));
}

TEST_F(ClientIfcTest, AnApplicationAttachesWithOrWithoutTheAgentAndCanTellWhich)
{
    {
        // No agent listens: the attach succeeds all the same, the link trying in the background.
        Application application;
        EXPECT_FALSE(application.isAgentConnected());
        ASSERT_TRUE(application.attach(ClientType_CLI, true, true));
        EXPECT_FALSE(application.isAgentConnected());
    }
    ASSERT_TRUE(StartStandin());
    Application application;
    ASSERT_TRUE(application.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(application.isAgentConnected());
    application.detach();
    EXPECT_FALSE(application.isAgentConnected());
}

TEST_F(ClientIfcTest, TheCoresCallsNeverReachTheApplicationsOperationsOfTheSameName)
{
    SameNamedApplication application;
    // The core holds the facade through its base, which ClientIfc inherits privately; a C-style
    // cast reaches it the way the core's pointer does.
    IClientIfcBase& facade = (IClientIfcBase&)application;
    facade.disconnect();
    facade.cancel();
    facade.setLastVpnError(VPNError{});
    EXPECT_FALSE(facade.isOperatingMode(OM_HEADEND_SELECTION));
    EXPECT_FALSE(facade.isConnectRequestActive());
    EXPECT_NE(facade.getDefaultHostName(), "own");
    EXPECT_EQ(application.ownCalls, 0);
}

TEST_F(ClientIfcTest, PreferencesAreCopiesUntilSaved)
{
    Application application;
    EXPECT_FALSE(application.savePreferences(nullptr));
    EXPECT_TRUE(m_capture.Contains("Null preference info parameter"));
    const std::shared_ptr<PreferenceInfo> first = application.getPreferences();
    const std::shared_ptr<PreferenceInfo> second = application.getPreferences();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->countPreferences(), application.getPreferencesCount());
}

namespace {

const char* const SIGN_ON_PASSWORD = "Pa55wordMarker";

// Steps of a scenario that two threads take in turn; every wait is bounded.
class Steps
{
public:
    void Signal(bool& step)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            step = true;
        }
        m_changed.notify_all();
    }
    bool Await(const bool& step, int limitMs)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return step; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// An event-model application whose delivering thread runs Deliver; it answers the sign-on form
// inside UserPromptCB, running onFirstPrompt there first.
class SignOnApplication : public ClientIfc
{
public:
    ~SignOnApplication() override { detach(); }
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState state, VPNSubState, std::string) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_states.push_back(state);
        }
        m_changed.notify_all();
    }
    void BannerCB(const std::string&) override { setBannerResponse(true); }
    void NoticeCB(const std::string& text, MessageType, bool) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notices.push_back(text);
    }
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::list<std::string> names;
        for (const std::string& name : prompt.getListPromptNames(names)) {
            PromptEntry* entry = prompt.getPromptEntry(name);
            if (entry == nullptr) continue;
            if (name == PromptEntry::Username) (void)entry->setValue("jdoe");
            if (name == PromptEntry::Password) (void)entry->setValue(SIGN_ON_PASSWORD);
        }
        if (onFirstPrompt && !m_prompted.exchange(true)) onFirstPrompt();
        UserSubmit();
    }
    void CertBlockedCB(const std::string&) override { setCertBlockedResponse(false); }
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override
    {
        setCertWarningResponse(false, false);
    }
    void EventAvailable() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_available = true;
        }
        m_changed.notify_all();
    }

    // The delivering thread: ProcessEvents whenever events wait, until Stop.
    void Deliver()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_changed.wait(guard, [&] { return m_available || m_stopped; });
                if (m_stopped) return;
                m_available = false;
            }
            ProcessEvents();
        }
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    // Waits up to limitMs for a state callback with this state after the first skip of them.
    bool WaitForState(VPNState state, std::size_t skip, int limitMs)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] {
            return std::find(m_states.begin() + static_cast<std::ptrdiff_t>(std::min(skip, m_states.size())),
                             m_states.end(), state) != m_states.end();
        });
    }
    std::size_t StateCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_states.size();
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }

    std::function<void()> onFirstPrompt;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_available = false;
    bool m_stopped = false;
    std::vector<VPNState> m_states;
    std::vector<std::string> m_notices;
    std::atomic<bool> m_prompted{false};
};

enum class SecondCall { CONNECT, DISCONNECT, CANCEL };

struct TwoThreadCase
{
    const char* name;
    SecondCall call;
};

std::ostream& operator<<(std::ostream& out, const TwoThreadCase& c) { return out << c.name; }

class ClientIfcTwoThreadTest : public ::testing::TestWithParam<TwoThreadCase>
{
protected:
    void SetUp() override
    {
        ApiIpc::SetDelayDivisorForTest(100);
        std::filesystem::create_directories(m_keychain.InstallDir() + "/vpn/profile");
        std::ofstream(m_keychain.InstallDir() + "/VexalinkLocalPolicy.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>"
               "<BypassDownloader>true</BypassDownloader></VexalinkLocalPolicy>\n";
    }
    void TearDown() override { ApiIpc::SetDelayDivisorForTest(1); }

    // The gateway with its sign-on form and the agent, the profile naming the gateway "Demo".
    bool StartStandins()
    {
        const std::string profile = m_keychain.InstallDir() + "/vpn/profile/main.xml";
        vxstandin::GatewayOptions options;
        options.tls = true;
        options.aggauth = "{\"username\": \"jdoe\", \"password\": \"" + std::string(SIGN_ON_PASSWORD) +
                          "\", \"groups\": [\"Engineering\"], \"profile\": \"" + profile + "\"}";
        if (!m_gateway.Start(options)) return false;
        std::ofstream(profile) << vxtest::ProfileText(
            vxtest::HostEntryText("Demo", "gw.test:" + std::to_string(m_gateway.port())), "");
        return m_agent.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--service",
                                           "--transcript", m_dir.file("transcript")});
    }

    vxtest::ScopedEnv m_bypass{"QVX_BYPASS_LOCALIZATION", "true"};
    vxtest::KeychainFixture m_keychain;
    vxstandin::ScratchDir m_dir;
    unsigned short m_port = vxtest::FreeLoopbackPort();
    vxtest::ScopedSetting m_owner{vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid())};
    vxtest::ScopedSetting m_portSetting{vxplatform::SETTING_IPC_PORT, std::to_string(m_port)};
    vxtest::ScopedSetting m_realUid{vxplatform::SETTING_REAL_UID, "0"};
    vxstandin::GatewayServer m_gateway;
    vxstandin::StandinProcess m_agent;
};

}  // namespace

// One application thread starts a connect and then makes a second call while the delivering
// thread is inside UserPromptCB with the sign-on form. The callback waits for that call to
// return before it answers (UserSubmit): a call held up by the callback, or an answer waiting for
// a lock the call keeps while it queues events, fails the case or hangs it, and a hang aborts it.
TEST_P(ClientIfcTwoThreadTest, ACallOnOneThreadEndsWhileAnotherAnswersTheSignOnForm)
{
    const TwoThreadCase c = GetParam();
    ASSERT_TRUE(StartStandins());
    vxtest::RunOrAbort(std::string("two application threads, ") + c.name, 30000, [&] {
        SignOnApplication application;
        ASSERT_TRUE(application.attach(ClientType_CLI, true, true));
        std::thread delivering([&] { application.Deliver(); });
        Steps steps;
        bool formShown = false;
        bool callReturned = false;
        bool returnedBeforeTheAnswer = false;
        bool answering = false;
        application.onFirstPrompt = [&] {
            steps.Signal(formShown);
            returnedBeforeTheAnswer = steps.Await(callReturned, 5000);
            steps.Signal(answering);
        };
        EXPECT_TRUE(application.connect("Demo"));
        const bool shown = steps.Await(formShown, 30000);
        EXPECT_TRUE(shown);
        const std::size_t before = application.StateCount();
        if (shown) {
            switch (c.call) {
            case SecondCall::CONNECT: EXPECT_FALSE(application.connect("Demo")); break;
            case SecondCall::DISCONNECT: application.disconnect(); break;
            case SecondCall::CANCEL: application.cancel(); break;
            }
            steps.Signal(callReturned);
        }
        EXPECT_TRUE(steps.Await(answering, 10000) && returnedBeforeTheAnswer);
        switch (c.call) {
        case SecondCall::CONNECT: {
            // The first request goes on with the answers; the second was refused.
            EXPECT_TRUE(application.WaitForState(VPNSTATE_CONNECTED, before, 30000));
            const std::vector<std::string> notices = application.Notices();
            EXPECT_NE(std::find(notices.begin(), notices.end(), "Connect already in progress. Please wait."),
                      notices.end());
            application.disconnect();
            EXPECT_TRUE(application.WaitForState(VPNSTATE_DISCONNECTED, before, 30000));
            break;
        }
        case SecondCall::DISCONNECT:
        case SecondCall::CANCEL:
            EXPECT_TRUE(application.WaitForState(VPNSTATE_DISCONNECTED, before, 30000));
            break;
        }
        application.Stop();
        delivering.join();
        application.detach();
    });
}

INSTANTIATE_TEST_SUITE_P(Calls, ClientIfcTwoThreadTest,
                         ::testing::Values(TwoThreadCase{"connect", SecondCall::CONNECT},
                                           TwoThreadCase{"disconnect", SecondCall::DISCONNECT},
                                           TwoThreadCase{"cancel", SecondCall::CANCEL}),
                         [](const ::testing::TestParamInfo<TwoThreadCase>& info) {
                             return std::string(info.param.name);
                         });

#endif
