// ReplacementFile: the one way a file's contents are replaced on disk, through a new file beside
// it that takes the name only when complete. Part of vpn/Platform; every writer of the system
// that replaces a whole file goes through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vxplatform {

// A new file beside its target that becomes the target only on Commit and is removed otherwise.
// It is created exclusively under a random name (never through a planted symlink, never a file
// someone else opened first), flushed to disk before the rename, and the folder is flushed after
// it, so a crash leaves either the old or the new contents, never a mix or nothing. A symlink at
// the target itself is replaced, never followed. Owned by one thread; results are 0 or an errno
// value and nothing is logged.
class ReplacementFile
{
public:
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file with the permission bits mode, or with those of the regular file it
    // replaces when keepExistingMode is set and there is one.
    [[nodiscard]] int Open(mode_t mode, bool keepExistingMode);
    // Appends bytes; every short write is resumed.
    [[nodiscard]] int Write(const void* data, std::size_t size);
    // Flushes and closes the new file, renames it over the target (EEXIST when noReplace is set
    // and the target exists) and flushes the folder. An error of that last flush is returned
    // although the new contents already stand.
    [[nodiscard]] int Commit(bool noReplace = false);

private:
    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
};

// Replaces path's contents with size bytes in one step (see ReplacementFile).
[[nodiscard]] int ReplaceFile(const std::string& path, const void* data, std::size_t size, mode_t mode,
                              bool keepExistingMode);

}  // namespace vxplatform
