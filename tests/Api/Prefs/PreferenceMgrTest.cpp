// Tests of PreferenceMgr with fixture profiles, a local policy and both preferences files in a
// temporary install folder and home: the instance, loading and merging, effective values, the
// client view, changes within the control rules, saving, the update callbacks, the local policy,
// the derived settings (IP protocols, Always-On, certificate pins), and reloads racing readers
// and writers on other threads. Mirrors vpn/Api/Prefs/PreferenceMgr.cpp.
// ctest label: prefs
// ctest needs: seams
#include "Prefs/PreferenceMgr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CInstalledManifestInfo.h"
#include "Prefs/IPreferenceUpdateCB.h"
#include "IPv6/CIPv6Util.h"
#include "PlatformSettings.h"
#include "ProfileFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CIPAddr.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Xml/XmlLocalVXPolMgr.h"

#ifdef VX_TEST_SEAMS
namespace {

using vxtest::HostEntryText;
using vxtest::ProfileText;

// Time stamp given to each fixture profile written through ProfileFolder::write. A test that needs
// a profile to look changed on disk writes it again at T0 + 60, and the next load without force
// then reads the profiles again.
constexpr time_t T0 = 1700000000;
// File name of the management tunnel's profile. It is written into the management scope's folder
// and passed as the profile name to loads of VPN_TUNNEL_SCOPE_MANAGEMENT.
const std::string MGMT = "VpnMgmtTunProfile.xml";

// The profile most tests use: user-controllable and locked preferences of every scope, two
// trees with children, IP protocols, and pins on a host and on the profile.
const std::string MAIN_PROFILE = ProfileText(
    HostEntryText("Main", "gw.test", "<CertificatePinList><Pin>pin-a</Pin><Pin>pin-b</Pin></CertificatePinList>") +
        HostEntryText("Other", "other.gw.test"),
    "<MinimizeOnConnect UserControllable=\"true\">false</MinimizeOnConnect>"
    "<LocalLanAccess UserControllable=\"true\">true</LocalLanAccess>"
    "<AutoConnectOnStart UserControllable=\"false\">true</AutoConnectOnStart>"
    "<DisableCaptivePortalDetection UserControllable=\"true\">false</DisableCaptivePortalDetection>"
    "<AutoReconnect UserControllable=\"true\">true"
    "<AutoReconnectBehavior UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior></AutoReconnect>"
    "<PPPExclusion UserControllable=\"true\">Automatic"
    "<PPPExclusionServerIP UserControllable=\"true\">192.0.2.9</PPPExclusionServerIP></PPPExclusion>"
    "<IPProtocolSupport>IPv6,IPv4</IPProtocolSupport>"
    "<CertificatePinning>true</CertificatePinning>"
    "<CertificatePinList><Pin>pin-c</Pin></CertificatePinList>");

// Another profile: pins configured but pinning off, minimizing locked.
const std::string SIDE_PROFILE = ProfileText(
    HostEntryText("Side", "side.gw.test", "<CertificatePinList><Pin>pin-y</Pin></CertificatePinList>"),
    "<MinimizeOnConnect UserControllable=\"false\">true</MinimizeOnConnect>"
    "<CertificatePinning>false</CertificatePinning>"
    "<CertificatePinList><Pin>pin-x</Pin></CertificatePinList>");

// The management tunnel's profile, in a folder of its own.
const std::string MGMT_PROFILE = ProfileText(
    HostEntryText("Mgmt", "mgmt.gw.test", "<CertificatePinList><Pin>pin-n</Pin></CertificatePinList>"),
    "<IPProtocolSupport>IPv4</IPProtocolSupport><CertificatePinning>true</CertificatePinning>"
    "<CertificatePinList><Pin>pin-m</Pin></CertificatePinList>");

// Wraps controllable preference elements in the XML declaration and root of a preferences file, so
// the user and global files differ only in the elements they list.
std::string prefsFile(const std::string& controllable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkPreferences>\n<ControllablePreferences>" +
           controllable + "</ControllablePreferences>\n</VexalinkPreferences>\n";
}

// LocalLanAccess is also in GLOBAL_PREFS with the opposite value, and MAIN_PROFILE locks
// AutoConnectOnStart. The loading tests use both to see which copy is kept and which is dropped.
const std::string USER_PREFS = prefsFile(
    "<MinimizeOnConnect>true</MinimizeOnConnect><LocalLanAccess>false</LocalLanAccess>"
    "<AutoConnectOnStart>false</AutoConnectOnStart>");
// MAIN_PROFILE is silent on ProxySettings, so its value can only come from this file.
const std::string GLOBAL_PREFS = prefsFile(
    "<LocalLanAccess>true</LocalLanAccess><DisableCaptivePortalDetection>true</DisableCaptivePortalDetection>"
    "<ProxySettings>IgnoreProxy</ProxySettings>");

// Wraps policy elements in the local policy file's XML declaration and root element.
std::string policyFile(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkLocalPolicy>" + inner + "</VexalinkLocalPolicy>\n";
}

std::string nameOf(PreferenceId id)
{
    return PreferenceBase::getPreferenceNameFromId(id);
}

// Collects names in the order getListPreferences returns them. The client view cases compare this
// order exactly, and children such as AutoReconnectBehavior are not in these lists, although
// countPreferences counts them.
std::vector<std::string> topLevelNames(const PreferenceInfo& info)
{
    std::vector<std::string> names;
    for (const Preference* preference : info.getListPreferences())
        names.push_back(nameOf(preference->getPreferenceId()));
    return names;
}

// Parent folders are created first, so the policy and global file paths work before anything else
// exists. Truncation means a rewrite leaves no tail of a longer earlier text.
void writeText(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string addressText(CIPAddr address)  // a copy: the text is cached in the object
{
    return address.getIPAddrStr();
}

// Keeps the permission, setuid, setgid and sticky bits. A failed stat gives 0, so a missing file
// also fails a check against 0600.
mode_t fileModeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Records the loads it is told about and overrides chosen values.
class RecordingCB : public IPreferenceUpdateCB
{
public:
    // The count goes up before onComplete runs, so a hook that reads completions already sees the
    // current load.
    void OnLoadPreferencesComplete() override
    {
        ++completions;
        if (onComplete) onComplete();
    }
    // Answers yes for ids in either overrides or claimed. A claimed id then reaches
    // OverridePreferenceValue, finds no entry there and leaves changed false.
    bool IsPreferenceOverridable(PreferenceId id) override
    {
        return overrides.count(id) != 0 || claimed.count(id) != 0;
    }
    // Only ids in overrides are rewritten. Setting changed is what makes the manager take the new
    // value, as the override log lines in the callback tests show.
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override
    {
        const auto found = overrides.find(id);
        if (found == overrides.end()) return;
        value = found->second;
        changed = true;
    }

    // Atomic because the reload thread in ReloadsRaceReadersAndWriters calls into it while the
    // main thread reads the count after joining.
    std::atomic<int> completions{0};
    // Tests refill this between forced loads; each value replaces the profile's value for its id
    // on the next load.
    std::map<PreferenceId, std::string> overrides;
    std::set<PreferenceId> claimed;  // answers that it overrides, then changes nothing
    // Runs inside OnLoadPreferencesComplete, so a test can call the manager from within the
    // notification.
    std::function<void()> onComplete;
};

class PreferenceMgrTest : public ::testing::Test
{
protected:
    // m_mgr is reset first so that the previous singleton is released before a new one is made;
    // otherwise createSingletonInstance fails with PREFERENCEMGR_ERROR_ALREADY_INITIALIZED. With
    // deferLoad true, which is the default, nothing is loaded until load().
    PreferenceMgr* create(bool privileged = false, IPreferenceUpdateCB* cb = nullptr,
                          VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER, bool deferLoad = true, long expected = 0)
    {
        m_mgr.reset();
        PreferenceMgr* mgr = nullptr;
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(mgr, privileged, cb, scope, deferLoad, {}), expected);
        m_mgr.reset(mgr);
        return mgr;
    }
    // An empty profile name selects the default preferences, logged as "Using default
    // preferences." in DefaultProfileTwiceIsNotReloaded. A path is reduced to its file name.
    long load(const std::string& profile, bool force = false, VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER)
    {
        return m_mgr->loadPreferences("", profile, force, scope, ProfileMgr::NONE);
    }
    std::string valueOf(PreferenceId id)
    {
        std::string value;
        EXPECT_EQ(m_mgr->getPreferenceValue(id, value), 0) << nameOf(id);
        return value;
    }
    // The preference as the parsed file of scope holds it; null when it does not.
    Preference* inFile(PreferenceScope scope, PreferenceId id)
    {
        UserPreferences* file = nullptr;
        // A deferred or privileged instance can succeed with a null file or fail outright; both
        // give null here.
        if (m_mgr->getParsedPreferenceFile(scope, file) != 0 || file == nullptr) return nullptr;
        Preference* preference = nullptr;
        return file->getControllablePreferences()->getPreference(id, preference) ? preference : nullptr;
    }
    // The user file sits in the .vpn folder under the home that m_homeSetting points at the
    // temporary folder.
    std::string userFile() const { return m_home.path() + "/.vpn/.vexalink"; }
    std::string globalFile() const { return m_folder.install() + "/vpn/.vexalink_global"; }
    void writeUser(const std::string& text) const { m_home.write(".vpn/.vexalink", text); }
    void writeGlobal(const std::string& text) const { writeText(globalFile(), text); }
    void writePolicy(const std::string& text) const
    {
        writeText(m_folder.install() + "/VexalinkLocalPolicy.xml", text);
    }
    // Makes the machine look as if IPv6 were switched off.
    std::unique_ptr<vxtest::ScopedSetting> switchOffIPv6()
    {
        // The returned ScopedSetting points SETTING_IPV6_SWITCH_ALL at this file and restores the
        // setting when it is destroyed. The IPv6 loop therefore switches IPv6 off only for the
        // case that holds it.
        m_switches.write("off", "1\n");
        return std::make_unique<vxtest::ScopedSetting>(vxplatform::SETTING_IPV6_SWITCH_ALL, m_switches.file("off"));
    }

    // The manager is released before the counts are checked. Zero for both singletons shows that
    // every acquisition in the test was released, including the policy manager that the preference
    // manager holds.
    void TearDown() override
    {
        m_mgr.reset();
        EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);
        EXPECT_EQ(XmlLocalVXPolMgr::GetAcquisitionCount(), 0u);
    }

