// Tests of PrivateTempFolder: the folder only its user enters, the owner-only copies made in it,
// the sources it refuses and the removal of everything it holds.
// Mirrors vpn/Common/IO/PrivateTempFolder.cpp.
// ctest label: runtime
#include "IO/PrivateTempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(PrivateTempFolder, CopiesIntoAFolderOnlyItsUserEnters)
{
    vxtest::TempDir sources;
    const std::string source = sources.file("stub.sh");
    std::ofstream(source) << "#!/bin/sh\nexit 0\n";
    ::chmod(source.c_str(), 0777);
    std::string folderPath;
    {
        PrivateTempFolder folder;
        EXPECT_EQ(folder.CopyIn(source, "stub.sh"), GLOBAL_ERROR_BAD_PARAMETER);  // no folder yet
        ASSERT_EQ(folder.Create(), 0);
        EXPECT_EQ(folder.Create(), GLOBAL_ERROR_ALREADY_INITIALIZED);
        folderPath = folder.Path();
        EXPECT_EQ(folderPath.rfind("/tmp/vpn", 0), 0u);
        EXPECT_EQ(ModeOf(folderPath), 0700u);

        ASSERT_EQ(folder.CopyIn(source, "stub.sh"), 0);
        std::ifstream copy(folder.File("stub.sh"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "#!/bin/sh\nexit 0\n");
        EXPECT_EQ(ModeOf(folder.File("stub.sh")), 0400u);
        // A copy is made once: an existing name is not replaced.
        EXPECT_NE(folder.CopyIn(source, "stub.sh"), 0);

        const std::string link = sources.file("link.sh");
        ASSERT_EQ(::symlink(source.c_str(), link.c_str()), 0);
        struct Refused
        {
            const char* name;
            std::string source;
            const char* target;
        };
        const Refused refused[] = {
            {"link at the end", link, "a"},
            {"folder", sources.path(), "b"},
            {"missing", sources.file("none"), "c"},
            {"name with a slash", source, "../escape"},
            {"empty name", source, ""},
        };
        for (const Refused& r : refused) {
            EXPECT_NE(folder.CopyIn(r.source, r.target), 0) << r.name;
            if (*r.target != '\0') EXPECT_EQ(ModeOf(folder.File(r.target)), 0u) << r.name;
        }
    }
    EXPECT_EQ(ModeOf(folderPath), 0u);
}

}  // namespace
