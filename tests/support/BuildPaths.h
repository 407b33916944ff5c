// Where this build's source tree, build folder and helper programs are, for the tests.
// Part of tests/support; the values are written by the build into BuildPaths.cpp of its folder.
#pragma once

namespace vxtest {

// Absolute paths fixed when the build is configured; a program this build does not make is "".
// They live in one generated file rather than in each test's compile definitions, so that no
// other compile names the build's folder and a build of the same tree in another folder reuses
// the compiler cache. The tests reach them through the macros VX_SOURCE_DIR, VX_BINARY_DIR,
// VX_AGENT_STANDIN, VX_EXAMPLE_PROGRAM and VX_HXT_STANDIN*, defined where they may be used.
struct BuildPaths
{
    static const char* const SOURCE_DIR;
    static const char* const BINARY_DIR;
    static const char* const AGENT_STANDIN;
    static const char* const EXAMPLE_PROGRAM;
    static const char* const HXT_STANDIN;
    static const char* const HXT_STANDIN_NORUN;
    static const char* const HXT_STANDIN_MARKER;
};

}  // namespace vxtest