    vxtest::TempDir m_home;
    // The settings are members, so each test gets its own home, legacy folder and switch files,
    // and they are restored when the fixture is destroyed.
    vxtest::ScopedSetting m_homeSetting{vxplatform::SETTING_HOME_DIR, m_home.path()};
    vxtest::TempDir m_legacyInstall;  // empty: the installed release is of the current line
    vxtest::ScopedSetting m_legacySetting{"legacy_install_dir", m_legacyInstall.path()};
    vxtest::TempDir m_switches;
    // Points the default IPv6 switch at a file name that no test writes; switchOffIPv6 writes a
    // different file for the override setting.
    vxtest::ScopedSetting m_switchDefault{vxplatform::SETTING_IPV6_SWITCH_DEFAULT, m_switches.file("absent")};
    vxtest::ProfileFolder m_folder;
    // Declared last among the members, so it is destroyed before the folders and settings it
    // reads. TearDown resets it even earlier.
    CInstanceSmartPtr<PreferenceMgr> m_mgr;
};

// Profiles, both files and the current profile written, loaded with main.xml.
class LoadedPreferenceMgrTest : public PreferenceMgrTest
{
protected:
    // m_cb is registered when the instance is created, so after this load its completion count is
    // 1, and every later test counts from there.
    void SetUp() override
    {
        m_folder.write("main.xml", MAIN_PROFILE, T0);
        m_folder.write("side.xml", SIDE_PROFILE, T0);
        m_folder.write(MGMT, MGMT_PROFILE, T0, VPN_TUNNEL_SCOPE_MANAGEMENT);
        writeUser(USER_PREFS);
        writeGlobal(GLOBAL_PREFS);
        create(false, &m_cb);
        ASSERT_EQ(load("main.xml"), 0);
    }
    // Still alive when TearDown releases the manager; the base class's members are destroyed only
    // after this one.
    RecordingCB m_cb;
};

// main.xml written and an instance created with a recording callback, nothing loaded yet.
class CallbackPreferenceMgrTest : public PreferenceMgrTest
{
protected:
    // No user or global file is written, so the effective values come from MAIN_PROFILE plus
    // whatever m_cb overrides.
    void SetUp() override
    {
        m_folder.write("main.xml", MAIN_PROFILE, T0);
        create(false, &m_cb);
    }
    RecordingCB m_cb;
};

}  // namespace

// ---- the instance ----

