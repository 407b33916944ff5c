// Tests of CAppleUnifiedLoggingLogger: the entry-type mapping, the cutting of long texts into
// marked pieces, and the fallback log object. Mirrors vpn/Common/Logging/CAppleUnifiedLoggingLogger.cpp.
// ctest label: runtime
#include "Logging/CAppleUnifiedLoggingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IUnifiedLog.h"
#include "ResultCodes.h"

using vxplatform::LogEntryType;

namespace {

// Captures what one logger writes for the scope of the object.
class CaptureScope
{
public:
    // The capture starts here, so it records only what is written after the object exists. Each
    // test therefore declares it before the logger, whose constructor can itself write an entry.
    CaptureScope() { vxplatform::LogCapture::Start(); }
    ~CaptureScope()
    {
        vxplatform::LogCapture::Stop();
        // The create-failure switch is cleared on exit, so a test that forces the fallback does
        // not make the next test's logger fail as well.
        vxplatform::LogCapture::SetCreateFails(false);
    }
    // Only the texts are returned; tests that check type, subsystem or category read
    // LogCapture::Entries() directly.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const auto& entry : vxplatform::LogCapture::Entries()) result.push_back(entry.text);
        return result;
    }
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace

// Each row pairs a severity and an importance letter with the type getLevel must return. In these
// rows severity 0 gives Fault, 1 and 3 give Error for any letter, and 4 to 6 give Default. At 7
// and 9 the letter decides: 'E' gives Error and 'W', 'I' and 'T' give Default.
TEST(CAppleUnifiedLoggingLogger, EntryTypeBySeverityAndImportance)
{
    struct Case
    {
        Logging::Severity severity;
        Logging::DebugImportance importance;
        LogEntryType type;
    };
    const Case cases[] = {
        {0, 'I', LogEntryType::Fault},  {0, 'E', LogEntryType::Fault},   {1, 'I', LogEntryType::Error},
        {3, 'T', LogEntryType::Error},  {3, 'W', LogEntryType::Error},   {4, 'E', LogEntryType::Default},
        {5, 'T', LogEntryType::Default}, {6, 'E', LogEntryType::Default}, {7, 'E', LogEntryType::Error},
        {7, 'W', LogEntryType::Default}, {7, 'I', LogEntryType::Default}, {7, 'T', LogEntryType::Default},
        {9, 'E', LogEntryType::Error},  {9, 'W', LogEntryType::Default},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAppleUnifiedLoggingLogger::getLevel(c.severity, c.importance), c.type)
            << c.severity << " " << static_cast<char>(c.importance);
    }
}

TEST(CAppleUnifiedLoggingLogger, CutsLongTextsIntoMarkedPieces)
{
    // Blanks at 900 and 1850 cut twice, each at the blank, which is dropped. The first piece is
    // positions 0 to 899, which is 900 x's. The second is 901 to 1849, which is 949. The last is
    // 1851 to 2499, which is 649. Each piece but the last ends in " -->", and each but the first
    // starts with "<-- ".
    std::string twoBlanks = repeat('x', 2500);
    twoBlanks[900] = ' ';
    twoBlanks[1850] = ' ';
    // The break at 990 is a cut and is dropped. The rest, 991 to 1499, is 509 characters and fits
    // in one piece. Inside it the break at 1200 becomes a blank, splitting it into 209 and 299.
    std::string lineBreakCut = repeat('y', 1500);
    lineBreakCut[990] = '\n';
    lineBreakCut[1200] = '\n';
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> entries;
    };
    // A 1000-character text stays whole and unmarked. At 1001 with no blank the cut is hard at
    // 1000, and the leftover single 'b' becomes "<-- b". The debug layout's line breaks all turn
    // into blanks.
    const Case cases[] = {
        {"empty", "", {}},
        {"exactly 1000", repeat('a', 1000), {repeat('a', 1000)}},
        {"1001 without a blank", repeat('b', 1001), {repeat('b', 1000) + " -->", "<-- b"}},
        {"blanks at 900 and 1850",
         twoBlanks,
         {repeat('x', 900) + " -->", "<-- " + repeat('x', 949) + " -->", "<-- " + repeat('x', 649)}},
        // The cut drops the line break; line breaks inside a piece become blanks.
        {"line breaks", lineBreakCut, {repeat('y', 990) + " -->", "<-- " + repeat('y', 209) + " " + repeat('y', 299)}},
        {"debug layout", "Function: f\nFile: /a.cpp\nLine: 3\ntext", {"Function: f File: /a.cpp Line: 3 text"}},
    };
    for (const Case& c : cases) {
        CaptureScope capture;
        CAppleUnifiedLoggingLogger logger("qvx_vpnapi");
        // Every case logs at severity 5 with letter 'T'. The result is 0 even for the empty text,
        // which writes no entry at all.
        EXPECT_EQ(logger.Log(5, c.text.c_str(), "MID_UNKNOWN", 0, 'T'), 0) << c.what;
        EXPECT_EQ(capture.texts(), c.entries) << c.what;
    }
}

TEST(CAppleUnifiedLoggingLogger, PiecesCarryTheMessageType)
{
    struct Case
    {
        Logging::Severity severity;
        Logging::DebugImportance importance;
        LogEntryType type;
    };
    // A 1800-character text with no blank splits into two pieces. Both must carry the type
    // getLevel gives for the row, the fixed subsystem, and the category passed to the constructor.
    const Case cases[] = {{7, 'W', LogEntryType::Default}, {7, 'E', LogEntryType::Error}, {3, 'T', LogEntryType::Error}};
    for (const Case& c : cases) {
        CaptureScope capture;
        CAppleUnifiedLoggingLogger logger("qvx_vpnapi");
        EXPECT_EQ(logger.Log(c.severity, repeat('z', 1800).c_str(), "n", 1, c.importance), 0);
        const auto entries = vxplatform::LogCapture::Entries();
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.type, c.type);
            EXPECT_EQ(entry.subsystem, "com.tovik.solvane.vpn");
            EXPECT_EQ(entry.category, "qvx_vpnapi");
        }
    }
}

TEST(CAppleUnifiedLoggingLogger, NullTextIsABadParameter)
{
    CaptureScope capture;
    CAppleUnifiedLoggingLogger logger("c");
    // A null text is refused with GLOBAL_ERROR_BAD_PARAMETER before anything is written.
    EXPECT_EQ(logger.Log(5, nullptr, "n", 0, 'I'), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(capture.texts().empty());
}

TEST(CAppleUnifiedLoggingLogger, FallsBackToTheDefaultLogObject)
{
    CaptureScope capture;
    // The failure is switched on before the logger is built, so the logger's own log object
    // creation fails. It then writes one Fault entry about the failure and sends later texts to
    // the "default" category.
    vxplatform::LogCapture::SetCreateFails(true);
    CAppleUnifiedLoggingLogger logger("qvx_vpnapi");
    EXPECT_EQ(logger.Log(5, "after the fallback", "n", 0, 'I'), 0);
    const auto entries = vxplatform::LogCapture::Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, LogEntryType::Fault);
    EXPECT_EQ(entries[0].text, "Tovik Solvane failed to create custom log object.");
    EXPECT_EQ(entries[1].text, "after the fallback");
    EXPECT_EQ(entries[1].category, "default");
}
