// Tests of ProfileMgr on profile folders the tests write: which files load and in what order,
// the hosts and public records, duplicates, the indexes and lookups, the merged settings,
// change detection by modification time, bad files, the management scope, and the single
// always-on profile. Mirrors vpn/Api/Prefs/ProfileMgr.cpp.
// ctest label: prefs
#include "Prefs/ProfileMgr.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Prefs/IProfilesCB.h"
#include "ProfileFixture.h"
#include "ResultCodes.h"
#include "Utility/URL.h"

namespace {

using vxtest::HostEntryText;
using vxtest::ProfileText;

// Fixed modification time stamped on every written file, so change detection sees a difference
// only where a test later moves a time forward (T0 + 10, T0 + 20) or changes which files exist.
constexpr time_t T0 = 1700000000;

// Profile a: a gateway with backup servers and pins, an IPsec gateway, an entry without an
// address; certificate criteria and enrollment; server selection that the user may control.
const std::string PROFILE_A = ProfileText(
    HostEntryText("Main", "GW.test",
                  "<BackupServerList><HostAddress>bk1.gw.test</HostAddress><HostAddress>BK2.gw.test</HostAddress>"
                  "</BackupServerList><CertificatePinList><Pin>pin-main</Pin></CertificatePinList>") +
        HostEntryText("IPsec Site", "ipsec.gw.test",
                      "<PrimaryProtocol>IPsec</PrimaryProtocol><CertificatePolicy>Manual</CertificatePolicy>"
                      "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
                      "<IKEIdentity>site@gw.test</IKEIdentity><UserGroup>ipsec-users</UserGroup>"
                      "<ActivateOnImport>true</ActivateOnImport>") +
        HostEntryText("NoAddress", ""),
    "<ServiceDisable>true</ServiceDisable>"
    "<EnableAutomaticServerSelection UserControllable=\"true\">true</EnableAutomaticServerSelection>"
    "<BackupServerList><HostAddress>pbk.gw.test</HostAddress><HostAddress>bad:port</HostAddress></BackupServerList>"
    "<CertificatePinList><Pin>pin-profile</Pin></CertificatePinList>"
    "<CertificateMatch><MatchKey>Digital_Signature</MatchKey><ExtendedMatchKey>ClientAuth</ExtendedMatchKey>"
    "<DistinguishedName><DistinguishedNameDefinition><Name>CN</Name><Pattern>user</Pattern>"
    "</DistinguishedNameDefinition></DistinguishedName><TemplateIdentifier><TemplateIdentifierDefinition>1.2.3"
    "</TemplateIdentifierDefinition></TemplateIdentifier></CertificateMatch>"
    "<CertificateEnrollment><CAURL>http://ca.gw.test</CAURL><CertificateSCEP><KeySize>2048</KeySize>"
    "<Name_CN>user</Name_CN></CertificateSCEP></CertificateEnrollment>");

// Profile b: the first gateway's name again in other case, a gateway with a load-balancing
// server, and a wildcard address.
const std::string PROFILE_B = ProfileText(
    HostEntryText("MAIN", "other.gw.test") +
        HostEntryText("Branch", "https://Branch.gw.test/vpn",
                      "<LoadBalancingServerList><HostAddress>lb1.gw.test</HostAddress></LoadBalancingServerList>"
                      "<BackupServerList><HostAddress>Bk-Branch.gw.test</HostAddress></BackupServerList>") +
        HostEntryText("Wild", "*.corp.gw.test"),
    "<CertificateStoreMac>Login</CertificateStoreMac>");

// Returns the entry names in the order readdir yields them, including "." and "..", so tests can
// predict which profile loads first without assuming any sorting by the manager.
std::vector<std::string> listingOrder(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    // An unreadable folder gives an empty list; writeBoth then finds neither name and reports
    // false.
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

// Copies a list into a vector so EXPECT_EQ can compare it against a braced vector literal and
// print both sides on failure.
template <typename T>
std::vector<T> asVector(const std::list<T>& list)
{
    return std::vector<T>(list.begin(), list.end());
}

// Gives the stored text of one preference, or the marker "<missing>" when getPreferenceInfo has no
// such preference, so an absent value fails the comparison instead of leaving the null pointer to
// be used.
std::string valueOf(const HostInitSettings& settings, PreferenceId id)
{
    Preference* preference = nullptr;
    return settings.getPreferenceInfo().getPreference(id, preference) ? preference->getPreferenceValue() : "<missing>";
}

// Callback that records what the manager passes it: every reason given before in-band file
// changes, and the action of every OnLoadingProfiles call, so tests can count loads and check
// their order.
class RecordingProfilesCB : public IProfilesCB
{
public:
    // Always answers RESTART, which the always-on test then expects to see as the last recorded
    // load action.
    ProfileMgr::PROFILE_MONITOR_ACTION PrepForInBandProfileFileChanges(int reason) override
    {
        prepared.push_back(reason);
        return ProfileMgr::RESTART;
    }
    void OnLoadingProfiles(ProfileMgr::PROFILE_MONITOR_ACTION action) override { loads.push_back(action); }

    std::vector<int> prepared;
    std::vector<ProfileMgr::PROFILE_MONITOR_ACTION> loads;
};

class ProfileMgrTest : public ::testing::Test
{
protected:
    // Builds a manager with an empty weak_ptr, so no callback can be reached, and NONE as the
    // initial monitor action; the default scope is the user scope.
    std::unique_ptr<ProfileMgr> load(VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER)
    {
        return std::make_unique<ProfileMgr>(std::weak_ptr<IProfilesCB>(), scope, ProfileMgr::NONE);
    }
    // Both fixture profiles and the files that must not load; true when a.xml lists first.
    bool writeBoth()
    {
        // Both real profiles share time T0; m_a and m_b keep the full paths that write returns,
        // which tests compare against profile names and log text.
        m_a = m_folder.write("a.xml", PROFILE_A, T0);
        m_b = m_folder.write("b.xml", PROFILE_B, T0);
        // Each of these names is expected to stay out of the profile list: a text file, a backup
        // suffix, an upper-case extension, a doubled extension and a bare "xml". They hold
        // PROFILE_B, so any that did load would show up as duplicate hosts.
        for (const char* ignored : {"notes.txt", "old.xml.bak", "A.XML", "c.xml.xml", "xml"})
            m_folder.write(ignored, PROFILE_B, T0);
        // The manager lists files in directory order, which the filesystem decides; the answer
        // tells each test which of the two fixture profiles is taken first.
        const std::vector<std::string> order = listingOrder(m_folder.dir());
        return std::find(order.begin(), order.end(), "a.xml") < std::find(order.begin(), order.end(), "b.xml");
    }

    vxtest::ProfileFolder m_folder;
    std::string m_a;
    std::string m_b;
};

}  // namespace

TEST_F(ProfileMgrTest, ListsOnlyProfileFilesInListingOrder)
{
    const bool aFirst = writeBoth();
    const std::list<std::string> files = ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_USER);
    // Expected order follows the listing: a.xml then b.xml only when a.xml came first from
    // readdir.
    const std::vector<std::string> expected = aFirst ? std::vector<std::string>{m_a, m_b} : std::vector<std::string>{m_b, m_a};
    EXPECT_EQ(asVector(files), expected);
    // The profile directory is the fixture folder of that scope with a trailing slash.
    EXPECT_EQ(ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER), m_folder.dir() + "/");
    EXPECT_EQ(ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_MANAGEMENT), m_folder.dir(VPN_TUNNEL_SCOPE_MANAGEMENT) + "/");
}

