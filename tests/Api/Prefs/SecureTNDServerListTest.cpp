// Tests of SecureTNDServerList: the trusted HTTPS servers of a profile, their one-text form,
// reading a rule back, and copies. Mirrors vpn/Api/Prefs/SecureTNDServerList.cpp.
// ctest label: prefs
#include "Prefs/SecureTNDServerList.h"

#include <gtest/gtest.h>

#include <string>

#include "Prefs/HostInitSettings.h"
#include "ProfileFixture.h"

namespace {

void addServer(SecureTNDServerList& list, const std::string& address, const std::string& port, const std::string& hash)
{
    list.setActiveElement("TrustedHttpsServer");
    for (const auto& [element, value] : {std::pair<const char*, std::string>{"Address", address},
                                         {"Port", port}, {"CertificateHash", hash}}) {
        list.setActiveElement(element);
        list.setActiveElementValue(value);
    }
    list.setEndElement("TrustedHttpsServer");
}

}  // namespace

// A profile's list becomes the preference value; a second list joins the first, with an error.
TEST(SecureTNDServerList, AProfileListBecomesThePreferenceValue)
{
    vxtest::ScopedLogCapture log;
    const auto reader = vxtest::ReadProfileText(vxtest::ProfileText(
        "", "<TrustedHttpsServerList><TrustedHttpsServer><Address>a.gw.test</Address><Port>443</Port>"
            "<CertificateHash>H1</CertificateHash><Extra>x</Extra></TrustedHttpsServer>"
            "<TrustedHttpsServer><Address>b.gw.test</Address><Port>80</Port><CertificateHash>h2</CertificateHash>"
            "</TrustedHttpsServer></TrustedHttpsServerList>"
            "<TrustedHttpsServerList><TrustedHttpsServer><Address>c.gw.test</Address></TrustedHttpsServer>"
            "</TrustedHttpsServerList>"));
    ASSERT_NE(reader, nullptr);
    const HostInitSettings& settings = reader->getHostInitSettings();
    ASSERT_TRUE(settings.isEnabledSecureTND());
    EXPECT_TRUE(settings.compareValue(TrustedHttpsServerList, "a.gw.test!443!H1,b.gw.test!80!h2,c.gw.test!!"));
    EXPECT_TRUE(log.Contains("TrustedHttpsServerList being defined a second time."));

    SecureTNDServerList empty;
    EXPECT_EQ(empty.getFormattedPrefValue(), "");
}

TEST(SecureTNDServerList, RulesReadBack)
{
    struct Case
    {
        const char* rule;
        bool ok;
        const char* address;
        unsigned short port;
        const char* hash;
    };
    const Case cases[] = {
        {"a.gw.test!443!H1", true, "a.gw.test", 443, "h1"},
        {"a.gw.test!8443!AbCd", true, "a.gw.test", 8443, "abcd"},
        {"a!!H1", true, "a", 443, "h1"},
        {"a!80x!h", true, "a", 80, "h"},
        {"a!0!h", true, "a", 443, "h"},
        {"a!-5!h", true, "a", 443, "h"},
        {"a!65536!h", true, "a", 443, "h"},
        {"a!x80!h", true, "a", 443, "h"},
        {"a!1!2!h", true, "a", 1, "h"},           // the port text is "1!2": its number is 1
        {"a!8080", true, "a", 443, "8080"},       // one delimiter: no port text, the rest is the hash
        {"gw.test", true, "gw.test", 443, ""},    // no delimiter: all address
        {"!443!h", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::string address = "unset", hash = "unset";
        unsigned short port = 0;
        ASSERT_EQ(SecureTNDServerList::getTrustedServerDetails(c.rule, address, port, hash), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(hash, c.hash);
    }
}

// Copies hold equal content in entries of their own; only a list and itself compare equal.
TEST(SecureTNDServerList, CopiesAreDeepAndNeverEqualToTheirSource)
{
    SecureTNDServerList source;
    addServer(source, "a.gw.test", "443", "h1");
    addServer(source, "b.gw.test", "80", "h2");
    SecureTNDServerList copy(source);
    EXPECT_EQ(copy.getFormattedPrefValue(), source.getFormattedPrefValue());
    EXPECT_NE(copy, source);
    EXPECT_EQ(source, source);
    SecureTNDServerList assigned;
    addServer(assigned, "old.gw.test", "1", "x");
    assigned = source;
    EXPECT_EQ(assigned.getFormattedPrefValue(), "a.gw.test!443!h1,b.gw.test!80!h2");
    source.clearTrustedHttpHostList();
    EXPECT_EQ(copy.getTrustedHttpsHostList().size(), 2u);
    EXPECT_EQ(source.getFormattedPrefValue(), "");
}
