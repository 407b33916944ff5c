// Tests of CScriptingMgr and its script threads: when tunnel and captive-portal scripts run, the
// data a connect script waits for, terminating or abandoning a script still running, and the
// folder entries and gateway names that never run.
// ctest label: agent
// ctest needs: seams
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "ProfileFixture.h"
#include "ResultCodes.h"
#include "Scripting/CScriptingMgr.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"

#ifdef VX_TEST_SEAMS  // the home folder and the abandoned list are reached through test seams

namespace {

using Clock = std::chrono::steady_clock;
// The upper bound, in milliseconds, of every wait for a script's mark or log line.
constexpr int SCRIPT_WAIT_MS = 15000;

// Builds a profile with host Main at gw.test and a scripting setting the user cannot change. Its
// value follows enabled, and its TerminateScriptOnNextEvent follows terminate.
std::string profileWith(bool enabled, bool terminate)
{
    return vxtest::ProfileText(vxtest::HostEntryText("Main", "gw.test"),
                               std::string("<EnableScripting UserControllable=\"false\">") +
                                   (enabled ? "true" : "false") + "<TerminateScriptOnNextEvent>" +
                                   (terminate ? "true" : "false") +
                                   "</TerminateScriptOnNextEvent></EnableScripting>");
}

// The pid > 0 guard matters: kill with pid 0 or a negative pid addresses process groups, not one
// process. Signal 0 only asks whether the process exists.
bool processAlive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class CScriptingMgrTest : public ::testing::Test
{
protected:
    // The execution context is of the agent IPC kind; queued manager events run on it when
    // RunQueuedEvents waits on it. The script folder is made before any test writes into it.
    void SetUp() override
    {
        CExecutionContext* raw = nullptr;
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(raw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
        m_context.reset(raw);
        std::filesystem::create_directories(scriptDir());
    }
    void TearDown() override
    {
        // The manager is released before the preferences, the reverse of the order Start creates
        // them in.
        m_manager.reset();
        m_preferences.reset();
    }

    // Preferences from a profile, then a manager on a full agent connection (unless told).
    void Start(bool enabled = true, bool terminate = false, bool startBeforeLogon = false, bool full = true)
    {
        // The profile is written before loadPreferences reads it by the file name "scripts.xml".
        m_folder.write("scripts.xml", profileWith(enabled, terminate));
        PreferenceMgr* preferences = nullptr;
        ASSERT_EQ(PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}),
                  0);
        m_preferences.reset(preferences);
        ASSERT_EQ(preferences->loadPreferences("", "scripts.xml", false, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE), 0);
        CScriptingMgr* manager = nullptr;
        // startBeforeLogon is fixed at creation, while the full connection is set afterwards
        // through its own setter.
        ASSERT_EQ(CScriptingMgr::createSingletonInstance(manager, startBeforeLogon), 0);
        m_manager.reset(manager);
        m_manager->SetFullAgentConnection(full);
    }
    // Both data bits of a connection, delivered as the agent link and the connection manager do.
    void SupplyData()
    {
        // The invoked-by bit comes first, then the preferences reload. RunQueuedEvents then runs
        // whatever those two queued on the context.
        m_manager->SetInvokedBySBL(false);
        m_manager->PreferencesReloaded();
        RunQueuedEvents();
    }
    // Runs what is due on execution context 0, as the agent IPC thread would.
    void RunQueuedEvents() { (void)m_context->WaitOnTimersAndEvents(true); }
    void Connect()
    {
        // A new tunnel passes Connecting then Connected. Disconnect likewise passes Disconnecting
        // then Disconnected.
        m_manager->TunnelStateChange(STATE_UNDEFINED, STATE_CONNECTING);
        m_manager->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    }
    void Disconnect()
    {
        m_manager->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTING);
        m_manager->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    }

    // Scripts live under the install root at vpn/script.
    std::string scriptDir() const { return m_folder.install() + "/vpn/script"; }
    // A script of the folder: a shell script with the given body, mode 0700 unless told.
    std::string WriteScript(const std::string& name, const std::string& body, mode_t mode = 0700) const
    {
        return WriteFile(scriptDir() + "/" + name, body, mode);
    }
    static std::string WriteFile(const std::string& path, const std::string& body, mode_t mode)
    {
        // Truncates any old file and writes a /bin/sh header before the body. chmod then sets the
        // mode exactly, so tests can add group or world write or drop execute.
        std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // A script that records its working folder and its process id under the name given.
    std::string Recorder(const std::string& mark, const std::string& then = "") const
    {
        // The mark is written to a .tmp file and moved into place, so it appears whole to
        // WaitForMark. Its first line is the resolved working folder (pwd -P) and its second the
        // shell's pid. What follows in then, such as "; exec sleep 60", keeps that pid because
        // exec replaces the shell.
        return "pwd -P > '" + m_marks.file(mark) + ".tmp'; echo $$ >> '" + m_marks.file(mark) + ".tmp'; mv '" +
               m_marks.file(mark) + ".tmp' '" + m_marks.file(mark) + "'" + then;
    }
    std::string Mark(const std::string& mark) const { return vxtest::ReadFile(m_marks.file(mark)); }
    // Polls every 10 ms until the mark exists or SCRIPT_WAIT_MS passes.
    bool WaitForMark(const std::string& mark) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(SCRIPT_WAIT_MS);
        while (!std::filesystem::exists(m_marks.file(mark))) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    int MarkPid(const std::string& mark) const
    {
        const std::string text = Mark(mark);
        const auto line = text.find('\n');
        // Reads the pid from the second line; a mark without a newline gives 0, which processAlive
        // treats as not running.
        return line == std::string::npos ? 0 : std::atoi(text.c_str() + line + 1);
    }
    // Waits for one logged line containing the fragment, within SCRIPT_WAIT_MS.
    bool WaitForLog(const std::string& fragment) { return m_capture.logger().WaitFor(fragment, 1, SCRIPT_WAIT_MS); }

    vxtest::TempDir m_home;
    // Points the home folder setting at m_home for the fixture's life. Members are built in
    // declaration order, so m_home exists before the setting uses its path.
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::ProfileFolder m_folder;
    vxtest::TempDir m_marks;
    CInstanceSmartPtr<CExecutionContext> m_context;
    vxtest::ScopedLogCapture m_capture;
    CInstanceSmartPtr<PreferenceMgr> m_preferences;
    CInstanceSmartPtr<CScriptingMgr> m_manager;
};

}  // namespace

