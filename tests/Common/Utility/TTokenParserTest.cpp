// Tests of TTokenParser: tokens by character set, by delimiter string, and the remainder.
// Mirrors vpn/Common/Utility/TTokenParser.cpp.
// ctest label: net
#include "Utility/TTokenParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the usual loop and records each token, then "rest:" and the remainder or "no rest".
std::vector<std::string> walk(const std::string& text, const std::string& delimiter, bool asString)
{
    TTokenParser<char> parser(text);
    std::vector<std::string> out;
    std::string token;
    while (asString ? parser.NextTokenStr(token, delimiter) : parser.NextToken(token, delimiter)) out.push_back(token);
    out.push_back(parser.RestOfStr(token) ? "rest:" + token : "no rest");
    return out;
}

using Tokens = std::vector<std::string>;

}  // namespace

TEST(TTokenParser, TakesTokensThenTheRest)
{
    EXPECT_EQ(walk("a;b;", ";", true), (Tokens{"a", "b", "no rest"}));
    EXPECT_EQ(walk("a;;b", ";", true), (Tokens{"a", "", "rest:b"}));
    EXPECT_EQ(walk("x\ty z", " \t", false), (Tokens{"x", "y", "rest:z"}));
    EXPECT_EQ(walk("k1=>v1=>v2", "=>", true), (Tokens{"k1", "v1", "rest:v2"}));
    EXPECT_EQ(walk("a,b;;c, d", ",;", false), (Tokens{"a", "b", "", "c", "rest: d"}));
    EXPECT_EQ(walk("", ",", false), (Tokens{"no rest"}));
}

TEST(TTokenParser, EmptyDelimiterNeverMoves)
{
    TTokenParser<char> parser("abc");
    std::string token = "stale";
    EXPECT_FALSE(parser.NextTokenStr(token, ""));
    EXPECT_EQ(token, "");
    EXPECT_FALSE(parser.NextToken(token, ""));
    EXPECT_FALSE(parser.NextToken(token, "x"));  // no delimiter follows: position unchanged
    EXPECT_TRUE(parser.RestOfStr(token));
    EXPECT_EQ(token, "abc");
}
