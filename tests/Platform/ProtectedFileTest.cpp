// Tests of the protected folder and file reads: every folder from the root down judged as the
// path resolves (links among them followed, a sticky folder of root's taken), the folder itself
// no link, and what is listed and read the folder that was checked, even once another stands at
// its path. Part of tests/Platform.
// ctest label: crypto
#include "ProtectedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using vxplatform::ListFolder;
using vxplatform::OpenProtectedFolder;
using vxplatform::ReadProtectedFile;
using vxplatform::ScopedFd;

// A user no folder of the tests belongs to (nobody).
constexpr unsigned int OTHER_USER = 65534;

enum class Setup
{
    Nothing,
    ParentWorldWritable,
    ParentGroupWritable,
    ParentOfOtherUser,
    ParentLinksToOwnFolder,
    ParentLinksToOtherUsersFolder,
    StickyParentOfRoot,
    StickyParentOfOtherUser,
    StickyFolder,
    FolderIsLink,
    FolderMissing,
    FolderSwappedAfterCheck,
};

struct Case
{
    const char* name;
    Setup setup;
    bool needsRoot;      // gives a folder away, or needs a folder of root's
    const char* parent;  // the folder above that is refused, below the temporary folder; null: none
    const char* why;     // null: the folder is taken
};

const Case CASES[] = {
    {"OwnFolders", Setup::Nothing, false, nullptr, nullptr},
    {"ParentWorldWritable", Setup::ParentWorldWritable, false, "p", "writable by its group or others"},
    {"ParentGroupWritable", Setup::ParentGroupWritable, false, "p", "writable by its group or others"},
    {"ParentOfOtherUser", Setup::ParentOfOtherUser, true, "p", "owned by another user (uid 65534)"},
    {"ParentLinksToOwnFolder", Setup::ParentLinksToOwnFolder, false, nullptr, nullptr},
    {"ParentLinksToOtherUsersFolder", Setup::ParentLinksToOtherUsersFolder, true, "other",
     "owned by another user (uid 65534)"},
    {"StickyParentOfRoot", Setup::StickyParentOfRoot, true, nullptr, nullptr},
    {"StickyParentOfOtherUser", Setup::StickyParentOfOtherUser, true, "p", "owned by another user (uid 65534)"},
    // Only above the folder does the sticky bit excuse a folder others may write.
    {"StickyFolder", Setup::StickyFolder, false, nullptr, "writable by its group or others"},
    {"FolderIsLink", Setup::FolderIsLink, false, nullptr, "no folder"},
    {"FolderMissing", Setup::FolderMissing, false, nullptr, "no folder"},
    {"FolderSwappedAfterCheck", Setup::FolderSwappedAfterCheck, false, nullptr, nullptr},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

// base/p/anchors holding root.pem ("checked"), every folder 0755 and the user's own; the
// temporary folder's own path resolved, as the reasons name folders as the path resolves.
class ProtectedFolder : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(m_dir.path().c_str(), nullptr),
                                                                   &std::free);
        ASSERT_NE(resolved, nullptr);
        m_base = resolved.get();
        ASSERT_EQ(::mkdir(Path("p").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Path("p/anchors").c_str(), 0755), 0);
        WriteFile(Path("p/anchors/root.pem"), "checked");
    }

    std::string Path(const std::string& below) const { return m_base + "/" + below; }

    vxtest::TempDir m_dir;
    std::string m_base;
    const std::vector<unsigned int> m_owners = {static_cast<unsigned int>(::geteuid())};
};