TEST_F(CScriptingMgrTest, OnConnectRunsInTheScriptFolderOnceBothDataBitsArrived)
{
    Start();
    const std::string path = WriteScript("OnConnect.sh", Recorder("connect"));
    Connect();
    // Connected before the session information: the script waits for both bits.
    m_manager->SetInvokedBySBL(false);
    RunQueuedEvents();
    EXPECT_EQ(m_manager->AvailableDataForTest(), CScriptingMgr::DATA_INVOKED_BY);
    EXPECT_FALSE(m_capture.Contains("Launching script"));
    // The reload supplies the second bit, and the pending OnConnect runs. "OnConnect.sh" is found
    // under its name with the suffix.
    m_manager->PreferencesReloaded();
    RunQueuedEvents();

    ASSERT_TRUE(WaitForLog("Script \"" + path + "\" exited with code 0."));
    EXPECT_TRUE(m_capture.Contains("Launching script \"" + path + "\"."));
    // The first mark line must equal the canonical folder, since pwd -P resolves links; the script
    // runs with the script folder as its working folder.
    EXPECT_EQ(Mark("connect").substr(0, Mark("connect").find('\n')),
              std::filesystem::canonical(scriptDir()).string());

    // OnDisconnect consumes both bits: the next connection must supply them again.
    Disconnect();
    EXPECT_EQ(m_manager->AvailableDataForTest(), 0u);
}

TEST_F(CScriptingMgrTest, OnlyTheChangesThatStartOrEndATunnelRunItsScripts)
{
    Start();
    WriteScript("OnConnect", Recorder("connect"));
    WriteScript("OnDisconnect", Recorder("disconnect"));
    SupplyData();
    // Reconnecting to Connected is no new tunnel.
    m_manager->TunnelStateChange(STATE_RECONNECTING, STATE_CONNECTED);
    EXPECT_FALSE(m_capture.Contains("Launching script"));

    Connect();
    ASSERT_TRUE(WaitForMark("connect"));
    Disconnect();
    ASSERT_TRUE(WaitForMark("disconnect"));
}

