// Tests of XmlHierarchicalMgr and its element tree: building, searching, copying, comparing.
// Mirrors vpn/Common/Xml/XmlHierarchicalMgr.cpp (with XmlHierarchicalElement, NVAttributes).
// ctest label: xml
#include "Xml/XmlHierarchicalMgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ResultCodes.h"
#include "TestSupport.h"
#include "WipeRecorder.h"
#include "Xml/EnvVar.h"
#include "Xml/XmlElement.h"
#include "Xml/XmlParser.h"

TEST(XmlHierarchicalMgr, BuildsTreeAndSearchesChildLevelFirst)
{
    long rc = -1;
    XmlHierarchicalMgr mgr(rc, "<config-auth><b><c id=\"deep\"/></b><c id=\"top\">v</c></config-auth>", false, true);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mgr.getDescendant("config-auth"), nullptr);  // the root itself never matches
    ASSERT_NE(mgr.getDescendant("c"), nullptr);
    EXPECT_EQ(mgr.getDescendant("c")->getAttribute("id"), "top");
    EXPECT_EQ(mgr.getDescendant("c", "id", "deep")->getAttribute("id"), "deep");
    EXPECT_EQ(mgr.getChild("c", "id", "deep"), nullptr);
    EXPECT_EQ(mgr.getDescendantValue("c"), "v");
    EXPECT_EQ(mgr.getDescendantValue("none"), "");
}

TEST(XmlHierarchicalMgr, JoinsTrimmedPiecesOrKeepsWhiteSpaceWithoutTrimming)
{
    const std::string document = "<r>\n  a\n  <child/>\n  b\n</r>";
    long rc = -1;
    XmlHierarchicalMgr trimmed(rc, document, false, true);
    EXPECT_EQ(trimmed.getRoot()->getElementValue(), "ab");
    XmlHierarchicalMgr raw;
    XmlParser parser(&raw, false);
    ASSERT_EQ(parser.parseXml(document), 0);
    EXPECT_EQ(raw.getRoot()->getElementValue(), "\n  a\n  \n  b\n");
}