TEST_F(PreferenceMgrTest, OneInstanceCountedByAcquisitions)
{
    // Before any create there is no instance to acquire, and acquiring one does not raise the
    // count.
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 0u);
    PreferenceMgr* mgr = create();
    ASSERT_NE(mgr, nullptr);
    // Starts out non-null so the test can see the failed second create clear its output.
    PreferenceMgr* second = mgr;
    EXPECT_EQ(PreferenceMgr::createSingletonInstance(second, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}),
              PREFERENCEMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 1u);
    {
        // A second acquisition returns the same object and raises the count to 2; leaving the
        // block releases it back to 1.
        CInstanceSmartPtr<PreferenceMgr> other(PreferenceMgr::acquireInstance());
        EXPECT_EQ(other.get(), mgr);
        EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 2u);
    }
    EXPECT_EQ(PreferenceMgr::GetAcquisitionCount(), 1u);
    // A deferred instance has nothing loaded yet.
    UserPreferences* global = reinterpret_cast<UserPreferences*>(1);
    EXPECT_EQ(mgr->getParsedPreferenceFile(PreferenceScopeGlobal, global), 0);
    EXPECT_EQ(global, nullptr);
    ProfileMgr* profiles = nullptr;
    EXPECT_EQ(mgr->getProfileMgr(profiles), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    std::string value = "kept";
    EXPECT_EQ(mgr->getPreferenceValue(LocalLanAccess, value), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(value, "");
    EXPECT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(PreferenceScopeUser, AutoPreferenceHeadendSelectionCache, value),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(mgr->reloadLocalPolicy(), PREFERENCEMGR_ERROR_NULL_POINTER);  // the policy was never read
    std::string directory, file;
    EXPECT_EQ(mgr->GetLocalPolicyLocation(directory, file), PREFERENCEMGR_ERROR_NOT_INITIALIZED);
    EXPECT_FALSE(mgr->FipsModeModifiedOnDisk());
    // After the last release the singleton is gone, and acquireInstance returns null again.
    m_mgr.reset();
    EXPECT_EQ(PreferenceMgr::acquireInstance(), nullptr);
}

TEST_F(PreferenceMgrTest, ImmediateLoadOfTheManagementScopeUsesItsProfile)
{
    m_folder.write(MGMT, MGMT_PROFILE, T0, VPN_TUNNEL_SCOPE_MANAGEMENT);
    RecordingCB cb;
    // With deferLoad false the load runs inside createSingletonInstance and picks MGMT as the
    // current profile, although no profile name is passed.
    create(false, &cb, VPN_TUNNEL_SCOPE_MANAGEMENT, false);
    EXPECT_EQ(m_mgr->getCurrentProfile(), MGMT);
    EXPECT_EQ(cb.completions.load(), 1);
    EXPECT_EQ(valueOf(IPProtocolSupport), "IPv4");
    ProfileMgr* profiles = nullptr;
    ASSERT_EQ(m_mgr->getProfileMgr(profiles), 0);
    EXPECT_EQ(profiles->getTunnelScope(), VPN_TUNNEL_SCOPE_MANAGEMENT);
}

// ---- loading and merging ----

// Each source answers in its turn; a file keeps only what the profile lets the user control,
// and a preference of both files carries the user's value into the global copy.
TEST_F(LoadedPreferenceMgrTest, EffectiveValuesComeFromUserThenGlobalThenProfile)
{
    // Each case names the source that should win. USER means the effective object is the user
    // file's own Preference, GLOBAL means it is the global file's while the user file lacks it,
    // and PROFILE means neither file stores it.
    enum Source { USER, GLOBAL, PROFILE };
    struct Case
    {
        PreferenceId id;
        const char* value;
        Source source;
    };
    const Case cases[] = {
        {MinimizeOnConnect, "true", USER},
        {LocalLanAccess, "false", USER},           // stored in both files
        {AutoConnectOnStart, "true", PROFILE},     // stored, but locked by the profile
        {DisableCaptivePortalDetection, "true", GLOBAL},
        {ProxySettings, "IgnoreProxy", GLOBAL},   // the profile is silent; controllable by default
        {AutoReconnectBehavior, "ReconnectAfterResume", PROFILE},
        {IPProtocolSupport, "IPv6,IPv4", PROFILE},
        {AuthenticationTimeout, "30", PROFILE},    // the built-in default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.id));
        Preference* effective = nullptr;
        ASSERT_EQ(m_mgr->getPreference(c.id, effective), 0);
        EXPECT_EQ(effective->getPreferenceValue(), c.value);
        EXPECT_EQ(valueOf(c.id), c.value);
        Preference* user = inFile(PreferenceScopeUser, c.id);
        Preference* global = inFile(PreferenceScopeGlobal, c.id);
        EXPECT_EQ(effective == user, c.source == USER);
        // The user == nullptr term keeps LocalLanAccess, which has a copy in both files, from
        // counting as a global answer.
        EXPECT_EQ(effective == global && user == nullptr, c.source == GLOBAL);
        EXPECT_EQ(m_mgr->IsPrefStoredControllablePref(c.id), c.source != PROFILE);
    }
    // The global copy reads "false" although GLOBAL_PREFS holds "true": the user's value was
    // carried into it.
    ASSERT_NE(inFile(PreferenceScopeGlobal, LocalLanAccess), nullptr);
    EXPECT_EQ(inFile(PreferenceScopeGlobal, LocalLanAccess)->getPreferenceValue(), "false");
    // AutoConnectOnStart was in USER_PREFS, but the profile locks it, so the parsed user file no
    // longer holds it.
    EXPECT_EQ(inFile(PreferenceScopeUser, AutoConnectOnStart), nullptr);
}

TEST_F(LoadedPreferenceMgrTest, MissingPreferencesAreNotFoundWithoutALogLine)
{
    vxtest::ScopedLogCapture capture;
    // Neither id appears in any source the fixture loads. The lookup returns
    // PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND, clears the output and logs nothing.
    for (const PreferenceId id : {CertificateStoreLinux, UseStartBeforeLogon}) {
        std::string value = "kept";
        EXPECT_EQ(m_mgr->getPreferenceValue(id, value), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) << nameOf(id);
        EXPECT_EQ(value, "");
        EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(id));
    }
    EXPECT_TRUE(capture.logger().Texts().empty());
}

TEST_F(PreferenceMgrTest, GlobalOnlyValueOfBothFilesStaysAndIsReported)
{
    // Only a global file is written, so the user-side copy of a preference that belongs to both
    // files is absent.
    m_folder.write("main.xml", MAIN_PROFILE, T0);
    writeGlobal(GLOBAL_PREFS);
    create();
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(valueOf(DisableCaptivePortalDetection), "true");
    // The missing user copy is reported by PreferenceInfo::getPreference with the preference's
    // name, and the global value still applies.
    EXPECT_TRUE(capture.Contains("PreferenceInfo::getPreference"));
    EXPECT_TRUE(capture.Contains("DisableCaptivePortalDetection"));
    EXPECT_TRUE(capture.Contains("Current Preference Settings:\nServiceDisable: false\n"));
}

TEST_F(LoadedPreferenceMgrTest, ReloadsOnlyWhenSomethingChanged)
{
    EXPECT_EQ(m_cb.completions.load(), 1);
    // The user file changes on disk, but a load that is not forced and has no changed profile does
    // not read it, so the old "true" stays.
    writeUser(prefsFile("<MinimizeOnConnect>false</MinimizeOnConnect>"));
    // Same scope, profile and user, no profile file changed: nothing is read again.
    EXPECT_EQ(load("main.xml"), 0);
    EXPECT_EQ(m_cb.completions.load(), 1);
    EXPECT_EQ(valueOf(MinimizeOnConnect), "true");
    // A path is reduced to its file name.
    EXPECT_EQ(load("/elsewhere/main.xml"), 0);
    EXPECT_EQ(m_cb.completions.load(), 1);
    // Forcing reads everything again: the completion count reaches 2, and the rewritten user value
    // "false" appears.
    EXPECT_EQ(load("main.xml", true), 0);
    EXPECT_EQ(m_cb.completions.load(), 2);
    EXPECT_EQ(valueOf(MinimizeOnConnect), "false");
    // A profile file changed on disk: loaded again without force.
    m_folder.write("main.xml", MAIN_PROFILE, T0 + 60);
    writeUser(USER_PREFS);
    // Rewriting main.xml with the later time stamp makes an unforced load read it again, along
    // with the restored USER_PREFS.
    EXPECT_EQ(load("main.xml"), 0);
    EXPECT_EQ(m_cb.completions.load(), 3);
    EXPECT_EQ(valueOf(MinimizeOnConnect), "true");
    // Another profile.
    EXPECT_EQ(load("side.xml"), 0);
    EXPECT_EQ(m_cb.completions.load(), 4);
    EXPECT_EQ(m_mgr->getCurrentProfile(), "side.xml");
    EXPECT_EQ(valueOf(MinimizeOnConnect), "true");  // locked there: the profile's own value
    // Once the profile locks MinimizeOnConnect, the user file's copy is dropped, not just
    // outranked.
    EXPECT_EQ(inFile(PreferenceScopeUser, MinimizeOnConnect), nullptr);
}

// Profiles read again through the handed-out profile manager answer the next lookup: no
// settings of the previous read are used after it freed them.
TEST_F(LoadedPreferenceMgrTest, ProfilesReloadedThroughTheProfileManagerAreSeen)
{
    EXPECT_EQ(valueOf(IPProtocolSupport), "IPv6,IPv4");
    // The new main.xml drops the IPv6 entry and carries a later time stamp, so loadProfiles
    // reports a change.
    m_folder.write("main.xml",
                   ProfileText(HostEntryText("Main", "gw.test"), "<IPProtocolSupport>IPv4</IPProtocolSupport>"),
                   T0 + 60);
    {
        // The lock is held while the handed-out profile manager is used, as in the other tests
        // that touch it directly.
        std::lock_guard<CManualLock> guard(m_mgr->getLock());
        ProfileMgr* profiles = nullptr;
        ASSERT_EQ(m_mgr->getProfileMgr(profiles), 0);
        bool changed = false;
        ASSERT_EQ(profiles->loadProfiles(changed, ProfileMgr::NONE), 0);
        ASSERT_TRUE(changed);
    }
    // The manager's lookup sees the profiles that loadProfiles just read, not settings from before
    // the reload.
    EXPECT_EQ(valueOf(IPProtocolSupport), "IPv4");
}

