// The kernel's process table and the descriptor hygiene of child processes.
// Part of vpn/Platform; stands in for the BSD process-table query and proc_pidpath.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vxplatform {

// One process of the table, with the fields the system reads.
struct ProcessRecord
{
    pid_t pid = 0;
    char command[17] = {};  // short command name, at most 16 characters
    // 1 being created, 2 runnable, 3 sleeping, 4 stopped, 5 zombie (the BSD run states).
    int state = 0;
    std::int64_t startSeconds = 0;  // start time since the epoch
    std::int64_t startMicroseconds = 0;
    uid_t realUid = 0;
};

// A snapshot of every process; 0 or an errno value. Processes that end while the table is read
// are left out. Linux: read from /proc.
int ReadProcessTable(std::vector<ProcessRecord>& records);
// One process; ESRCH when there is no such process.
int ReadProcessRecord(pid_t pid, ProcessRecord& record);
// The path of the process's executable (Linux: the /proc/PID/exe link); 0 or an errno value.
int ProcessExecutablePath(pid_t pid, std::string& path);

// A path naming the open descriptor fd, valid in this process and, when fd is inherited, in a
// program it runs ("/dev/fd/N"): reading it reads the very file the descriptor holds.
std::string DescriptorPath(int fd);

// Closes every descriptor from first up. Async-signal-safe: for a child between fork and exec.
void CloseDescriptorsFrom(int first);

}  // namespace vxplatform
