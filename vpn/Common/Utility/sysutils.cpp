// sysutils: waits that survive signals, sleeps, the clocks, file tests and signal handlers.
// Part of the runtime foundation in vpn/Common/Utility; free functions, callable from any thread.
#include "Utility/sysutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "IO/FileOperations.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "PlatformProcess.h"
#include "ResultCodes.h"
#include "Utility/CStringUtils.h"
#include "Utility/SafeStrings.h"

namespace {

// Truncates nanoseconds to microseconds, so 1,500,999 ns gives 1,500 µs; the sub-microsecond rest
// is dropped.
CTimeVal fromTimespec(const timespec& ts)
{
    return CTimeVal(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec / 1000));
}

// The system's steady clock, never the test clock: real waits measure real time.
CTimeVal systemMonotonic()
{
    timespec ts{};
    // A failing clock_gettime yields a default-constructed CTimeVal rather than an error, so
    // callers must accept that value as a reading.
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return CTimeVal();
    return fromTimespec(ts);
}

#if VX_TEST_SEAMS
// The test clock. Writers take the lock; readers, on every timer start and check, read without
// it: a sequence count that is odd while a write is under way tells them to read again. A reader
// that keeps meeting writes takes the lock, under which no write is under way.
std::mutex g_testClockLock;
// Odd while SetTestClock is between its two stores and even otherwise; each write adds 2 in total,
// so readers can detect a write by the count changing.
std::atomic<std::uint64_t> g_testClockSequence{0};
// Readers check this first, so the common case of no test clock costs one atomic load and falls
// through to the real clock.
std::atomic<bool> g_testClockSet{false};
std::atomic<std::int64_t> g_testClockSeconds{0};
std::atomic<std::int32_t> g_testClockMicros{0};

// Only called between sequence checks or under the lock; the relaxed loads here are ordered by the
// fences and acquire loads around them.
bool loadTestClock(CTimeVal& now)
{
    if (!g_testClockSet.load(std::memory_order_relaxed)) return false;
    now = CTimeVal(g_testClockSeconds.load(std::memory_order_relaxed),
                   g_testClockMicros.load(std::memory_order_relaxed));
    return true;
}

bool readTestClock(CTimeVal& now)
{
    if (!g_testClockSet.load(std::memory_order_acquire)) return false;
    constexpr int LOCK_FREE_TRIES = 4;
    for (int attempt = 0; attempt < LOCK_FREE_TRIES; ++attempt) {
        const std::uint64_t before = g_testClockSequence.load(std::memory_order_acquire);
        // An odd count means a write is under way, so this attempt is skipped without reading the
        // values.
        if (before % 2 != 0) continue;
        CTimeVal value;
        const bool set = loadTestClock(value);
        // Keeps the three loads above from being reordered after the second sequence load, so an
        // unchanged count proves they saw one consistent write.
        std::atomic_thread_fence(std::memory_order_acquire);
        // The count moved while reading, so the values may mix two writes and the attempt is
        // discarded.
        if (g_testClockSequence.load(std::memory_order_relaxed) != before) continue;
        if (set) now = value;
        return set;
    }
    // After four failed attempts the reader takes the writers' lock, under which no write can be
    // in progress, so the result is consistent without retrying.
    std::lock_guard<std::mutex> guard(g_testClockLock);
    return loadTestClock(now);
}
#else
bool readTestClock(CTimeVal&) { return false; }
#endif

timeval toTimeval(const CTimeVal& value)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(value.Seconds());
    tv.tv_usec = value.Microseconds();
    return tv;
}

// Used by the file tests below; a missing path (ENOENT) is an expected answer and returns false
// without logging, while any other stat failure is logged with errorFormat.
bool statPath(const std::string& path, struct stat& info, const char* errorFormat)
{
    if (::stat(path.c_str(), &info) == 0) return true;
    // errno is copied at once because the logging call may change it.
    const int error = errno;
    if (error != ENOENT)
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "_tstat",
                               static_cast<unsigned int>(error), nullptr, errorFormat, path.c_str(),
                               std::strerror(error));
    return false;
}

