// FuzzScratch: the temporary folder of one fuzz process, which every fuzz target is linked with.
// Part of fuzz/.
#pragma once

#include <string>

namespace vxfuzz {

// The process's own folder below the system's temporary folder (TMPDIR, else /tmp). It is made
// before any target runs, and the install folder ("install"), the home folder ("home") and the
// log file are moved into it, so a target writes nowhere else; it is removed with everything in
// it when the process ends normally.
const std::string& ScratchDir();

}  // namespace vxfuzz
