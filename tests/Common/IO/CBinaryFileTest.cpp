// Tests of CBinaryFile: the size limit, empty files and writes that replace a file.
// Mirrors vpn/Common/IO/CBinaryFile.cpp.
// ctest label: runtime
#include "IO/CBinaryFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// A sparse file of the given length, cheap to make even at 100 MiB.
void makeSparse(const std::string& path, off_t length)
{
    // ftruncate extends the new file without writing any data, so the file gets the wanted size at
    // little disk cost.
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, length), 0);
    ::close(fd);
}

}  // namespace

TEST(CBinaryFile, SizeLimitIsInclusive)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("big.bin");
    makeSparse(path, CBinaryFile::MAX_FILE_SIZE);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(CBinaryFile::Read(path, data, size), 0);
    // The buffer is released with delete[], so the test takes Read's output as an array the caller
    // owns.
    std::unique_ptr<unsigned char[]> owned(data);
    EXPECT_EQ(size, CBinaryFile::MAX_FILE_SIZE);

    makeSparse(path, static_cast<off_t>(CBinaryFile::MAX_FILE_SIZE) + 1);
    vxtest::ScopedLogCapture capture;
    // untouched points at size as a marker. If the pointer is unchanged, Read handed back no
    // buffer for the oversized file, and the marker is never freed.
    unsigned char* untouched = reinterpret_cast<unsigned char*>(&size);
    EXPECT_EQ(CBinaryFile::Read(path, untouched, size), GLOBAL_ERROR_BAD_HANDLE);
    // The refused read still reports the file's real size, one byte over the limit.
    EXPECT_EQ(size, CBinaryFile::MAX_FILE_SIZE + 1);
    EXPECT_EQ(untouched, reinterpret_cast<unsigned char*>(&size));
    EXPECT_TRUE(capture.Contains("File size exceeds the limit allowed."));
}

TEST(CBinaryFile, ReadErrorsAndEmptyFile)
{
    vxtest::TempDir dir;
    unsigned char* data = nullptr;
    // size starts at 7, so the empty-file read shows that Read sets it to 0.
    unsigned int size = 7;
    {
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(CBinaryFile::Read("", data, size), GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(capture.Contains("tstrFile empty"));
        EXPECT_EQ(CBinaryFile::Read(dir.file("missing"), data, size), GLOBAL_ERROR_BAD_HANDLE);
        EXPECT_TRUE(capture.Contains("file.is_open"));
        // A directory path is refused with the same code as a missing file.
        EXPECT_EQ(CBinaryFile::Read(dir.path(), data, size), GLOBAL_ERROR_BAD_HANDLE);
    }
    dir.write("empty", "");
    ASSERT_EQ(CBinaryFile::Read(dir.file("empty"), data, size), 0);
    std::unique_ptr<unsigned char[]> owned(data);
    EXPECT_EQ(size, 0u);
}

TEST(CBinaryFile, RefusesAFifoWithoutWaitingForAWriter)
{
    vxtest::TempDir dir;
    long rc = 0;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    // Read runs inside vxtest::ReturnsOnAFifo. The test expects it to come back with
    // GLOBAL_ERROR_BAD_HANDLE and to leave data null.
    EXPECT_TRUE(vxtest::ReturnsOnAFifo(dir.file("fifo"), [&] { rc = CBinaryFile::Read(dir.file("fifo"), data, size); }));
    EXPECT_EQ(rc, GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(data, nullptr);
}

TEST(CBinaryFile, WriteReplacesAndRoundTrips)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("out.bin");
    const unsigned char bytes[] = {0, 1, 2, 0xFF, 0};
    ASSERT_EQ(CBinaryFile::Write(path, bytes, sizeof(bytes)), 0);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // a new file is private
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // The 3-byte write replaces the 5-byte file whole, so no trailing byte of the old content
    // remains.
    ASSERT_EQ(CBinaryFile::Write(path, bytes + 1, 3), 0);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // a replaced file keeps its bits
    EXPECT_EQ(vxtest::ReadFile(path), std::string("\x01\x02\xFF", 3));
    EXPECT_EQ(CBinaryFile::Write("", bytes, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinaryFile::Write(dir.file("no/such/dir"), bytes, 1), GLOBAL_ERROR_BAD_HANDLE);
}

TEST(CBinaryFile, WriteReplacesASymlinkInsteadOfFollowingIt)
{
    vxtest::TempDir dir;
    dir.write("victim", "keep");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    const unsigned char bytes[] = {'n', 'e', 'w'};
    // Writing to "link" leaves the linked file holding "keep" and makes "link" itself hold the new
    // bytes.
    ASSERT_EQ(CBinaryFile::Write(dir.file("link"), bytes, 3), 0);
    EXPECT_EQ(vxtest::ReadFile(dir.file("victim")), "keep");
    EXPECT_EQ(vxtest::ReadFile(dir.file("link")), "new");
}
