// Tests of XmlParser and MXRSaxParser: event order, trimming, failures and hostile documents.
// Mirrors vpn/Common/Xml/XmlParser.cpp and MXRSaxParser.cpp.
// ctest label: xml
#include "Xml/XmlParser.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "ThreadCpuTime.h"
#include "Xml/XmlHierarchicalMgr.h"
#include "Xml/XmlMgr.h"

namespace {

// Records every event as one line: "+name", "-name", "=text", "@name=value".
class RecordingMgr : public XmlMgr
{
public:
    void addElement(const std::string& name) override { events.push_back("+" + name); }
    void endElement(const std::string& name) override { events.push_back("-" + name); }
    void setElementValue(const std::string& text) override { events.push_back("=" + text); }
    void addAttribute(const std::string& name, const std::string& value) override
    {
        events.push_back("@" + name + "=" + value);
    }
    std::vector<std::string> events;
};

std::vector<std::string> parse(const std::string& text, bool trim, long* result = nullptr)
{
    RecordingMgr mgr;
    XmlParser parser(&mgr, trim);
    const long rc = parser.parseXml(text);
    if (result != nullptr) *result = rc;
    return mgr.events;
}

// Small caps, so that each can be passed by one in a short document.
constexpr XmlDocumentLimits SMALL_LIMITS = {300, 4, 2, 2, 8};

using Events = std::vector<std::string>;

}  // namespace

