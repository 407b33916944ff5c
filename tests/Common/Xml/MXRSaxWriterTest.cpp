// Tests of MXRSaxWriter: layout, CDATA and attribute escaping (checked with xmllint), and the
// replace-by-rename file write. Mirrors vpn/Common/Xml/MXRSaxWriter.cpp.
// ctest label: xml
#include "Xml/MXRSaxWriter.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Xml/XmlHierarchicalMgr.h"
#include "Xml/XmlParser.h"

namespace {

// Every finished document begins with this declaration, followed by a line feed.
const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Writes the document to a temporary file and reports whether xmllint exits cleanly. --nonet stops
// it from fetching anything, and its output is discarded.
bool xmllintAccepts(const std::string& document)
{
    vxtest::TempDir dir;
    dir.write("doc.xml", document);
    std::string ignored;
    return vxtest::RunTool({"xmllint", "--noout", "--nonet", dir.file("doc.xml")}, "", ignored);
}

// What libxml2 itself reads from a document: each element (in document order) with its
// attributes and the text directly inside it. Empty when libxml2 finds it not well-formed.
struct ReadElement
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
};

// The walk is depth-first in document order. pending is used as a stack at its front.
std::vector<ReadElement> libxml2Reads(const std::string& document)
{
    std::vector<ReadElement> elements;
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "doc.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A document libxml2 cannot read gives an empty list, so any size check on the result fails.
    if (doc == nullptr) return elements;
    std::vector<xmlNodePtr> pending{xmlDocGetRootElement(doc)};
    while (!pending.empty()) {
        xmlNodePtr node = pending.front();
        pending.erase(pending.begin());
        ReadElement element{reinterpret_cast<const char*>(node->name), {}, ""};
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            // The last argument asks libxml2 to substitute entity and character references, so the
            // value is compared as a parser delivers it. The copy is freed once it is stored.
            xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
            element.attributes.emplace_back(reinterpret_cast<const char*>(attribute->name),
                                            value != nullptr ? reinterpret_cast<const char*>(value) : "");
            xmlFree(value);
        }
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            // Text and CDATA children are joined into one string, so a value split into escaped
            // runs and several CDATA sections reads back whole. The text of grandchildren is not
            // included.
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
                element.text += reinterpret_cast<const char*>(child->content);
            else if (child->type == XML_ELEMENT_NODE)
                children.push_back(child);
        }
        // The children go in at the front in their own order, so the first child is read next and
        // a whole subtree is read before the next sibling.
        pending.insert(pending.begin(), children.begin(), children.end());
        elements.push_back(std::move(element));
    }
    xmlFreeDoc(doc);
    return elements;
}

}  // namespace

