// Tests of CIpcMessage: header layout, range checks, copies and the wipe on destruction.
// Mirrors vpn/Common/IPC/CIpcMessage.cpp.
// ctest label: ipc
#include "IPC/CIpcMessage.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "GoldenFrame.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "WipeRecorder.h"

using vxtest::Bytes;

TEST(CIpcMessage, BuildsTheHeaderInHostOrder)
{
    CIpcMessage* raw = nullptr;
    // Payload of 3 bytes, id 24, type 12, every routing bit set, request id 7 and reserved word
    // 0x01020304, marked as a response.
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 3, 24, 12, CIpcResponseInfo(~0ULL, 7, 0x01020304), true), 0);
    CIpcMessagePtr message(raw);
    vxtest::WireHeader header;
    header.id = 24;
    header.type = 12;
    header.response = true;
    header.routing = ~0ULL;
    header.requestId = 7;
    header.reserved = 0x01020304;
    // The frame must equal a header written in host byte order followed by three zero payload
    // bytes.
    EXPECT_EQ(Bytes(raw->GetBytes(), raw->GetBytes() + raw->GetTotalLength()), vxtest::WireFrame(header, Bytes(3, 0)));
    EXPECT_TRUE(raw->IsResponse());
    EXPECT_EQ(raw->GetMessageType(), 12u);
    EXPECT_EQ(raw->GetResponseInfo().GetRequestId(), 7u);
}

TEST(CIpcMessage, RefusesOutOfRangeFields)
{
    struct Case
    {
        std::uint32_t payload;
        unsigned int id;
        unsigned int type;
    };
    // A payload of 65510 would make a 65536-byte frame, which every receiver refuses.
    const Case cases[] = {{65536, 1, 1}, {65510, 1, 1}, {0, 256, 1}, {0, 1, 32}};
    // Each case breaks one limit: a payload of 65536, a total of 65510 + 26 = 65536, id 256, or
    // type 32.
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture capture;
        // raw is preset to non-null so the check below shows that a failed build writes null.
        CIpcMessage* raw = reinterpret_cast<CIpcMessage*>(1);
        EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, c.payload, c.id, c.type, CIpcResponseInfo(), false),
                  GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(raw, nullptr);
        EXPECT_TRUE(capture.Contains("Invalid IPC message: id"));
    }
    CIpcMessage* raw = nullptr;
    // The largest frame accepted: a payload of 65509 plus the 26-byte header gives 65535, with id
    // 255 and type 31. It is freed by hand because nothing owns it.
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 65535 - 26, 255, 31, CIpcResponseInfo(), false), 0);
    EXPECT_EQ(raw->GetTotalLength(), 65535u);
    raw->destroyIpcMessage();
}

TEST(CIpcMessage, BuildFromBytesPadsWithZerosAndCopies)
{
    const Bytes header = vxtest::WireFrame({}, Bytes(4, 0xAB));
    CIpcMessage* raw = nullptr;
    // A total of 26 for 26 bytes is refused, as are a null source and a zero length.
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, header.data(), 26, 26), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, nullptr, 26, 30), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, header.data(), 0, 30), GLOBAL_ERROR_BAD_PARAMETER);
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, header.data(), 26, 30), 0);
    CIpcMessagePtr message(raw);
    // Only the 26 given bytes are copied. The source's 0xAB payload does not appear, and bytes 26
    // to 29 are zero.
    EXPECT_EQ(Bytes(raw->GetBytes() + 26, raw->GetBytes() + 30), Bytes(4, 0));
    CIpcMessage* copy = nullptr;
    ASSERT_EQ(raw->copyIpcMessage(copy), 0);
    CIpcMessagePtr copyOwner(copy);
    EXPECT_EQ(Bytes(copy->GetBytes(), copy->GetBytes() + 30), Bytes(raw->GetBytes(), raw->GetBytes() + 30));
}

#ifdef VX_TEST_SEAMS
TEST(CIpcMessage, DestroyLeavesZerosInTheReleasedBlock)
{
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 100, 1, 1, CIpcResponseInfo(~0ULL, 1, 1), false), 0);
    // The payload is marked with 0x5A so the recorder would catch any byte left unwiped.
    for (int i = 26; i < 126; ++i) raw->GetBytes()[i] = 0x5A;
    vxtest::WipeRecorder wipes;
    raw->destroyIpcMessage();
    // The released blocks must total at least 126 bytes, the whole frame, and be all zero.
    EXPECT_GE(std::accumulate(wipes.sizes.begin(), wipes.sizes.end(), std::size_t{0}), 126u);
    EXPECT_TRUE(wipes.allZero);
}
#endif
