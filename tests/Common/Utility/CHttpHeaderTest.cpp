// Tests of CHttpHeader: line parsing, trimming, case-insensitive lookup and arrival order.
// ctest label: http
#include "Utility/CHttpHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReferenceTool.h"

namespace {

// Runs of white space as one blank, none at the ends: how two readers' values are compared.
std::string Collapsed(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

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
        {"Name:  value  \r", "name", "value"},  // blanks and CR trimmed
        {"Location: https://gw.test:8443/a?b=c", "location", "https://gw.test:8443/a?b=c"},
        {"X-Tab:\tvalue\t", "x-tab", "value"},  // a tab is white space around the value
        {"X-Tab: a\tb", "x-tab", "a\tb"},
        {"Name : value", nullptr, nullptr},  // white space before the colon: no field
        {"  Name: value", nullptr, nullptr},  // a folded line continues; alone it adds nothing
        {"\tName: value", nullptr, nullptr},
        {"N\x01me: value", nullptr, nullptr},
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

// Header blocks read here and by Python's http.client, name by name. A folded line continues
// the field before it and never starts one; tab is white space around a value. Values are
// compared with white space collapsed, and Python's empty values are left out (no field here).
TEST(CHttpHeader, ReadsBlocksAsPythonHttpClientDoes)
{
    struct Case
    {
        const char* names;  // comma-separated
        std::string raw;
    };
    const Case cases[] = {
        {"x,location", "X: a\r\n Location: https://other.test/\r\n"},
        {"x,location", "X: a\r\n\tLocation: https://other.test/\r\nY: b\r\n"},
        {"location", "Location:\thttps://gw.test/next\t\r\n"},
        {"location", "Location : https://other.test/\r\n"},
        {"set-cookie", "Set-Cookie: qelvix=1\r\n ; Path=/\r\nSet-Cookie: other=2\r\n"},
        {"empty,x", "Empty:\r\n  folded in\r\nX: 1\n"},
        {"x,y", "X: one\r\n\r\n"},
        {"x,y", "X: a\tb \r\nY:\t\t2\t\r\n"},
    };
    std::vector<std::string> inputs;
    for (const Case& c : cases) inputs.push_back(std::string(c.names) + '\0' + c.raw);
    const std::vector<std::string> reference = vxtest::PythonMap(R"(
import http.client, io
def f(data):
    names, raw = data.split(b'\0', 1)
    message = http.client.parse_headers(io.BytesIO(raw + b'\r\n'))
    fields = []
    for name in names.decode().split(','):
        values = [' '.join(v.split()) for v in (message.get_all(name) or [])]
        fields.append('\x1e'.join(v for v in values if v))
    return '\x1f'.join(fields).encode()
)", inputs);
    ASSERT_EQ(reference.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].raw);
        CHttpHeader header;
        ASSERT_TRUE(header.set(cases[i].raw));
        std::string ours;
        std::string names = cases[i].names;
        for (std::size_t start = 0; start <= names.size();) {
            std::size_t end = names.find(',', start);
            if (end == std::string::npos) end = names.size();
            if (start > 0) ours += '\x1f';
            bool first = true;
            for (const std::string& value : header.getFieldValues(names.substr(start, end - start))) {
                if (!first) ours += '\x1e';
                ours += Collapsed(value);
                first = false;
            }
            start = end + 1;
        }
        EXPECT_EQ(ours, reference[i]);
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
    std::string text = " \r\t a b \r\t\n";
    CHttpHeader::TrimWhiteSpace(text);
    EXPECT_EQ(text, "a b \r\t\n");
}

}  // namespace
