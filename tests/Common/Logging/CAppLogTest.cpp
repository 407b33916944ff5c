// Tests of CAppLog: the fixed layouts, result-code names and the hand-over to the sink.
// Mirrors vpn/Common/Logging/CAppLog.cpp.
// ctest label: runtime
#include "Logging/CAppLog.h"

#include <gtest/gtest.h>

#include <string>

#include "IUnifiedLog.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

std::string lastText(vxtest::ScopedLogCapture& capture)
{
    auto texts = capture.logger().Texts();
    return texts.empty() ? std::string() : texts.back().text;
}

}  // namespace

TEST(CAppLog, ReturnCodeNamesTheCodeFromTheTable)
{
    struct Case
    {
        unsigned int code;
        const char* description;
    };
    const Case cases[] = {
        {0xFE01000C, "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        {0xFE0F00FF, "TIMER_ERROR_UNKNOWN"},
        {0xFEF90003, "DUMMY_ERROR_NOT_IMPLEMENTED"},
        {0xFE2B0015, "PROCESS_API_ERROR_TRUSTPROV_UNKOWN"},
        {0xFE2F0001, "AUTOPROXY_ERROR_NOT_IMPLEMENTED"},
        {0xFE430011, "FILEWATCHER_ERROR_UNKNOWN"},  // slot without a name of its own
        {0xFE11000B, "TLV_ERROR_NO_MORE_DATA"},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        CAppLog::LogReturnCode("fn", "/src/file.cpp", 7, 'E', "Callee::Op", c.code, nullptr, nullptr);
        const std::string text = lastText(capture);
        EXPECT_NE(text.find(std::string("Description: ") + c.description + "\n"), std::string::npos)
            << std::hex << c.code << ": " << text;
    }
}

TEST(CAppLog, ReturnCodeLayoutPrintsSignedAndHexCode)
{
    vxtest::ScopedLogCapture capture;
    CAppLog::LogReturnCode("fn", "/src/file.cpp", 12, 'E', "CEventList::AddEvent", 0xFE01000C, nullptr, nullptr);
    EXPECT_EQ(lastText(capture),
              "Function: fn\nFile: /src/file.cpp\nLine: 12\nInvoked Function: CEventList::AddEvent\n"
              "Return Code: -33488884 (0xFE01000C)\n"
              "Description: EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out.\n");
}

TEST(CAppLog, ReturnCodeDescriptionRules)
{
    vxtest::ScopedLogCapture capture;
    // Code 0 with a format: the text moves into the description, the last line is empty.
    CAppLog::LogReturnCode("fn", "f", 1, 'I', "x", 0, nullptr, "moved %d", 5);
    EXPECT_NE(lastText(capture).find("Description: moved 5\n"), std::string::npos);
    EXPECT_EQ(lastText(capture).back(), '\n');
    // Code 0 without anything: "unknown".
    CAppLog::LogReturnCode("fn", "f", 1, 'I', "x", 0, nullptr, nullptr);
    EXPECT_NE(lastText(capture).find("Description: unknown\n"), std::string::npos);
    // A given description wins over the table.
    CAppLog::LogReturnCode("fn", "f", 1, 'I', "x", 0xFE01000C, "mine", "extra");
    EXPECT_NE(lastText(capture).find("Description: mine\nextra"), std::string::npos);
    // An errno prints the system's text.
    CAppLog::LogReturnCode("fn", "f", 1, 'I', "::read", 4, nullptr, nullptr);
    EXPECT_NE(lastText(capture).find("Return Code: 4 (0x00000004)\nDescription: Interrupted system call"),
              std::string::npos);
}

TEST(CAppLog, DebugTextIsCutAt2048Characters)
{
    vxtest::ScopedLogCapture capture;
    const std::string longText(3000, 'a');
    CAppLog::LogDebugMessage("fn", "/f.cpp", 3, 'W', "%s", longText.c_str());
    const std::string text = lastText(capture);
    EXPECT_EQ(text, "Function: fn\nFile: /f.cpp\nLine: 3\n" + std::string(2048, 'a'));
    EXPECT_LE(text.size(), 2560u);
}

TEST(CAppLog, VerboseLayout)
{
    vxtest::ScopedLogCapture capture;
    CAppLog::LogVerboseMessage("run", "IPCTransport.cpp", 40, 'I', "vpn_ipc", CUST_LOG_LEVEL_3, "n=%d", 2);
    EXPECT_EQ(lastText(capture), "[CLL=3][vpn_ipc] IPCTransport.cpp:40(run) n=2");
}

TEST(CAppLog, SecondObjectKeepsTheFirstSink)
{
    vxtest::ScopedLogCapture capture;
    long result = -1;
    auto* other = new vxtest::CapturingLogger;
    {
        CAppLog second(result, "other", other);  // other is not installed and is released
        EXPECT_EQ(result, 0);
        CAppLog::LogDebugMessage("fn", "f", 1, 'I', "still here");
    }
    EXPECT_TRUE(capture.Contains("still here"));
}

TEST(CAppLog, UnifiedSinkCutsLongTextsIntoMarkedPieces)
{
    vxplatform::LogCapture::Start();
    {
        vxtest::ScopedLogCapture isolate;  // shut out any sink of earlier tests
        EXPECT_EQ(CAppLog::UpdateLogger("qvx_vpnapi"), 0);
        std::string text(2500, 'x');
        text[900] = ' ';
        text[1850] = ' ';
        CAppLog::LogMessage(0, text.c_str());
    }
    vxplatform::LogCapture::Stop();
    const auto entries = vxplatform::LogCapture::Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, std::string(900, 'x') + " -->");
    EXPECT_EQ(entries[1].text, "<-- " + std::string(949, 'x') + " -->");
    EXPECT_EQ(entries[2].text, "<-- " + std::string(649, 'x'));
    EXPECT_EQ(entries[0].subsystem, "com.tovik.solvane.vpn");
    EXPECT_EQ(entries[0].category, "qvx_vpnapi");
}

TEST(CAppLog, UpdateLoggerWithoutObjectFails)
{
    // No CAppLog lives in this test binary outside the captures.
    EXPECT_EQ(CAppLog::UpdateLogger("x"), GLOBAL_ERROR_NO_INSTANCE);
}