// The snapshot form of a platform record; the command stays terminated whatever the record holds.
kinfo_proc toKinfoProc(const vxplatform::ProcessRecord& from)
{
    kinfo_proc to{};
    to.pid = from.pid;
    std::memcpy(to.command, from.command, sizeof to.command);
    // Forces the last byte to NUL after the copy, so the command stays terminated even when the
    // record's text filled the whole array.
    to.command[sizeof to.command - 1] = '\0';
    to.state = from.state;
    to.startSeconds = from.startSeconds;
    to.startMicroseconds = from.startMicroseconds;
    to.realUid = from.realUid;
    return to;
}

}  // namespace

// Both clock readers return the test clock when one is set, so code timed through them can be
// driven by tests, while mxr_select and mxr_poll measure their waits with systemMonotonic and
// never see it.
CTimeVal GetMonotonicTime()
{
    CTimeVal now;
    if (readTestClock(now)) return now;
    return systemMonotonic();
}

CTimeVal GetWallClockTime()
{
    CTimeVal now;
    if (readTestClock(now)) return now;
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return CTimeVal();
    return fromTimespec(ts);
}

#if VX_TEST_SEAMS
void SetTestClock(const CTimeVal* now)
{
    std::lock_guard<std::mutex> guard(g_testClockLock);
    // A relaxed load is enough because the count changes only under g_testClockLock, which is held
    // here.
    const std::uint64_t sequence = g_testClockSequence.load(std::memory_order_relaxed);
    // Makes the count odd before any value changes; the release fence below keeps the value stores
    // from being seen ahead of this store.
    g_testClockSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (now != nullptr) {
        g_testClockSeconds.store(now->Seconds(), std::memory_order_relaxed);
        g_testClockMicros.store(now->Microseconds(), std::memory_order_relaxed);
    }
    g_testClockSet.store(now != nullptr, std::memory_order_relaxed);
    // Stores the even count with release, so a reader that later sees this count also sees the new
    // seconds, micros and set flag.
    g_testClockSequence.store(sequence + 2, std::memory_order_release);
}
#endif

int mxr_select(int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* limit)
{
    // Rejects counts outside 0..FD_SETSIZE with EINVAL before select sees them.
    if (count < 0 || count > FD_SETSIZE) {
        VX_LOG_ERROR("mxr_select failed with errno: %d", EINVAL);
        errno = EINVAL;
        return -1;
    }
    CTimeVal deadline;
    timeval remaining{};
    if (limit != nullptr) {
        // The deadline is fixed once from the steady clock, so repeated interruptions shorten the
        // remaining wait instead of restarting it.
        deadline = systemMonotonic();
        deadline += CTimeVal(limit->tv_sec, static_cast<std::int32_t>(limit->tv_usec));
        remaining = *limit;
    }
    // select may change the sets when interrupted; every retry starts from the caller's sets.
    fd_set r{}, w{}, f{};
    if (readable) r = *readable;
    if (writable) w = *writable;
    if (failed) f = *failed;
    for (;;) {
        // The caller's own sets are passed and receive select's result; copies r, w and f are kept
        // only to restore them before a retry.
        const int ready = ::select(count, readable, writable, failed, limit ? &remaining : nullptr);
        if (ready != -1) return ready;
        const int error = errno;
        if (error != EINTR) {
            VX_LOG_ERROR("mxr_select failed with errno: %d", error);
            errno = error;
            return -1;
        }
        // With no limit the wait is unbounded and is simply retried; with a limit the time left is
        // recomputed, and 0 (as for a timeout) is returned once IsZero reports nothing left.
        if (limit != nullptr) {
            CTimeVal left = deadline;
            left -= systemMonotonic();
            if (left.IsZero()) return 0;
            remaining = toTimeval(left);
        }
        if (readable) *readable = r;
        if (writable) *writable = w;
        if (failed) *failed = f;
    }
}

