// Tests of NotifyAgentTlv: the golden NAAT_SCEP_INITIATE frame both ways and the logged checks.
// Mirrors vpn/Common/TLV/NotifyAgentTlv.cpp.
// ctest label: ipc
#include "TLV/NotifyAgentTlv.h"

#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

TEST(NotifyAgentTlv, GoldenFrameSerialisesAndParsesBack)
{
    long rc = -1;
    // The message id is checked in the constructor.
    NotifyAgentTlv message(rc, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.SetSCEPHostUrl("https://ca.example.com/scep"), 0);
    // The URL travels as text attribute 2 in a frame with header {31, 7}.
    const vxtest::Bytes frame =
        vxtest::WireFrame({31, 7}, vxtest::WirePayload().text(2, "https://ca.example.com/scep").bytes());
    EXPECT_EQ(vxtest::FrameBytes(message), frame);

    auto received = vxtest::FrameFromBytes(frame);
    NotifyAgentTlv read(rc, *received, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    ASSERT_EQ(rc, 0);
    std::string url;
    ASSERT_EQ(read.GetSCEPHostUrl(url), 0);
    EXPECT_EQ(url, "https://ca.example.com/scep");
}

TEST(NotifyAgentTlv, WrongIdIsLoggedWrongHeaderIsNot)
{
    {
        vxtest::ScopedLogCapture log;
        long rc = -1;
        // An id other than NAAT_SCEP_INITIATE is refused and logged by validateMessageId.
        NotifyAgentTlv wrong(rc, IPC_MESSAGE_ID::SCEP);
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(log.Contains("NotifyAgentTlv::validateMessageId"));
        // A null response callback is refused and logged from CIPCTLV.
        NotifyAgentTlv noRequester(rc, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE, static_cast<IIpcResponseCB*>(nullptr));
        EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(log.Contains("CIPCTLV"));
    }
    vxtest::ScopedLogCapture log;
    long rc = -1;
    // Type 12 and id 27 both fail the header check before any id validation, so nothing is logged
    // from validateMessageId.
    auto wrongType = vxtest::FrameFromBytes(vxtest::WireFrame({31, 12}, {}));
    NotifyAgentTlv refused(rc, *wrongType, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    auto otherId = vxtest::FrameFromBytes(vxtest::WireFrame({27, 7}, {}));
    NotifyAgentTlv refusedId(rc, *otherId, IPC_MESSAGE_ID::NAAT_SCEP_INITIATE);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(log.Contains("validateMessageId"));
}
