// Tests of CAppLog: the fixed layouts, result-code names and the hand-over to the sink.
// Mirrors vpn/Common/Logging/CAppLog.cpp.
// ctest label: runtime
#include "Logging/CAppLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "IUnifiedLog.h"
#include "Logging/CLoggingMessages.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

// Returns an empty string when nothing was captured, so a failed find prints an empty text instead
// of reading past an empty list.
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
    // Each code picks a row of the name table and a slot within it. A slot that has no name of its
    // own falls back to its row's UNKNOWN name.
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
    // -33488884 is 0xFE01000C read as a signed 32-bit value: 4261478412 - 4294967296 = -33488884.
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
    // Only the message body is cut, to 2048 characters; the Function, File and Line header lines
    // are kept whole, and the total stays within the 2560 limit.
    CAppLog::LogDebugMessage("fn", "/f.cpp", 3, 'W', "%s", longText.c_str());
    const std::string text = lastText(capture);
    EXPECT_EQ(text, "Function: fn\nFile: /f.cpp\nLine: 3\n" + std::string(2048, 'a'));
    EXPECT_LE(text.size(), 2560u);
}

TEST(CAppLog, VerboseLayout)
{
    vxtest::ScopedLogCapture capture;
    CAppLog::LogVerboseMessage("run", "IPCTransport.cpp", 40, 'I', "vpn_ipc", CUST_LOG_LEVEL_3, "n=%d", 2);
    // The verbose layout is "[CLL=level][component] file:line(function) text".
    EXPECT_EQ(lastText(capture), "[CLL=3][vpn_ipc] IPCTransport.cpp:40(run) n=2");
}

TEST(CAppLog, SecondObjectKeepsTheFirstSink)
{
    vxtest::ScopedLogCapture capture;
    long result = -1;
    auto* other = new vxtest::CapturingLogger;
    {
        // Constructing a second object still reports success even though its sink is not
        // installed; messages keep going to the first sink.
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
        // The local capture takes over the sink for this scope, so UpdateLogger replaces it with
        // the unified sink and no sink left by an earlier test is involved.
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
    // The text is split at spaces and the spaces are dropped: 900 x's, then the 949 between
    // positions 901 and 1849, then the last 649 (900+1+949+1+649 = 2500). Each split is marked
    // with " -->" on the piece before it and "<-- " on the piece after it.
    EXPECT_EQ(entries[0].text, std::string(900, 'x') + " -->");
    EXPECT_EQ(entries[1].text, "<-- " + std::string(949, 'x') + " -->");
    EXPECT_EQ(entries[2].text, "<-- " + std::string(649, 'x'));
    EXPECT_EQ(entries[0].subsystem, "com.tovik.solvane.vpn");
    // The category is the name passed to UpdateLogger.
    EXPECT_EQ(entries[0].category, "qvx_vpnapi");
}

TEST(CAppLog, UpdateLoggerWithoutObjectFails)
{
    // No CAppLog lives in this test binary outside the captures.
    EXPECT_EQ(CAppLog::UpdateLogger("x"), GLOBAL_ERROR_NO_INSTANCE);
}

TEST(CAppLog, LogMessageTakesSeverityNameAndFormatFromTheCatalogue)
{
    struct Case
    {
        Logging::MessageID id;
        std::string text;
        Logging::Severity severity;
        const char* name;
    };
    vxtest::ScopedLogCapture capture;
    // Messages logged by id take their severity, their name and the format of their text from the
    // message catalogue.
    CAppLog::LogMessage(MID_MXRAPI_SCRIPT_EXIT, "OnConnect.sh", 3);
    CAppLog::LogMessage(MID_MXRAPI_E_EXECUTION_CONTEXT_LEAK, "main", 2);
    CAppLog::LogMessage(2162);
    const Case cases[] = {
        {3007, "Script \"OnConnect.sh\" exited with code 3.", 5, "MID_MXRAPI_SCRIPT_EXIT"},
        {3028, "Memory Leak! The main execution context acquisition count is 2 when it should be zero.", 3,
         "MID_MXRAPI_E_EXECUTION_CONTEXT_LEAK"},
        {2162, "", 7, "UNKNOWN"},  // outside every set: the fallback entry
    };
    const auto texts = capture.logger().Texts();
    ASSERT_EQ(texts.size(), std::size(cases));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].id, cases[i].id);
        EXPECT_EQ(texts[i].text, cases[i].text);
        EXPECT_EQ(texts[i].severity, cases[i].severity);
        EXPECT_EQ(texts[i].name, cases[i].name);
        // Every message that comes from the catalogue carries importance 'T', whatever its
        // severity.
        EXPECT_EQ(texts[i].importance, 'T');
    }
}

