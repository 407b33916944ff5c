// FuzzSetup: how a fuzz target's own setup fails. Shared by the fuzz targets and their helpers in
// fuzz/; header-only.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vxfuzz {

// Ends the process with one line on stderr naming what could not be made. Only for what a target
// builds itself before it feeds the input (factories, folders, settings, instances, keys): a
// target that cannot reach the code it is named after must fail its run, not pass it with every
// input turned away at the door. An input the code under test refuses is a normal outcome and
// returns 0.
[[noreturn]] inline void SetupFailed(const char* what)
{
    std::fprintf(stderr, "fuzz target setup failed: %s\n", what);
    std::abort();
}

// SetupFailed(what) unless ok.
inline void RequireSetup(bool ok, const char* what)
{
    if (!ok) SetupFailed(what);
}

// SetupFailed, with the result code in the line, unless rc is 0.
inline void RequireSetupOk(long rc, const char* what)
{
    if (rc == 0) return;
    std::fprintf(stderr, "fuzz target setup failed: %s (0x%lx)\n", what, static_cast<unsigned long>(rc));
    std::abort();
}

}  // namespace vxfuzz
