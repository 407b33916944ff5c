// RecordingBrowser: a stand-in for the default browser that notes each address it is asked to
// open, one a line, in a file. Part of the test support in tests/support.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vxtest {

// Writes its opener script into folder as it is made; the caller points the browser-opener
// setting (in this process or a child's environment) at opener(). The opener runs detached, so
// an address may be noted only some time after the launch that asked for it.
class RecordingBrowser
{
public:
    explicit RecordingBrowser(const std::string& folder);
    // False when the script could not be written or made executable.
    bool ok() const { return m_ok; }
    const std::string& opener() const { return m_opener; }
    // The addresses opened so far, oldest first.
    std::vector<std::string> Opened() const;
    // Waits up to limitMs until at least count addresses were noted.
    bool WaitForOpened(std::size_t count, int limitMs) const;
    // Forgets what was noted so far.
    void Clear() const;

private:
    std::string m_opener;
    std::string m_record;
    bool m_ok = false;
};

}  // namespace vxtest