TEST(XmlParser, DeliversEventsInDocumentOrder)
{
    long rc = -1;
    const Events events = parse(
        "\r\n  <?xml version=\"1.0\"?><r xmlns:xsi=\"u\" xsi:a=\" v \"><c>1</c><e/></r>", true, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(events, (Events{"+r", "@xmlns:xsi=u", "@xsi:a=v", "+c", "=1", "-c", "+e", "-e", "-r"}));
}

// Every end tag hands the handler its own element's name, as libxml2's own SAX parse reports it:
// after a leaf, an element with attributes, a parent, and elements of the same or a longer name.
TEST(XmlParser, EndEventsCarryTheirElementsNames)
{
    const std::vector<std::string> documents = {
        "<r><a><a></a></a><a/><b x=\"1\"/><b x=\"1\">t</b><ab><a/></ab></r>",
        "<r><VeryLongElementNameBeyondShortStrings><VeryLongElementNameBeyondShortStrings/>"
        "</VeryLongElementNameBeyondShortStrings><p q=\"1\"><c/></p><p><c x=\"y\"></c></p></r>",
        "<a><b><c><d>1</d></c></b><b/></a>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        Events expected;
        xmlSAXHandler sax{};
        sax.startElement = [](void* list, const xmlChar* name, const xmlChar**) {
            static_cast<Events*>(list)->push_back("+" + std::string(reinterpret_cast<const char*>(name)));
        };
        sax.endElement = [](void* list, const xmlChar* name) {
            static_cast<Events*>(list)->push_back("-" + std::string(reinterpret_cast<const char*>(name)));
        };
        ASSERT_EQ(xmlSAXUserParseMemory(&sax, &expected, document.data(), static_cast<int>(document.size())), 0);
        long rc = -1;
        Events tags;
        for (const std::string& event : parse(document, true, &rc))
            if (event[0] == '+' || event[0] == '-') tags.push_back(event);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(tags, expected);
    }
}

TEST(XmlParser, TrimsTextOnlyWhenAsked)
{
    struct Case
    {
        const char* document;
        bool trim;
        Events expected;
    };
    const Case cases[] = {
        {"<a>  x  </a>", true, {"+a", "=x", "-a"}},
        {"<a>  x  </a>", false, {"+a", "=  x  ", "-a"}},
        {"<a>\n <b/>\n</a>", true, {"+a", "=", "+b", "-b", "=", "-a"}},
        {"<a>\n <b/>\n</a>", false, {"+a", "=\n ", "+b", "-b", "=\n", "-a"}},
        // Each piece around an entity reference arrives by itself and is trimmed by itself.
        {"<a>1 &amp; 2</a>", true, {"+a", "=1", "=&", "=2", "-a"}},
        {"<a><![CDATA[x<y]]></a>", true, {"+a", "=x<y", "-a"}},
        {"<a k=\"&lt;&#65;\"/>", true, {"+a", "@k=<A", "-a"}},
        {"<a k=\"&amp;&#38;&amp;#38;\"/>", true, {"+a", "@k=&&&#38;", "-a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.document, c.trim), c.expected) << c.document;
}

TEST(XmlParser, RefusesEmptyAndBlankSourcesWithoutCallingTheHandler)
{
    for (const char* text : {"", " \t\r\n "}) {
        long rc = 0;
        EXPECT_TRUE(parse(text, true, &rc).empty());
        EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
    }
    long rc = 0;
    parse("\v<a/>", true, &rc);  // only tab, line feed, carriage return and blank are skipped
    EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
}

TEST(XmlParser, KeepsEventsBeforeAnErrorAndLogsIt)
{
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    const Events events = parse("<a><b>text</b><c>cut", true, &rc);
    EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 5), (Events{"+a", "+b", "=text", "-b", "+c"}));
    EXPECT_TRUE(capture.Contains("xml errorCB: "));
    EXPECT_TRUE(capture.Contains("xmlParseDocument"));
}

// A document with many faults ends at its first fatal error: refused, with that one message of
// libxml2's logged (it would go on to the end of the text, reporting each further fault). The
// "]]>" in a long text is where libxml2 goes on reading from its input after the error callback
// returns, so that input must still be there. An error that leaves the document well-formed (a
// reference to an entity that an external DTD may declare) is logged and the document read to its
// end; a gateway's reply may hold thousands of them, of which only the first few are logged, then
// one line with how many were left out, and a fatal error after them is still logged. This parse
// does not read namespaces, so an undeclared prefix is no error at all.
TEST(XmlParser, ReadsNoFurtherThanTheFirstFatalError)
{
    const auto repeated = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    const auto undeclared = [](const std::string& prefix, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "&" + prefix + std::to_string(i) + ";";
        return text;
    };
    // 62 KB, well-formed, and 9,000 errors of libxml2's.
    const std::string reply = "<?xml version=\"1.0\"?><!DOCTYPE config-auth SYSTEM \"http://gw.test/x.dtd\">"
                              "<config-auth client=\"vpn\" type=\"auth-request\"><auth id=\"main\">"
                              "<message>Enter your " +
                              undeclared("e", 9000) +
                              "credentials</message><form><input type=\"text\" name=\"username\"/></form></auth>"
                              "</config-auth>";
    std::string why;
    ASSERT_EQ(GATEWAY_XML_LIMITS.check(reply, why), 0) << why;
    const std::string replyThenMismatch = reply.substr(0, reply.find("</message>")) + "</auth>";
    constexpr std::size_t LOGGED = 10;  // messages below the fatal level logged in one parse
    struct Case
    {
        const char* name;
        std::string document;
        long result;
        std::size_t errors;     // lines of libxml2's messages logged
        std::size_t leftOut;    // messages said in a line of its own not to be logged
        const char* lastError;  // a part of the last of libxml2's messages logged; null for none
        Events events;          // every event of a document read; the last ones of a document refused
    };
    const Case cases[] = {
        {"undeclared entities", "<r><a/>" + undeclared("u", 1000) + "<b/></r>", GLOBAL_ERROR_UNEXPECTED, 1, 0,
         "Entity 'u0' not defined", {"+a", "-a"}},
        {"mismatched end tags", "<r><a>" + repeated("<b></c>", 500) + "</a></r>", GLOBAL_ERROR_UNEXPECTED, 1, 0,
         "mismatch", {"+a", "+b"}},
        {"\"]]>\" in a long text", "<r>" + std::string(1 << 20, 't') + repeated("]]>", 500) + "</r>",
         GLOBAL_ERROR_UNEXPECTED, 1, 0, "']]>'", {"+r"}},
        {"'<' in attribute values", "<r>" + repeated("<a b=\"<\"/>", 500) + "</r>", GLOBAL_ERROR_UNEXPECTED, 1, 0,
         "'<'", {"+r"}},
        {"a second root and more", "<r/>" + repeated("<r/>x", 500), GLOBAL_ERROR_UNEXPECTED, 1, 0, "Extra content",
         {"+r", "-r"}},
        {"references an external DTD may declare", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&u1;&u2;&u3;<last/></r>", 0, 3, 0,
         "Entity 'u3' not defined", {"+r", "+last", "-last", "-r"}},
        {"a reply of 9,000 such references", reply, 0, LOGGED, 9000 - LOGGED, "Entity 'e9' not defined",
         {"+config-auth", "@client=vpn", "@type=auth-request", "+auth", "@id=main", "+message", "=Enter your ",
          "=credentials", "-message", "+form", "+input", "@type=text", "@name=username", "-input", "-form", "-auth",
          "-config-auth"}},
        {"a reply of 9,000 such references, then a mismatched end tag", replyThenMismatch, GLOBAL_ERROR_UNEXPECTED,
         LOGGED + 1, 9000 - LOGGED, "mismatch", {"+message", "=Enter your ", "=credentials"}},
        {"an undeclared prefix", "<r><p:a q:b=\"1\"/><last/></r>", 0, 0, 0, nullptr,
         {"+r", "+p:a", "@q:b=1", "-p:a", "+last", "-last", "-r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::ScopedLogCapture capture;
        long rc = -1;
        const Events events = parse(c.document, false, &rc);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(capture.logger().Count("xml errorCB: "), c.errors);
        const std::size_t leftOutLines = c.leftOut > 0 ? 1 : 0;
        EXPECT_EQ(capture.logger().Count(std::to_string(c.leftOut) + " more messages of libxml2"), leftOutLines);
        // Besides these, only the failure of a refused document is logged.
        const std::vector<vxtest::LoggedText> lines = capture.logger().Texts();
        EXPECT_EQ(lines.size(), c.errors + leftOutLines + (c.result != 0 ? 1 : 0));
        std::string lastError;
        for (const vxtest::LoggedText& line : lines)
            if (line.text.find("xml errorCB: ") != std::string::npos) lastError = line.text;
        if (c.lastError != nullptr) EXPECT_NE(lastError.find(c.lastError), std::string::npos) << lastError;
        if (c.result == 0) {
            EXPECT_EQ(events, c.events);
        } else {
            ASSERT_GE(events.size(), c.events.size());
            EXPECT_EQ(Events(events.end() - static_cast<std::ptrdiff_t>(c.events.size()), events.end()), c.events);
        }
        EXPECT_EQ(XmlParser::isWellFormed(c.document), c.result == 0);
    }
}

// A reply of many faults within the gateway's caps, each fault raising an error that names a name
// of its own (libxml2's cost grows with the square of the number of distinct names it reads, and
// each error is formatted), is refused in time proportional to its size: 2 MB in under 100 ms of
// the thread's processor time (the best of three runs), by the gateway's reader and by the check
// of a text about to be logged alike.
TEST(XmlParser, RefusesATextOfManyFaultsInTimeProportionalToItsSize)
{
    constexpr std::size_t SIZE = 2000000;
    const auto references = [&](std::size_t names) {
        std::string text = "<r><a/>";
        char name[32];
        for (std::size_t i = 0; text.size() < SIZE; ++i) {
            std::snprintf(name, sizeof name, "&a%07zu;", i % names);
            text += name;
        }
        return text + "</r>";
    };
    struct Case
    {
        const char* name;
        std::string document;
    };
    const Case cases[] = {
        {"distinct undeclared entities", references(SIZE)},
        {"32 undeclared entities repeated", references(32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        ASSERT_EQ(GATEWAY_XML_LIMITS.check(c.document, why), 0) << why;
        auto reader = std::chrono::nanoseconds::max();
        auto quiet = std::chrono::nanoseconds::max();
        for (int run = 0; run < 3; ++run) {
            vxtest::ScopedLogCapture capture;
            RecordingMgr mgr;
            XmlParser parser(&mgr, true, GATEWAY_XML_LIMITS);
            auto start = vxtest::ThreadCpuTime();
            EXPECT_EQ(parser.parseXml(c.document), GLOBAL_ERROR_UNEXPECTED);
            reader = std::min(reader, vxtest::ThreadCpuTime() - start);
            start = vxtest::ThreadCpuTime();
            EXPECT_FALSE(XmlParser::isWellFormed(c.document));
            quiet = std::min(quiet, vxtest::ThreadCpuTime() - start);
        }
        EXPECT_LT(reader, vxtest::CpuBound(std::chrono::milliseconds(100)))
            << std::chrono::duration_cast<std::chrono::milliseconds>(reader).count() << " ms";
        EXPECT_LT(quiet, vxtest::CpuBound(std::chrono::milliseconds(100)))
            << std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count() << " ms";
    }
}

// The check that a caller makes on a text it is about to log: the verdict of a parse, the bytes
// read as UTF-8 whatever the text declares (as the caller reads them), and nothing logged, since
// libxml2's messages quote the text (here a name that carries a value).
TEST(XmlParser, TellsWhetherATextParsesWithoutLogging)
{
    const struct
    {
        std::string text;
        bool wellFormed;
        bool parsed;  // by parseXml
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<a><b c='1'>text</b></a>", true, true},
        {"\n <a/>", true, true},
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", true, true},
        {std::string("<a>x</a>\0<b>", 12), true, true},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", true, false},
        {"<a><session-token>Secret</session-token-Secret></a>", false, false},
        {"<a/><b/>", false, false},
        {"<a b=\"<\"/>", false, false},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false, false},
        {"<!DOCTYPE a [ ]><a/>", false, false},
        {"", false, false},
    };
    vxtest::ScopedLogCapture capture;
    for (const auto& c : cases) {
        long rc = -1;
        (void)parse(c.text, false, &rc);
        EXPECT_EQ(rc == 0, c.parsed) << c.text;
    }
    EXPECT_TRUE(capture.Contains("Secret"));
    capture.logger().Clear();
    for (const auto& c : cases) EXPECT_EQ(XmlParser::isWellFormed(c.text), c.wellFormed) << c.text;
    EXPECT_TRUE(capture.logger().Texts().empty());
}

TEST(XmlParser, CutsTheSourceAtAnEmbeddedNul)
{
    long rc = -1;
    const Events events = parse(std::string("<a>x</a>\0<b>", 12), true, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(events, (Events{"+a", "=x", "-a"}));
}

TEST(XmlParser, FailsWithoutHandlerOrFile)
{
    vxtest::ScopedLogCapture capture;
    XmlParser noHandler(nullptr, true);
    EXPECT_EQ(noHandler.parseXml("<a/>"), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("XML Manager not provided"));
    RecordingMgr mgr;
    XmlParser parser(&mgr, true);
    EXPECT_EQ(parser.parseFile("/nonexistent/dir/file.xml"), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(parser.invokeParser("<a/>", false, static_cast<XmlParserInputType>(7)), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(mgr.events.empty());
}

TEST(XmlParser, ParsesAFile)
{
    vxtest::TempDir dir;
    dir.write("doc.xml", "<?xml version=\"1.0\"?>\n<r a=\"1\">v</r>\n");
    RecordingMgr mgr;
    XmlParser parser(&mgr, true);
    EXPECT_EQ(parser.parseFile(dir.file("doc.xml")), 0);
    EXPECT_EQ(mgr.events, (Events{"+r", "@a=1", "=v", "-r"}));
}

TEST(XmlParser, NeverLoadsAnExternalEntity)
{
    vxtest::TempDir dir;
    dir.write("secret.txt", "TOPSECRET");
    const std::string document = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                                 dir.file("secret.txt") + "\">]><r>&x;</r>";
    for (bool viaFile : {false, true}) {
        RecordingMgr mgr;
        XmlParser parser(&mgr, true);
        dir.write("doc.xml", document);
        (void)(viaFile ? parser.parseFile(dir.file("doc.xml")) : parser.parseXml(document));
        for (const std::string& e : mgr.events) EXPECT_EQ(e.find("TOPSECRET"), std::string::npos);
    }
    // A network address as a file path is refused, not fetched.
    RecordingMgr mgr;
    XmlParser parser(&mgr, true);
    EXPECT_EQ(parser.parseFile("http://127.0.0.1:9/x.xml"), GLOBAL_ERROR_UNEXPECTED);
}

// Documents from outside declare no entities: a document type declaration with an internal
// subset is refused with its own code before any of it reaches the handler, from a text or a
// file; a declaration without a subset is read.
TEST(XmlParser, RefusesEntityDeclarationsAndInternalSubsets)
{
    const struct
    {
        const char* document;
        long result;
    } cases[] = {
        {"<!DOCTYPE r [<!ENTITY e \"text\">]><r>&e;</r>", GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY % p \"\">]><r/>", GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"text\">]><r>&e;</r>", GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"<!DOCTYPE r [ ]><r>x</r>", GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"<!DOCTYPE r [<!ATTLIST r a CDATA \"d\">]><r>x</r>", GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"<!DOCTYPE r PUBLIC \"-//X//DTD R//EN\" \"http://gw.test/r.dtd\"><r>x</r>", 0},
        {"<!DOCTYPE r><r>x</r>", 0},
    };
    vxtest::TempDir dir;
    for (const auto& c : cases) {
        dir.write("doc.xml", c.document);
        for (bool viaFile : {false, true}) {
            RecordingMgr mgr;
            XmlParser parser(&mgr, true);
            vxtest::ScopedLogCapture capture;
            const long rc = viaFile ? parser.parseFile(dir.file("doc.xml")) : parser.parseXml(c.document);
            EXPECT_EQ(rc, c.result) << c.document << (viaFile ? " (file)" : "");
            if (c.result == 0) {
                EXPECT_EQ(mgr.events, (Events{"+r", "=x", "-r"})) << c.document;
            } else {
                EXPECT_TRUE(mgr.events.empty()) << c.document;
                EXPECT_TRUE(capture.Contains("Refusing an XML document that declares entities")) << c.document;
            }
        }
    }
}

// Nested entities would multiply one line into gigabytes; the declaration alone is refused.
TEST(XmlParser, EntityExpansionBombFailsQuickly)
{
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i) {
        std::string refs;
        for (int j = 0; j < 10; ++j) refs += "&a" + std::to_string(i - 1) + ";";
        bomb += "<!ENTITY a" + std::to_string(i) + " \"" + refs + "\">";
    }
    bomb += "]><r>&a9;</r>";
    const auto start = vxtest::ThreadCpuTime();
    long rc = 0;
    const Events events = parse(bomb, false, &rc);
    const auto elapsed = vxtest::ThreadCpuTime() - start;
    EXPECT_EQ(rc, GLOBAL_ERROR_NOT_IMPLEMENTED);
    EXPECT_TRUE(events.empty());
    EXPECT_LT(elapsed, vxtest::CpuBound(std::chrono::seconds(5)));
}

// One flat entity referenced many times stays within libxml2's own amplification limits and
// used to reach the element tree whole (4 KB times 10,000 is 40 MB of text): the document is
// refused, quickly and without the memory.
TEST(XmlParser, RepeatedEntityNeverReachesTheTree)
{
    std::string document = "<!DOCTYPE r [<!ENTITY e \"" + std::string(4096, 'x') + "\">]><r>";
    for (int i = 0; i < 10000; ++i) document += "&e;";
    document += "</r>";
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    const auto start = vxtest::ThreadCpuTime();
    long rc = -1;
    XmlHierarchicalMgr tree(rc, document, false, true);
    const auto elapsed = vxtest::ThreadCpuTime() - start;
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_EQ(rc, GLOBAL_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(tree.getRoot(), nullptr);
    EXPECT_LT(elapsed, vxtest::CpuBound(std::chrono::seconds(2)));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak grew by " << after.ru_maxrss - before.ru_maxrss
                                                            << " KB";
}

// A parse with limits: each document at a cap is read; one past a cap, or with markup the check
// does not read as libxml2 does, is refused before libxml2 reads it (no event reaches the
// handler), with the reason logged. Markup inside comments, CDATA and attribute values counts
// for nothing. The well-formed documents are checked with xmllint, so each of their refusals is
// a cap's or the rule of the check named in the row.
TEST(XmlParser, LimitsAreCheckedOnTheBytesBeforeLibxml2ReadsThem)
{
    struct Case
    {
        const char* name;
        std::string document;
        bool wellFormed;
        long result;
        const char* logged;  // for a refusal
    };
    const Case cases[] = {
        {"at every cap", "<r a=\"1\" b='2'><c/><d></d><e/></r>", true, 0, nullptr},
        {"markup in a comment, CDATA and a value",
         "<r a=\"x>y\"><!-- <x a='1' b='2' c='3'><y><z> --><![CDATA[<x><y><z>]]></r>", true, 0, nullptr},
        {"declaration, instruction and blanks", "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\">\n<r ></r >",
         true, 0, nullptr},
        {"a declared encoding is not followed", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xc3\xa9</r>", true,
         0, nullptr},
        {"too many bytes", "<r>" + std::string(300, 'x') + "</r>", true, GLOBAL_ERROR_BAD_PARAMETER,
         "too many bytes (more than 300)"},
        {"too many elements", "<r><a/><b/><c/><d/></r>", true, GLOBAL_ERROR_BAD_PARAMETER,
         "too many elements (more than 4)"},
        {"too many attributes", "<r a=\"1\" b=\"2\" c=\"3\"/>", true, GLOBAL_ERROR_BAD_PARAMETER,
         "an element with too many attributes (more than 2)"},
        {"too deep", "<r><a><b/></a></r>", true, GLOBAL_ERROR_BAD_PARAMETER, "elements nested too deep (more than 2)"},
        {"too many distinct names", "<r a='' b=''><c d='' e=''/><f g='' h=''/><i/></r>", true,
         GLOBAL_ERROR_BAD_PARAMETER, "too many distinct names (more than 8)"},
        {"internal subset", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true, GLOBAL_ERROR_NOT_IMPLEMENTED,
         "Refusing an XML document that declares entities or an internal DTD subset"},
        // libxml2 reads on as content after an instruction whose target it refuses.
        {"'<' inside an instruction", "<r><?p <a b='1' c='2' d='3'/> ?></r>", true, GLOBAL_ERROR_UNEXPECTED,
         "a '<' inside a processing instruction"},
        {"'<' inside a value", "<r a=\"<\"/>", false, GLOBAL_ERROR_UNEXPECTED, "a '<' inside an attribute value"},
        {"attributes not set apart", "<r a=\"1\"b=\"2\"/>", false, GLOBAL_ERROR_UNEXPECTED, "a malformed attribute"},
        {"unterminated comment", "<r><!-- </r>", false, GLOBAL_ERROR_UNEXPECTED, "an unterminated comment"},
        {"bytes that are not UTF-8", "<r>\xe9</r>", false, GLOBAL_ERROR_UNEXPECTED, "not UTF-8 XML characters at byte 3"},
        // A comment ended early by a character libxml2 refuses would be read on as content.
        {"a character XML excludes", "<r><!-- \xef\xbf\xbe <a b='1' c='2' d='3'/> --></r>", false,
         GLOBAL_ERROR_UNEXPECTED, "not UTF-8 XML characters at byte 8"},
        {"a control character", "<r>\x01</r>", false, GLOBAL_ERROR_UNEXPECTED, "not UTF-8 XML characters at byte 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        std::string error;
        EXPECT_EQ(vxtest::RunTool({"sh", "-c", "xmllint --noout - 2>/dev/null"}, c.document, output, &error),
                  c.wellFormed)
            << error;
        RecordingMgr mgr;
        XmlParser parser(&mgr, true, SMALL_LIMITS);
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(parser.parseXml(c.document), c.result);
        EXPECT_EQ(mgr.events.empty(), c.result != 0);
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged)) << c.logged;
    }
    // Limits are checked on a text in memory: a file is refused.
    vxtest::TempDir dir;
    dir.write("doc.xml", "<r/>");
    RecordingMgr mgr;
    XmlParser parser(&mgr, true, SMALL_LIMITS);
    EXPECT_EQ(parser.parseFile(dir.file("doc.xml")), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(mgr.events.empty());
}
