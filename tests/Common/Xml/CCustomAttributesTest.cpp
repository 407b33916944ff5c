// Tests of CCustomAttributes: typed answers, the dismiss-timeout rule and the logging of
// unknown attributes. Mirrors vpn/Common/Xml/CCustomAttributes.cpp.
// ctest label: xml
#include "Xml/CCustomAttributes.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "Xml/XmlHierarchicalMgr.h"
#include "Xml/XmlParser.h"

namespace {

// Attributes built from a non-trimming parse, as the gateway exchange builds them.
CCustomAttributes fromXml(const std::string& children)
{
    XmlHierarchicalMgr mgr;
    XmlParser parser(&mgr, false);
    // ASSERT_* cannot be used in a function that returns a value, so a failed parse is reported
    // here with EXPECT instead.
    EXPECT_EQ(parser.parseXml("<custom-attr>" + children + "</custom-attr>"), 0);
    // The wrapper element is the root, so each child element is read as one custom attribute, by
    // its tag name and text.
    return CCustomAttributes(*mgr.getRoot());
}

}  // namespace

TEST(CCustomAttributes, AnswersFromChildTextWithDefaults)
{
    // With no child element, each getter falls back to its default: skipping on an unsupported OS
    // is on, both minimum versions are zeros, and deferral is off.
    const CCustomAttributes none = fromXml("");
    EXPECT_TRUE(none.IsSkipUpdateOnUnsupportedOS());
    EXPECT_EQ(none.GetDeferredUpdateMinimumVersion(), "0.0.0");
    EXPECT_EQ(none.GetComplianceModuleDeferredUpdateMinimumVersion(), "0.0.0.0");
    EXPECT_FALSE(none.IsDeferredUpdateAllowed());
    const CCustomAttributes some = fromXml(
        "<SkipUpdateOnUnsupportedOS>FALSE</SkipUpdateOnUnsupportedOS><DeferredUpdateMinimumVersion/>"
        "<DeferredUpdateAllowed>true</DeferredUpdateAllowed><DeferredUpdateDismissResponse>defer</DeferredUpdateDismissResponse>"
        "<BypassVirtualSubnetsOnlyV6>true</BypassVirtualSubnetsOnlyV6><split-dns-exclude-domains>a.com,b.com</split-dns-exclude-domains>"
        "<perapp>AB\nCD&#13;\n</perapp><perapp>EF</perapp>");
    // The text "FALSE" in upper case still leaves the answer true, the same as when the element is
    // absent.
    EXPECT_TRUE(some.IsSkipUpdateOnUnsupportedOS());
    // An empty element gives the same default version as a missing one.
    EXPECT_EQ(some.GetDeferredUpdateMinimumVersion(), "0.0.0");
    EXPECT_TRUE(some.IsDeferredUpdateAllowed());
    // A dismiss response of "defer" makes the auto-dismiss answer true.
    EXPECT_TRUE(some.DeferUpdateOnAutoDismiss());
    // The V6 attribute answers true for IPv6 and for ANY, but not for IPv4.
    EXPECT_TRUE(some.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV6));
    EXPECT_TRUE(some.BypassVirtualSubnetsOnly(ADDR_FAMILY_ANY));
    EXPECT_FALSE(some.BypassVirtualSubnetsOnly(ADDR_FAMILY_IPV4));
    EXPECT_EQ(some.GetSplitDnsExcludeDomains(), "a.com,b.com");
    // Each perapp element is one entry, in document order. The line feeds are dropped, but the
    // carriage return written as &#13; stays, so "AB\nCD&#13;\n" gives "ABCD\r".
    EXPECT_EQ(some.GetPerAppPolicyBlob(), (std::vector<std::string>{"ABCD\r", "EF"}));
}

TEST(CCustomAttributes, DismissTimeoutMustBeAWholeNumberUpTo300)
{
    struct Case
    {
        const char* text;
        bool enabled;
    };
    // Only whole numbers from 0 to 300 are accepted. A leading blank is tolerated, but a trailing
    // blank, a sign, a letter or an empty text is not.
    const Case cases[] = {{"300", true}, {"0", true}, {" 42", true}, {"301", false}, {"-1", false},
                          {"12a", false}, {"12 ", false}, {"", false}};
    for (const Case& c : cases) {
        // 999 is a sentinel: a refused text must leave the out parameter untouched, while an
        // accepted one stores the parsed number.
        unsigned int timeout = 999;
        const CCustomAttributes attributes =
            fromXml(std::string("<DeferredUpdateDismissTimeout>") + c.text + "</DeferredUpdateDismissTimeout>");
        EXPECT_EQ(attributes.IsDeferredUpdateAutoDismissEnabled(timeout), c.enabled) << c.text;
        if (c.enabled) EXPECT_EQ(timeout, static_cast<unsigned int>(std::stoi(c.text))) << c.text;
        else EXPECT_EQ(timeout, 999u) << c.text;
    }
    unsigned int timeout = 5;
    EXPECT_FALSE(fromXml("").IsDeferredUpdateAutoDismissEnabled(timeout));
}

TEST(CCustomAttributes, LogsKnownAndUnknownAttributes)
{
    vxtest::ScopedLogCapture capture;
    const CCustomAttributes attributes = fromXml("<perapp>x</perapp><Mystery>a\tb</Mystery>");
    EXPECT_TRUE(capture.Contains("Found custom attribute perapp=x"));
    // A control byte in an unknown attribute's value is logged as a hex escape, so the tab shows
    // as \x09.
    EXPECT_TRUE(capture.Contains("Ignoring unknown custom attribute Mystery=a\\x09b"));
    EXPECT_FALSE(attributes.isValidAttribute("mystery"));
    std::list<std::string> names{"stale"};
    // The list starts with "stale". Afterwards it holds 16 names, with known attribute names at
    // both ends, so the old entry is no longer first.
    CCustomAttributes::GetPostTunnelCustomAttributes(names);
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(names.front(), "circumvent-host-filtering");
    EXPECT_EQ(names.back(), "BypassVirtualSubnetsOnlyV6");
}