TEST_F(PreferenceMgrTest, DefaultProfileTwiceIsNotReloaded)
{
    RecordingCB cb;
    create(false, &cb);
    // Only the callback count shows that the first load happened; the second load logs the default
    // line but no settings dump.
    ASSERT_EQ(load(""), 0);
    EXPECT_EQ(cb.completions.load(), 1);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(load(""), 0);
    EXPECT_EQ(cb.completions.load(), 1);
    EXPECT_TRUE(capture.Contains("Using default preferences."));
    EXPECT_FALSE(capture.Contains("Current Preference Settings"));
}

TEST_F(LoadedPreferenceMgrTest, ChangingTheScopeReplacesTheProfileManager)
{
    ProfileMgr* user = nullptr;
    ASSERT_EQ(m_mgr->getProfileMgr(user), 0);
    EXPECT_EQ(user->getTunnelScope(), VPN_TUNNEL_SCOPE_USER);
    // Not forced, yet it loads again, with a completion count of 2, because the tunnel scope
    // differs, and the profile manager is replaced with one of the management scope.
    ASSERT_EQ(load(MGMT, false, VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    ProfileMgr* management = nullptr;
    ASSERT_EQ(m_mgr->getProfileMgr(management), 0);
    EXPECT_EQ(management->getTunnelScope(), VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_EQ(valueOf(IPProtocolSupport), "IPv4");
    EXPECT_EQ(m_cb.completions.load(), 2);
}

TEST_F(PreferenceMgrTest, PrivilegedInstanceWithoutUserLoadsNoUserFile)
{
    m_folder.write("main.xml", MAIN_PROFILE, T0);
    writeUser(USER_PREFS);
    writeGlobal(GLOBAL_PREFS);
    RecordingCB cb;
    // Privileged and with no user given, the instance loads no user file at all, and only the
    // global file and the profile answer.
    create(true, &cb);
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(cb.completions.load(), 1);
    UserPreferences* user = nullptr;
    EXPECT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScopeUser, user), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(valueOf(MinimizeOnConnect), "false");      // the profile's
    EXPECT_EQ(valueOf(LocalLanAccess), "true");          // the global file's, untouched by a user
    // A user-scope change has no file to go to, and saving it writes nothing.
    EXPECT_EQ(m_mgr->updatePreference(MinimizeOnConnect, "true", false), 0);
    EXPECT_EQ(m_mgr->savePreferences(PreferenceScopeUser), 0);
    EXPECT_EQ(vxtest::ReadFile(userFile()), USER_PREFS);
    // The global file may be written here.
    ASSERT_EQ(m_mgr->updatePreference(LocalLanAccess, "false", false), 0);
    ASSERT_EQ(m_mgr->savePreferences(PreferenceScopeGlobal), 0);
    // A fresh privileged instance reads the saved global file back: LocalLanAccess is now "false".
    create(true);
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(valueOf(LocalLanAccess), "false");
}

// The profile manager was read anew by the host lookup: the load that follows must not take
// the unchanged files as current.
TEST_F(LoadedPreferenceMgrTest, LoadForHostFollowsTheProfileOfTheHost)
{
    // The host is listed only in side.xml, so that profile becomes current. This counts as one
    // more completed load.
    EXPECT_EQ(m_mgr->loadPreferencesForHost("side.gw.test", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(m_mgr->getCurrentProfile(), "side.xml");
    EXPECT_EQ(m_cb.completions.load(), 2);
    // The profile changes on disk while it stays the current one.
    m_folder.write("side.xml",
                   ProfileText(HostEntryText("Side", "side.gw.test"),
                               "<MinimizeOnConnect UserControllable=\"true\">false</MinimizeOnConnect>"),
                   T0 + 60);
    // The same host given as a URL still matches side.xml. The profile changed on disk, so it is
    // loaded again.
    EXPECT_EQ(m_mgr->loadPreferencesForHost("https://side.gw.test/", VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(m_cb.completions.load(), 3);
    // side.xml now lets the user control MinimizeOnConnect, so the user file's "true" applies
    // where the profile previously locked it.
    EXPECT_EQ(valueOf(MinimizeOnConnect), "true");  // the user's value, now allowed
    // A host no profile lists: the merged defaults.
    EXPECT_EQ(m_mgr->loadPreferencesForHost("unknown.gw.test", VPN_TUNNEL_SCOPE_USER), 0);
    // A host that no profile lists leaves no current profile, only the merged defaults.
    EXPECT_EQ(m_mgr->getCurrentProfile(), "");
}

// ---- the client view ----

TEST_F(LoadedPreferenceMgrTest, ClientViewListsControllablePreferencesOfTheScope)
{
    struct Case
    {
        PreferenceScope scope;
        std::vector<std::string> topLevel;
        unsigned int count;
    };
    // The counts include children such as AutoReconnectBehavior, so each count exceeds the length
    // of its top-level list. BlockUntrustedServers appears although no file or profile in the
    // fixture names it.
    const Case cases[] = {
        {PreferenceScopeUser,
         {"MinimizeOnConnect", "LocalLanAccess", "DisableCaptivePortalDetection", "AutoReconnect", "PPPExclusion",
          "ProxySettings", "BlockUntrustedServers"},
         9},
        {PreferenceScopeGlobal,
         {"LocalLanAccess", "DisableCaptivePortalDetection", "PPPExclusion", "ProxySettings"},
         6},
        {PreferenceScopeBoth,
         {"MinimizeOnConnect", "LocalLanAccess", "DisableCaptivePortalDetection", "AutoReconnect", "PPPExclusion",
          "ProxySettings", "BlockUntrustedServers"},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        PreferenceInfo view;
        std::map<std::string, std::string> none;
        ASSERT_TRUE(view.addNewPreference("ServiceDisable", "true", none, ""));  // replaced, not kept
        ASSERT_EQ(m_mgr->getPreferenceInfo(c.scope, view), 0);
        EXPECT_EQ(topLevelNames(view), c.topLevel);
        EXPECT_EQ(view.countPreferences(), c.count);
        // The view is tagged with the scope it was asked for, which includes PreferenceScopeBoth.
        EXPECT_EQ(view.getPreferencesType(), c.scope);
        Preference* preference = nullptr;
        ASSERT_TRUE(view.getPreference(LocalLanAccess, preference));
        // Every scope shows the effective "false" from the user file, not the value stored in the
        // global file.
        EXPECT_EQ(preference->getPreferenceValue(), "false");  // the effective value
    }
}

// ---- changes and saving ----

class ChangePreferenceMgrTest : public PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        // Neither preferences file exists, and the instance is not privileged, so every stored
        // value comes from changes made by the tests.
        m_folder.write("main.xml", MAIN_PROFILE, T0);
        create();
        ASSERT_EQ(load("main.xml"), 0);
    }
};

TEST_F(ChangePreferenceMgrTest, ValueOfTheProfileIsStoredOnlyWhenForced)
{
    // A non-forced change to the value the profile already gives stores nothing, not even the
    // parent.
    EXPECT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "ReconnectAfterResume", false), 0);
    EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(AutoReconnectBehavior));
    EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(AutoReconnect));
    // Forced, the same value is stored, and its parent AutoReconnect is stored first so that the
    // child has a place in the tree.
    EXPECT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "ReconnectAfterResume", true), 0);
    ASSERT_NE(inFile(PreferenceScopeUser, AutoReconnectBehavior), nullptr);
    // The parent came first, with its effective value.
    ASSERT_NE(inFile(PreferenceScopeUser, AutoReconnect), nullptr);
    EXPECT_EQ(inFile(PreferenceScopeUser, AutoReconnect)->getPreferenceValue(), "true");
    EXPECT_EQ(inFile(PreferenceScopeGlobal, AutoReconnect), nullptr);  // a user-scope tree
}

