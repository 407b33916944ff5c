// Tests of MsgWithArg: the message's text and values, and its own substitution of values into a
// (translated) text, which never goes through the C library's formatting.
// ctest label: i18n
#include "i18n/MsgWithArg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Format(const std::string& text, const std::vector<std::string>& values)
{
    MsgWithArg message("key");
    for (const std::string& v : values) message.addArgument(v);
    std::string out = text;
    message.formatText(out);
    return out;
}

TEST(MsgWithArg, HoldsTextAndValues)
{
    MsgWithArg empty;
    EXPECT_TRUE(empty.isMessageEmpty());
    EXPECT_STREQ(empty.getMessage(), "");
    EXPECT_FALSE(empty.hasArguments());

    MsgWithArg message(nullptr);
    EXPECT_TRUE(message.isMessageEmpty());
    message.setMessage("Contacting %1$s.");
    EXPECT_FALSE(message.isMessageEmpty());
    EXPECT_STREQ(message.getMessage(), "Contacting %1$s.");
    message.setMessage(nullptr);
    EXPECT_TRUE(message.isMessageEmpty());

    // A value is taken up to its first NUL.
    message.addArgument(std::string("host\0hidden", 11));
    message.addArgument(static_cast<const char*>(nullptr));
    EXPECT_TRUE(message.hasArguments());
    std::string out = "[%1$s][%2$s]";
    message.formatText(out);
    EXPECT_EQ(out, "[host][]");
}

TEST(MsgWithArg, FormatsValuesIntoTheText)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> values;
        const char* expected;
    };
    const std::vector<std::string> eleven = {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11"};
    const Case cases[] = {
        {"Contacting %1$s.", {"vpn.example.com"}, "Contacting vpn.example.com."},
        {"%s joined %s", {"alice", "staff"}, "alice joined staff"},
        {"%2$s reçoit %1$s", {"file", "host"}, "host reçoit file"},
        {"%s then %2$s", {"one", "two"}, "one then two"},
        {"Count: %d", {"42"}, "Count: 42"},
        {"%ld items", {"7"}, "7d items"},         // a length letter is replaced, not the conversion
        {"[%-5d]", {"x"}, "[x5d]"},
        {"100%%", {"v"}, "100v"},                 // "%%" is a conversion like any other
        {"Done 100%", {"v"}, "Done 100%"},        // a trailing '%' stays
        {"ends %1$", {"v"}, "ends %1s"},          // the run reaches the end: last character becomes 's'
        {"%1$s and %2$s", {"only"}, "only and "}, // a missing value is empty
        {"%0$s|%11$s|%99$s|%100$s", {"v"}, "%0$s|%11$s|%99$s|%100$s"},
        {"%1$s-%10$s", eleven, "a1-a10"},
        {"%s%s%s%s%s%s%s%s%s%s%s", eleven, "a1a2a3a4a5a6a7a8a9a10%11$s"},  // the eleventh is not used
        {"%1$s", {"x%2$s%n%s"}, "x%2$s%n%s"},     // a value is never read as a format
        {"no conversions", {"v"}, "no conversions"},
        {"", {"v"}, ""},
        {"%", {"v"}, "%"},
        {"%n%p%x", {"a", "b", "c"}, "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(c.text, c.values), c.expected) << c.text;
    }
}

TEST(MsgWithArg, FormattedTextIsCutAt2047Characters)
{
    EXPECT_EQ(Format("<%1$s>", {std::string(3000, 'v')}), "<" + std::string(2046, 'v'));
    EXPECT_EQ(Format(std::string(3000, 't') + "%s", {"v"}).size(), MsgWithArg::MAX_FORMATTED_LENGTH);
}

TEST(MsgWithArg, CopiesKeepTheirOwnValues)
{
    MsgWithArg original("Hello %1$s");
    original.addArgument("alice");
    MsgWithArg copy(original);
    copy.setMessage("Bye %1$s");
    copy.addArgument("ignored");
    std::string a = original.getMessage();
    original.formatText(a);
    std::string b = copy.getMessage();
    copy.formatText(b);
    EXPECT_EQ(a, "Hello alice");
    EXPECT_EQ(b, "Bye alice");
}

}  // namespace
