// Tests of CHttpHeader: line parsing, trimming, case-insensitive lookup and arrival order.
// ctest label: http
#include "Utility/CHttpHeader.h"

#include <gtest/gtest.h>

namespace {

struct LineCase
{
    const char* line;
    const char* name;  // lower-cased name looked up; null when no field is stored
    const char* value;
};

TEST(CHttpHeader, ParsesOneLineAsSetDoes)
{
    const LineCase cases[] = {
        {"Content-Type: text/html", "content-type", "text/html"},
        {"  Name  :  value  \r", "name", "value"},  // blanks and CR trimmed
        {"Location: https://gw.test:8443/a?b=c", "location", "https://gw.test:8443/a?b=c"},
        {"X-Tab:\tvalue", "x-tab", "\tvalue"},  // a tab stays in the value
        {"Empty:", nullptr, nullptr},
        {"Empty:   \r", nullptr, nullptr},
        {": value", nullptr, nullptr},
        {"no colon here", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"Split: a\rb", nullptr, nullptr},  // CR inside the value
        {"Na\rme: v", nullptr, nullptr},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        CHttpHeader header;
        EXPECT_EQ(header.addField(std::string(c.line)), c.name != nullptr);
        if (c.name != nullptr) {
            EXPECT_EQ(header.getFieldValueUnique(c.name), c.value);
        } else {
            EXPECT_TRUE(header.empty());
        }
        CHttpHeader parsed;
        EXPECT_TRUE(parsed.set(std::string("HTTP/1.1 200 OK\r\n") + c.line + "\r\n"));
        EXPECT_EQ(parsed.empty(), c.name == nullptr);
    }
}

TEST(CHttpHeader, RefusesNulInsideNameOrValue)
{
    CHttpHeader header;
    EXPECT_FALSE(header.addField(std::string("Na\0me", 5), "value"));
    EXPECT_FALSE(header.addField("Name", std::string("va\0lue", 6)));
    EXPECT_FALSE(header.addField("Name", "va\nlue"));
    EXPECT_TRUE(header.empty());
}

TEST(CHttpHeader, KeepsArrivalOrderOfOneNameAcrossCases)
{
    CHttpHeader header;
    ASSERT_TRUE(header.set("Location: /one\nB: x\r\nLOCATION: /two\nlocation: /three"));
    EXPECT_EQ(header.getFieldCount("Location"), 3u);
    EXPECT_EQ(header.getFieldValues("location"),
              (std::list<std::string>{"/one", "/two", "/three"}));
    EXPECT_EQ(header.getFieldValueUnique("location"), "");  // repeated: no unique value
    EXPECT_EQ(header.getFieldValueUnique("b"), "x");
    EXPECT_EQ(header.getFieldValueUnique(""), "");
    EXPECT_TRUE(header.getFieldValues("").empty());
}

TEST(CHttpHeader, SetReplacesFieldsAndKeepsThemOnEmptyText)
{
    CHttpHeader header;
    ASSERT_TRUE(header.set("A: 1"));
    EXPECT_FALSE(header.set(""));
    EXPECT_EQ(header.getFieldValueUnique("a"), "1");
    EXPECT_TRUE(header.set("no field at all"));
    EXPECT_TRUE(header.empty());
}

TEST(CHttpHeader, AddsAndRemovesFieldsByTrimmedName)
{
    CHttpHeader header;
    EXPECT_TRUE(header.addField("  X-Name ", " v1 "));
    EXPECT_TRUE(header.addField("x-name", "v2"));
    EXPECT_FALSE(header.addField(" ", "v"));
    EXPECT_FALSE(header.addField("n", " \r"));
    EXPECT_EQ(header.getFieldValues("X-NAME"), (std::list<std::string>{"v1", "v2"}));
    EXPECT_FALSE(header.removeField("  "));
    EXPECT_FALSE(header.removeField("other"));
    EXPECT_TRUE(header.removeField(" X-Name "));
    EXPECT_TRUE(header.empty());
    // getFieldCount does not trim its argument.
    header.addField("k", "v");
    EXPECT_EQ(header.getFieldCount(" k"), 0u);
    header.clear();
    EXPECT_TRUE(header.empty());
}

TEST(CHttpHeader, LowercasesOnlyAsciiLetters)
{
    EXPECT_EQ(MakeLowercase("AbC-Z\xC4\xD6"), "abc-z\xC4\xD6");
    std::string text = " \r a b \r\t";
    CHttpHeader::TrimWhiteSpace(text);
    EXPECT_EQ(text, "a b \r\t");
}

}  // namespace