TEST(XmlHierarchicalMgr, KeepsPartialTreeAfterAFailedParse)
{
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    XmlHierarchicalMgr mgr(rc, "<r><a>1</a><b>", false, true);
    EXPECT_EQ(rc, GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(mgr.getDescendantValue("a"), "1");
    long missing = 0;
    XmlHierarchicalMgr fromFile(missing, "/nonexistent.xml", false, false);
    EXPECT_EQ(missing, GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(fromFile.getRoot(), nullptr);
}

TEST(XmlHierarchicalMgr, EventsOutsideAnElementAreLoggedOrDropped)
{
    vxtest::ScopedLogCapture capture;
    XmlHierarchicalMgr mgr;
    mgr.setElementValue(" \n");
    EXPECT_FALSE(capture.Contains("Called when no element is set"));
    mgr.addAttribute("n", "v");
    EXPECT_TRUE(capture.Contains("Called when no element is set"));
    mgr.addElement("r");
    mgr.endElement("r");
    mgr.addElement("second");  // a second top-level element is not merged into the tree
    mgr.setElementValue("x");
    mgr.endElement("second");
    EXPECT_EQ(mgr.getRoot()->getElementName(), "r");
    EXPECT_TRUE(mgr.getRoot()->getChildElements().empty());
    EXPECT_EQ(mgr.getRoot()->getElementValue(), "");
}

TEST(XmlHierarchicalElement, FindsChildWithEmptyAttributeValueOnlyWhenPresent)
{
    XmlHierarchicalElement root("r");
    auto* without = new XmlHierarchicalElement("c");
    auto* withEmpty = new XmlHierarchicalElement("c");
    withEmpty->addNVPair("k", "");
    root.addChildElement(without);
    root.addChildElement(withEmpty);
    root.addChildElement(nullptr);
    EXPECT_EQ(root.findChildElement("c", "k", ""), withEmpty);
    EXPECT_EQ(root.findChildElement("c", "", ""), without);
    EXPECT_EQ(root.findChildElement("C", "", ""), nullptr);
}

TEST(XmlHierarchicalElement, CopyComparesEqualAndDumpListsAttributesInByteOrder)
{
    long rc = -1;
    XmlHierarchicalMgr mgr(rc, "<r b=\"2\" B=\"1\" a=\"3\">t<c>u</c></r>", false, true);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(mgr.dump(text), "\nr : t\n\t- B : 1\n\t- a : 3\n\t- b : 2\n\nc : u\n");
    XmlHierarchicalMgr copy;
    EXPECT_NE(copy, mgr);
    copy = mgr;
    EXPECT_EQ(copy, mgr);
    copy.getRoot()->findChildElement("c", "", "")->resetElementValue("changed");
    EXPECT_NE(copy, mgr);
    XmlHierarchicalMgr empty;
    copy = empty;
    EXPECT_EQ(copy.getRoot(), nullptr);
    EXPECT_EQ(copy, empty);
}

TEST(XmlHierarchicalElement, ClearAndDeleteByNameKeepTheRest)
{
    XmlHierarchicalElement root("r");
    root.addNVPair("k", "v");
    root.setElementValue("text");
    for (const char* name : {"a", "b", "a", "c"}) root.addChildElement(new XmlHierarchicalElement(name));
    root.deleteChildElements(std::list<std::string>{"a"});
    ASSERT_EQ(root.getChildElements().size(), 2u);
    EXPECT_EQ(root.getChildElements().front()->getElementName(), "b");
    root.Clear();
    EXPECT_TRUE(root.getChildElements().empty());
    EXPECT_EQ(root.getElementValue(), "");
    EXPECT_EQ(root.getElementName(), "r");
    EXPECT_EQ(root.getAttribute("k"), "v");
}

// Children are linked through each other: deleting at either end or in the middle must keep
// the order, the count and the place where the next child goes.
TEST(XmlHierarchicalElement, DeletingChildrenByNameKeepsOrderAndTheNextAppend)
{
    struct Case
    {
        std::list<std::string> deleted;
        std::string kept;  // child names in order, after "z" was appended
    };
    const Case cases[] = {
        {{"a"}, "bcdz"}, {{"d"}, "abcz"}, {{"b", "c"}, "adz"}, {{"a", "d"}, "bcz"},
        {{"a", "b", "c", "d"}, "z"}, {{}, "abcdz"}, {{"x"}, "abcdz"},
    };
    for (const Case& c : cases) {
        XmlHierarchicalElement root("r");
        for (const char* name : {"a", "b", "c", "d"}) root.addChildElement(new XmlHierarchicalElement(name));
        root.deleteChildElements(c.deleted);
        root.addChildElement(new XmlHierarchicalElement("z"));
        std::string names;
        for (const XmlHierarchicalElement* child : root.getChildElements()) names += child->getElementName();
        EXPECT_EQ(names, c.kept);
        EXPECT_EQ(root.getChildElements().size(), c.kept.size());
        EXPECT_EQ(root.getChildElements().front()->getElementName(), c.kept.substr(0, 1));
        EXPECT_EQ(root.getChildElements().back()->getElementName(), "z");
    }
}

// An element can have one owner: adding it to a second parent (or to itself) would delete it
// twice or make a loop, so it is refused and the trees stay as they were.
TEST(XmlHierarchicalElement, RefusesAChildThatAlreadyHasAParent)
{
    vxtest::ScopedLogCapture capture;
    XmlHierarchicalElement first("first");
    XmlHierarchicalElement second("second");
    auto* child = new XmlHierarchicalElement("child");
    first.addChildElement(child);
    second.addChildElement(child);
    first.addChildElement(child);
    first.addChildElement(&first);
    EXPECT_EQ(first.getChildElements().size(), 1u);
    EXPECT_TRUE(second.getChildElements().empty());
    EXPECT_TRUE(capture.Contains("already belongs to a tree"));
}

TEST(NVAttributes, SecondValueReplacesAndFirstFlagStays)
{
    NVAttributes attributes;
    attributes.addNVPair("n", "one", false);
    attributes.addNVPair("n", std::string("two\0x", 5), true);
    EXPECT_EQ(attributes.numAttributes(), 1u);
    EXPECT_EQ(attributes.getAttributeValue("n"), "two");
    EXPECT_FALSE(attributes.userOverrideAllowed("n"));
    EXPECT_FALSE(attributes.userOverrideAllowed("missing"));
    std::list<std::string> names{"pre"};
    attributes.addNVPair("A", "x");
    attributes.getAttributeList(names);
    EXPECT_EQ(names, (std::list<std::string>{"pre", "A", "n"}));
    NVAttributes other;
    other.addNVPair("A", "x");
    other.addNVPair("n", "two", true);
    EXPECT_NE(attributes, other);  // same values, different flags
}

TEST(XmlElement, AppendsAndReplacesItsText)
{
    XmlElement element("e");
    element.setElementValue("a");
    element.appendElementValue("b");
    element.addNVPair("k", "v");
    EXPECT_EQ(element.getElementValue(), "ab");
    EXPECT_EQ(element.getElementAttributes().getAttributeValue("k"), "v");
}

TEST(EnvVar, DropsOneLeadingDollar)
{
    ::setenv("VX_ENVVAR_TEST", "value", 1);
    EXPECT_EQ(EnvVar::Get("VX_ENVVAR_TEST"), "value");
    EXPECT_EQ(EnvVar::Get("$VX_ENVVAR_TEST"), "value");
    EXPECT_EQ(EnvVar::Get("$"), "");
    EXPECT_EQ(EnvVar::Get(""), "");
    ::unsetenv("VX_ENVVAR_TEST");
    EXPECT_EQ(EnvVar::Get("VX_ENVVAR_TEST"), "");
}

TEST(XmlHierarchicalMgr, LargeDocumentKeepsEveryElementAndWholeTexts)
{
    std::string document = "<r>\n";
    const int entries = 6000;  // far past libxml2's input chunk sizes
    for (int i = 0; i < entries; ++i)
        document += "  <e n=\"" + std::to_string(i) + "\">value number " + std::to_string(i) + "</e>\n";
    document += "</r>\n";
    long rc = -1;
    XmlHierarchicalMgr mgr(rc, document, false, true);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(mgr.getRoot()->getChildElements().size(), static_cast<std::size_t>(entries));
    int i = 0;
    for (const XmlHierarchicalElement* e : mgr.getRoot()->getChildElements()) {
        ASSERT_EQ(e->getElementValue(), "value number " + std::to_string(i)) << i;
        ASSERT_EQ(e->getAttribute("n"), std::to_string(i));
        ++i;
    }
}

// Freed elements are kept per thread for reuse: a tree built on one thread and destroyed on
// another, after the first thread ended, and trees built from reused elements, hold exactly
// what their documents hold.
TEST(XmlHierarchicalMgr, TreesOutliveTheirThreadAndReusedElementsStartClean)
{
    std::string document = "<r>";
    for (int i = 0; i < 300; ++i) document += "<e k=\"" + std::to_string(i) + "\">secret-" + std::to_string(i) + "</e>";
    document += "</r>";
    std::unique_ptr<XmlHierarchicalMgr> built;
    std::thread worker([&] {
        long rc = -1;
        XmlHierarchicalMgr scratch(rc, document, false, true);  // freed here: the worker keeps its elements
        built = std::make_unique<XmlHierarchicalMgr>(rc, document, false, true);
    });
    worker.join();
    ASSERT_NE(built->getRoot(), nullptr);
    EXPECT_EQ(built->getRoot()->getChildElements().size(), 300u);
    built.reset();  // the worker's elements, freed on this thread

    for (int round = 0; round < 2; ++round) {
        long rc = -1;
        XmlHierarchicalMgr mgr(rc, "<r><e/><e a=\"1\">x</e></r>", false, true);
        ASSERT_EQ(rc, 0);
        const auto& children = mgr.getRoot()->getChildElements();
        ASSERT_EQ(children.size(), 2u);
        for (const XmlHierarchicalElement* e : children) {
            EXPECT_EQ(e->getElementName(), "e");
            EXPECT_TRUE(e->getChildElements().empty());
        }
        EXPECT_EQ(children.front()->getElementValue(), "");
        EXPECT_EQ(children.front()->getAttributes().numAttributes(), 0u);
        EXPECT_EQ(children.back()->getElementValue(), "x");
        EXPECT_EQ(children.back()->getAttribute("a"), "1");
    }
}

// A thread keeps the elements of the trees it frees and builds the next trees from them: a
// tree so built equals the one a fresh thread builds from the same document, whatever the kept
// elements held before (names of other lengths, long texts, attributes, children), also for
// documents with more elements, or longer texts, than the thread keeps.
TEST(XmlHierarchicalMgr, TreesBuiltFromKeptElementsEqualFreshOnes)
{
    std::string nested = "<VexalinkProfile a=\"1\" b=\"two\"><ServerList>";
    for (int i = 0; i < 40; ++i)
        nested += "<HostEntry n=\"" + std::to_string(i) + "\"><HostName>a name long enough to need its own block " +
                  std::to_string(i) + "</HostName><x/><StandardAuthenticationOnly>true</StandardAuthenticationOnly>"
                  "</HostEntry>";
    nested += "</ServerList></VexalinkProfile>";
    std::string wide = "<r>";
    for (int i = 0; i < 12000; ++i) wide += "<e>" + std::to_string(i) + "</e>";
    wide += "</r>";
    // Texts whose buffers, together, are more than the thread keeps.
    std::string longTexts = "<r>";
    for (int i = 0; i < 200; ++i) longTexts += "<t>" + std::string(8000, static_cast<char>('a' + i % 26)) + "</t>";
    longTexts += "</r>";
    const std::vector<std::string> documents = {nested, wide, "<a><b c=\"d\">e</b></a>", longTexts, nested, wide,
                                                longTexts};

    std::vector<std::unique_ptr<XmlHierarchicalMgr>> fresh;
    for (const std::string& document : documents) {
        std::thread builder([&] {
            long rc = -1;
            fresh.push_back(std::make_unique<XmlHierarchicalMgr>(rc, document, false, true));
            EXPECT_EQ(rc, 0);
        });
        builder.join();
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(i);
        long rc = -1;
        const XmlHierarchicalMgr built(rc, documents[i], false, true);
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(built == *fresh[i]);
        std::string ours;
        std::string theirs;
        EXPECT_EQ(built.dump(ours), fresh[i]->dump(theirs));
    }
}

#ifdef VX_TEST_SEAMS
// An element kept for reuse has its text wiped as a destroyed one has.
TEST(XmlHierarchicalMgr, KeptElementsHaveTheirTextsWiped)
{
    const std::string secret = "a secret text longer than any short string";
    long rc = -1;
    auto mgr = std::make_unique<XmlHierarchicalMgr>(rc, "<r><p>" + secret + "</p><q><p>" + secret + "</p></q></r>",
                                                    false, true);
    ASSERT_EQ(rc, 0);
    vxtest::WipeRecorder recorder;
    mgr.reset();
    EXPECT_TRUE(recorder.allZero);
    EXPECT_EQ(std::count(recorder.sizes.begin(), recorder.sizes.end(), secret.size()), 2);
}
#endif
