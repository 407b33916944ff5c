// RecordingBrowser: the recording stand-in for the default browser. Part of the test support in
// tests/support.
#include "RecordingBrowser.h"

#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace vxtest {

RecordingBrowser::RecordingBrowser(const std::string& folder)
    : m_opener(folder + "/opener.sh"), m_record(folder + "/opened")
{
    {
        std::ofstream script(m_opener);
        // The script appends its first argument and a newline to the record file, so each opened
        // address is one line; printf '%s' keeps a '%' in the address as it is.
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_record << "'\n";
        // A failed write leaves m_ok false and skips the chmod.
        if (!script) return;
    }
    // Mode 0700 lets only the owner read, write and run the script.
    m_ok = ::chmod(m_opener.c_str(), 0700) == 0;
}

std::vector<std::string> RecordingBrowser::Opened() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool RecordingBrowser::WaitForOpened(std::size_t count, int limitMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The whole record is read again on each pass; poll with no descriptors only sleeps about 10
    // ms between passes.
    while (Opened().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        (void)::poll(nullptr, 0, 10);
    }
    return true;
}

// A missing record reads as no lines, and the next opener run makes the file anew.
void RecordingBrowser::Clear() const { (void)std::remove(m_record.c_str()); }

}  // namespace vxtest
