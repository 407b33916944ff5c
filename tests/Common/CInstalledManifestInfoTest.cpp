// Tests of CInstalledManifestInfo: reading damaged and valid manifests, the write and read
// round trip, and "update.txt". Mirrors vpn/Common/CInstalledManifestInfo.cpp.
// ctest label: xml
#include "CInstalledManifestInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "PlatformSettings.h"
#include "TestSupport.h"

namespace {

// The four bytes of value in host byte order, as the manifest stores its words here.
std::string word(std::uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

// The length counts the terminating zero: "1.0" becomes word(4), the three characters and a zero
// byte, 8 bytes in all.
std::string counted(const std::string& text)
{
    return word(static_cast<std::uint32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

// A record is a type word followed by the version string, then the name string.
std::string record(std::uint32_t type, const std::string& version, const std::string& name)
{
    return word(type) + counted(version) + counted(name);
}

class CInstalledManifestInfoTest : public ::testing::Test
{
protected:
    vxtest::TempDir m_dir;
    // Points the install directory at the temporary one, so MANIFEST_PATH_CURRENT resolves to the
    // file written below.
    vxtest::ScopedSetting m_install{vxplatform::SETTING_INSTALL_DIR, m_dir.path()};

    // Writes the given bytes and then parses them, so each call sees exactly these bytes.
    CInstalledManifestInfo read(const std::string& bytes)
    {
        m_dir.write("VPNManifest.dat", bytes);
        return CInstalledManifestInfo(MANIFEST_PATH_CURRENT);
    }
};

using Entries = std::list<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(CInstalledManifestInfoTest, ReadsKeptRecordsAndDropsOthers)
{
    // Header version 1.0: a major word, then a minor word.
    const std::string header = word(1) + word(0);
    const CInstalledManifestInfo info =
        read(header + record(1, "1.0", "vpn") + record(3, "9", "res") + record(11, "9", "cust") +
             record(13, "2.0", "pkg") + record(1, "1.1", "vpn"));
    // Types 3 and 11 are read but not kept; the second "vpn" record replaces the first one's
    // version while keeping its place in the list.
    EXPECT_EQ(info.GetInstalledEntries(), (Entries{{"vpn", "1.1"}, {"pkg", "2.0"}}));
    EXPECT_EQ(info.GetInstalledType("pkg"), MANIFEST_TYPE_PACKAGE);
    // An absent name gives MANIFEST_TYPE_NONE and an empty version, not an error.
    EXPECT_EQ(info.GetInstalledType("absent"), MANIFEST_TYPE_NONE);
    EXPECT_EQ(info.GetInstalledVersion("absent"), "");
}

TEST_F(CInstalledManifestInfoTest, AcceptsOnlyKnownHeaderVersions)
{
    struct Case
    {
        std::uint32_t major, minor;
        bool accepted;
    };
    // Versions 1.0 and 0.7 are accepted, 1.1 and 2.0 refused with a logged message.
    const Case cases[] = {{1, 0, true}, {0, 7, true}, {1, 1, false}, {2, 0, false}};
    for (const Case& c : cases) {
        // A capture per case, so the log check sees only this read's messages.
        vxtest::ScopedLogCapture capture;
        const CInstalledManifestInfo info = read(word(c.major) + word(c.minor) + record(2, "3", "m"));
        EXPECT_EQ(info.GetInstalledEntries().size(), c.accepted ? 1u : 0u) << c.major << "." << c.minor;
        EXPECT_EQ(capture.Contains("Unsupported manifest version"), !c.accepted);
    }
    EXPECT_TRUE(read(word(1) + word(0)).GetInstalledEntries().empty());
    // A header cut after its first word yields no entries.
    EXPECT_TRUE(read(word(1)).GetInstalledEntries().empty());
}

TEST_F(CInstalledManifestInfoTest, DamagedManifestIsUsedWholeOrNotAtAll)
{
    const std::string good = word(1) + word(0) + record(1, "1.0", "vpn");
    const std::string last = record(2, "2.0", "mod");
    vxtest::ScopedLogCapture capture;
    // Every cut through the last record, from 1 byte to one short of whole, also discards the good
    // first record: a damaged file yields nothing.
    for (std::size_t cut = 1; cut < last.size(); ++cut)
        EXPECT_TRUE(read(good + last.substr(0, cut)).GetInstalledEntries().empty()) << cut;
    // A length far past the end of the file is refused without allocating for it.
    EXPECT_TRUE(read(good + word(1) + word(0xFFFFFFF0u) + "x").GetInstalledEntries().empty());
    // A zero length cannot even hold the terminator that the count includes, so the whole file is
    // refused.
    EXPECT_TRUE(read(good + word(1) + word(0)).GetInstalledEntries().empty());
}

TEST_F(CInstalledManifestInfoTest, UnknownRecordIsSkippedByItsStrings)
{
    vxtest::ScopedLogCapture capture;
    // The unknown type 7 is logged and passed over by reading its two strings, so the record after
    // it still parses.
    const CInstalledManifestInfo info =
        read(word(1) + word(0) + record(7, "x", "unknown") + record(4, "5.0", "profile"));
    EXPECT_TRUE(capture.Contains("Unknown file type 7"));
    EXPECT_EQ(info.GetInstalledEntries(), (Entries{{"profile", "5.0"}}));
}

TEST_F(CInstalledManifestInfoTest, WriteAndReadBackRoundTrip)
{
    CInstalledManifestInfo info(MANIFEST_PATH_CURRENT);
    EXPECT_TRUE(info.GetInstalledEntries().empty());
    info.AddInstalledEntry("vpn", MANIFEST_TYPE_CORE, "5.1.2");
    info.AddInstalledEntry("res", MANIFEST_TYPE_RESOURCE, "1");
    info.AddInstalledEntry("empty", MANIFEST_TYPE_MODULE, "");
    info.AddInstalledEntry("svc", MANIFEST_TYPE_SERVICE, "7");
    info.AddInstalledEntry("vpn", MANIFEST_TYPE_CORE, "5.1.3");
    ASSERT_EQ(info.WriteFile(), 0);
    // Only the core and service entries are written: the resource and the empty-version module are
    // left out, the later "vpn" version wins and the service is stored as type 17.
    EXPECT_EQ(vxtest::ReadFile(m_dir.file("VPNManifest.dat")),
              word(1) + word(0) + record(1, "5.1.3", "vpn") + record(17, "7", "svc"));
    const CInstalledManifestInfo back(MANIFEST_PATH_CURRENT);
    EXPECT_EQ(back.GetInstalledEntries(), (Entries{{"vpn", "5.1.3"}, {"svc", "7"}}));
    info.RemoveInstalledEntry("vpn");
    info.RemoveInstalledEntry("svc");
    info.RemoveInstalledEntry("res");
    info.RemoveInstalledEntry("empty");
    ASSERT_EQ(info.WriteFile(), 0);
    // With every entry removed, WriteFile deletes the manifest instead of writing an empty one.
    EXPECT_FALSE(::access(m_dir.file("VPNManifest.dat").c_str(), F_OK) == 0);
}

// A symlink planted at the name the old writer used for its temporary file, or at the
// manifest's own name, is never written through: the manifest is replaced by a new regular
// file and what the links point at stays as it was.
TEST_F(CInstalledManifestInfoTest, WritingNeverFollowsAPlantedSymlink)
{
    // One pass plants the link at the temporary name, the other at the manifest's own name.
    for (const char* planted : {"VPNManifest.dat.tmp", "VPNManifest.dat"}) {
        SCOPED_TRACE(planted);
        // The link target lives outside the install directory, so any write through the link would
        // show up in "victim".
        vxtest::TempDir elsewhere;
        elsewhere.write("victim", "precious");
        (void)::unlink(m_dir.file("VPNManifest.dat").c_str());
        (void)::unlink(m_dir.file("VPNManifest.dat.tmp").c_str());
        ASSERT_EQ(::symlink(elsewhere.file("victim").c_str(), m_dir.file(planted).c_str()), 0);
        CInstalledManifestInfo info(MANIFEST_PATH_CURRENT);
        info.AddInstalledEntry("vpn", MANIFEST_TYPE_CORE, "5.1.2");
        ASSERT_EQ(info.WriteFile(), 0);
        EXPECT_EQ(vxtest::ReadFile(elsewhere.file("victim")), "precious");
        struct stat written{};
        // lstat, not stat, so a link left at the name would show as a link rather than as its
        // target.
        ASSERT_EQ(::lstat(m_dir.file("VPNManifest.dat").c_str(), &written), 0);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        EXPECT_EQ(vxtest::ReadFile(m_dir.file("VPNManifest.dat")), word(1) + word(0) + record(1, "5.1.2", "vpn"));
    }
}

TEST_F(CInstalledManifestInfoTest, LegacyManifestTellsAboutTheCoreModule)
{
    vxtest::TempDir legacy;
    vxtest::ScopedSetting legacySetting("legacy_install_dir", legacy.path());
    // Without a legacy manifest the answer is false.
    EXPECT_FALSE(CInstalledManifestInfo::IsInstalledVersionQuenloOrEarlier());
    // A core entry with version 4.10 in the legacy directory makes the answer true.
    legacy.write("VPNManifest.dat", word(1) + word(0) + record(1, "4.10", CInstalledManifestInfo::CORE_VPN_ENTRY_NAME));
    EXPECT_TRUE(CInstalledManifestInfo::IsInstalledVersionQuenloOrEarlier());
}

TEST_F(CInstalledManifestInfoTest, UpdateTxtVersion)
{
    // A missing update.txt gives an empty version.
    EXPECT_EQ(CInstalledManifestInfo::GetLocalUpdateTxtVersion(), "");
    // Leading blanks and the CR are dropped, commas become dots and only the first line is read.
    m_dir.write("update.txt", " \t4,10,2 \r\nsecond line\n");
    EXPECT_EQ(CInstalledManifestInfo::GetLocalUpdateTxtVersion(), "4.10.2");
    m_dir.write("update.txt", "");
    EXPECT_EQ(CInstalledManifestInfo::GetLocalUpdateTxtVersion(), "");
}
