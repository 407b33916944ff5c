// Fuzz target of the version texts of the posture component and the downloader: the input is
// the gateway's version text, a NUL, and the installed one.
// ctest label: connect
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ConnectMgr/HxtLaunchText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x10000) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string available = input.substr(0, nul);
    const std::string installed = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    std::string trimmed = available;
    const bool left = HxtLaunchText::TrimLineEnds(trimmed);
    if (left == trimmed.empty()) std::abort();
    if (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) std::abort();
    std::string again = trimmed;
    if (HxtLaunchText::TrimLineEnds(again) != left || again != trimmed) std::abort();

    const bool current = HxtLaunchText::InstalledIsCurrent(available, installed);
    // A version is as new as itself; and of two versions at least one is as new as the other.
    if (left && !HxtLaunchText::InstalledIsCurrent(available, available)) std::abort();
    std::string installedTrimmed = installed;
    if (left && HxtLaunchText::TrimLineEnds(installedTrimmed) && !current &&
        !HxtLaunchText::InstalledIsCurrent(installed, available))
        std::abort();
    if (!left && current) std::abort();
    return 0;
}
