// Tests of XmlIfcMgr: the flat element list a gateway reply becomes, in document order, with
// text and attributes only on the element they belong to, and what happens outside any element.
// Mirrors vpn/Api/Gateway/xml/XmlIfcMgr.cpp.
// ctest label: gateway
#include "Gateway/xml/XmlIfcMgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "Xml/XmlElement.h"
#include "Xml/XmlParser.h"

namespace {

struct Flat
{
    std::string name;
    std::string value;
    std::string attributes;  // "a=1;b=2;" in name order
};

std::vector<Flat> flatten(XmlIfcMgr& list)
{
    std::vector<Flat> out;
    for (XmlElement* element : list.getElementList()) {
        std::string attributes;
        for (const auto& [name, value] : element->getElementAttributes().values()) attributes += name + "=" + value + ";";
        out.push_back({element->getElementName(), element->getElementValue(), attributes});
    }
    return out;
}

}  // namespace

TEST(XmlIfcMgr, ParsedReplyBecomesFlatListInDocumentOrder)
{
    const char* const reply = R"(<?xml version="1.0"?>
<auth id="main">
  <message param1="x">Enter <![CDATA[your]]> name</message>
  tail of auth
  <form method="post" action="/+PLOQE+/login">
    <input type="text" name="username"/>
    <select name="group_list"><option>A</option><option selected="true" value="b">B</option></select>
  </form>
</auth>)";
    XmlIfcMgr list;
    XmlParser parser(&list, true);
    ASSERT_EQ(parser.parseXml(reply), 0);
    const std::vector<Flat> expected = {
        {"auth", "", "id=main;"},
        // Character data in several pieces (text, CDATA, text) is joined on the element, each
        // piece trimmed by the parser first.
        {"message", "Enteryourname", "param1=x;"},
        {"form", "", "action=/+PLOQE+/login;method=post;"},
        {"input", "", "name=username;type=text;"},
        {"select", "", "name=group_list;"},
        {"option", "A", ""},
        {"option", "B", "selected=true;value=b;"},
    };
    const std::vector<Flat> got = flatten(list);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].value, expected[i].value);
        EXPECT_EQ(got[i].attributes, expected[i].attributes);
    }
}

TEST(XmlIfcMgr, EventsOutsideAnyElementAreDroppedAndNonBlankOnesLogged)
{
    struct Case
    {
        const char* what;
        bool text;  // else an attribute
        std::string first;
        std::string second;
        bool logged;
    };
    const Case cases[] = {
        {"blank text", true, " \t\r\n", "", false},
        {"text", true, "stray", "", true},
        {"blank attribute", false, " ", "\t", false},
        {"attribute name", false, "id", "", true},
        {"attribute value", false, "", "v", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vxtest::ScopedLogCapture log;
        XmlIfcMgr list;
        list.addElement("first");
        list.endElement("first");
        if (c.text)
            list.setElementValue(c.first);
        else
            list.addAttribute(c.first, c.second);
        list.addElement("second");
        EXPECT_EQ(log.Contains("Called when no element is set"), c.logged);
        const std::vector<Flat> got = flatten(list);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].value + got[0].attributes + got[1].value + got[1].attributes, "");
    }
}

TEST(XmlIfcMgr, EndTagOfChildLeavesNoCurrentElement)
{
    // Any end tag clears the current element, whatever its name: the parent gets no more text.
    XmlIfcMgr list;
    list.addElement("parent");
    list.addElement("child");
    list.endElement("other");
    list.setElementValue("late");
    list.addElement("next");
    list.setElementValue("a");
    list.setElementValue("b");
    const std::vector<Flat> got = flatten(list);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value, "");
    EXPECT_EQ(got[1].value, "");
    EXPECT_EQ(got[2].value, "ab");
}
