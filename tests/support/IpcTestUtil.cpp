// Helpers of the IPC message tests.
// Part of tests/support.
#include "IpcTestUtil.h"

#include <cstring>

#include "TestDataCrypt.h"

namespace vxtest {

CIpcMessagePtr FrameFromBytes(const Bytes& bytes)
{
    CIpcMessage* message = nullptr;
    // The block is one byte longer than the frame, as the build-from-bytes form requires.
    if (CIpcMessage::buildIpcMessage(message, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                     static_cast<std::uint32_t>(bytes.size() + 1)) != 0)
        return nullptr;
    return CIpcMessagePtr(message);
}

Bytes FrameBytes(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    if (message.getIpcMessage(frame) != 0) return {};
    CIpcMessagePtr owner(frame);
    return Bytes(frame->GetBytes(), frame->GetBytes() + frame->GetTotalLength());
}

Bytes PayloadBytes(const CIPCTLV& message)
{
    Bytes frame = FrameBytes(message);
    if (frame.size() < CIpcMessage::HEADER_LENGTH) return {};
    return Bytes(frame.begin() + CIpcMessage::HEADER_LENGTH, frame.end());
}

Bytes ProtectedBytes(const Bytes& plain)
{
    Bytes out(plain.size() + CTestDataCrypt::OVERHEAD);
    CTestDataCrypt::Protect(plain.data(), static_cast<unsigned int>(plain.size()), out.data());
    return out;
}

}  // namespace vxtest
