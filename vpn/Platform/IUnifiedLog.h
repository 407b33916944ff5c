// IUnifiedLog: the system log that every text of the application log ends in.
// Part of vpn/Platform; the Linux backend appends to a file, the capturing one keeps entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxplatform {

// Entry types, numbered as the log sink's type mapping expects.
enum class LogEntryType : std::uint8_t
{
    Default = 0x00,
    Info = 0x01,
    Debug = 0x02,
    Error = 0x10,
    Fault = 0x11,
};

const char* LogEntryTypeName(LogEntryType type);

// One log object of a subsystem and category; Write may be called from many threads at once.
class IUnifiedLog
{
public:
    virtual ~IUnifiedLog() = default;
    virtual bool IsTypeEnabled(LogEntryType type) const = 0;
    virtual void Write(LogEntryType type, const char* text) = 0;
};

// Creates the log object of a subsystem and category; null when it cannot be had.
std::unique_ptr<IUnifiedLog> CreateUnifiedLog(const std::string& subsystem, const std::string& category);

// The process's default log object, used when CreateUnifiedLog fails; never destroyed.
IUnifiedLog& DefaultUnifiedLog();

// One entry as the capturing backend keeps it.
struct CapturedLogEntry
{
    std::string subsystem;
    std::string category;
    LogEntryType type;
    std::string text;
};

// Capturing backend: while on, every log object created writes into memory instead of the file.
// Tests assert log lines with it; it is harmless in any build.
namespace LogCapture {
void Start();
void Stop();
std::vector<CapturedLogEntry> Entries();
void Clear();
// Simulates a platform that gives no log object, so the fallback path can be exercised.
void SetCreateFails(bool fails);
}  // namespace LogCapture

}  // namespace vxplatform
