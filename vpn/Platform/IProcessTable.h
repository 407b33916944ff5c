// IProcessTable: a snapshot of the kernel's process table, standing in for the BSD sysctl table.
// Part of vpn/Platform; the Linux backend reads /proc.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vxplatform {

// The fields of one process that the system reads.
struct ProcessRecord
{
    int pid = 0;
    int parentPid = 0;
    char command[17] = {};            // short command name, at most 16 characters
    char state = 0;                   // run state letter as the kernel reports it ('R', 'S', 'Z' ...)
    std::int64_t startSeconds = 0;    // start time since the epoch
    std::int32_t startMicroseconds = 0;
    unsigned int realUid = 0;
};

class IProcessTable
{
public:
    virtual ~IProcessTable() = default;
    // Every process alive during the walk; one that ends meanwhile is left out, not an error.
    // 0 or an errno when the table cannot be read at all. Thread-safe.
    virtual int Snapshot(std::vector<ProcessRecord>& records) = 0;
};

// The process table of the running system.
std::unique_ptr<IProcessTable> CreateProcessTable();

}  // namespace vxplatform
