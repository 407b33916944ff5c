// Tests of the SCEP library's logging: the sink's tags and importance per level, the cut at
// 1,023 characters and the silence of the debug output at level 1.
// Part of tests/CommonCrypt/SCEP/libscep.
// ctest label: crypto
#include "SCEP/libscep/scep_logging.h"

#include <gtest/gtest.h>

#include <string>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "SCEP/libscep/scep_nonce.h"
#include "TestSupport.h"

namespace {

// Levels 1, 2 and 4 give the tags Error, Warn and Info with importance E, W and I; every other
// level tried, including 0 and 3, is tagged Unknown with importance I.
TEST(scep_logging, LevelsChooseTagAndImportance)
{
    struct Case
    {
        int level;
        const char* tag;
        char importance;
    };
    const Case cases[] = {
        {1, "Error", 'E'}, {2, "Warn", 'W'}, {4, "Info", 'I'},   {0, "Unknown", 'I'},
        {3, "Unknown", 'I'}, {5, "Unknown", 'I'}, {9, "Unknown", 'I'}, {16, "Unknown", 'I'},
    };
    for (const Case& c : cases) {
        // A fresh capture for each level, so each call must leave exactly one text.
        vxtest::ScopedLogCapture capture;
        scep_log(c.level, "message %d", c.level);
        const auto texts = capture.logger().Texts();
        ASSERT_EQ(texts.size(), 1u) << c.level;
        EXPECT_NE(texts[0].text.find(std::string(c.tag) + " : message " + std::to_string(c.level)), std::string::npos)
            << texts[0].text;
        EXPECT_EQ(texts[0].importance, c.importance) << c.level;
    }
    vxtest::ScopedLogCapture capture;
    // Debug output leaves no text at all under the level in force here.
    scep_log(SCEP_LOG_DEBUG, "debug output");
    EXPECT_TRUE(capture.logger().Texts().empty());
}

// 2000 characters go in; the text holds 1023 of them after the tag and never a run of 1024.
TEST(scep_logging, LongMessagesAreCutTo1023Characters)
{
    vxtest::ScopedLogCapture capture;
    const std::string message(2000, 'x');
    scep_log(SCEP_LOG_ERROR, "%s", message.c_str());
    const auto texts = capture.logger().Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].text.find("Error : " + std::string(1023, 'x')), std::string::npos);
    EXPECT_EQ(texts[0].text.find(std::string(1024, 'x')), std::string::npos);
}

TEST(scep_logging, DebugOutputStaysOffAtLevelOne)
{
    ASSERT_EQ(scep_logging_set(SCEP_LOG_ERROR), 3);
    // The later call with 0xFF still returns 3 but leaves the level at SCEP_LOG_ERROR.
    ASSERT_EQ(scep_logging_set(0xFF), 3);  // the first context stays
    EXPECT_EQ(scep_logging_level(), static_cast<unsigned int>(SCEP_LOG_ERROR));
    const unsigned char bytes[] = {1, 2, 3};
    // A nonce record built directly over a local array, with nothing allocated.
    scep_nonce nonce{3, const_cast<unsigned char*>(bytes)};
    vxossl::X509Ptr certificate(vxtest::X509FromPemFile(vxstandin::CertFile("root.pem")));
    ASSERT_TRUE(certificate);
    vxtest::ScopedLogCapture capture;
    // Both printers are watched through stdout and through the log sink at level 1 and must write
    // nothing to either.
    vxstandin::StdoutCapture out;
    print_nonce(&nonce, "sender");
    scep_log_cert_info(certificate.get(), 0);
    EXPECT_EQ(out.Text(), "");
    EXPECT_TRUE(capture.logger().Texts().empty());
}

}  // namespace
