// CBinaryFile: whole-file binary reads with a size limit and safe whole-file writes.
// Part of vpn/Common/IO.
#include "IO/CBinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "IO/CUniqueFd.h"
#include "IO/FileOperations.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

long CBinaryFile::Read(const std::string& path, unsigned char*& data, unsigned int& size)
{
    if (path.empty()) {
        VX_LOG_RC_MSG('E', "CBinaryFile::Read", GLOBAL_ERROR_BAD_PARAMETER, "tstrFile empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // O_NONBLOCK: opening a FIFO planted at the path would otherwise wait for a writer; it is
    // refused below as not a regular file. Reads of a regular file ignore the flag.
    CUniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        VX_LOG_RC_MSG('E', "CBinaryFile::Read", GLOBAL_ERROR_BAD_HANDLE, "file.is_open");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    size = info.st_size > static_cast<off_t>(UINT_MAX) ? UINT_MAX : static_cast<unsigned int>(info.st_size);
    if (info.st_size > static_cast<off_t>(MAX_FILE_SIZE)) {
        VX_LOG_ERROR("File size exceeds the limit allowed.");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size == 0 ? 1 : size]);
    if (!block) {
        VX_LOG_RC_MSG('E', "CBinaryFile::Read", GLOBAL_ERROR_MEMALLOC_FAILED, "file.read");
        size = 0;
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // The file may shrink while it is read: a short read is a failed read, never a partial block.
    unsigned int done = 0;
    while (done < size) {
        ssize_t got = ::read(file.get(), block.get() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            VX_LOG_RC_MSG('E', "CBinaryFile::Read", GLOBAL_ERROR_BAD_HANDLE, "file.read");
            data = nullptr;
            size = 0;
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        done += static_cast<unsigned int>(got);
    }
    data = block.release();
    return 0;
}

long CBinaryFile::Write(const std::string& path, const unsigned char* data, unsigned int size)
{
    if (path.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    if (data == nullptr && size != 0) return GLOBAL_ERROR_BAD_PARAMETER;
    return ReplaceFileContents(path, data, size) == 0 ? 0 : GLOBAL_ERROR_BAD_HANDLE;
}
