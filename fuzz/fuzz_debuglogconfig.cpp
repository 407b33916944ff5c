// Fuzz target of the verbose-level file: any text is applied over the default levels.
// Part of fuzz/; replayed from corpus/debuglogconfig under ctest.
// ctest label: runtime
#include <cstddef>
#include <cstdint>
#include <string>

#include "Logging/CAppLogCustomConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CAppLogCustomConfig config;
    (void)config.ParseConfiguration(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