TEST(CAppLog, FixedLayoutsCarrySeverityAndImportance)
{
    vxtest::ScopedLogCapture capture;
    // The three fixed layouts log as ids 1, 2 and 3 with severity 7, and they carry the importance
    // character passed by the caller.
    CAppLog::LogDebugMessage("fn", "/f.cpp", 1, 'W', "w");
    CAppLog::LogReturnCode("fn", "/f.cpp", 2, 'E', "x", 0xFE000002, nullptr, nullptr);
    CAppLog::LogVerboseMessage("fn", "f.cpp", 3, 'I', "vpn_api", CUST_LOG_LEVEL_1, nullptr);
    const auto texts = capture.logger().Texts();
    ASSERT_EQ(texts.size(), 3u);
    const struct
    {
        Logging::MessageID id;
        const char* name;
        Logging::DebugImportance importance;
    } expected[] = {{1, "MID_DEBUG_MESSAGE", 'W'}, {2, "MID_DEBUG_RETURN_CODE", 'E'}, {3, "MID_VERBOSE_MESSAGE", 'I'}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(texts[i].id, expected[i].id);
        EXPECT_EQ(texts[i].name, expected[i].name);
        EXPECT_EQ(texts[i].severity, 7u);
        EXPECT_EQ(texts[i].importance, expected[i].importance);
    }
    EXPECT_EQ(texts[2].text, "[CLL=1][vpn_api] f.cpp:3(fn) ");  // a null format gives an empty text
}

TEST(CAppLog, ReturnCodeNamesAtTheEdgesOfTheTable)
{
    struct Case
    {
        unsigned int code;
        const char* description;
    };
    // These cases probe the first slot and the last slot of a row and the highest component byte.
    // Indices past a row's named slots resolve to that row's UNKNOWN name.
    const Case cases[] = {
        {0xFE010000, "EVENT_SUCCESS"},                  // index 0 of a row is its success name
        {0xFEFF0001, "MTUADJUSTMENTCACHE_ERROR_NOT_IMPLEMENTED"},  // the last 8-bit component
        {0xFEFFFFFF, "MTUADJUSTMENTCACHE_ERROR_UNKNOWN"},
        {0xFE6FFFFF, "DUMMY_ERROR_NOT_IMPLEMENTED"},
        {0xFE020023, "FILTERCOMMONIMPL_ERROR_UNKNOWN"},   // last slot of a row no one details
        {0xFE020010, "FILTERCOMMONIMPL_ERROR_UNKNOWN"},   // an own index without a name of its own
        {0xFEE50006, "BYTE_BUFFER_ERROR_INSUFFICIENT_BUFFER"},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        CAppLog::LogReturnCode("fn", "f", 1, 'E', "x", c.code, nullptr, nullptr);
        EXPECT_NE(lastText(capture).find(std::string("\nDescription: ") + c.description + "\n"), std::string::npos)
            << std::hex << c.code << ": " << lastText(capture);
    }
}

TEST(CAppLog, FinalTextIsCutAt2560Characters)
{
    vxtest::ScopedLogCapture capture;
    const std::string longText(3000, 'd');
    // Both a 3000-character description and a 3000-character format text are given, so the final
    // text must be cut to exactly 2560 characters.
    CAppLog::LogReturnCode("fn", "/f.cpp", 9, 'E', "x", 1, longText.c_str(), "%s", longText.c_str());
    const std::string text = lastText(capture);
    EXPECT_EQ(text.size(), 2560u);
    EXPECT_NE(text.find("Return Code: 1 (0x00000001)\nDescription: ddd"), std::string::npos);
}