TEST_F(ChangePreferenceMgrTest, BothScopeChangeGoesToBothFilesWithTheProfileAttributes)
{
    // PPPExclusionServerIP belongs to both files, so one change creates a copy in each, under its
    // PPPExclusion parent.
    ASSERT_EQ(m_mgr->updatePreference(PPPExclusionServerIP, "192.0.2.10", false), 0);
    Preference* profile = nullptr;
    {
        std::lock_guard<CManualLock> guard(m_mgr->getLock());
        ProfileMgr* profiles = nullptr;
        ASSERT_EQ(m_mgr->getProfileMgr(profiles), 0);
        // The profile's own Preference is the reference for the attributes copied into the stored
        // copies.
        ASSERT_TRUE(profiles->getHostInitSettings("main.xml", true)->getPreferenceInfo().getPreference(
            PPPExclusionServerIP, profile));
    }
    for (const PreferenceScope scope : {PreferenceScopeGlobal, PreferenceScopeUser}) {
        SCOPED_TRACE(scope);
        Preference* stored = inFile(scope, PPPExclusionServerIP);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->getPreferenceValue(), "192.0.2.10");
        for (const PreferenceAttribute attribute :
             {Available, UserControllable, UserControlAllowed, PostAuthVerification})
            EXPECT_EQ(stored->getPreferenceAttribute(attribute), profile->getPreferenceAttribute(attribute))
                << attribute;
        ASSERT_NE(inFile(scope, PPPExclusion), nullptr);
        EXPECT_EQ(inFile(scope, PPPExclusion)->getPreferenceValue(), "Automatic");
    }
    EXPECT_EQ(valueOf(PPPExclusionServerIP), "192.0.2.10");
    // Stored now: the next change updates both copies in place.
    ASSERT_EQ(m_mgr->updatePreference(PPPExclusionServerIP, "192.0.2.11", false), 0);
    EXPECT_EQ(inFile(PreferenceScopeGlobal, PPPExclusionServerIP)->getPreferenceValue(), "192.0.2.11");
    EXPECT_EQ(inFile(PreferenceScopeUser, PPPExclusionServerIP)->getPreferenceValue(), "192.0.2.11");
}

TEST_F(ChangePreferenceMgrTest, RefusedChangesLeaveEverythingAsItWas)
{
    vxtest::ScopedLogCapture capture;
    // ShowPreConnectMessage is not user-controllable in MAIN_PROFILE, so the change is refused and
    // logged.
    EXPECT_EQ(m_mgr->updatePreference(ShowPreConnectMessage, "true", false), PREFERENCEMGR_ERROR_NOT_ALLOWED);
    EXPECT_TRUE(capture.Contains("Attempt to allow user control."));
    // A value the preference does not take: a failure, and no parent stored on its way.
    EXPECT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "Sometimes", true), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(AutoReconnect));
    // Once a valid value is stored, a later invalid one is refused and the stored value survives.
    ASSERT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false), 0);
    EXPECT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "Sometimes", false), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(valueOf(AutoReconnectBehavior), "DisconnectOnSuspend");
    // An unknown id and an id that the loaded sources do not hold are both reported as not found,
    // not as refused.
    EXPECT_EQ(m_mgr->updatePreference(UnknownPreference, "x", false), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND);
    EXPECT_EQ(m_mgr->updatePreference(CertificateStoreLinux, "All", false), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND);
}

TEST_F(ChangePreferenceMgrTest, AValueTheFileCannotCarryIsRefusedAndOtherChangesAreSaved)
{
    // A control character, a lone 0xFF byte and an embedded NUL are each refused before anything
    // is stored, with one log line per attempt.
    for (const std::string& value : {std::string("192.0.2.1\x01"), std::string("192.0.2.1\xFF"),
                                     std::string("192.0.2.1\0", 10)}) {
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(m_mgr->updatePreference(PPPExclusionServerIP, value, false), PREFERENCEMGR_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(capture.Contains("value refused for preference PPPExclusionServerIP"));
        EXPECT_FALSE(m_mgr->IsPrefStoredControllablePref(PPPExclusionServerIP));
    }
    // Earlier refusals leave nothing behind that would stop a later valid change from being saved
    // and read back.
    ASSERT_EQ(m_mgr->updatePreference(LocalLanAccess, "false", false), 0);
    ASSERT_EQ(m_mgr->savePreferences(PreferenceScopeUser), 0);
    create();
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(valueOf(LocalLanAccess), "false");
}

TEST_F(ChangePreferenceMgrTest, SavedChangesComeBackOnTheNextLoad)
{
    ASSERT_EQ(m_mgr->updatePreference(AutoReconnectBehavior, "DisconnectOnSuspend", false), 0);
    ASSERT_EQ(m_mgr->updatePreference(LocalLanAccess, "false", false), 0);
    // Global changes belong to the privileged service.
    EXPECT_EQ(m_mgr->savePreferences(PreferenceScopeGlobal), PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE);
    EXPECT_FALSE(std::filesystem::exists(globalFile()));
    ASSERT_EQ(m_mgr->savePreferences(PreferenceScopeUser), 0);
    // An unknown scope value saves nothing and still returns 0.
    EXPECT_EQ(m_mgr->savePreferences(static_cast<PreferenceScope>(7)), 0);
    // The user file is written readable and writable by its owner only.
    EXPECT_EQ(fileModeOf(userFile()), 0600u);

    // A new instance loads the saved file: the child's value, its stored parent and LocalLanAccess
    // all come back.
    create();
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(valueOf(AutoReconnectBehavior), "DisconnectOnSuspend");
    EXPECT_EQ(valueOf(AutoReconnect), "true");
    EXPECT_EQ(valueOf(LocalLanAccess), "false");
}

TEST_F(ChangePreferenceMgrTest, AutomaticValuesAndParsedFiles)
{
    ASSERT_EQ(m_mgr->setAutomaticPreferenceValue(PreferenceScopeGlobal, AutoPreferenceHeadendSelectionCache, "g"), 0);
    std::string value;
    ASSERT_EQ(m_mgr->getAutomaticPreferenceValue(PreferenceScopeGlobal, AutoPreferenceHeadendSelectionCache, value), 0);
    EXPECT_EQ(value, "g");
    value = "kept";
    // Reading the Both scope returns 0 but leaves the output unchanged, so "kept" is still there.
    EXPECT_EQ(m_mgr->getAutomaticPreferenceValue(PreferenceScopeBoth, AutoPreferenceHeadendSelectionCache, value), 0);
    EXPECT_EQ(value, "kept");
    // An id outside the known automatic preferences is refused with
    // PREFERENCEMGR_ERROR_BAD_PARAMETER.
    EXPECT_EQ(m_mgr->setAutomaticPreferenceValue(PreferenceScopeUser, static_cast<AutoPreferenceId>(5), "x"),
              PREFERENCEMGR_ERROR_BAD_PARAMETER);
    // The sentinel shows that the failing Both-scope call clears the pointer.
    UserPreferences* file = reinterpret_cast<UserPreferences*>(1);
    EXPECT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScopeBoth, file), PREFERENCEMGR_ERROR_UNEXPECTED);
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScopeUser, file), 0);
    EXPECT_EQ(file->getFilePath(), userFile());
}

// ---- update callbacks ----