TEST_F(ProfileMgrTest, ManagementScopeReadsOnlyItsOwnProfile)
{
    // A profile named a.xml in the management folder is still ignored; only the management scope's
    // own file name counts there.
    m_folder.write("a.xml", PROFILE_A, T0, VPN_TUNNEL_SCOPE_MANAGEMENT);
    const std::string own =
        m_folder.write("VpnMgmtTunProfile.xml", ProfileText(HostEntryText("Mgmt", "mgmt.gw.test"), ""), T0,
                       VPN_TUNNEL_SCOPE_MANAGEMENT);
    m_folder.write("b.xml", PROFILE_B, T0);  // the user scope's folder is not looked at
    // Exactly one file is listed for the management scope, the one written as
    // VpnMgmtTunProfile.xml.
    EXPECT_EQ(asVector(ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_MANAGEMENT)), std::vector<std::string>{own});
    const auto manager = load(VPN_TUNNEL_SCOPE_MANAGEMENT);
    // The loaded manager sees only that file's single host.
    EXPECT_EQ(asVector(manager->getHostNameList()), std::vector<std::string>{"Mgmt"});
}

// Hosts come in load order; the first of two names that differ only in case wins, and an entry
// without an address is listed but indexed nowhere.
TEST_F(ProfileMgrTest, HostsAreListedInLoadOrderWithDuplicatesDiscarded)
{
    // Which spelling of the duplicate survives depends on listing order, so expectations are built
    // from aFirst.
    const bool aFirst = writeBoth();
    vxtest::ScopedLogCapture log;
    const auto manager = load();
    const std::vector<std::string> fromA = {"Main", "IPsec Site", "NoAddress"};
    const std::vector<std::string> fromB = {"MAIN", "Branch", "Wild"};
    // Takes the first file's three names, then appends the second file's names minus the case-only
    // duplicate; with a.xml first: Main, IPsec Site, NoAddress, Branch, Wild.
    std::vector<std::string> expected = aFirst ? fromA : fromB;
    for (const std::string& name : aFirst ? fromB : fromA)
        if (name != (aFirst ? "MAIN" : "Main")) expected.push_back(name);
    EXPECT_EQ(asVector(manager->getHostNameList()), expected);
    // The log names the losing spelling and the path of the file it came from.
    EXPECT_TRUE(log.Contains(aFirst ? "Duplicate host <MAIN> found in the profile <" + m_b + ">. Host discarded."
                                    : "Duplicate host <Main> found in the profile <" + m_a + ">. Host discarded."));
    EXPECT_TRUE(log.Contains("Invalid <HostEntry> in profile for <HostName> 'NoAddress': <HostAddress> is empty."));
    // The discarded entry stays in its own profile's list only.
    EXPECT_EQ(manager->getProfileHostMap().at(m_a).size(), 3u);
    EXPECT_EQ(manager->getProfileHostMap().at(m_b).size(), 3u);
    // The host-to-profile map is looked up by the lower-cased name; an entry with no address gets
    // no key there.
    EXPECT_EQ(manager->getHostProfileMap().count("noaddress"), 0u);
    // A lower-case name finds the surviving entry, whose address reveals which file won.
    EXPECT_EQ(manager->getHostProfile("main")->getHostAddress(), aFirst ? "GW.test" : "other.gw.test");

    // One public record per accepted entry, in load order.
    const std::list<HostEntry>& records = manager->getHostEntryList();
    // Six entries written, minus the duplicate and the entry with no address, leaves four records.
    ASSERT_EQ(records.size(), 4u);
    // Picks the IPsec record to check that each field written in its XML reaches the public
    // record.
    const auto ipsec = std::find_if(records.begin(), records.end(),
                                    [](const HostEntry& record) { return record.getName() == "IPsec Site"; });
    ASSERT_NE(ipsec, records.end());
    EXPECT_EQ(ipsec->getHost(), "ipsec.gw.test");
    EXPECT_EQ(ipsec->getProfileName(), m_a);
    EXPECT_EQ(ipsec->getUserGroup(), "ipsec-users");
    EXPECT_EQ(ipsec->getConnectionProtocol(), PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(ipsec->getIPsecAuthMethod(), USER_AUTH_METHOD_EAP_MD5);
    EXPECT_EQ(ipsec->getCertAuthMode(), CertAuthMode_Manual);
    EXPECT_EQ(ipsec->getIKEIdentity(), "site@gw.test");
    EXPECT_TRUE(ipsec->isActiveOnImport());
    std::vector<std::string> recordNames;
    for (const HostEntry& record : records) recordNames.push_back(record.getName());
    // NoAddress is listed as a host name but has no record, so it is dropped before comparing
    // record order.
    expected.erase(std::remove(expected.begin(), expected.end(), "NoAddress"), expected.end());
    EXPECT_EQ(recordNames, expected);
}

TEST_F(ProfileMgrTest, ServersAreIndexedSortedAndChecked)
{
    m_a = m_folder.write("a.xml", PROFILE_A, T0);
    vxtest::ScopedLogCapture log;
    const auto manager = load();
    // Entry addresses lower-cased, server texts as written; "bad:port" does not parse.
    EXPECT_EQ(asVector(manager->getHostAddressList()),
              (std::vector<std::string>{"BK2.gw.test", "bk1.gw.test", "gw.test", "ipsec.gw.test", "pbk.gw.test"}));
    EXPECT_TRUE(log.Contains("Failed to parse host string bad:port, will discard"));
    std::vector<std::string> made;
    // Each entry with an address yields one host profile, and each entry-level backup server
    // yields another named by its address: Main's two backups give four in all. The profile-level
    // backup does not get one.
    for (const HostProfile& entry : manager->getHostProfileList())
        made.push_back(entry.getHostName() + "@" + entry.getPrimaryProtocol());
    EXPECT_EQ(made, (std::vector<std::string>{"Main@SSL", "bk1.gw.test@SSL", "BK2.gw.test@SSL", "IPsec Site@IPsec"}));

    // Settings are fetched by file name; the true flag is used for the file-name form, as in the
    // later settings test.
    const HostInitSettings& settings = *manager->getHostInitSettings("a.xml", true);
    // The profile-level pin list and the entry's own pin list are kept apart; neither absorbs the
    // other.
    EXPECT_EQ(settings.getCertificatePinList(), std::list<std::string>{"pin-profile"});
    EXPECT_EQ(manager->getHostProfile("Main")->getCertificatePinList(), std::list<std::string>{"pin-main"});
    ASSERT_NE(settings.getCertificateMatch(), nullptr);
    // Only the formatted text of the match key is checked here.
    EXPECT_EQ(settings.getCertificateMatch()->getFormattedMatchKey(), "8");
    // ClientAuth is expected in its standard object identifier form.
    EXPECT_EQ(settings.getCertificateMatch()->getFormattedExtendedMatchKey(), "1.3.6.1.5.5.7.3.2");
    EXPECT_EQ(settings.getCertificateMatch()->getFormattedDistinguishedName(), "CN=user");
    // A template identifier definition with no further value formats with a trailing "=".
    EXPECT_EQ(settings.getCertificateMatch()->getFormattedTemplateIdentifierMatching(), "1.2.3=");
    ASSERT_NE(settings.getCertificateEnrollment(), nullptr);
    // Key size and the CN name from the SCEP block reach the enrollment object, the name as an
    // attribute "CN=user".
    EXPECT_EQ(settings.getCertificateEnrollment()->GetKeySize(), 2048u);
    EXPECT_EQ(settings.getCertificateEnrollment()->GetDNAttrList(), std::list<std::string>{"CN=user"});
}

// Many profiles that repeat each other's servers, in an order unlike the sorted one, with a text
// that is no URL in several of them: the lists hold every server once, sorted, and each profile
// that names the bad text has it reported.
TEST_F(ProfileMgrTest, ServersOfManyProfilesStaySortedWithoutRepeats)
{
    // Twelve profiles, each with one gateway, backups, load balancers and a profile-level backup
    // list.
    constexpr int PROFILES = 12;
    std::set<std::string> addresses;
    std::set<std::string> balancers;
    int badProfiles = 0;
    for (int i = 0; i < PROFILES; ++i) {
        // n counts down from 12 to 1, so file names and gateway names run opposite to the loop and
        // unlike the sorted order.
        const std::string n = std::to_string(PROFILES - i);
        // shared0, shared1 and shared2 rotate, so each shared server is named by four different
        // profiles.
        const std::string shared = "shared" + std::to_string(i % 3) + ".gw.test";
        // Profiles for i = 0, 4 and 8 also name "bad:port" in each of their server lists, giving
        // badProfiles = 3.
        const std::string bad = i % 4 == 0 ? "<HostAddress>bad:port</HostAddress>" : "";
        badProfiles += i % 4 == 0 ? 1 : 0;
        m_folder.write("p" + n + ".xml",
                       ProfileText(HostEntryText("Gateway " + n, "gw" + n + ".gw.test",
                                                 "<BackupServerList><HostAddress>" + shared + "</HostAddress>" + bad +
                                                     "<HostAddress>bk" + n + ".gw.test</HostAddress></BackupServerList>"
                                                     "<LoadBalancingServerList><HostAddress>lb" + std::to_string(i % 5) +
                                                     ".gw.test</HostAddress>" + bad + "</LoadBalancingServerList>"),
                                   "<BackupServerList><HostAddress>" + shared + "</HostAddress>" + bad +
                                       "</BackupServerList>"),
                       T0);
        // The set collects every distinct address once, already sorted, as the manager's list is
        // expected to be.
        addresses.insert({"gw" + n + ".gw.test", shared, "bk" + n + ".gw.test"});
        // Five load balancers, lb0 to lb4, spread over twelve profiles, so several profiles repeat
        // each one.
        balancers.insert("lb" + std::to_string(i % 5) + ".gw.test");
    }
    vxtest::ScopedLogCapture log;
    const auto manager = load();
    EXPECT_EQ(asVector(manager->getHostAddressList()), std::vector<std::string>(addresses.begin(), addresses.end()));
    EXPECT_EQ(asVector(manager->getLoadBalancingServerList()),
              std::vector<std::string>(balancers.begin(), balancers.end()));
    // Once for each profile's server list, once for its load-balancing list.
    EXPECT_EQ(log.logger().Count("Failed to parse host string bad:port, will discard"),
              static_cast<std::size_t>(2 * badProfiles));
}

// The address of an entry is parsed when the entry is taken in; the list of addresses keeps it
// only if it is a URL, whichever profile names it first, and each profile naming a text that is
// no URL has it reported.
TEST_F(ProfileMgrTest, EntryAddressesAreCheckedAsUrls)
{
    struct Case {
        const char* file;
        const char* name;
        const char* address;
    };
    // Plain and Repeat name the same address in different case; Bad and BadAgain share one text
    // that is no URL; BadPort has a port that is not a number.
    const Case cases[] = {
        {"p1.xml", "Plain", "GW1.gw.test"},
        {"p2.xml", "Bad", "bad:port"},
        {"p3.xml", "Full", "https://Full.gw.test/vpn"},
        {"p4.xml", "BadAgain", "bad:port"},
        {"p5.xml", "Repeat", "gw1.GW.test"},
        {"p6.xml", "BadPort", "gw2.gw.test:port"},
    };
    for (const Case& c : cases) m_folder.write(c.file, ProfileText(HostEntryText(c.name, c.address), ""), T0);
    vxtest::ScopedLogCapture log;
    const auto manager = load();
    // Only two survive: the plain address lower-cased once, though Repeat names it again, and the
    // full URL lower-cased as a whole.
    EXPECT_EQ(asVector(manager->getHostAddressList()),
              (std::vector<std::string>{"gw1.gw.test", "https://full.gw.test/vpn"}));
    // Two reports, one for each profile that names "bad:port".
    EXPECT_EQ(log.logger().Count("Failed to parse host string bad:port, will discard"), 2u);
    EXPECT_TRUE(log.Contains("Failed to parse host string gw2.gw.test:port, will discard"));
    // Every entry stays, whether its address is a URL or not.
    for (const Case& c : cases) EXPECT_NE(manager->getHostProfile(c.name), nullptr) << c.name;
}

TEST_F(ProfileMgrTest, LookupsByNameAddressUrlAndProfile)
{
    writeBoth();
    const auto manager = load();
    // Which file owns "Main" depends on listing order, so only a non-empty answer is required.
    const std::string mainProfile = manager->getProfileNameFromHost("Main");
    ASSERT_FALSE(mainProfile.empty());

    // Names compare without regard to case.
    EXPECT_EQ(manager->GetHostAddressFromName("ipsec site"), "ipsec.gw.test");
    // An unknown name comes back unchanged as its own address.
    EXPECT_EQ(manager->GetHostAddressFromName("Unknown"), "Unknown");
    EXPECT_EQ(manager->getProtocolType("IPsec Site"), PROTOCOL_TYPE_IPSEC);
    // An unknown name reports SSL as its protocol.
    EXPECT_EQ(manager->getProtocolType("Unknown"), PROTOCOL_TYPE_SSL);
    // Address matching ignores case but requires the protocol to agree, unless the protocol is
    // UNKNOWN, which matches any entry.
    EXPECT_EQ(manager->getHostNameOrEmtpyFromAddress("IPSEC.gw.test", PROTOCOL_TYPE_IPSEC), "IPsec Site");
    EXPECT_EQ(manager->getHostNameOrEmtpyFromAddress("ipsec.gw.test", PROTOCOL_TYPE_SSL), "");
    EXPECT_EQ(manager->getHostNameOrEmtpyFromAddress("ipsec.gw.test", PROTOCOL_TYPE_UNKNOWN), "IPsec Site");
    // Branch was written as a full URL; both that URL in other case and the bare host-and-path
    // form find it.
    EXPECT_EQ(manager->getHostNameOrEmtpyFromAddress("HTTPS://branch.gw.test/vpn", PROTOCOL_TYPE_SSL), "Branch");
    EXPECT_EQ(manager->getHostNameOrEmtpyFromAddress("branch.gw.test/vpn", PROTOCOL_TYPE_SSL), "Branch");  // normalized
    // Unlike the OrEmpty lookup, this one falls back to returning the address itself when nothing
    // matches.
    EXPECT_EQ(manager->GetHostNameFromAddress("nowhere.gw.test", PROTOCOL_TYPE_SSL), "nowhere.gw.test");

    vxtest::ScopedLogCapture log;
    EXPECT_EQ(manager->getProfileNameFromHost("branch"), m_b);
    // A URL is reduced to its host name before lookup.
    EXPECT_EQ(manager->getProfileNameFromHost("https://ipsec.gw.test/"), m_a);  // by the address's host name
    EXPECT_EQ(manager->getProfileNameFromHost(""), "");
    // A miss returns empty and logs the host name taken from the URL.
    EXPECT_EQ(manager->getProfileNameFromHost("https://nowhere.gw.test"), "");
    EXPECT_TRUE(log.Contains("No profile available for host nowhere.gw.test."));

    struct Case
    {
        const char* url;
        bool inProfile;
    };
    // Cases cover case differences, a backup server, a load-balancing server with a port, a host
    // under the wildcard, the wildcard's own base domain, an unrelated host, and the URL-form
    // entry.
    const Case cases[] = {
        {"https://IPsec.GW.test/", true},     {"https://bk-branch.gw.test", true}, {"https://lb1.gw.test:443", true},
        {"https://x.Corp.gw.test/path", true}, {"https://corp.gw.test", false}, {"https://evil.test", false},
        {"https://branch.gw.test", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(manager->IsHostInProfile(URL(c.url)), c.inProfile);
    }
}

TEST_F(ProfileMgrTest, ProfilesAreFoundByAddressAndProtocol)
{
    writeBoth();
    const auto manager = load();
    std::string profile = "unset";
    // Zero means found; the profile path is written to the out argument.
    EXPECT_EQ(manager->GetProfileNameFromAddress("ipsec.gw.test", PROTOCOL_TYPE_IPSEC, profile), 0);
    EXPECT_EQ(profile, m_a);
    // Entry-level backup servers are searched too.
    EXPECT_EQ(manager->GetProfileNameFromAddress("BK2.gw.test", PROTOCOL_TYPE_SSL, profile), 0);  // a backup
    EXPECT_EQ(profile, m_a);
    vxtest::ScopedLogCapture log;
    // Addresses compare exactly, and protocol 0 matches no entry here.
    EXPECT_EQ(manager->GetProfileNameFromAddress("bk2.gw.test", PROTOCOL_TYPE_SSL, profile),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);
    // A failed search clears the out argument instead of leaving the previous answer.
    EXPECT_EQ(profile, "");
    EXPECT_EQ(manager->GetProfileNameFromAddress("ipsec.gw.test", PROTOCOL_TYPE_UNKNOWN, profile),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);
    // Each loaded profile that is searched logs its own miss.
    EXPECT_TRUE(log.Contains("Host entry ipsec.gw.test not found in " + m_a + " profile."));
    EXPECT_TRUE(log.Contains("Host entry ipsec.gw.test not found in " + m_b + " profile."));

    // The out pointer starts non-null so the test can see that a failed search sets it to null.
    HostProfile* out = manager->getHostProfile("Main");
    // With no list to search, the result is not found.
    EXPECT_EQ(ProfileMgr::GetHostProfileFromList(nullptr, "gw.test", PROTOCOL_TYPE_SSL, out),
              PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND);
    EXPECT_EQ(out, nullptr);

    // After both files go and a reload runs, a miss reports a different code: no profile holds the
    // address at all.
    std::filesystem::remove(m_a);
    std::filesystem::remove(m_b);
    bool changed = false;
    ASSERT_EQ(manager->loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_EQ(manager->GetProfileNameFromAddress("ipsec.gw.test", PROTOCOL_TYPE_IPSEC, profile),
              PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE);
}

// An unknown name gets an entry of its own that keeps that name.
TEST_F(ProfileMgrTest, UnknownNamesNeverRenameAnotherCallersEntry)
{
    m_folder.write("a.xml", PROFILE_A, T0);
    const auto manager = load();
    // Unknown names each get their own entry, carrying the name as both host name and address,
    // marked as not from a profile.
    HostProfile* alpha = manager->getHostProfile("Alpha");
    HostProfile* beta = manager->getHostProfile("beta");
    EXPECT_NE(alpha, beta);
    EXPECT_EQ(alpha->getHostName(), "Alpha");
    EXPECT_EQ(alpha->getHostAddress(), "Alpha");
    EXPECT_FALSE(alpha->isHostInProfile());
    // Asking again for the same unknown name returns the same object.
    EXPECT_EQ(manager->getHostProfile("Alpha"), alpha);

    // Concurrent lookups of unknown names each see their own name.
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same slot.
    std::vector<int> wrong(4, 0);
    // Four threads each make 200 lookups over ten names of their own; thread 2, for example, asks
    // for host-2-0 through host-2-9 twenty times each.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = "host-" + std::to_string(t) + "-" + std::to_string(i % 10);
                if (manager->getHostProfile(name)->getHostName() != name) ++wrong[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(ProfileMgrTest, SettingsByFileNameByHostAndMerged)
{
    writeBoth();
    vxtest::ScopedLogCapture log;
    const auto manager = load();
    // A path in another folder and in upper case still finds b.xml, so only the file name is
    // matched, ignoring case.
    const HostInitSettings* b = manager->getHostInitSettings("/elsewhere/B.XML", true);
    // Looking up a host name with false gives the settings of the file that holds that host.
    EXPECT_EQ(b, manager->getHostInitSettings("Branch", false));
    EXPECT_EQ(valueOf(*b, CertificateStoreMac), "Login");
    // An empty name gives the merged settings.
    const HostInitSettings* merged = manager->getHostInitSettings("", false);
    EXPECT_EQ(merged, &manager->getDefaultHostInitSettings());
    // An unknown file name also falls back to the merged settings and logs the path it looked for
    // within the folder.
    EXPECT_EQ(manager->getHostInitSettings("nobody.xml", true), merged);
    EXPECT_TRUE(log.Contains("Profile (" + m_folder.dir() + "/nobody.xml) not found. Using default settings."));

    // The merged set takes b's store value and a's automatic server selection, together with its
    // UserControllable flag.
    EXPECT_EQ(valueOf(*merged, CertificateStoreMac), "Login");
    EXPECT_EQ(valueOf(*merged, ServiceDisable), "false");  // b does not disable the service
    EXPECT_EQ(valueOf(*merged, EnableAutomaticServerSelection), "true");
    EXPECT_TRUE(merged->isEnabled(EnableAutomaticServerSelection, UserControllable));
    // a's permission reaches b's settings through the merged set.
    EXPECT_TRUE(b->isEnabled(EnableAutomaticServerSelection, UserControllable));
}

// Only a new modification time or a different set of files reloads; every reload merges from
// a clean state.
TEST_F(ProfileMgrTest, ChangesAreNoticedByTimeAndFileSet)
{
    auto callback = std::make_shared<RecordingProfilesCB>();
    m_a = m_folder.write("a.xml", PROFILE_A, T0);
    m_b = m_folder.write("b.xml", PROFILE_B, T0);
    // Constructing with RESTART loads at once and reports that one load through the callback.
    ProfileMgr manager(callback, VPN_TUNNEL_SCOPE_USER, ProfileMgr::RESTART);
    EXPECT_EQ(callback->loads, std::vector<ProfileMgr::PROFILE_MONITOR_ACTION>{ProfileMgr::RESTART});
    // A text snapshot of the merged settings, compared after a reload with no change.
    const std::string merged = manager.getDefaultHostInitSettings().getPreferenceInfo().getString();
    const std::size_t names = manager.getHostNameList().size();

    // changed starts true to show that loadProfiles sets it back to false when nothing changed.
    bool changed = true;
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(manager.getDefaultHostInitSettings().getPreferenceInfo().getString(), merged);
    EXPECT_EQ(manager.getHostNameList().size(), names);

    // Only b's time moves; the same two files are present.
    vxtest::ProfileFolder::setModified(m_b, T0 + 10);
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_TRUE(changed);
    // The name count matches the first load, so a reload replaces the entries instead of adding
    // them again.
    EXPECT_EQ(manager.getHostNameList().size(), names);  // reloaded, not added twice
    EXPECT_EQ(manager.getHostEntryList().size(), 4u);
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_FALSE(changed);

    // Without b only a, which disables the service, is merged.
    EXPECT_EQ(valueOf(manager.getDefaultHostInitSettings(), ServiceDisable), "false");
    std::filesystem::remove(m_b);
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(valueOf(manager.getDefaultHostInitSettings(), ServiceDisable), "true");

    // A new file written with the old time T0 is still noticed, because the set of files changed.
    m_folder.write("c.xml", ProfileText(HostEntryText("Third", "third.gw.test"), ""), T0);
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(manager.getHostProfile("third")->getHostAddress(), "third.gw.test");

    // The last profile gone: everything empties, the merged settings are the defaults again,
    // and the change is reported.
    std::filesystem::remove(m_a);
    std::filesystem::remove(m_folder.dir() + "/c.xml");
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(manager.getHostNameList().empty());
    EXPECT_TRUE(manager.getHostEntryList().empty());
    EXPECT_TRUE(manager.getHostAddressList().empty());
    EXPECT_TRUE(manager.getHostProfileList().empty());
    // An empty folder leaves merged settings equal to those of a default-constructed
    // HostInitSettings.
    EXPECT_EQ(manager.getDefaultHostInitSettings().getPreferenceInfo().getString(),
              HostInitSettings().getPreferenceInfo().getString());
    ASSERT_EQ(manager.loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_FALSE(changed);
    // Eight loads: one from the constructor and one for each of the seven loadProfiles calls, so
    // OnLoadingProfiles runs whether or not anything changed.
    EXPECT_EQ(callback->loads.size(), 8u);
}

// A reload that reads every file again finds exactly what a manager loading them the first time
// finds, reports the same texts that are no URL, and forgets what a changed file no longer says.
TEST_F(ProfileMgrTest, AReloadFindsWhatAFirstLoadFinds)
{
    writeBoth();
    // A third file with an address that is no URL and an entry "Gone" that round 1 replaces.
    m_folder.write("c.xml", ProfileText(HostEntryText("Bad", "bad:port") + HostEntryText("Gone", "gone.gw.test"), ""), T0);
    // Reduces a manager to text: its three lists, its host profiles, reverse lookups of four
    // addresses, entry counts per file and the merged settings, so two managers compare in one
    // check.
    const auto state = [](const ProfileMgr& manager) {
        std::string text;
        for (const std::list<std::string>* list :
             {&manager.getHostNameList(), &manager.getHostAddressList(), &manager.getLoadBalancingServerList()}) {
            for (const std::string& item : *list) text += item + ",";
            text += "\n";
        }
        for (const HostProfile& entry : manager.getHostProfileList()) text += entry.getHostName() + ",";
        for (const char* address : {"gw.test", "branch.gw.test", "https://branch.gw.test/vpn", "gone.gw.test"})
            text += std::string("\n") + address + "=" + manager.getHostNameOrEmtpyFromAddress(address, PROTOCOL_TYPE_UNKNOWN);
        for (const auto& [path, entries] : manager.getProfileHostMap()) text += "\n" + path + ":" + std::to_string(entries.size());
        return text + "\n" + manager.getDefaultHostInitSettings().getPreferenceInfo().getString();
    };
    // Created once and only reloaded; a fresh manager is built in each round to compare against.
    const auto reloaded = load();
    for (int round = 0; round < 2; ++round) {
        // The second round changes a file: its old address must not linger.
        if (round == 1)
            m_folder.write("c.xml", ProfileText(HostEntryText("Bad", "bad:port") + HostEntryText("New", "new.gw.test"), ""),
                           T0 + 20);
        else
            vxtest::ProfileFolder::setModified(m_a, T0 + 10);
        vxtest::ScopedLogCapture reloadLog;
        bool changed = false;
        ASSERT_EQ(reloaded->loadProfiles(changed, ProfileMgr::NONE), 0);
        ASSERT_TRUE(changed);
        // Reports from the reload are counted, then the log is cleared so the fresh load's reports
        // are counted alone.
        const std::size_t reloadReports = reloadLog.logger().Count("Failed to parse host string bad:port, will discard");
        reloadLog.logger().Clear();
        const auto fresh = load();
        EXPECT_EQ(state(*reloaded), state(*fresh)) << round;
        EXPECT_EQ(reloadReports, reloadLog.logger().Count("Failed to parse host string bad:port, will discard")) << round;
        // The bad text must be reported again on reload, not only on the first load.
        EXPECT_GT(reloadReports, 0u);
    }
    // After round 1, the address from the old version of c.xml no longer resolves, and the new one
    // does.
    EXPECT_EQ(reloaded->getHostNameOrEmtpyFromAddress("gone.gw.test", PROTOCOL_TYPE_UNKNOWN), "");
    EXPECT_EQ(reloaded->getHostNameOrEmtpyFromAddress("new.gw.test", PROTOCOL_TYPE_UNKNOWN), "New");
}

// A file that is empty or does not parse is logged and skipped; the others load, and the bad
// file counts as new on every load.
TEST_F(ProfileMgrTest, BadFilesAreSkipped)
{
    m_a = m_folder.write("a.xml", PROFILE_A, T0);
    // Cut off mid-element, so the XML cannot parse.
    const std::string broken = m_folder.write("broken.xml", "<VexalinkProfile><HostEntry><HostName>x", T0);
    // A file with no content is reported as unreadable instead of as a parse failure.
    const std::string empty = m_folder.write("empty.xml", "", T0);
    vxtest::ScopedLogCapture log;
    const auto manager = load();
    EXPECT_TRUE(log.Contains("Unable to parse the profile (" + broken + "). Host data may not available."));
    EXPECT_TRUE(log.Contains("Profile is unreadable: " + empty));
    // Only a's three host names load.
    EXPECT_EQ(manager->getHostNameList().size(), 3u);
    EXPECT_EQ(manager->getHostProfile("main")->getHostAddress(), "GW.test");
    bool changed = false;
    // Even with no time or file change, the skipped files make this reload report a change, and
    // a's data is intact after it.
    ASSERT_EQ(manager->loadProfiles(changed, ProfileMgr::NONE), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(manager->getHostProfile("main")->getHostAddress(), "GW.test");
}

TEST_F(ProfileMgrTest, OneAlwaysOnProfileIsKept)
{
    m_a = m_folder.write("a.xml", PROFILE_A, T0);
    m_b = m_folder.write("b.xml", PROFILE_B, T0);
    // Written with a capital K; the call below names it in lower case.
    const std::string keep = m_folder.write("Keep.xml", ProfileText(HostEntryText("Kept", "kept.gw.test"), ""), T0);
    // Not a profile file, so it is not counted or deleted.
    const std::string other = m_folder.write("notes.txt", "x", T0);
    auto callback = std::make_shared<RecordingProfilesCB>();
    ProfileMgr manager(callback, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE);

    vxtest::ScopedLogCapture log;
    // An empty name is only logged; nothing is deleted.
    manager.enforceSingleAlwaysOnProfile("");
    EXPECT_TRUE(log.Contains("name of profile to preserve is empty"));
    manager.enforceSingleAlwaysOnProfile("keep.xml");
    // a.xml and b.xml are deleted, giving the count of two; the manager then reloads.
    EXPECT_TRUE(log.Contains("'2' profile(s) deleted to enforce single Always On profile, reloading profile"));
    // The callback is asked to prepare once, with reason 1, before the files change.
    EXPECT_EQ(callback->prepared, std::vector<int>{1});
    EXPECT_EQ(callback->loads.back(), ProfileMgr::RESTART);
    EXPECT_FALSE(std::filesystem::exists(m_a));
    EXPECT_FALSE(std::filesystem::exists(m_b));
    EXPECT_TRUE(std::filesystem::exists(keep));
    EXPECT_TRUE(std::filesystem::exists(other));
    // After the reload only the kept profile's host remains.
    EXPECT_EQ(asVector(manager.getHostNameList()), std::vector<std::string>{"Kept"});

    // With one profile left there is nothing to do.
    manager.enforceSingleAlwaysOnProfile("other.xml");
    EXPECT_TRUE(std::filesystem::exists(keep));
}

TEST(ProfileMgr, MonitorActionNames)
{
    // With true, NONE gives its bare name; with false, RESTART carries its number in parentheses,
    // and a value outside the enum gives UNKNOWN with that number.
    EXPECT_EQ(ProfileMgr::ProfileMonitorActionToString(ProfileMgr::NONE, true), "NONE");
    EXPECT_EQ(ProfileMgr::ProfileMonitorActionToString(ProfileMgr::RESTART, false), "RESTART(1)");
    EXPECT_EQ(ProfileMgr::ProfileMonitorActionToString(static_cast<ProfileMgr::PROFILE_MONITOR_ACTION>(5), false),
              "UNKNOWN(5)");
}