TEST_P(ProtectedFolder, IsTakenOnlyWhenNoOneElseCouldChangeItOrAFolderAbove)
{
    const Case& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    std::string folder = Path("p/anchors");
    switch (c.setup) {
    case Setup::Nothing:
    case Setup::FolderSwappedAfterCheck: break;
    case Setup::ParentWorldWritable: ASSERT_EQ(::chmod(Path("p").c_str(), 0777), 0); break;
    case Setup::ParentGroupWritable: ASSERT_EQ(::chmod(Path("p").c_str(), 0775), 0); break;
    case Setup::ParentOfOtherUser: ASSERT_EQ(::chown(Path("p").c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0); break;
    case Setup::ParentLinksToOwnFolder:
        ASSERT_EQ(::symlink(Path("p").c_str(), Path("link").c_str()), 0);
        folder = Path("link/anchors");
        break;
    case Setup::ParentLinksToOtherUsersFolder:
        // Another user's folder, named by a link; the folder and file in it are ours.
        ASSERT_EQ(::rename(Path("p").c_str(), Path("other").c_str()), 0);
        ASSERT_EQ(::chown(Path("other").c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::symlink(Path("other").c_str(), Path("link").c_str()), 0);
        folder = Path("link/anchors");
        break;
    case Setup::StickyParentOfRoot: ASSERT_EQ(::chmod(Path("p").c_str(), 01777), 0); break;
    case Setup::StickyParentOfOtherUser:
        ASSERT_EQ(::chown(Path("p").c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(Path("p").c_str(), 01777), 0);
        break;
    case Setup::StickyFolder: ASSERT_EQ(::chmod(folder.c_str(), 01777), 0); break;
    case Setup::FolderIsLink:
        ASSERT_EQ(::rename(folder.c_str(), Path("p/real").c_str()), 0);
        ASSERT_EQ(::symlink(Path("p/real").c_str(), folder.c_str()), 0);
        break;
    case Setup::FolderMissing: folder = Path("p/none/anchors"); break;
    }

    ScopedFd opened(::open("/", O_RDONLY | O_CLOEXEC));  // a descriptor it must let go of
    std::string why;
    const bool taken = OpenProtectedFolder(folder, m_owners, opened, why);
    if (c.why != nullptr) {
        EXPECT_FALSE(taken);
        EXPECT_EQ(opened.get(), -1);
        EXPECT_EQ(why, c.parent != nullptr ? "parent " + Path(c.parent) + " " + c.why : std::string(c.why));
        return;
    }
    ASSERT_TRUE(taken) << why;

    if (c.setup == Setup::FolderSwappedAfterCheck) {
        // Another folder with other files put at the checked folder's path after the check.
        ASSERT_EQ(::rename(folder.c_str(), Path("p/moved").c_str()), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteFile(folder + "/root.pem", "planted");
        WriteFile(folder + "/planted.pem", "planted");
    }
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(opened.get(), names));
    EXPECT_EQ(names, std::vector<std::string>{"root.pem"});
    std::string text;
    ASSERT_TRUE(ReadProtectedFile(opened.get(), "root.pem", m_owners, 1024, text, why)) << why;
    EXPECT_EQ(text, "checked");
    // A second listing starts again at the first entry.
    ASSERT_TRUE(ListFolder(opened.get(), names));
    EXPECT_EQ(names, std::vector<std::string>{"root.pem"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectedFolder, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Only entries of the checked folder are read: a name that leads out of it, a link, or anything
// but a regular file is refused, as is a file too large or another user's.
TEST(ProtectedFile, ReadsOnlyRegularFilesOfTheCheckedFolder)
{
    vxtest::TempDir dir;
    const std::string folder = dir.file("anchors");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    WriteFile(folder + "/root.pem", "checked");
    WriteFile(dir.file("outside.pem"), "outside");
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    WriteFile(folder + "/sub/inner.pem", "inner");
    ASSERT_EQ(::symlink((folder + "/root.pem").c_str(), (folder + "/link.pem").c_str()), 0);
    const std::vector<unsigned int> owners = {static_cast<unsigned int>(::geteuid())};
    ScopedFd opened;
    std::string why;
    ASSERT_TRUE(OpenProtectedFolder(folder + "/", owners, opened, why)) << why;

    const struct
    {
        const char* name;
        std::size_t maxSize;
        const char* why;  // null: read
    } cases[] = {
        {"root.pem", 7, nullptr},
        {"root.pem", 6, "larger than 6 bytes"},
        {"../outside.pem", 1024, "no regular file"},
        {"sub/inner.pem", 1024, "no regular file"},
        {"sub", 1024, "no regular file"},
        {"link.pem", 1024, "no regular file"},
        {"missing.pem", 1024, "no regular file"},
        {".", 1024, "no regular file"},
        {"", 1024, "no regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "stale";
        why.clear();
        const bool read = ReadProtectedFile(opened.get(), c.name, owners, c.maxSize, text, why);
        EXPECT_EQ(read, c.why == nullptr);
        EXPECT_EQ(why, c.why != nullptr ? c.why : "");
        EXPECT_EQ(text, c.why == nullptr ? "checked" : "");
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder + "/root.pem").c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);
        std::string text;
        EXPECT_FALSE(ReadProtectedFile(opened.get(), "root.pem", owners, 1024, text, why));
        EXPECT_EQ(why, "owned by another user (uid 65534)");
    }
}

}  // namespace