int mxr_poll(pollfd* descriptors, nfds_t count, std::uint64_t limitMs)
{
    CTimeVal deadline = systemMonotonic();
    deadline += CTimeVal::FromMilliseconds(limitMs);
    std::uint64_t leftMs = limitMs;
    for (;;) {
        // poll takes an int; longer waits run in slices until the deadline.
        const int slice = leftMs > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(leftMs);
        // EINTR falls through to the deadline recomputation below, like a slice that ended without
        // events.
        const int ready = ::poll(descriptors, count, slice);
        if (ready > 0) return ready;
        if (ready == -1 && errno != EINTR) {
            const int error = errno;
            VX_LOG_ERROR("mxr_select failed with errno: %d", error);
            errno = error;
            return -1;
        }
        // A zero return is a real timeout only when the whole remaining wait fitted in this slice;
        // otherwise only an INT_MAX slice ended.
        if (ready == 0 && leftMs <= static_cast<std::uint64_t>(INT_MAX)) return 0;
        // Example: limitMs 3,000,000,000 first waits INT_MAX ms (2,147,483,647), then about
        // 852,516,353 ms recomputed here from the clock.
        CTimeVal left = deadline;
        left -= systemMonotonic();
        if (left.IsZero()) return 0;
        // Round up so that a wait never ends a fraction of a millisecond early.
        leftMs = left.ToMilliseconds() + (left.Microseconds() % 1000 != 0 ? 1 : 0);
    }
}

