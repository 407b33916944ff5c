// Tests of FileUtility: whole-file reads and file extensions.
// Mirrors vpn/Common/IO/FileUtility.cpp.
// ctest label: runtime
#include "IO/FileUtility.h"

#include <gtest/gtest.h>

#include "ResultCodes.h"
#include "TestSupport.h"

TEST(FileUtility, FileExtension)
{
    // The extension is lowercased and taken after the last '.', even when a '/' follows it, as in
    // "/a.b/c". A path with no dot, or one that ends in a dot, gives "".
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/Cert.PEM", "pem"}, {"/a.b/c", "b/c"}, {"/a/b", ""}, {"x.", ""}, {"a.tar.GZ", "gz"},
    };
    for (const auto& [path, extension] : cases)
        EXPECT_EQ(FileUtility::getFileExtension(path), extension) << path;
}

TEST(FileUtility, ReadsWholeFile)
{
    vxtest::TempDir dir;
    // The length 19 is given so the embedded NUL and the bytes after it stay in the content. Both
    // readers must return it byte for byte, CR LF included.
    const std::string content("line 1\r\n \t\0binary\xFF", 19);
    dir.write("f", content);
    long result = -1;
    EXPECT_EQ(FileUtility(dir.file("f")).readString(result), content);
    EXPECT_EQ(result, 0);
    const auto bytes = FileUtility(dir.file("f")).readBytes(result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
}

TEST(FileUtility, MissingFileReportsFailure)
{
    vxtest::TempDir dir;
    long result = 0;
    // A missing file yields empty output and GLOBAL_ERROR_UNKNOWN from both readers.
    EXPECT_EQ(FileUtility(dir.file("missing")).readString(result), "");
    EXPECT_EQ(result, GLOBAL_ERROR_UNKNOWN);
    result = 0;
    EXPECT_TRUE(FileUtility(dir.file("missing")).readBytes(result).empty());
    EXPECT_EQ(result, GLOBAL_ERROR_UNKNOWN);
}
