// Tests of the file operations: copy, move, safe replacement and directory-path creation.
// Mirrors vpn/Common/IO/FileOperations.cpp.
// ctest label: runtime
#include "IO/FileOperations.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "TestSupport.h"

namespace {

// Counts the entries other than "." and ".."; the tests use it to check that no temporary file
// stays behind.
int entryCount(const std::string& folder)
{
    int count = 0;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    ::closedir(dir);
    return count;
}

mode_t modeOf(const std::string& path)
{
    struct stat info{};
    // A failed stat gives mode 0, so S_ISDIR is false and the permission bits match no expected
    // mode.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST(FileOperations, MakeSureDirectoryPathExists)
{
    vxtest::TempDir dir;
    // Only absolute paths are accepted: null, empty and relative paths fail, while "/" succeeds.
    EXPECT_FALSE(MakeSureDirectoryPathExists(nullptr));
    EXPECT_FALSE(MakeSureDirectoryPathExists(""));
    EXPECT_FALSE(MakeSureDirectoryPathExists("relative/x"));
    EXPECT_TRUE(MakeSureDirectoryPathExists("/"));
    // Doubled and trailing slashes are tolerated, and a second call on a path that already exists
    // still succeeds.
    const std::string messy = dir.path() + "//x/y/";
    EXPECT_TRUE(MakeSureDirectoryPathExists(messy.c_str()));
    EXPECT_TRUE(S_ISDIR(modeOf(dir.file("x/y"))));
    EXPECT_TRUE(MakeSureDirectoryPathExists(messy.c_str()));  // already there
    dir.write("file", "x");
    // A regular file in the middle of the path makes the creation fail.
    EXPECT_FALSE(MakeSureDirectoryPathExists((dir.file("file") + "/sub").c_str()));
    // The mode argument applies to the folders that are made; 0700 is checked on the leaf.
    EXPECT_TRUE(MakeSureDirectoryPathExists(dir.file("private/a").c_str(), 0700));
    EXPECT_EQ(modeOf(dir.file("private/a")) & 0777, 0700u);
}

TEST(FileOperations, CopyHonoursFailIfExists)
{
    vxtest::TempDir dir;
    dir.write("src", "source bytes");
    dir.write("dst", "old");
    vxtest::ScopedLogCapture capture;
    // With the flag set, an existing destination is left untouched and the refusal is logged with
    // the destination's path.
    EXPECT_FALSE(FileCopy(dir.file("src"), dir.file("dst"), true));
    EXPECT_TRUE(capture.Contains("File already exists: " + dir.file("dst")));
    EXPECT_EQ(vxtest::ReadFile(dir.file("dst")), "old");
    EXPECT_EQ(vxtest::ReadFile(dir.file("src")), "source bytes");
    EXPECT_TRUE(FileCopy(dir.file("src"), dir.file("dst"), false));
    EXPECT_EQ(vxtest::ReadFile(dir.file("dst")), "source bytes");
    EXPECT_TRUE(FileCopy(dir.file("src"), dir.file("new"), true));
    // A copy made into a new file is owner-only.
    EXPECT_EQ(modeOf(dir.file("new")) & 0777, 0600u);
    // The three entries are src, dst and new.
    EXPECT_EQ(entryCount(dir.path()), 3);  // no temporary file left behind
}

TEST(FileOperations, FailedCopyKeepsTheOldDestination)
{
    vxtest::TempDir dir;
    dir.write("dst", "precious");
    vxtest::ScopedLogCapture capture;
    // A missing source fails at the open, before anything is written.
    EXPECT_FALSE(FileCopy(dir.file("missing"), dir.file("dst"), false));
    EXPECT_TRUE(capture.Contains("fstream::open"));
    // A directory opens but cannot be read: the failure comes in the middle of the copy.
    EXPECT_FALSE(FileCopy(dir.path(), dir.file("dst"), false));
    EXPECT_TRUE(capture.Contains("fstream::read"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("dst")), "precious");
    // Only dst remains, so neither failure left a temporary file.
    EXPECT_EQ(entryCount(dir.path()), 1);
}

TEST(FileOperations, CopyLargerThanOneBlock)
{
    vxtest::TempDir dir;
    std::string content;
    // The numbers 0 to 2999, each followed by a comma, make 13890 bytes.
    for (int i = 0; i < 3000; ++i) content += std::to_string(i) + ",";
    dir.write("src", content);
    ASSERT_TRUE(FileCopy(dir.file("src"), dir.file("dst"), false));
    EXPECT_EQ(vxtest::ReadFile(dir.file("dst")), content);
}

TEST(FileOperations, MoveWithoutFolderFailsBeforeCopying)
{
    vxtest::TempDir dir;
    dir.write("src", "x");
    // A destination with no folder part fails before anything is copied, so nothing appears in the
    // working directory and the source stays.
    EXPECT_FALSE(FileMove(dir.file("src"), "plainname", 0644, true));
    EXPECT_EQ(::access("plainname", F_OK), -1);
    EXPECT_EQ(vxtest::ReadFile(dir.file("src")), "x");
}

TEST(FileOperations, MoveSetsModeAndOwner)
{
    // The test expects the result to be owned by root, so it runs only as root.
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
    vxtest::TempDir dir;
    dir.write("src", "payload");
    const std::string destination = dir.file("deep/er/dst");
    // The missing folders on the destination path are created. Afterwards the source is gone, and
    // the file has mode 0640 and uid and gid 0.
    ASSERT_TRUE(FileMove(dir.file("src"), destination, 0640, true));
    EXPECT_EQ(vxtest::ReadFile(destination), "payload");
    EXPECT_EQ(modeOf(destination) & 0777, 0640u);
    EXPECT_EQ(::access(dir.file("src").c_str(), F_OK), -1);
    struct stat info{};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);

    // Mode -1 keeps the existing destination's bits.
    dir.write("src2", "second");
    ASSERT_EQ(::chmod(destination.c_str(), 0604), 0);
    ASSERT_TRUE(FileMove(dir.file("src2"), destination, -1, false));
    EXPECT_EQ(modeOf(destination) & 0777, 0604u);
    EXPECT_EQ(vxtest::ReadFile(destination), "second");
}

TEST(FileOperations, ReplaceFileContents)
{
    vxtest::TempDir dir;
    EXPECT_EQ(ReplaceFileContents(dir.file("a"), "abc", 3), 0);
    EXPECT_EQ(vxtest::ReadFile(dir.file("a")), "abc");
    // A null buffer of length 0 empties the file.
    EXPECT_EQ(ReplaceFileContents(dir.file("a"), nullptr, 0), 0);
    EXPECT_EQ(vxtest::ReadFile(dir.file("a")), "");
    // A missing folder or an empty path gives a nonzero result.
    EXPECT_NE(ReplaceFileContents(dir.file("none/a"), "x", 1), 0);
    EXPECT_NE(ReplaceFileContents("", "x", 1), 0);
    // A target that cannot be replaced (a folder) fails and leaves no new file behind.
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    // The result is the errno value EISDIR, and the count of 2 shows that no temporary file was
    // left.
    EXPECT_EQ(ReplaceFileContents(dir.file("folder"), "x", 1), EISDIR);
    EXPECT_EQ(entryCount(dir.path()), 2);  // "a" and "folder"
}