TEST(MXRSaxWriter, LaysOutOneStartTagPerLine)
{
    // The directory is never used, because this writer is only read through getDocument.
    MXRSaxWriter writer("/unused/", "f.xml", "root");
    XmlAttributeList rootAttributes{{"a", "1"}, {"b", "2"}};
    ASSERT_EQ(writer.startDocument(&rootAttributes), 0);
    ASSERT_EQ(writer.startElement("one", nullptr), 0);
    ASSERT_EQ(writer.characters("text"), 0);
    ASSERT_EQ(writer.endElement("one"), 0);
    ASSERT_EQ(writer.startElement("two", nullptr), 0);
    ASSERT_EQ(writer.startElement("child", nullptr), 0);
    // An empty text still gives a start tag and an end tag, "<child></child>", not a self-closing
    // tag.
    ASSERT_EQ(writer.characters(""), 0);
    ASSERT_EQ(writer.endElement("child"), 0);
    ASSERT_EQ(writer.endElement("two"), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    // Each start tag begins on a new line. End tags follow their content directly, except the
    // root's, which gets its own line. So "</two>" comes right after "</child>".
    const std::string expected = DECLARATION + "\n<root a=\"1\" b=\"2\">\n<one>text</one>\n<two>\n<child></child></two>\n</root>\n";
    EXPECT_EQ(std::string(writer.getDocument()), expected);
    EXPECT_TRUE(xmllintAccepts(expected));
    MXRSaxWriter empty("/unused/", "f.xml", "r");
    ASSERT_EQ(empty.startDocument(nullptr), 0);
    ASSERT_EQ(empty.endDocument(), 0);
    // With no children, the root's start and end tags are still written on separate lines.
    EXPECT_EQ(std::string(empty.getDocument()), DECLARATION + "\n<r>\n</r>\n");
}

// Text and attribute values with every special character: the document must stay well formed
// and read back to the same values.
TEST(MXRSaxWriter, EscapesSoEveryValueReadsBack)
{
    struct Case
    {
        const char* text;
        const char* written;  // how characters() writes it; null: not checked
    };
    // A text with "<" goes into CDATA, while ">" alone is escaped. A "]]>" inside CDATA is split
    // across two sections, ending the first after "x]]" and starting the second with ">". "]]>]]>"
    // without "<" or "&" is escaped instead of wrapped. A carriage return is always written as
    // &#13;, even between CDATA sections, because XML turns a literal CR, in CDATA too, into a
    // line feed when it is read.
    const Case cases[] = {
        {"a<b", "<![CDATA[a<b]]>"},
        {"a>b", "a&gt;b"},
        {"x]]>y&", "<![CDATA[x]]]]><![CDATA[>y&]]>"},
        {"say \"hi\" & 'bye'", nullptr},
        {"]]>]]>", "]]&gt;]]&gt;"},
        {"plain", "plain"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn&#13;"},
        {"a<\r\nb", "<![CDATA[a<]]>&#13;<![CDATA[\nb]]>"},
        {"caf\xC3\xA9 \xF0\x9F\x94\x92", nullptr},
    };
    for (const Case& c : cases) {
        MXRSaxWriter writer("/unused/", "f.xml", "r");
        XmlAttributeList attributes{{"v", c.text}};
        ASSERT_EQ(writer.startDocument(nullptr), 0);
        // Marks where the element starts, so a failure message shows only the part of the document
        // under test.
        const std::size_t before = writer.getDocument().length();
        ASSERT_EQ(writer.startElement("e", &attributes), 0);
        // textStart excludes the start tag, so written holds only what characters() appended.
        const std::size_t textStart = writer.getDocument().length();
        ASSERT_EQ(writer.characters(c.text), 0);
        const std::string written = std::string(writer.getDocument()).substr(textStart);
        if (c.written != nullptr) {
            EXPECT_EQ(written, c.written) << c.text;
        }
        ASSERT_EQ(writer.endElement("e"), 0);
        ASSERT_EQ(writer.endDocument(), 0);
        const std::string document = writer.getDocument();
        EXPECT_TRUE(xmllintAccepts(document)) << document.substr(before);
        XmlHierarchicalMgr reader;
        XmlParser parser(&reader, false);
        // The project's own parser must also read back both the text and the attribute exactly as
        // given, not just accept the document the way xmllint does.
        ASSERT_EQ(parser.parseXml(document), 0) << document;
        const XmlHierarchicalElement* e = reader.getChild("e");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getElementValue(), c.text);
        EXPECT_EQ(e->getAttribute("v"), c.text);
    }
    MXRSaxWriter plain("/unused/", "f.xml", "r");
    // In an attribute value, tab, LF and CR must be character references; literal ones would be
    // turned into spaces by XML's attribute-value normalization. ">" is escaped as &gt;.
    XmlAttributeList attributes{{"k", "a > b\tc\nd\re"}};
    ASSERT_EQ(plain.startDocument(nullptr), 0);
    const std::size_t start = plain.getDocument().length();
    ASSERT_EQ(plain.startElement("e", &attributes), 0);
    EXPECT_EQ(std::string(plain.getDocument()).substr(start), "\n<e k=\"a &gt; b&#9;c&#10;d&#13;e\">");
}

// Long texts and values are scanned many bytes at a time: a byte that needs attention is found
// wherever it stands, first or last, at a block's edge or in the overlap of the last block, and
// is escaped, wrapped or refused (at its offset) as a short text's would be; CanCarry answers
// as the writer does.
TEST(MXRSaxWriter, FindsEveryByteThatNeedsAttentionInLongText)
{
    struct Special
    {
        std::string bytes;
        bool refused;
    };
    // Refused: NUL, other C0 controls, a lone 0xE9, an encoded surrogate and U+FFFE. Accepted:
    // DEL, tab, LF, CR, and valid two- and four-byte UTF-8.
    const Special specials[] = {
        {"&", false}, {"<", false}, {">", false}, {"\r", false}, {"\t", false},
        {"\xC3\xA9", false}, {std::string(1, '\0'), true}, {"\x01", true}, {"\xE9", true},
        {"\n", false}, {"\x7F", false}, {"\xF0\x9F\x98\x80", false}, {"\x1F", true},
        {"\xED\xA0\x80", true}, {"\xEF\xBF\xBE", true},
    };
    // The lengths sit just below, at and just above 16 and 32, plus a few more, so each special
    // byte lands on every side of a block boundary.
    for (const std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 70u}) {
        for (const Special& special : specials) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                // A multi-byte special replaces one 'a', so the text grows. at stays the offset of
                // the special's first byte.
                text.replace(at, 1, special.bytes);
                SCOPED_TRACE(testing::Message() << "length " << length << ", byte " << at << ", "
                                                << static_cast<int>(static_cast<unsigned char>(special.bytes[0])));
                // The check a value goes through before it is kept agrees with the writer.
                EXPECT_EQ(MXRSaxWriter::CanCarry(text), !special.refused);
                vxtest::ScopedLogCapture capture;
                MXRSaxWriter writer("/unused/", "f.xml", "r");
                ASSERT_EQ(writer.startDocument(nullptr), 0);
                XmlAttributeList attributes{{"v", text}};
                const long valueRc = writer.startElement("e", &attributes);
                if (special.refused) {
                    EXPECT_EQ(valueRc, GLOBAL_ERROR_BAD_PARAMETER);
                    // The log gives the refused byte's offset. It equals at because every byte
                    // before it is a single-byte 'a'.
                    EXPECT_TRUE(capture.Contains("(byte " + std::to_string(at) + ")"));
                    // The log is cleared so that the next check sees only the message from
                    // characters().
                    capture.logger().Clear();
                    MXRSaxWriter textWriter("/unused/", "f.xml", "r");
                    ASSERT_EQ(textWriter.startDocument(nullptr), 0);
                    ASSERT_EQ(textWriter.startElement("e", nullptr), 0);
                    EXPECT_EQ(textWriter.characters(text), GLOBAL_ERROR_BAD_PARAMETER);
                    EXPECT_TRUE(capture.Contains("(byte " + std::to_string(at) + ")"));
                    // A refused writer has no complete document to read back, so this case ends
                    // here.
                    continue;
                }
                ASSERT_EQ(valueRc, 0);
                ASSERT_EQ(writer.characters(text), 0);
                ASSERT_EQ(writer.endElement("e"), 0);
                ASSERT_EQ(writer.endDocument(), 0);
                const std::vector<ReadElement> read = libxml2Reads(writer.getDocument());
                // The two elements are the root r and e.
                ASSERT_EQ(read.size(), 2u) << std::string(writer.getDocument());
                EXPECT_EQ(read[1].text, text);
                ASSERT_EQ(read[1].attributes.size(), 1u);
                EXPECT_EQ(read[1].attributes[0].second, text);
            }
        }
    }
}