TEST_F(PreferenceMgrTest, CallbacksRegisterOnceAndMayOverrideValues)
{
    m_folder.write("main.xml", MAIN_PROFILE, T0);
    RecordingCB first;
    RecordingCB second;
    create(false, &first);
    // Null is refused, an interface already registered through create is a duplicate, and removing
    // one that was never added is not an error.
    EXPECT_EQ(m_mgr->AddPreferenceUpdateCB(nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(m_mgr->AddPreferenceUpdateCB(&first), PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC);
    EXPECT_EQ(m_mgr->RemovePreferenceUpdateCB(&second), 0);  // not registered: no error
    EXPECT_EQ(m_mgr->RemovePreferenceUpdateCB(nullptr), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    ASSERT_EQ(m_mgr->AddPreferenceUpdateCB(&second), 0);

    // Both want IPProtocolSupport: the first interface in pointer order decides.
    first.overrides[IPProtocolSupport] = "IPv4";
    second.overrides[IPProtocolSupport] = "IPv6";
    // The winner depends on the two objects' addresses, so the expected text is worked out at run
    // time. For example, if first has the lower address the value becomes "IPv4".
    const std::string winner = &first < &second ? "IPv4" : "IPv6";
    second.overrides[AutoReconnectBehavior] = "Sometimes";  // refused by the preference
    first.claimed.insert(AuthenticationTimeout);             // claims it, changes nothing
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(valueOf(IPProtocolSupport), winner);
    EXPECT_TRUE(
        capture.Contains("Overrided value for preference IPProtocolSupport (from IPv6,IPv4 to " + winner + ")"));
    EXPECT_TRUE(capture.Contains("Failed to override value for preference AutoReconnectBehavior"));
    EXPECT_EQ(valueOf(AutoReconnectBehavior), "ReconnectAfterResume");
    // The claim produces neither an override line nor a failure line, and the built-in "30" stays.
    EXPECT_FALSE(capture.Contains("preference AuthenticationTimeout"));
    EXPECT_EQ(valueOf(AuthenticationTimeout), "30");
    // Each registered interface is told once per completed load.
    EXPECT_EQ(first.completions.load(), 1);
    EXPECT_EQ(second.completions.load(), 1);
}

// Callbacks run without the manager's lock: they may read from it and remove themselves.
TEST_F(CallbackPreferenceMgrTest, CallbacksMayCallBackIntoTheManager)
{
    std::string seen;
    long removed = -1;
    // The hook reads a value and unregisters its own interface while the notification is still
    // running.
    m_cb.onComplete = [&] {
        EXPECT_EQ(m_mgr->getPreferenceValue(LocalLanAccess, seen), 0);
        removed = m_mgr->RemovePreferenceUpdateCB(&m_cb);
    };
    ASSERT_EQ(load("main.xml"), 0);
    EXPECT_EQ(seen, "true");
    EXPECT_EQ(removed, 0);
    vxtest::ScopedLogCapture capture;
    // After the removal a forced load notifies no one; the count stays 1, and the empty set is
    // logged.
    ASSERT_EQ(load("main.xml", true), 0);
    EXPECT_EQ(m_cb.completions.load(), 1);
    EXPECT_TRUE(capture.Contains("Callback interface address set is empty."));
}

// An override worked out from one load is not applied to the preferences of a later load.
TEST_F(PreferenceMgrTest, OverrideOfAnEarlierLoadIsLeftToTheLaterOne)
{
    m_folder.write("main.xml", MAIN_PROFILE, T0);
    class NestingCB : public IPreferenceUpdateCB
    {
    public:
        void OnLoadPreferencesComplete() override {}
        bool IsPreferenceOverridable(PreferenceId id) override { return id == LocalLanAccess; }
        void OverridePreferenceValue(PreferenceId, std::string& value, bool& changed) override
        {
            if (++calls > 1) return;  // the later load keeps the profile's value
            // The forced load runs inside the outer load's override. Trace: the outer call makes
            // calls 1, the inner load's call makes it 2 and returns early, the inner load keeps
            // "true", and then the outer call returns "false", which the manager leaves to the
            // later load.
            EXPECT_EQ(reload(), 0);
            value = "false";
            changed = true;
        }
        std::function<long()> reload;
        int calls = 0;
    } cb;
    cb.reload = [this] { return load("main.xml", true); };
    create(false, &cb);
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(load("main.xml"), 0);
    // One override call for each of the two loads.
    EXPECT_EQ(cb.calls, 2);
    EXPECT_EQ(valueOf(LocalLanAccess), "true");
    EXPECT_TRUE(capture.Contains("the override of LocalLanAccess is left to that load"));
}

// ---- local policy ----

TEST_F(CallbackPreferenceMgrTest, LocalPolicyIsReadOnceAndReloadedOnRequest)
{
    writePolicy(policyFile("<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>"));
    // Before any load the policy has not been read, and the domain reads "Undefined".
    EXPECT_EQ(m_mgr->GetAdministrativeDomain(), "Undefined");
    ASSERT_EQ(load("main.xml"), 0);
    LocalVXPolicyInfo policy;
    ASSERT_EQ(m_mgr->getLocalPolicyInfo(policy), 0);
    // The restriction string that getLocalPolicyInfo reports for a policy listing Credentials
    // under RestrictPreferenceCaching.
    EXPECT_EQ(policy.RestrictPrefCachingStr(), "false,Credentials");
    // The restriction reached the files: the user name stays off the disk.
    UserPreferences* user = nullptr;
    ASSERT_EQ(m_mgr->getParsedPreferenceFile(PreferenceScopeUser, user), 0);
    // With credential caching restricted, storing automatic preferences leaves the default user
    // name out of the written file.
    user->setDefaultUser("alice");
    ASSERT_EQ(user->storeAutomaticPreferences(), 0);
    EXPECT_EQ(vxtest::ReadFile(userFile()).find("alice"), std::string::npos);

    std::string directory, file;
    ASSERT_EQ(m_mgr->GetLocalPolicyLocation(directory, file), 0);
    // The directory and file name together give the policy path under the install folder.
    EXPECT_EQ(directory + file, m_folder.install() + "/VexalinkLocalPolicy.xml");

    // Read once: a changed file counts only after a reload, which reloads the preferences.
    writePolicy(policyFile("<FipsMode>true</FipsMode><UpdatePolicy><AuthorizedServerList><ServerName>gw.test"
                           "</ServerName></AuthorizedServerList></UpdatePolicy>"));
    EXPECT_EQ(m_mgr->GetAdministrativeDomain(), "Undefined");
    EXPECT_FALSE(m_mgr->FipsModeModifiedOnDisk());
    const int before = m_cb.completions.load();
    // The reload reads the new file and also reloads the preferences, which counts as one more
    // completion.
    ASSERT_EQ(m_mgr->reloadLocalPolicy(), 0);
    EXPECT_EQ(m_cb.completions.load(), before + 1);
    // Only after the reload does the new policy show: an administrative domain, the FIPS flag
    // changed on disk, and the plain "false" restriction string.
    EXPECT_EQ(m_mgr->GetAdministrativeDomain(), "Admin Defined");
    EXPECT_TRUE(m_mgr->FipsModeModifiedOnDisk());
    ASSERT_EQ(m_mgr->getLocalPolicyInfo(policy), 0);
    EXPECT_EQ(policy.RestrictPrefCachingStr(), "false");
}

TEST_F(PreferenceMgrTest, PolicyManagerCreatedElsewhereIsSharedNotRead)
{
    writePolicy(policyFile("<UpdatePolicy><AuthorizedServerList><ServerName>gw.test</ServerName>"
                           "</AuthorizedServerList></UpdatePolicy>"));
    XmlLocalVXPolMgr* policy = nullptr;
    // The test creates and holds the policy singleton before the preference manager exists.
    ASSERT_EQ(XmlLocalVXPolMgr::createSingletonInstance(policy), 0);
    create();
    EXPECT_EQ(m_mgr->GetAdministrativeDomain(), "Undefined");  // never read by its creator
    // One acquisition is the test's and one is the manager's; releasing the manager brings the
    // count back to 1.
    EXPECT_EQ(XmlLocalVXPolMgr::GetAcquisitionCount(), 2u);
    m_mgr.reset();
    EXPECT_EQ(XmlLocalVXPolMgr::GetAcquisitionCount(), 1u);
    // Releases the test's own acquisition, so the count that TearDown checks is 0.
    XmlLocalVXPolMgr::releaseInstance();
}

// ---- derived settings ----

TEST_F(CallbackPreferenceMgrTest, IPProtocolsFollowThePreferenceAndTheMachine)
{
    struct Case
    {
        const char* value;
        bool ipv6;
        ADDR_FAMILY primary;
        ADDR_FAMILY secondary;
        bool ipv6OnlyOverridden;
        bool dualStackOverridden;
    };
    // Without IPv6 every setting falls back to IPv4 alone, and the flags report whether it asked
    // for IPv6 only or for both. For example, "IPv6,IPv4" gives IPv4 and dual stack overridden.
    // With IPv6, the order of the list gives the primary and secondary families.
    const Case cases[] = {
        {"IPv4", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
        {"IPv6", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, true, false},
        {"IPv4,IPv6", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {"IPv6,IPv4", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {"IPv4", true, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
        {"IPv6", true, ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, false, false},
        {"IPv4,IPv6", true, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, false, false},
        {"IPv6,IPv4", true, ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.ipv6 ? " with IPv6" : " without IPv6"));
        // Held until the end of the iteration, so IPv6 stays off during this case's load and
        // query.
        const auto off = c.ipv6 ? nullptr : switchOffIPv6();
        if (c.ipv6 && !CIPv6Util::IsIPv6VpnConnectionSupported()) continue;  // this machine has no IPv6
        // The value is given through the callback's override and takes effect on the forced load
        // that follows.
        m_cb.overrides[IPProtocolSupport] = c.value;
        ASSERT_EQ(load("main.xml", true), 0);
        vxtest::ScopedLogCapture capture;
        // Outputs start at values that no case expects, so each field must be written by the call.
        ADDR_FAMILY primary = ADDR_FAMILY_ANY;
        ADDR_FAMILY secondary = ADDR_FAMILY_ANY;
        bool ipv6Only = true;
        bool dualStack = true;
        ASSERT_EQ(m_mgr->GetSupportedIPProtocols(primary, secondary, ipv6Only, dualStack), 0);
        EXPECT_EQ(primary, c.primary);
        EXPECT_EQ(secondary, c.secondary);
        EXPECT_EQ(ipv6Only, c.ipv6OnlyOverridden);
        EXPECT_EQ(dualStack, c.dualStackOverridden);
        EXPECT_EQ(capture.Contains("The endpoint does not fully support IPv6."),
                  c.ipv6OnlyOverridden || c.dualStackOverridden);
    }
}

TEST_F(CallbackPreferenceMgrTest, AlwaysOnSettingsFromTheirPreferences)
{
    struct Case
    {
        const char* timeout;
        unsigned long expected;
    };
    // The leading number counts, so " 12 minutes" gives 12 and "+7" gives 7. A negative value, a
    // non-number and an empty value all give 0.
    const Case timeouts[] = {{" 12 minutes", 12}, {"+7", 7}, {"-5", 0}, {"abc", 0}, {"", 0}};
    m_cb.overrides = {{ConnectFailurePolicy, "Open"},
                    {ApplyLastVPNLocalResourceRules, "true"},
                    {AllowCaptivePortalRemediation, "true"},
                    {AllowedHosts, " Mixed.GW.Test ,10.1.0.0/16,, not a host!, 192.0.2.1 ,10.1.0.0/16"}};
    for (const Case& c : timeouts) {
        SCOPED_TRACE(c.timeout);
        m_cb.overrides[CaptivePortalRemediationTimeout] = c.timeout;
        ASSERT_EQ(load("main.xml", true), 0);
        vxtest::ScopedLogCapture capture;
        bool open = false, lastRules = false, remediation = false;
        unsigned long timeout = 99;
        std::list<std::string> hosts{"stale"};
        CNetworkList networks;
        ASSERT_EQ(networks.AddNetwork("198.51.100.0", "255.255.255.0"), 0);
        m_mgr->GetAlwaysOnPreferences(open, lastRules, remediation, timeout, hosts, networks);
        EXPECT_TRUE(open);
        EXPECT_TRUE(lastRules);
        EXPECT_TRUE(remediation);
        EXPECT_EQ(timeout, c.expected);
        EXPECT_EQ(hosts, std::list<std::string>{"mixed.gw.test"});
        ASSERT_EQ(networks.size(), 2u);
        EXPECT_EQ(addressText(networks.GetNetworkFromList(0)->address), "10.1.0.0");
        EXPECT_EQ(addressText(networks.GetNetworkFromList(0)->mask), "255.255.0.0");
        EXPECT_EQ(addressText(networks.GetNetworkFromList(1)->address), "192.0.2.1");
        EXPECT_TRUE(capture.Contains("CIPAddrUtil::ConvertAddressToNetwork"));
        EXPECT_TRUE(capture.Contains("not a host!"));
    }
}

TEST_F(CallbackPreferenceMgrTest, AllowedHostsBeyondFiveHundredAreIgnored)
{
    std::string list;
    // 600 distinct host names, each followed by a comma.
    for (int i = 0; i < 600; ++i) list += "h" + std::to_string(i) + ".gw.test,";
    m_cb.overrides[AllowedHosts] = list;
    ASSERT_EQ(load("main.xml"), 0);
    bool open = true, lastRules = true, remediation = true;
    unsigned long timeout = 0;
    std::list<std::string> hosts;
    CNetworkList networks;
    m_mgr->GetAlwaysOnPreferences(open, lastRules, remediation, timeout, hosts, networks);
    // No other override is set, so the Always-On values come from the profile's defaults,
    // including a timeout of 5.
    EXPECT_FALSE(open);  // the profile's defaults: closed, off
    EXPECT_FALSE(lastRules);
    EXPECT_FALSE(remediation);
    EXPECT_EQ(timeout, 5u);
    // Only the first 500 entries are kept, so the last host is the 500th, h499.
    ASSERT_EQ(hosts.size(), 500u);
    EXPECT_EQ(hosts.back(), "h499.gw.test");
}

TEST_F(LoadedPreferenceMgrTest, CertificatePinsOfHostAndProfile)
{
    struct Case
    {
        const char* profile;
        const char* server;
        ConnectProtocolType protocol;
        std::list<std::string> pins;
    };
    // The pins of a matching host over SSL come first, followed by the profile's own pins. IPsec
    // and unlisted hosts get only the profile's pins. With pinning off the result is empty even
    // though pins are configured.
    const Case cases[] = {
        {"main.xml", "gw.test", PROTOCOL_TYPE_SSL, {"pin-a", "pin-b", "pin-c"}},
        {"main.xml", "other.gw.test", PROTOCOL_TYPE_SSL, {"pin-c"}},
        {"main.xml", "unknown.gw.test", PROTOCOL_TYPE_SSL, {"pin-c"}},
        {"main.xml", "gw.test", PROTOCOL_TYPE_IPSEC, {"pin-c"}},
        {"side.xml", "side.gw.test", PROTOCOL_TYPE_SSL, {}},  // pinning off
        // No current profile: the profile that lists the server.
        {"", "gw.test", PROTOCOL_TYPE_SSL, {"pin-a", "pin-b", "pin-c"}},
        {"", "side.gw.test", PROTOCOL_TYPE_SSL, {}},
        {"", "unknown.gw.test", PROTOCOL_TYPE_SSL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.server);
        // Forced, because a non-forced load could see nothing changed and skip the profile switch.
        ASSERT_EQ(load(c.profile, true), 0);
        EXPECT_EQ(m_mgr->GetCertificatePins(c.server, c.protocol), c.pins);
    }
}

TEST_F(LoadedPreferenceMgrTest, CertificatePinsOfTheManagementProfile)
{
    ASSERT_EQ(load(MGMT, false, VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    // The management profile's host pin comes before its profile pin.
    EXPECT_EQ(m_mgr->GetCertificatePins("mgmt.gw.test", PROTOCOL_TYPE_SSL), (std::list<std::string>{"pin-n", "pin-m"}));
}

// ---- the legacy user file ----

TEST_F(PreferenceMgrTest, LegacyUserFileMovesForwardOnce)
{
    // Only the older location, directly in the home folder, holds a file.
    m_home.write(".vexalink", USER_PREFS);
    create();
    // Creating the instance copies the file to .vpn/.vexalink, with the file readable by its owner
    // only and the folder by its owner only.
    EXPECT_EQ(vxtest::ReadFile(userFile()), USER_PREFS);
    EXPECT_EQ(fileModeOf(userFile()), 0600u);
    EXPECT_EQ(fileModeOf(m_home.path() + "/.vpn"), 0700u);
    // A current file is never replaced.
    m_home.write(".vexalink", GLOBAL_PREFS);
    create();
    EXPECT_EQ(vxtest::ReadFile(userFile()), USER_PREFS);
}

TEST_F(PreferenceMgrTest, LegacyUserFileStaysForTheOlderLineAndWithoutAHome)
{
    m_home.write(".vexalink", USER_PREFS);
    {
        // A manifest at the legacy path that lists an older core release makes the old file stay
        // where it is.
        CInstalledManifestInfo legacy(MANIFEST_PATH_LEGACY);
        legacy.AddInstalledEntry(CInstalledManifestInfo::CORE_VPN_ENTRY_NAME, MANIFEST_TYPE_CORE, "4.10");
        ASSERT_EQ(legacy.WriteFile(), 0);
        create();
        EXPECT_FALSE(std::filesystem::exists(userFile()));
        // Removing the manifest lets the next create treat the installed release as current again.
        ASSERT_TRUE(std::filesystem::remove(m_legacyInstall.file("VPNManifest.dat")));
    }
    // A home the path service cannot place ("./"): the working directory is left alone.
    vxtest::ScopedSetting relativeHome(vxplatform::SETTING_HOME_DIR, ".");
    const std::filesystem::path previous = std::filesystem::current_path();
    // With the home as ".", a file written relative to the working directory would land exactly at
    // userFile(). The check after create shows that nothing was written.
    std::filesystem::current_path(m_home.path());
    create();
    std::filesystem::current_path(previous);
    EXPECT_FALSE(std::filesystem::exists(userFile()));
}

// ---- threads ----

// Reloads on one thread while others read values, views, pins and automatic values, change
// and save preferences, and register and remove callbacks. Run under ThreadSanitizer too.
TEST_F(LoadedPreferenceMgrTest, ReloadsRaceReadersAndWriters)
{
    // Interfaces are kept alive to the end, so a call after removal is counted, not a crash.
    struct GuardedCB : RecordingCB
    {
        // Counts notifications that arrive after RemovePreferenceUpdateCB has returned; the test
        // expects none.
        void OnLoadPreferencesComplete() override
        {
            if (removed) ++lateCalls;
        }
        std::atomic<bool> removed{false};
        std::atomic<int> lateCalls{0};
    };
    constexpr int RELOADS = 24;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Failures on worker threads are counted rather than asserted, and are checked once all
    // threads have joined.
    const auto check = [&](bool ok) {
        if (!ok) ++failures;
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < RELOADS; ++i) {
            // Every third reload switches to side.xml, so the current profile keeps changing under
            // the readers.
            check(load(i % 3 == 0 ? "side.xml" : "main.xml", true) == 0);
            // Every fourth iteration also reloads the policy, which reloads the preferences once
            // more.
            if (i % 4 == 0) check(m_mgr->reloadLocalPolicy() == 0);
        }
        done = true;
    });
    threads.emplace_back([&] {
        while (!done) {
            std::string value;
            // Even while the writer thread toggles it, the value must always be exactly "true" or
            // "false".
            check(m_mgr->getPreferenceValue(LocalLanAccess, value) == 0 && (value == "true" || value == "false"));
            check(m_mgr->getPreferenceValue(IPProtocolSupport, value) == 0 && !value.empty());
            Preference* preference = nullptr;
            {
                // The Preference pointer points into the manager's state, so it is only read while
                // the lock is held.
                std::lock_guard<CManualLock> guard(m_mgr->getLock());
                check(m_mgr->getPreference(MinimizeOnConnect, preference) == 0 &&
                      !preference->getPreferenceValue().empty());
            }
            PreferenceInfo view;
            check(m_mgr->getPreferenceInfo(PreferenceScopeBoth, view) == 0 && view.countPreferences() > 0);
            (void)m_mgr->GetCertificatePins("gw.test", PROTOCOL_TYPE_SSL);
            (void)m_mgr->IsPrefStoredControllablePref(MinimizeOnConnect);
            check(m_mgr->getCurrentProfile() != "x");
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            std::string cache;
            const AutoPreferenceId id = AutoPreferenceHeadendSelectionCache;
            check(m_mgr->getAutomaticPreferenceValue(PreferenceScopeUser, id, cache) == 0);
            check(m_mgr->setAutomaticPreferenceValue(PreferenceScopeUser, id, "c") == 0);
            bool open = false, rules = false, remediation = false;
            unsigned long timeout = 0;
            std::list<std::string> hosts;
            CNetworkList networks;
            m_mgr->GetAlwaysOnPreferences(open, rules, remediation, timeout, hosts, networks);
            ADDR_FAMILY primary, secondary;
            bool ipv6Only, dualStack;
            check(m_mgr->GetSupportedIPProtocols(primary, secondary, ipv6Only, dualStack) == 0);
        }
    });
    threads.emplace_back([&] {
        bool on = false;
        while (!done) {
            on = !on;
            check(m_mgr->updatePreference(LocalLanAccess, on ? "true" : "false", false) == 0);
            check(m_mgr->savePreferences(PreferenceScopeUser) == 0);
        }
    });
    // Owned by the registering thread and read only after join. Keeping each interface alive until
    // then turns a notification after removal into a count instead of a call on freed memory.
    std::vector<std::unique_ptr<GuardedCB>> callbacks;
    threads.emplace_back([&] {
        while (!done) {
            callbacks.push_back(std::make_unique<GuardedCB>());
            GuardedCB* cb = callbacks.back().get();
            check(m_mgr->AddPreferenceUpdateCB(cb) == 0);
            std::this_thread::yield();
            check(m_mgr->RemovePreferenceUpdateCB(cb) == 0);
            // Marked only after the removal returns, so a notification still in progress before
            // that point is not counted as late.
            cb->removed = true;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    int late = 0;
    for (const auto& cb : callbacks) late += cb->lateCalls;
    EXPECT_EQ(late, 0);
    // One load from SetUp, 24 forced loads, and one more per policy reload. The policy reloads run
    // at i = 0, 4, 8, 12, 16 and 20, which is (24 + 3) / 4 = 6, so the total is 31.
    EXPECT_EQ(m_cb.completions.load(), 1 + RELOADS + (RELOADS + 3) / 4);
}

#endif  // VX_TEST_SEAMS
