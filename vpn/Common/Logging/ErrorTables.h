// The table of result-code names, built once from ResultCodes.def.
// Part of the logging core in vpn/Common/Logging.
#pragma once

#include <cstdint>

#include "Logging/CAppLog.h"

// The rows, indexed by component number; constant once built, so safe to read from any thread.
const ErrorTableRow* VxErrorTables();
std::uint32_t VxErrorTablesCount();