// Every document the writer completes is well-formed, and libxml2 reads back exactly the names,
// attribute values and texts it was given, also where text pieces meet across calls.
TEST(MXRSaxWriter, LibxmlReadsBackWhatWasWritten)
{
    MXRSaxWriter writer("/unused/", "f.xml", "config-auth");
    XmlAttributeList rootAttributes{{"client", "vpn"}, {"type", "auth-reply"}};
    ASSERT_EQ(writer.startDocument(&rootAttributes), 0);
    // An all-whitespace value must survive, and it would not if written literally. The third
    // attribute has a non-ASCII name and value.
    XmlAttributeList spaces{{"v", " \t\r\n "}, {"w", "<&>\"'"}, {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}};
    ASSERT_EQ(writer.startElement("auth", &spaces), 0);
    // The pieces split "]]>" across calls ("]]" then ">", "]" then "]>"). Escaping that looked
    // only within one call would leave a literal "]]>" in the text. Together they must read back
    // as "]]>]]>&]]<x>".
    for (const char* piece : {"]]", ">", "]", "]>", "&", "]]", "<x>"}) ASSERT_EQ(writer.characters(piece), 0);
    ASSERT_EQ(writer.startElement("password", nullptr), 0);
    ASSERT_EQ(writer.characters("p\r\nw]]>&"), 0);
    ASSERT_EQ(writer.endElement("password"), 0);
    ASSERT_EQ(writer.endElement("auth"), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    const std::vector<ReadElement> read = libxml2Reads(writer.getDocument());
    ASSERT_EQ(read.size(), 3u) << std::string(writer.getDocument());
    EXPECT_EQ(read[0].name, "config-auth");
    // The root's attributes come back in the order they were given.
    EXPECT_EQ(read[0].attributes, (std::vector<std::pair<std::string, std::string>>(rootAttributes.begin(), rootAttributes.end())));
    EXPECT_EQ(read[1].name, "auth");
    EXPECT_EQ(read[1].attributes, (std::vector<std::pair<std::string, std::string>>(spaces.begin(), spaces.end())));
    EXPECT_EQ(read[1].text, "]]>]]>&]]<x>\n");  // the line feed comes before the child's start tag
    EXPECT_EQ(read[2].name, "password");
    // The "\r\n" reads back intact, so the carriage return was not written literally.
    EXPECT_EQ(read[2].text, "p\r\nw]]>&");
    EXPECT_TRUE(xmllintAccepts(writer.getDocument()));
}

// Input XML 1.0 cannot carry, and calls out of order, are refused with a code, append nothing,
// and keep every later call and the write failing until a new document starts.
TEST(MXRSaxWriter, RefusesWhatWouldNotBeWellFormed)
{
    // The enum names which call receives the bad input. END_ROOT opens no child, so its endElement
    // targets the root itself.
    enum Step { TEXT, ATTRIBUTE, ELEMENT, ATTRIBUTE_NAME, END, END_ROOT };
    struct Case
    {
        const char* what;
        Step step;
        std::string input;
        long rc;
    };
    // "repeated attribute" works because the list already holds "k" (see attributes below). The
    // NUL text contains "pass" so the log check below can spot it.
    const Case cases[] = {
        {"NUL in text", TEXT, std::string("pass\0word", 9), GLOBAL_ERROR_BAD_PARAMETER},
        {"NUL in a value", ATTRIBUTE, std::string("a\0b", 3), GLOBAL_ERROR_BAD_PARAMETER},
        {"C0 control in text", TEXT, "bell\x07", GLOBAL_ERROR_BAD_PARAMETER},
        {"C0 control in a value", ATTRIBUTE, "esc\x1b[2J", GLOBAL_ERROR_BAD_PARAMETER},
        {"invalid UTF-8", TEXT, "caf\xE9", GLOBAL_ERROR_BAD_PARAMETER},
        {"overlong UTF-8", ATTRIBUTE, "\xC0\xBC", GLOBAL_ERROR_BAD_PARAMETER},
        {"surrogate", TEXT, "\xED\xA0\x80", GLOBAL_ERROR_BAD_PARAMETER},
        {"U+FFFE", TEXT, "\xEF\xBF\xBE", GLOBAL_ERROR_BAD_PARAMETER},
        {"element name with a blank", ELEMENT, "a b", GLOBAL_ERROR_BAD_PARAMETER},
        {"element name with markup", ELEMENT, "a><x", GLOBAL_ERROR_BAD_PARAMETER},
        {"element name starting with a digit", ELEMENT, "1a", GLOBAL_ERROR_BAD_PARAMETER},
        {"attribute name with a quote", ATTRIBUTE_NAME, "a\"", GLOBAL_ERROR_BAD_PARAMETER},
        {"repeated attribute", ATTRIBUTE_NAME, "k", GLOBAL_ERROR_BAD_PARAMETER},
        {"end of an element not open", END, "other", GLOBAL_ERROR_UNEXPECTED},
        {"end of the root by name", END_ROOT, "r", GLOBAL_ERROR_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::ScopedLogCapture capture;
        vxtest::TempDir dir;
        MXRSaxWriter writer(dir.path() + "/", "f.xml", "r");
        ASSERT_EQ(writer.startDocument(nullptr), 0);
        if (c.step != END_ROOT) {
            ASSERT_EQ(writer.startElement("e", nullptr), 0);
        }
        // A snapshot taken before the refused call, used to prove that nothing was appended.
        const std::string before = writer.getDocument();
        long rc = 0;
        XmlAttributeList attributes{{"k", "v"}};
        switch (c.step) {
        case TEXT: rc = writer.characters(c.input); break;
        // The bad value is added as a second attribute, after the valid "k".
        case ATTRIBUTE: attributes.emplace_back("v", c.input); rc = writer.startElement("x", &attributes); break;
        case ELEMENT: rc = writer.startElement(c.input, nullptr); break;
        case ATTRIBUTE_NAME: attributes.emplace_back(c.input, "v"); rc = writer.startElement("x", &attributes); break;
        case END:
        case END_ROOT: rc = writer.endElement(c.input); break;
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(std::string(writer.getDocument()), before);
        EXPECT_FALSE(capture.Contains("pass")) << "a refused value never reaches the log";
        // The failure sticks: the rest of the document and the write are refused too.
        EXPECT_EQ(writer.characters("more"), c.rc);
        EXPECT_EQ(writer.endDocument(), c.rc);
        EXPECT_EQ(writer.writeDocument(), c.rc);
        EXPECT_EQ(::access(dir.file("f.xml").c_str(), F_OK), -1);
        // A new document starts clean.
        ASSERT_EQ(writer.startDocument(nullptr), 0);
        ASSERT_EQ(writer.endDocument(), 0);
        EXPECT_EQ(writer.writeDocument(), 0);
    }
    // Calls outside a document, and a write of a document not ended.
    vxtest::ScopedLogCapture capture;
    // startElement before startDocument is out of order.
    MXRSaxWriter fresh("/unused/", "f.xml", "r");
    EXPECT_EQ(fresh.startElement("e", nullptr), GLOBAL_ERROR_UNEXPECTED);
    MXRSaxWriter open("/unused/", "f.xml", "r");
    ASSERT_EQ(open.startDocument(nullptr), 0);
    // Writing before endDocument fails and logs why.
    EXPECT_EQ(open.writeDocument(), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(capture.Contains("The document is not complete"));
    ASSERT_EQ(open.endDocument(), 0);
    // After endDocument, both elements and text are refused.
    EXPECT_EQ(open.startElement("late", nullptr), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(open.characters("late"), GLOBAL_ERROR_UNEXPECTED);
}

TEST(MXRSaxWriter, WritesByRenameWithPrivateMode)
{
    vxtest::TempDir dir;
    // The nested directories do not exist yet. The successful write below shows that writeDocument
    // creates them.
    const std::string directory = dir.path() + "/sub/dir/";
    MXRSaxWriter writer(directory, "out.xml", "r");
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.characters("secret"), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_EQ(vxtest::ReadFile(directory + "out.xml"), std::string(writer.getDocument()));
    struct stat info{};
    ASSERT_EQ(::stat((directory + "out.xml").c_str(), &info), 0);
    // Without a call to setFileMode, the file is created with mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second write replaces the file; the writer keeps its document.
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    // The new mode applies to the next write, so the replaced file ends up 0644.
    writer.setFileMode(0644);
    ASSERT_EQ(writer.writeDocument(), 0);
    // The file now holds the new empty document, not the earlier one with "secret".
    EXPECT_EQ(vxtest::ReadFile(directory + "out.xml"), DECLARATION + "\n<r>\n</r>\n");
    ASSERT_EQ(::stat((directory + "out.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(MXRSaxWriter, FailedWriteKeepsTheOldFile)
{
    vxtest::TempDir dir;
    dir.write("keep.xml", "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);  // no new file can be created beside it
    MXRSaxWriter writer(dir.path() + "/", "keep.xml", "r");
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    vxtest::ScopedLogCapture capture;
    // The write cannot create its new file in the read-only directory, so it fails and "keep.xml"
    // keeps its old content.
    const long rc = writer.writeDocument();
    ::chmod(dir.path().c_str(), 0700);
    if (::geteuid() != 0) {  // root writes regardless of the bits
        EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
        EXPECT_EQ(vxtest::ReadFile(dir.file("keep.xml")), "old");
    }
}

TEST(MXRSaxWriter, RefusesRelativeDirectoryAndJoinsWithoutSeparator)
{
    vxtest::ScopedLogCapture capture;
    // Both an empty directory and a relative one are refused, and the failure is logged while
    // creating the directory.
    for (const char* directory : {"", "relative/dir/"}) {
        MXRSaxWriter writer(directory, "f.xml", "r");
        ASSERT_EQ(writer.startDocument(nullptr), 0);
        ASSERT_EQ(writer.endDocument(), 0);
        EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED) << directory;
    }
    EXPECT_TRUE(capture.Contains("Error creating needed directory"));
    vxtest::TempDir dir;
    // The directory is joined to the file name as it stands, so a directory without a trailing
    // slash yields ".../namef.xml".
    MXRSaxWriter writer(dir.path() + "/name", "f.xml", "r");
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_FALSE(vxtest::ReadFile(dir.path() + "/namef.xml").empty());
}