TEST(CAppLog, FirstObjectInstallsAndLastObjectRemovesTheSink)
{
    // This test needs every earlier CAppLog to be gone. With no sink installed, the type id of the
    // sink reads 0.
    ASSERT_FALSE(CAppLog::HasLogger());
    EXPECT_EQ(CAppLog::GetLoggerTypeId(), 0u);
    long result = -1;
    auto* first = new vxtest::CapturingLogger;
    {
        CAppLog a(result, "a", first);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(CAppLog::HasLogger());
        EXPECT_EQ(CAppLog::GetLoggerTypeId(), reinterpret_cast<std::uintptr_t>(&typeid(vxtest::CapturingLogger)));
        EXPECT_EQ(CAppLog::sm_errorTablesCount.load(), 268u);
        {
            // An object built with a null sink only raises the instance count; it does not replace
            // a's sink.
            CAppLog b(result, "b", nullptr);
            EXPECT_EQ(CAppLog::sm_instanceCount, 2u);
        }
        EXPECT_TRUE(CAppLog::HasLogger());  // a still lives
        CAppLog::LogDebugMessage("fn", "f", 1, 'I', "kept");
        EXPECT_TRUE(first->Contains("kept"));
    }
    EXPECT_FALSE(CAppLog::HasLogger());
    EXPECT_EQ(CAppLog::sm_instanceCount, 0u);
    // Destroying the last object removes the sink but leaves the error-name table loaded.
    EXPECT_NE(CAppLog::sm_pErrorTables.load(), nullptr);  // the name table stays

    auto* second = new vxtest::CapturingLogger;
    // Once every object is gone, a new object installs its own sink again.
    CAppLog c(result, "c", second);
    CAppLog::LogDebugMessage("fn", "f", 1, 'I', "fresh");
    EXPECT_TRUE(second->Contains("fresh"));
}

TEST(CAppLog, ConcurrentCallsKeepTheirOwnTexts)
{
    vxtest::ScopedLogCapture capture;
    constexpr int THREADS = 4;
    constexpr int MESSAGES = 200;
    std::vector<std::thread> threads;
    // Even-numbered messages go through LogDebugMessage and odd-numbered ones through
    // LogReturnCode. The line number is the thread index, so each text can be matched against its
    // own header.
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < MESSAGES; ++i) {
                if (i % 2 == 0)
                    CAppLog::LogDebugMessage("worker", "/w.cpp", static_cast<unsigned int>(t), 'I', "t%d m%d", t, i);
                else
                    CAppLog::LogReturnCode("worker", "/w.cpp", static_cast<unsigned int>(t), 'E', "op", 0xFE01000C,
                                           nullptr, "t%d m%d", t, i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto texts = capture.logger().Texts();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(THREADS * MESSAGES));
    for (const auto& logged : texts) {
        int t = -1;
        int i = -1;
        // In both layouts the formatted "t.. m.." text follows a newline: after the Line header
        // for debug messages, and after the Description line for return codes.
        const std::size_t at = logged.text.rfind("\nt");
        ASSERT_NE(at, std::string::npos) << logged.text;
        ASSERT_EQ(std::sscanf(logged.text.c_str() + at, "\nt%d m%d", &t, &i), 2);
        const std::string line = "Line: " + std::to_string(t) + "\n";
        EXPECT_NE(logged.text.find(line), std::string::npos) << logged.text;
        // Even i means a debug message (id 1); odd i means a return code (id 2).
        EXPECT_EQ(logged.id, i % 2 == 0 ? 1u : 2u) << logged.text;
    }
}

TEST(CAppLog, SinkIsRetiredSafelyWhileOtherThreadsLog)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&stop] {
            while (!stop.load()) {
                CAppLog::LogDebugMessage("worker", "/w.cpp", 1, 'I', "busy");
                (void)CAppLog::IsLogVerboseMessage(CUST_LOG_VPN_IPC, CUST_LOG_LEVEL_1);
            }
        });
    }
    // Each round creates and destroys the only CAppLog, so the sink is installed and retired 200
    // times while the workers keep logging.
    for (int round = 0; round < 200; ++round) {
        long result = -1;
        auto* log = new CAppLog(result, "round", new vxtest::CapturingLogger);
        EXPECT_EQ(result, 0);
        delete log;  // the last object: its sink goes while the workers keep logging
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(CAppLog::HasLogger());
}