void milliseconds_sleep(int ms)
{
    if (ms <= 0) return;
    // nanosleep writes the unslept time back into left, so each retry after a signal sleeps only
    // the rest; 1,500 ms becomes {1 s, 500,000,000 ns}.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

void milliseconds_sleep(unsigned int ms, bool /*alertable*/)
{
    if (ms == 0) return;
    // The same as the int form, with no negative case; the bool argument does not change the
    // sleep.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

std::uint32_t GetCurrentTimeMillis()
{
    const CTimeVal now = GetMonotonicTime();
    // Built from the monotonic clock and truncated to 32 bits, so the value wraps every 2^32 ms
    // (about 49.7 days); only differences between readings are meaningful.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.Seconds()) * 1000U +
                                      static_cast<std::uint64_t>(now.Microseconds()) / 1000U);
}

std::int64_t GetCurrentTimeMicroseconds()
{
    // Unlike GetCurrentTimeMillis this reads the wall clock, so it can jump when the system time
    // is changed.
    const CTimeVal now = GetWallClockTime();
    return now.Seconds() * 1000000 + now.Microseconds();
}

time_t GetCurrentTimeSeconds() { return static_cast<time_t>(GetWallClockTime().Seconds()); }

long TimeNow(tm* now)
{
    if (now == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    const time_t seconds = GetCurrentTimeSeconds();
    // localtime_r fills the caller's tm, so concurrent callers do not share a static result.
    if (::localtime_r(&seconds, now) == nullptr) return GLOBAL_ERROR_UNEXPECTED;
    return GLOBAL_SUCCESS;
}

long TimeNowToString(const char* format, char* buffer, unsigned int size)
{
    if (format == nullptr || buffer == nullptr || size == 0) return GLOBAL_ERROR_BAD_PARAMETER;
    tm now{};
    // strftime returns 0 when the result does not fit in size bytes; the buffer is then emptied so
    // callers never read a partial text.
    if (TimeNow(&now) == GLOBAL_SUCCESS && std::strftime(buffer, size, format, &now) != 0)
        return GLOBAL_SUCCESS;
    VX_LOG_RC_MSG('E', "_tcsftime", 0, "%s", format);
    buffer[0] = '\0';
    return GLOBAL_ERROR_UNEXPECTED;
}

int GetBSDProcessList(kinfo_proc** list, std::size_t* count)
{
    // Misuse is refused rather than asserted: a null or non-empty list is a caller's bug.
    if (list == nullptr || *list != nullptr || count == nullptr) return EINVAL;
    *count = 0;
    std::vector<vxplatform::ProcessRecord> records;
    const int error = vxplatform::ReadProcessTable(records);
    if (error != 0) return error;
    // At least one element is allocated so an empty table still yields a non-null block; the
    // caller owns it and releases it with free, since calloc made it.
    auto* block = static_cast<kinfo_proc*>(std::calloc(records.empty() ? 1 : records.size(), sizeof(kinfo_proc)));
    if (block == nullptr) return ENOMEM;
    for (std::size_t i = 0; i < records.size(); ++i) block[i] = toKinfoProc(records[i]);
    *list = block;
    *count = records.size();
    return 0;
}

int GetBSDProcessRecord(int pid, kinfo_proc& record)
{
    // 0 and negative numbers name process groups to the system, never one process.
    if (pid <= 0) return EINVAL;
    vxplatform::ProcessRecord found;
    // On failure record is left as it was and the platform's error number is returned.
    if (const int error = vxplatform::ReadProcessRecord(static_cast<pid_t>(pid), found); error != 0) return error;
    record = toKinfoProc(found);
    return 0;
}

int unlink_file(const char* path)
{
    if (path == nullptr) return EINVAL;
    // Returns the errno value itself, not -1, so 0 alone means the file was removed.
    return ::unlink(path) == 0 ? 0 : errno;
}

bool fileExists(const std::string& path)
{
    struct stat info{};
    // True only when stat succeeds and st_mode has the bit tested here set; directoryExists does
    // the same with its own mask.
    return statPath(path, info, "File: %s\nError: %s") && (info.st_mode & 0x8000) != 0;
}

bool directoryExists(const std::string& path)
{
    struct stat info{};
    return statPath(path, info, "Directory: %s\nError: %s") && (info.st_mode & 0x4000) != 0;
}

bool fileIsReadable(const std::string& path)
{
    struct stat info{};
    return statPath(path, info, "File: %s\nError: %s") && fileIsReadable(path, info);
}

bool fileIsReadable(const std::string& path, const struct stat& info)
{
    // An empty file is refused before its mode is looked at, even when it could be opened.
    if (info.st_size == 0) {
        VX_LOG_WARNING("File (%s) is empty.", path.c_str());
        return false;
    }
    if ((info.st_mode & 0x8000) == 0 || (info.st_mode & 0x0100) == 0) {
        VX_LOG_WARNING("File (%s) is not readable or is not a regular file.", path.c_str());
        return false;
    }
    return true;
}

// Reports success without releasing anything.
bool ReleaseMemory() { return true; }

bool install_sighdlr(int signal, void (*handler)(int), void (**previous)(int))
{
    // Cleared first so that on failure the caller sees null rather than a stale handler.
    if (previous != nullptr) *previous = nullptr;
    struct sigaction action{};
    struct sigaction old{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, blocking calls interrupted by this signal fail with EINTR, which is why
    // the wait and sleep functions here retry on EINTR.
    action.sa_flags = 0;
    if (::sigaction(signal, &action, &old) != 0) {
        const int error = errno;
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', "sigaction",
                               static_cast<unsigned int>(error), nullptr,
                               "Failed to install signal handler (%s). Signal# = %d.",
                               std::strerror(error), signal);
        return false;
    }
    if (previous != nullptr) *previous = old.sa_handler;
    return true;
}

namespace {

// A text file made new is readable by all, as a plain create would leave it; a replaced one
// keeps its bits.
constexpr mode_t TEXT_FILE_MODE = 0644;

struct TextLine
{
    std::string text;      // without its line end
    bool terminated;       // followed by a line feed in the file
};

// Reads every line of file; false (logged with failedText) when the read fails before the end.
bool readLines(const std::string& file, std::vector<TextLine>& lines, const char* failedText)
{
    lines.clear();
    // Binary mode keeps '\r' in the text; what remains of each line is what
    // removeTrailingWhitespacesA returns for it.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        VX_LOG_ERROR("Failed to open file %s", file.c_str());
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof only when the file ends without a line feed, so "a\nb" gives {a,
        // terminated} and {b, not terminated}, while "a\n" gives a single terminated line.
        const bool terminated = !in.eof();
        lines.push_back({CStringUtils::removeTrailingWhitespacesA(line, true), terminated});
    }
    // The last, failing getline always sets failbit, so only badbit is treated as a read error.
    if (in.bad()) {
        VX_LOG_ERROR(failedText, file.c_str());
        return false;
    }
    return true;
}

bool isBlankLine(const std::string& line)
{
    // An empty line counts as blank.
    return line.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

}  // namespace

bool SysUtils::getFileInfo(const char* path, struct stat& info)
{
    // Unlike statPath this logs nothing, and a null path is simply false.
    return path != nullptr && ::stat(path, &info) == 0;
}

std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION representation)
{
    tm now{};
    if (TimeNow(&now) != GLOBAL_SUCCESS) return {};
    char text[128] = "";
    switch (representation) {
    case TIME_WITH_ZONE:
        if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y %Z", &now) == 0) text[0] = '\0';
        break;
    case TIME_ASCTIME: {
        char buffer[64];
        // asctime_r needs at least 26 bytes, and its text ends in a line feed that is returned
        // with it.
        if (::asctime_r(&now, buffer) != nullptr) return buffer;
        return {};
    }
    case TIME_FILE_SUFFIX:
        // Size 11 fits exactly ten characters and the NUL: 5 March at 14:07 gives "_0305_1407".
        safe_snprintfA(text, 11, "_%02d%02d_%02d%02d", now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min);
        break;
    default:
        if (std::strftime(text, sizeof text, "%c", &now) == 0) text[0] = '\0';
        break;
    }
    return text;
}

bool SysUtils::InsertIntoFileBeforeMatchingLine(const std::string& file, const std::string& newLine,
                                                const std::string& matchText)
{
    return insertIntoFilePrePostMatchingLine(file, newLine, matchText, INSERT_BEFORE);
}

bool SysUtils::InsertIntoFileAfterMatchingLine(const std::string& file, const std::string& newLine,
                                               const std::string& matchText)
{
    return insertIntoFilePrePostMatchingLine(file, newLine, matchText, INSERT_AFTER);
}

bool SysUtils::insertIntoFilePrePostMatchingLine(const std::string& file, const std::string& newLine,
                                                 const std::string& matchText, eFileInsertPos position)
{
    if (file.empty() || newLine.empty() || matchText.empty()) {
        VX_LOG_ERROR("At least one argument is invalid");
        return false;
    }
    std::vector<TextLine> lines;
    if (!readLines(file, lines, "Failed to fully inspect file %s")) return false;
    std::string out;
    bool inserted = false;
    for (const TextLine& line : lines) {
        // Only the first line that starts with matchText counts, so "foo" matches "foobar"; any
        // position other than INSERT_BEFORE inserts after the match.
        const bool matching = !inserted && line.text.compare(0, matchText.size(), matchText) == 0;
        if (position == INSERT_BEFORE && matching) {
            out += newLine + '\n';
            inserted = true;
        }
        out += line.text;
        // Before an insertion every line gets a line feed, so text added after an unterminated
        // last line starts on a line of its own; after it, each line keeps its own terminator.
        if (!(inserted && !line.terminated)) out += '\n';
        if (position != INSERT_BEFORE && matching) {
            out += newLine + '\n';
            inserted = true;
        }
    }
    // Without a match the new line goes at the end: "x\ny" becomes "x\ny\n" plus newLine and a
    // line feed.
    if (!inserted) out += newLine + '\n';
    if (!SetTextFileContents(file, out)) {
        VX_LOG_ERROR("Failed to update file %s", file.c_str());
        return false;
    }
    return true;
}

bool SysUtils::SetTextFileContents(const std::string& file, const std::string& contents)
{
    if (file.empty()) {
        VX_LOG_ERROR("File name argument is invalid");
        return false;
    }
    // Replaced whole, never truncated in place: a failure keeps the old text, and a symlink
    // planted at the name is replaced rather than written through.
    const int error = ReplaceFileContents(file, contents.data(), contents.size(), TEXT_FILE_MODE);
    if (error != 0) {
        VX_LOG_RC_MSG('E', "ReplaceFileContents", error, "Failed to update file %s",
                      LogSafeText::Escape(file).c_str());
        return false;
    }
    return true;
}

bool SysUtils::RemoveFromFileMatchingLine(const std::string& file, const std::string& line)
{
    if (file.empty() || line.empty()) {
        VX_LOG_ERROR("At least one argument is invalid");
        return false;
    }
    // A file with no exactly equal line is not rewritten.
    if (!SeachFileForMatchingLine(file, line)) return true;
    std::vector<TextLine> lines;
    if (!readLines(file, lines, "Failed to fully inspect file %s")) return false;
    std::string out;
    for (const TextLine& current : lines) {
        // Every equal line is dropped, compared after the trailing-whitespace trimming done by
        // readLines.
        if (current.text == line) continue;
        out += current.text;
        // Kept lines keep their own terminators, so removing an unterminated last line leaves the
        // line before it ending in a line feed.
        if (current.terminated) out += '\n';
    }
    if (!SetTextFileContents(file, out)) {
        VX_LOG_ERROR("Failed to update file %s", file.c_str());
        return false;
    }
    return true;
}

bool SysUtils::SeachFileForMatchingLine(const std::string& file, const std::string& line)
{
    if (file.empty() || line.empty()) {
        VX_LOG_ERROR("At least one argument is invalid");
        return false;
    }
    std::vector<TextLine> lines;
    if (!readLines(file, lines, "Failed to inspect all lines in file %s")) return false;
    for (const TextLine& current : lines)
        if (current.text == line) return true;
    return false;
}

bool SysUtils::AppendLineToFile(const std::string& file, const std::string& line)
{
    if (file.empty() || line.empty()) {
        VX_LOG_ERROR("At least one argument is invalid");
        return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        VX_LOG_ERROR("Failed to open file %s", file.c_str());
        return false;
    }
    // The line feed goes before the text, so the file ends without one, and a file already ending
    // in a line feed gains an empty line: "a\n" becomes "a\n\nb".
    out << '\n' << line;
    out.flush();
    if (!out) {
        VX_LOG_ERROR("Failed to append to file %s", file.c_str());
        return false;
    }
    return true;
}

bool SysUtils::FileHasOnlyWhiteSpace(const std::string& file)
{
    if (file.empty()) {
        VX_LOG_ERROR("File name argument is invalid");
        return false;
    }
    std::vector<TextLine> lines;
    if (!readLines(file, lines, "Failed to inspect all lines in file %s")) return false;
    for (const TextLine& line : lines)
        if (!isBlankLine(line.text)) return false;
    // True also for an empty file; a file that cannot be read gives false.
    return true;
}

bool SysUtils::ReadTextFile(const std::string& file, std::vector<std::string>& lines)
{
    // Cleared first, so on any failure the caller gets an empty list; terminator information is
    // dropped from the returned lines.
    lines.clear();
    if (file.empty()) {
        VX_LOG_ERROR("Invalid file name");
        return false;
    }
    std::vector<TextLine> read;
    if (!readLines(file, read, "Failed to inspect all lines in file %s")) return false;
    for (TextLine& line : read) lines.push_back(std::move(line.text));
    return true;
}
