// Helpers of the address and interface tests: addresses from literals and lists as text.
// Part of tests/support.
#pragma once

#include <string>
#include <vector>

#include "Utility/CIPAddr.h"

namespace vxtest {

// The address of a literal the test knows to be valid; a parse failure fails the test.
CIPAddr Addr(const char* text);
// The addresses' texts, space-separated.
std::string AddrTexts(const std::vector<CIPAddr>& list);

}  // namespace vxtest
