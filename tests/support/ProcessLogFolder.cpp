// ProcessLogFolder: a test process's own folder for the log, made before any test runs and
// removed at exit. Part of tests/support; linked into every test binary on its own (see
// tests/CMakeLists.txt), since nothing refers to it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Test builds take the log's place from the environment, and so do the processes a test starts
// (the example client, the stand-ins): a test that does not move the log itself writes it here,
// never into the install folder of the machine. A place the environment names already is kept.
class ProcessLogFolder
{
public:
    ProcessLogFolder()
    {
        if (const char* named = ::getenv(VARIABLE); named != nullptr && *named != '\0') return;
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        std::string pattern = ((error ? std::filesystem::path("/tmp") : temporary) / "vx_test_log_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return;
        }
        m_path = pattern;
        ::setenv(VARIABLE, (m_path + "/vpnapi.log").c_str(), 1);
    }
    ~ProcessLogFolder()
    {
        // A forked child ends with its own copy of this object: only the maker removes it.
        if (m_path.empty() || ::getpid() != m_owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ProcessLogFolder(const ProcessLogFolder&) = delete;
    ProcessLogFolder& operator=(const ProcessLogFolder&) = delete;

private:
    static constexpr const char* VARIABLE = "VX_TEST_LOG_FILE";
    std::string m_path;
    pid_t m_owner = ::getpid();
};

#ifdef VX_TEST_SEAMS
// Made before the other static objects, so that nothing logged at start-up escapes it.
ProcessLogFolder g_logFolder __attribute__((init_priority(101)));
#endif

}  // namespace
