// FuzzScratch: makes the fuzz process's temporary folder before the first input, moves the
// fixed roots into it and removes it at exit. Part of fuzz/.
#include "FuzzScratch.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "FuzzSetup.h"
#include "PlatformSettings.h"

namespace vxfuzz {
namespace {

class Scratch
{
public:
    Scratch()
    {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        std::string pattern = ((error ? std::filesystem::path("/tmp") : temporary) / "vx_fuzz_XXXXXX").string();
        RequireSetup(::mkdtemp(pattern.data()) != nullptr, "the process's temporary folder");
        m_path = pattern;
        for (const char* folder : {"/install", "/home"})
            RequireSetup(::mkdir((m_path + folder).c_str(), 0700) == 0, "the install or home folder");
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, m_path + "/install");
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, m_path + "/home");
        vxplatform::SetSetting(vxplatform::SETTING_LOG_FILE, m_path + "/vpnapi.log");
    }
    ~Scratch()
    {
        // A child the process forked ends with its own copy of this object: only the process
        // that made the folder removes it.
        if (::getpid() != m_owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    pid_t m_owner = ::getpid();
};

// Made before the other static objects of the process, so that nothing they write at start-up
// goes to the default places, and so destroyed after them.
Scratch g_scratch __attribute__((init_priority(101)));

}  // namespace

const std::string& ScratchDir()
{
    return g_scratch.path();
}

}  // namespace vxfuzz
