// sysutils: waits that survive signals, sleeps, the clocks, file tests, signal handlers, and
// SysUtils with formatted times and text-file edits. Part of the runtime foundation in
// vpn/Common/Utility; free functions, callable from any thread.
#pragma once

#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Utility/CTimeVal.h"

// select that resumes after a signal with the time left. Descriptors at or above FD_SETSIZE do
// not fit an fd_set: a count above FD_SETSIZE fails with EINVAL instead of writing past the sets.
// A null limit waits without end. Returns the ready count, 0 on time-out, -1 with errno.
int mxr_select(int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* limit);

// poll that resumes after a signal with the time left; the event waits block here, so they take
// any descriptor number. Returns the ready count, 0 on time-out, -1 with errno (logged).
int mxr_poll(pollfd* descriptors, nfds_t count, std::uint64_t limitMs);

// Sleeps the calling thread; the whole time is slept even when signals interrupt it. A negative
// time does not sleep.
void milliseconds_sleep(int ms);
// The same; alertable has no meaning on this platform and is ignored.
void milliseconds_sleep(unsigned int ms, bool alertable);

// The millisecond clock: steady milliseconds cut to 32 bits, wrapping about every 49.7 days.
// Only differences of two readings (unsigned 32-bit) mean anything.
std::uint32_t GetCurrentTimeMillis();
// Time of day in microseconds since the epoch; 0 when the clock cannot be read.
std::int64_t GetCurrentTimeMicroseconds();
// Time of day in seconds since the epoch.
time_t GetCurrentTimeSeconds();
// The local time now; GLOBAL_ERROR_BAD_PARAMETER for a null output.
[[nodiscard]] long TimeNow(tm* now);
// strftime of the local time now into buffer; GLOBAL_ERROR_BAD_PARAMETER for a null or empty
// argument, GLOBAL_ERROR_UNEXPECTED (buffer emptied) when nothing was produced.
[[nodiscard]] long TimeNowToString(const char* format, char* buffer, unsigned int size);

// The two clocks every time value is read from.
CTimeVal GetMonotonicTime();
CTimeVal GetWallClockTime();

#if VX_TEST_SEAMS
// Test seam: while set, both clocks read this value instead of the system's (waits still block
// for real). Null returns to the system clocks.
void SetTestClock(const CTimeVal* now);
#endif

// One process of a process-table snapshot.
struct kinfo_proc
{
    int pid;
    char command[17];          // short command name, at most 16 characters
    // 1 being created, 2 runnable, 3 sleeping, 4 stopped, 5 zombie (the BSD run states).
    int state;
    std::int64_t startSeconds; // start time since the epoch
    std::int64_t startMicroseconds;
    unsigned int realUid;
};

// A snapshot of every process: *list (which must be null on entry) receives a block of *count
// records from the C allocator, released by the caller with free. 0, or an error number with
// *list left null (EINVAL for a null argument or a list that is not null).
int GetBSDProcessList(kinfo_proc** list, std::size_t* count);
// The record of one process: 0, EINVAL for a pid below 1, or the error number of the lookup
// (ESRCH for no such process) with record untouched.
int GetBSDProcessRecord(int pid, kinfo_proc& record);

// unlink; EINVAL for a null path, else 0 or the error number.
int unlink_file(const char* path);
// stat-based tests; a missing path is false without a log, another stat failure is logged.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// A regular, owner-readable file of nonzero size; refusals are logged as warnings.
bool fileIsReadable(const std::string& path);
// The same test of what stat or fstat gave for path (for a caller that opened it first).
bool fileIsReadable(const std::string& path, const struct stat& info);
bool ReleaseMemory();
// Installs handler for signal (empty mask, no flags); previous (may be null) gets the old one.
bool install_sighdlr(int signal, void (*handler)(int), void (**previous)(int));

struct stat;

// Formatted local times and line-oriented editing of small text files. Stateless: callable from
// any thread; concurrent edits of one file are the callers' to serialise. Lines lose their
// trailing line feeds and carriage returns when read; a rewritten file has line feeds only.
class SysUtils
{
public:
    enum TIME_REPRESENTATION : unsigned int
    {
        TIME_LOCALE = 0,        // strftime "%c"
        TIME_FILE_SUFFIX = 1,   // "_MMDD_HHMM"
        TIME_ASCTIME = 2,       // asctime, ending in a line feed
        TIME_WITH_ZONE = 3,     // "%a %b %d %H:%M:%S %Y %Z"
    };
    enum eFileInsertPos : unsigned int
    {
        INSERT_AFTER = 0,
        INSERT_BEFORE = 1,
    };

    static bool getFileInfo(const char* path, struct stat& info);
    static std::string GetFormattedTime(TIME_REPRESENTATION representation);

    static bool InsertIntoFileBeforeMatchingLine(const std::string& file, const std::string& newLine,
                                                 const std::string& matchText);
    static bool InsertIntoFileAfterMatchingLine(const std::string& file, const std::string& newLine,
                                                const std::string& matchText);
    // Inserts newLine next to the first line beginning with matchText, or at the end.
    static bool insertIntoFilePrePostMatchingLine(const std::string& file, const std::string& newLine,
                                                  const std::string& matchText, eFileInsertPos position);
    // Replaces the file's whole text in one step (ReplaceFileContents); false (logged) on failure,
    // the old text then unchanged.
    static bool SetTextFileContents(const std::string& file, const std::string& contents);
    // Removes every line equal to line; a file without such a line is left untouched.
    static bool RemoveFromFileMatchingLine(const std::string& file, const std::string& line);
    static bool SeachFileForMatchingLine(const std::string& file, const std::string& line);
    // Appends a line feed, then line.
    static bool AppendLineToFile(const std::string& file, const std::string& line);
    static bool FileHasOnlyWhiteSpace(const std::string& file);
    static bool ReadTextFile(const std::string& file, std::vector<std::string>& lines);
};
