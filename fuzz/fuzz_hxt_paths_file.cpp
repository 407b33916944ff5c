// Fuzz target of the gateway's posture paths file: the input is the file's text, searched for
// this platform's line as the connection manager searches it.
// ctest label: connect
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ConnectMgr/HxtLaunchText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x10000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string path = "stale";
    const HxtLaunchText::PathsResult result = HxtLaunchText::ParsePathsFile(text, HxtLaunchText::PLATFORM_KEY, path);
    if (result != HxtLaunchText::PATHS_OK) {
        if (!path.empty()) std::abort();
        if (result == HxtLaunchText::PATHS_EMPTY && !text.empty()) std::abort();
        if (result == HxtLaunchText::PATHS_NO_PLATFORM && text.find(HxtLaunchText::PLATFORM_KEY) != std::string::npos)
            std::abort();
        return 0;
    }
    // The path is exactly what stands between the first colon after the key and the next line
    // feed, so it holds no line feed and the text holds it in that place.
    if (path.find('\n') != std::string::npos) std::abort();
    const std::size_t key = text.find(HxtLaunchText::PLATFORM_KEY);
    const std::size_t colon = text.find(':', key);
    if (key == std::string::npos || colon == std::string::npos) std::abort();
    if (text.compare(colon + 1, path.size() + 1, path + "\n") != 0) std::abort();
    return 0;
}
