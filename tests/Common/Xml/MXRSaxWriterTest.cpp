// Tests of MXRSaxWriter: layout, CDATA and attribute escaping (checked with xmllint), and the
// replace-by-rename file write. Mirrors vpn/Common/Xml/MXRSaxWriter.cpp.
// ctest label: xml
#include "Xml/MXRSaxWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "Xml/XmlHierarchicalMgr.h"
#include "Xml/XmlParser.h"

namespace {

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

bool xmllintAccepts(const std::string& document)
{
    vxtest::TempDir dir;
    dir.write("doc.xml", document);
    const std::string command = "xmllint --noout --nonet '" + dir.file("doc.xml") + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace

TEST(MXRSaxWriter, LaysOutOneStartTagPerLine)
{
    MXRSaxWriter writer("/unused/", "f.xml", "root");
    XmlAttributeList rootAttributes{{"a", "1"}, {"b", "2"}};
    ASSERT_EQ(writer.startDocument(&rootAttributes), 0);
    ASSERT_EQ(writer.startElement("one", nullptr), 0);
    ASSERT_EQ(writer.characters("text"), 0);
    ASSERT_EQ(writer.endElement("one"), 0);
    ASSERT_EQ(writer.startElement("two", nullptr), 0);
    ASSERT_EQ(writer.startElement("child", nullptr), 0);
    ASSERT_EQ(writer.characters(""), 0);
    ASSERT_EQ(writer.endElement("child"), 0);
    ASSERT_EQ(writer.endElement("two"), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    const std::string expected = DECLARATION + "\n<root a=\"1\" b=\"2\">\n<one>text</one>\n<two>\n<child></child></two>\n</root>\n";
    EXPECT_EQ(std::string(writer.getDocument()), expected);
    EXPECT_TRUE(xmllintAccepts(expected));
    MXRSaxWriter empty("/unused/", "f.xml", "r");
    ASSERT_EQ(empty.startDocument(nullptr), 0);
    ASSERT_EQ(empty.endDocument(), 0);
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
    const Case cases[] = {
        {"a<b", "<![CDATA[a<b]]>"},
        {"a>b", "a>b"},
        {"x]]>y&", "<![CDATA[x]]]]><![CDATA[>y&]]>"},
        {"say \"hi\" & 'bye'", nullptr},
        {"]]>]]>", nullptr},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        MXRSaxWriter writer("/unused/", "f.xml", "r");
        XmlAttributeList attributes{{"v", c.text}};
        ASSERT_EQ(writer.startDocument(nullptr), 0);
        const std::size_t before = writer.getDocument().length();
        ASSERT_EQ(writer.startElement("e", &attributes), 0);
        const std::size_t textStart = writer.getDocument().length();
        ASSERT_EQ(writer.characters(c.text), 0);
        const std::string written = std::string(writer.getDocument()).substr(textStart);
        if (c.written != nullptr) EXPECT_EQ(written, c.written) << c.text;
        ASSERT_EQ(writer.endElement("e"), 0);
        ASSERT_EQ(writer.endDocument(), 0);
        const std::string document = writer.getDocument();
        EXPECT_TRUE(xmllintAccepts(document)) << document.substr(before);
        XmlHierarchicalMgr reader;
        XmlParser parser(&reader, false);
        ASSERT_EQ(parser.parseXml(document), 0) << document;
        const XmlHierarchicalElement* e = reader.getChild("e");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->getElementValue(), c.text);
        EXPECT_EQ(e->getAttribute("v"), c.text);
    }
    MXRSaxWriter plain("/unused/", "f.xml", "r");
    XmlAttributeList attributes{{"k", "no escaping needed > here"}};
    ASSERT_EQ(plain.startElement("e", &attributes), 0);
    EXPECT_EQ(std::string(plain.getDocument()), "\n<e k=\"no escaping needed > here\">");
}

TEST(MXRSaxWriter, WritesByRenameWithPrivateMode)
{
    vxtest::TempDir dir;
    const std::string directory = dir.path() + "/sub/dir/";
    MXRSaxWriter writer(directory, "out.xml", "r");
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.characters("secret"), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_EQ(vxtest::ReadFile(directory + "out.xml"), std::string(writer.getDocument()));
    struct stat info{};
    ASSERT_EQ(::stat((directory + "out.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second write replaces the file; the writer keeps its document.
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.endDocument(), 0);
    writer.setFileMode(0644);
    ASSERT_EQ(writer.writeDocument(), 0);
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
    vxtest::ScopedLogCapture capture;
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
    for (const char* directory : {"", "relative/dir/"}) {
        MXRSaxWriter writer(directory, "f.xml", "r");
        EXPECT_EQ(writer.writeDocument(), GLOBAL_ERROR_UNEXPECTED) << directory;
    }
    EXPECT_TRUE(capture.Contains("Error creating needed directory"));
    vxtest::TempDir dir;
    MXRSaxWriter writer(dir.path() + "/name", "f.xml", "r");
    ASSERT_EQ(writer.startDocument(nullptr), 0);
    ASSERT_EQ(writer.writeDocument(), 0);
    EXPECT_FALSE(vxtest::ReadFile(dir.path() + "/namef.xml").empty());
}
