// Whole-file operations: replacing a file's contents safely, copying, moving and creating
// directory paths. Part of vpn/Common/IO.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// All functions are reentrant; two callers working on the same paths are not coordinated.

// Replaces path's contents: the bytes go to a new file beside it (created exclusively, never
// through a symlink), every write, the flush and the close are checked, and only then is it
// renamed over path and the folder flushed, so a failure never loses the old file
// (vxplatform::ReplacementFile). The new file keeps the permission bits of the file it
// replaces, or gets newFileMode when there was none. Returns 0 or an errno value; logs nothing.
[[nodiscard]] int ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                                      mode_t newFileMode = 0600);

// Copies source to destination. With failIfExists an existing destination is left alone and
// the result is false. The copy is made beside the destination and renamed over it, so the old
// destination survives any failure. A new destination is created with mode 0600; a replaced
// one keeps its permission bits.
bool FileCopy(const std::string& source, const std::string& destination, bool failIfExists);

// Copies source to destination (creating the destination's folder), sets its permission bits
// to mode and its owner and group to 0, then removes the source when asked. Mode -1 keeps the
// existing destination's bits, or the source's when there is no destination. Changing the
// owner needs the privilege to do so.
bool FileMove(const std::string& source, const std::string& destination, int mode, bool removeSource);

// Creates every missing folder of an absolute directory path with mode 0777 less the creation
// mask. False for a null, empty or relative path, or when a component exists as a non-folder
// or cannot be created.
bool MakeSureDirectoryPathExists(const char* path);
// The same with the mode of new folders given: per-user and temporary folders use 0700.
bool MakeSureDirectoryPathExists(const char* path, mode_t mode);
