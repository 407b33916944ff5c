// Tests of the client core against agent-standin run as a child: attach in both event models
// with the service-ready callback, detach twice, and a disabled service that never reaches the
// agent (checked in the stand-in's transcript).
// ctest label: api
// ctest needs: seams
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/ApiIpc.h"
#include "Public/ClientIfcBase.h"
#include "PlatformSettings.h"
#include "ProfileFixture.h"
#include "StandinProcess.h"
#include "TestSupport.h"

#ifdef VX_AGENT_STANDIN

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound for WaitForTranscript, which rereads the transcript every 20 ms, so one wait makes
// at most about 750 polls before giving up.
constexpr int STANDIN_WAIT_MS = 15000;

class StandinApplication : public ClientIfcBase
{
public:
    // Calls hasFullCapabilities once with the standalone flag set and throws the result away, then
    // clears the flag so a later attach starts with it false.
    explicit StandinApplication(bool eventModel) : m_eventModel(eventModel)
    {
        setStandaloneConnection(true);
        (void)hasFullCapabilities();
        setStandaloneConnection(false);
    }
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string&, MessageType, bool) override {}
    // ServiceReadyCB and Ready share m_lock, so the count is read consistently whichever thread
    // runs the callback.
    void ServiceReadyCB() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++ready;
    }
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    // In the event model the base handler is skipped, so the service-ready callback stays queued
    // until ProcessEvents runs; the first test relies on this when it expects Ready() to be 0
    // before that call.
    void EventAvailable() override
    {
        if (!m_eventModel) ClientIfcBase::EventAvailable();
    }
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override {}
    int Ready()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return ready;
    }

private:
    bool m_eventModel;
    std::mutex m_lock;
    int ready = 0;
};

class ClientIfcStandinTest : public ::testing::Test
{
protected:
    // Divides ApiIpc delays by 100 to keep waits short; TearDown puts the divisor back to 1 so
    // later tests get normal timing.
    void SetUp() override { ApiIpc::SetDelayDivisorForTest(100); }
    void TearDown() override { ApiIpc::SetDelayDivisorForTest(1); }
    bool StartStandin()
    {
        return m_standin.StartWithReadyLine({VX_AGENT_STANDIN, "--port", std::to_string(m_port), "--transcript",
                                             m_dir.file("transcript")});
    }
    std::string Transcript() { return vxtest::ReadFile(m_dir.file("transcript")); }
    // Returns true as soon as the fragment appears in a fresh read of the whole transcript file,
    // or false once STANDIN_WAIT_MS has passed.
    bool WaitForTranscript(const std::string& fragment)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(STANDIN_WAIT_MS);
        while (Transcript().find(fragment) == std::string::npos) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void WriteProfile(const std::string& clientSettings = "")
    {
        m_folder.write("main.xml", vxtest::ProfileText(vxtest::HostEntryText("GW", "gw.test"), clientSettings));
    }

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

TEST_F(ClientIfcStandinTest, AttachesInBothModelsAndDetachesTwice)
{
    WriteProfile();
    ASSERT_TRUE(StartStandin());
    for (const bool eventModel : {true, false}) {
        SCOPED_TRACE(eventModel ? "event model" : "non-event model");
        StandinApplication application(eventModel);
        ASSERT_TRUE(application.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(WaitForTranscript("negotiated principal"));
        EXPECT_TRUE(application.hasFullCapabilities());
        EXPECT_EQ(application.isUsingEventModel(), eventModel);
        if (eventModel) {
            EXPECT_EQ(application.Ready(), 0);
            application.ProcessEvents();
        }
        EXPECT_EQ(application.Ready(), 1);
        application.detach();
        // The second detach must do nothing harmful, and the service must still report not ready
        // afterwards.
        application.detach();
        EXPECT_FALSE(application.isVPNServiceReady());
    }
}

TEST_F(ClientIfcStandinTest, DisabledServiceNeverReachesTheAgent)
{
    WriteProfile("<ServiceDisable>true</ServiceDisable>");
    ASSERT_TRUE(StartStandin());
    StandinApplication application(true);
    // With ServiceDisable set, attach fails and the detach that follows works on an application
    // that never attached.
    EXPECT_FALSE(application.attach(ClientType_CLI, true, true, false));
    application.detach();
    // The transcript is read at once without waiting, so these checks only show that nothing was
    // logged by this point.
    EXPECT_EQ(Transcript().find("negotiated"), std::string::npos);
    EXPECT_EQ(Transcript().find("recv"), std::string::npos);
}

#endif
