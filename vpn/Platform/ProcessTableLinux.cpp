// IProcessTable on Linux: one record per numeric folder of /proc.
// Part of vpn/Platform. Where macOS reports a start time directly, Linux gives clock ticks since
// boot, so the boot time of /proc/stat is added.
#include "IProcessTable.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace vxplatform {
namespace {

std::int64_t bootTimeSeconds()
{
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            std::int64_t seconds = 0;
            in >> seconds;
            return seconds;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// Reads /proc/<pid>/stat and status; false when the process ended meanwhile or is unreadable.
bool readProcess(int pid, std::int64_t bootSeconds, long ticksPerSecond, ProcessRecord& record)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) return false;
    // The command sits in parentheses and may itself hold ") ", so the last ')' ends it.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > stat.size())
        return false;
    record = ProcessRecord{};
    record.pid = pid;
    const std::string command = stat.substr(open + 1, close - open - 1);
    std::strncpy(record.command, command.c_str(), sizeof record.command - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields after the command, from 3 (state) on; start time is field 22.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3) record.state = field.empty() ? 0 : field[0];
        if (number == 4) record.parentPid = std::atoi(field.c_str());
        if (number == 22 && ticksPerSecond > 0) {
            const unsigned long long ticks = std::strtoull(field.c_str(), nullptr, 10);
            record.startSeconds = bootSeconds + static_cast<std::int64_t>(ticks / ticksPerSecond);
            record.startMicroseconds =
                static_cast<std::int32_t>((ticks % ticksPerSecond) * 1000000 / ticksPerSecond);
        }
    }
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            record.realUid = static_cast<unsigned int>(std::strtoul(line.c_str() + 4, nullptr, 10));
            break;
        }
    }
    return true;
}

class ProcessTableLinux final : public IProcessTable
{
public:
    int Snapshot(std::vector<ProcessRecord>& records) override
    {
        records.clear();
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return errno;
        const std::int64_t bootSeconds = bootTimeSeconds();
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
            ProcessRecord record;
            if (readProcess(static_cast<int>(pid), bootSeconds, ticksPerSecond, record))
                records.push_back(record);
        }
        ::closedir(proc);
        return 0;
    }
};

}  // namespace

std::unique_ptr<IProcessTable> CreateProcessTable() { return std::make_unique<ProcessTableLinux>(); }

}  // namespace vxplatform
