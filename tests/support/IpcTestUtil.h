// Helpers of the IPC message tests: frames from bytes and bytes from messages.
// Part of tests/support.
#pragma once

#include "GoldenFrame.h"
#include "IPC/CIpcMessage.h"
#include "TLV/CIPCTLV.h"

namespace vxtest {

// A received frame holding exactly these bytes (at least 26 of them), as the transport makes it.
CIpcMessagePtr FrameFromBytes(const Bytes& bytes);
// The whole frame of a message (header and payload); empty when framing fails.
Bytes FrameBytes(const CIPCTLV& message);
// The payload of a message's frame.
Bytes PayloadBytes(const CIPCTLV& message);
// The protected form of plain, as CTestDataCrypt writes it.
Bytes ProtectedBytes(const Bytes& plain);

}  // namespace vxtest