TEST_F(CScriptingMgrTest, NothingRunsWhereScriptsAreNotEnabled)
{
    struct Case
    {
        const char* name;
        bool enabled;
        bool startBeforeLogon;
        bool full;
        bool enrollment;
    };
    // Each case turns scripting off one way: the preference, a start before logon, a connection
    // that is not full, or SCEP enrollment.
    const Case cases[] = {
        {"preference off", false, false, true, false},
        {"before logon", true, true, true, false},
        {"diminished connection", true, false, false, false},
        {"enrollment connection", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are single instances per process, so each pass releases them before Start makes new
        // ones.
        m_manager.reset();
        m_preferences.reset();
        Start(c.enabled, false, c.startBeforeLogon, c.full);
        m_manager->SetSCEPAutoEnrollment(c.enrollment);
        WriteScript("OnConnect", Recorder("connect"));
        SupplyData();
        Connect();
        // The event is consumed, not retried when more data arrives.
        SupplyData();
        EXPECT_FALSE(m_capture.Contains("Launching script"));
    }
}

TEST_F(CScriptingMgrTest, AScriptStillRunningIsTerminatedOrAbandonedAsThePreferenceSays)
{
    for (const bool terminate : {true, false}) {
        SCOPED_TRACE(terminate ? "terminate" : "abandon");
        m_manager.reset();
        m_preferences.reset();
        // The log is cleared so the checks of this pass see only this pass's lines.
        m_capture.logger().Clear();
        Start(true, terminate);
        // exec sleep 60 keeps OnConnect running under the recorded pid well past the disconnect.
        const std::string connect = WriteScript("OnConnect", Recorder("sleeper", "; exec sleep 60"));
        WriteScript("OnDisconnect", Recorder("disconnect"));
        // Marks from the previous pass are removed so WaitForMark waits for this pass's scripts.
        std::filesystem::remove(m_marks.file("sleeper"));
        std::filesystem::remove(m_marks.file("disconnect"));
        SupplyData();
        Connect();
        ASSERT_TRUE(WaitForMark("sleeper"));
        const int pid = MarkPid("sleeper");
        ASSERT_TRUE(processAlive(pid));

        // The tunnel goes down while OnConnect still runs; OnDisconnect runs in both modes.
        m_manager->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTING);
        m_manager->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
        ASSERT_TRUE(WaitForMark("disconnect"));
        if (terminate) {
            EXPECT_TRUE(m_capture.Contains("Terminating script \"" + connect + "\"."));
            // Terminated: the process is gone and nothing is kept for reaping.
            EXPECT_FALSE(processAlive(pid));
            EXPECT_TRUE(m_manager->AbandonedForTest().empty());
        } else {
            EXPECT_TRUE(m_capture.Contains("Abandoning script \"" + connect + "\"."));
            // Abandoned: the process still runs and its pid is kept in the abandoned list.
            EXPECT_TRUE(processAlive(pid));
            EXPECT_EQ(m_manager->AbandonedForTest(), std::vector<int>{pid});
            // Once it ended, a later change reaps it.
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
            const auto deadline = Clock::now() + std::chrono::milliseconds(SCRIPT_WAIT_MS);
            // Each state change gives the manager a chance to reap the ended process; the loop
            // stops when the list empties or the deadline passes.
            while (!m_manager->AbandonedForTest().empty() && Clock::now() < deadline) {
                m_manager->TunnelStateChange(STATE_DISCONNECTED, STATE_CONNECTING);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(m_manager->AbandonedForTest().empty());
        }
    }
}

TEST_F(CScriptingMgrTest, CaptivePortalScriptsRunOnEnteringAndLeavingIt)
{
    Start();
    const std::string enter = WriteScript("OnEnterCPRemediation.sh", Recorder("enter"));
    const std::string exit = WriteScript("OnExitCPRemediation.sh", Recorder("exit"));
    // No data is needed for these.
    m_manager->NetworkStateChange(NETENV_WEB_AUTH_REQUIRED, true);
    ASSERT_TRUE(WaitForLog("Script \"" + enter + "\" exited with code 0."));
    m_manager->NetworkStateChange(NETENV_WEB_AUTH_REQUIRED, true);
    m_manager->NetworkStateChange(NETENV_NETWORK_ACCESSIBLE, false);
    ASSERT_TRUE(WaitForLog("Script \"" + exit + "\" exited with code 0."));
    m_manager->NetworkStateChange(NETENV_NETWORK_ACCESSIBLE, false);
    m_manager.reset();  // joins the script threads
    // Launches are counted after the threads are joined, so a launch caused by a repeated state
    // would already be in the log.
    std::size_t launches = 0;
    for (const vxtest::LoggedText& text : m_capture.logger().Texts())
        launches += text.text.find("Launching script") != std::string::npos ? 1 : 0;
    EXPECT_EQ(launches, 2u);
}

TEST_F(CScriptingMgrTest, GatewayNamedScriptsRunOnlyAsBareNamesOfTheFolder)
{
    Start();
    const std::string named = WriteScript("gateway-connect", Recorder("named"));
    WriteScript("OnConnect", Recorder("fallback"));
    // The headend-configured name is run in place of the folder's OnConnect, which leaves no
    // "fallback" mark.
    m_manager->SetOnConnectScriptName("gateway-connect");
    SupplyData();
    Connect();
    ASSERT_TRUE(WaitForLog("Script \"" + named + "\" exited with code 0."));

    // A name that is missing, or that reaches out of the folder, runs nothing: not even the
    // folder's own OnConnect.
    struct Case
    {
        const char* name;
        const char* log;
    };
    const Case cases[] = {
        {"missing", "Unable to find headend configured OnConnect script"},
        {"../outside", "Refusing headend configured OnConnect script name '../outside'"},
        {"sub/inner", "Refusing headend configured OnConnect script name 'sub/inner'"},
        {"..", "Refusing headend configured OnConnect script name '..'"},
        {"bad\nname", "Refusing headend configured OnConnect script name 'bad\\x"},
    };
    // sub/inner and vpn/outside exist and are executable, so their refusal comes from the name
    // alone, not from a missing file.
    std::filesystem::create_directories(scriptDir() + "/sub");
    WriteScript("sub/inner", Recorder("inner"));
    WriteFile(m_folder.install() + "/vpn/outside", Recorder("outside"), 0700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass disconnects first so the following Connect is a new tunnel.
        Disconnect();
        m_manager->SetOnConnectScriptName(c.name);
        SupplyData();
        Connect();
        EXPECT_TRUE(m_capture.Contains(c.log));
    }
    m_manager.reset();
    // With the threads joined, none of the refused or replaced scripts left a mark.
    for (const char* mark : {"fallback", "inner", "outside"}) EXPECT_FALSE(std::filesystem::exists(m_marks.file(mark))) << mark;
}

TEST_F(CScriptingMgrTest, FolderEntriesThatAreNotTheUsersOwnScriptsAreSkipped)
{
    vxtest::TempDir outside;
    struct Case
    {
        const char* name;
        std::function<void()> make;
    };
    // Each case makes one entry named from OnConnect that must be skipped: a link leaving the
    // folder, group- or world-writable, without execute, or a folder.
    const Case cases[] = {
        {"link out of the folder",
         [&] {
             WriteFile(outside.file("OnConnect"), Recorder("link"), 0700);
             std::filesystem::create_symlink(outside.file("OnConnect"), scriptDir() + "/OnConnect-link");
         }},
        {"group-writable", [&] { WriteScript("OnConnect-shared", Recorder("shared"), 0770); }},
        {"world-writable", [&] { WriteScript("OnConnect-open", Recorder("open"), 0707); }},
        {"not executable", [&] { WriteScript("OnConnect-plain", Recorder("plain"), 0600); }},
        {"folder", [&] { std::filesystem::create_directories(scriptDir() + "/OnConnect.d"); }},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt each pass so only this case's entry is in it.
        std::filesystem::remove_all(scriptDir());
        std::filesystem::create_directories(scriptDir());
        m_capture.logger().Clear();
        c.make();
        SupplyData();
        Connect();
        EXPECT_TRUE(m_capture.Contains("Skipping script 'OnConnect"));
        Disconnect();
    }
    // A link inside the folder to one of its own scripts is fine.
    WriteScript("real-script", Recorder("real"));
    // The alias resolves to an owner-only script inside the folder, so it runs as OnConnect and
    // leaves the "real" mark.
    std::filesystem::create_symlink(scriptDir() + "/real-script", scriptDir() + "/OnConnect-alias");
    SupplyData();
    Connect();
    EXPECT_TRUE(WaitForMark("real"));
    m_manager.reset();
    // None of the skipped entries ran.
    for (const char* mark : {"link", "shared", "open", "plain"}) EXPECT_FALSE(std::filesystem::exists(m_marks.file(mark))) << mark;
}

TEST_F(CScriptingMgrTest, IsOneInstancePerProcess)
{
    Start();
    // The pointer starts non-null so the test shows a refused creation sets it to nullptr.
    CScriptingMgr* second = reinterpret_cast<CScriptingMgr*>(1);
    EXPECT_EQ(CScriptingMgr::createSingletonInstance(second, false), SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    // acquireInstance hands back the existing instance, the one Start made.
    CInstanceSmartPtr<CScriptingMgr> again(CScriptingMgr::acquireInstance());
    EXPECT_EQ(again.get(), m_manager.get());
}

#endif  // VX_TEST_SEAMS
