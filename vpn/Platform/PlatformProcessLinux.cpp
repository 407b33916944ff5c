// The process table from /proc and descriptor closing for children on Linux.
// Part of vpn/Platform.
#include "PlatformProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace vxplatform {
namespace {

// Boot time in seconds since the epoch, from /proc/stat's btime line.
std::int64_t bootTime()
{
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line))
        if (line.rfind("btime ", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Maps the one-letter state of /proc/PID/stat to the BSD run states of ProcessRecord; any other
// letter, including the '?' left when no state could be read, counts as 1.
int mapState(char state)
{
    switch (state) {
    case 'R': return 2;
    case 'S':
    case 'D':
    case 'I':
    case 'W':
    case 'P': return 3;
    case 'T':
    case 't': return 4;
    case 'Z':
    case 'X':
    case 'x': return 5;
    default: return 1;
    }
}

// Returns ESRCH when the stat file cannot be read (the process has ended), EIO when its command
// has no parentheses, else 0 with the record filled.
int readRecord(pid_t pid, std::int64_t boot, long ticksPerSecond, ProcessRecord& record)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
    std::string stat;
    if (!statFile.is_open() || !std::getline(statFile, stat)) return ESRCH;
    // The command sits in parentheses and may itself hold ')' or blanks: the last ')' ends it.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return EIO;
    record = ProcessRecord{};
    record.pid = pid;
    const std::string command = stat.substr(open + 1, close - open - 1);
    // At most 16 characters are copied, and the record was just reset to zeros, so the name always
    // ends in a zero byte.
    std::strncpy(record.command, command.c_str(), sizeof(record.command) - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    char state = '?';
    rest >> state;
    // Fields after the state: ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime priority nice threads itrealvalue starttime (field 22).
    unsigned long long startTicks = 0;
    // Fields 1 to 3 (pid, command, state) are already read, so counting starts at 4; a short line
    // ends the loop early and leaves startTicks 0.
    for (int index = 4; index <= 22 && rest >> field; ++index)
        if (index == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
    record.state = mapState(state);
    if (ticksPerSecond > 0) {
        // Start ticks split into whole seconds after boot plus a fraction: with 100 ticks per
        // second, 12345 ticks give boot + 123 s and 45 × 1000000 / 100 = 450000 µs.
        record.startSeconds = boot + static_cast<std::int64_t>(startTicks / static_cast<unsigned long long>(ticksPerSecond));
        record.startMicroseconds = static_cast<std::int64_t>(
            (startTicks % static_cast<unsigned long long>(ticksPerSecond)) * 1000000ULL /
            static_cast<unsigned long long>(ticksPerSecond));
    }
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            // The Uid line lists the real, effective, saved and filesystem uids; strtoul skips the
            // blanks and reads the first, the real uid.
            record.realUid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
            break;
        }
    }
    return 0;
}

}  // namespace

int ReadProcessTable(std::vector<ProcessRecord>& records)
{
    records.clear();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return errno;
    const std::int64_t boot = bootTime();
    // When sysconf fails it returns -1; readRecord then leaves both start fields 0.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are all digits and a positive pid in int range are process folders;
        // entries such as "self" are skipped.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid > INT_MAX) continue;
        ProcessRecord record;
        // A process that ended between readdir and reading its files fails readRecord and is left
        // out.
        if (readRecord(static_cast<pid_t>(pid), boot, ticks, record) == 0) records.push_back(record);
    }
    ::closedir(proc);
    return 0;
}

int ReadProcessRecord(pid_t pid, ProcessRecord& record)
{
    if (pid <= 0) return ESRCH;
    return readRecord(pid, bootTime(), ::sysconf(_SC_CLK_TCK), record);
}

int ProcessExecutablePath(pid_t pid, std::string& path)
{
    path.clear();
    if (pid <= 0) return ESRCH;
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (length < 0) return errno;
    path.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

std::string DescriptorPath(int fd) { return "/dev/fd/" + std::to_string(fd); }

void CloseDescriptorsFrom(int first)
{
    // The upper bound ~0U closes every descriptor from first up in one call; any failure falls
    // through to the loop.
    if (::syscall(SYS_close_range, static_cast<unsigned int>(first), ~0U, 0) == 0) return;
    // Kernels before 5.9: close one by one up to the descriptor limit.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    // 65536 is the bound when sysconf reports no descriptor limit.
    for (long fd = first; fd < (limit > 0 ? limit : 65536); ++fd) ::close(static_cast<int>(fd));
}

}  // namespace vxplatform
