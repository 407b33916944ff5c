// Tests of the connection manager's form vocabulary helpers: hash-algorithm names both ways,
// field labels (translated through a catalog msgfmt compiled), and the text of a form element
// with its parameters.
// Mirrors vpn/Api/ConnectMgr/ConnectMgrVocabulary.cpp.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Agent/AgentIfc.h"
#include "CatalogFixture.h"
#include "RecordingClientIfc.h"
#include "TestSupport.h"
#include "Xml/XmlElement.h"
#include "i18n/MsgWithArg.h"

namespace {

// Each test gets its own recording client, an agent built on that client and a manager built on
// both. Members are initialised in declaration order, so m_client has to stay first: m_agent takes
// its address and m_mgr takes both the client and the agent.
class ConnectMgrVocabulary : public ::testing::Test
{
protected:
    vxtest::RecordingClientIfc m_client;
    AgentIfc m_agent{&m_client};
    ConnectMgr m_mgr{m_client, m_agent};
};

}  // namespace

TEST_F(ConnectMgrVocabulary, HashAlgorithmNames)
{
    // One row: the name passed in, the return code expected and the algorithm expected in the
    // out-parameter.
    struct Case
    {
        const char* name;
        long rc;
        eHashAlg algorithm;
    };
    // Matching ignores case ("ShA384" is accepted) but must cover the whole name: "sha25" and
    // "sha2560" fail. "sha1" fails too, although it has an enum value.
    const Case cases[] = {
        {"sha256", 0, HASH_ALG_SHA256},
        {"SHA256", 0, HASH_ALG_SHA256},
        {"ShA384", 0, HASH_ALG_SHA384},
        {"sha512", 0, HASH_ALG_SHA512},
        {"sha1", CONNECTMGR_ERROR_UNEXPECTED, HASH_ALG_NONE},
        {"sha2560", CONNECTMGR_ERROR_UNEXPECTED, HASH_ALG_NONE},
        {"sha25", CONNECTMGR_ERROR_UNEXPECTED, HASH_ALG_NONE},
        {"", CONNECTMGR_ERROR_UNEXPECTED, HASH_ALG_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The out-parameter starts as HASH_ALG_SHA1, which no row expects. Every row therefore
        // shows that the call writes it: the chosen algorithm on success, HASH_ALG_NONE on
        // failure.
        eHashAlg algorithm = HASH_ALG_SHA1;
        // The capture is made inside the loop, so one row's warning cannot satisfy the next row's
        // check.
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(m_mgr.getHashAlgorithmType(c.name, algorithm), c.rc);
        EXPECT_EQ(algorithm, c.algorithm);
        // The warning appears exactly when the call fails: rc 0 means no log line, and any error
        // means one.
        EXPECT_EQ(log.Contains("Unsupported algorithm type"), c.rc != 0);
    }

    // Back from the number kept in the record: only the three names; otherwise out stays.
    const std::pair<unsigned int, const char*> numbers[] = {
        {0, nullptr}, {3, nullptr}, {4, "sha256"}, {5, "sha384"}, {6, "sha512"}, {7, nullptr}};
    // Numbers 4, 5 and 6 give the three names. The neighbours 0, 3 and 7 fail with
    // CONNECTMGR_ERROR_UNEXPECTED and leave out as "unchanged".
    for (const auto& [number, name] : numbers) {
        SCOPED_TRACE(number);
        // The test hook writes the number straight into the manager's connect data, without going
        // through getHashAlgorithmType.
        m_mgr.getConnectIfcDataForTest().setHashAlgorithm(number);
        std::string out = "unchanged";
        EXPECT_EQ(m_mgr.getHashAlgorithmString(out), name == nullptr ? CONNECTMGR_ERROR_UNEXPECTED : 0);
        EXPECT_EQ(out, name == nullptr ? "unchanged" : name);
    }
}

TEST_F(ConnectMgrVocabulary, FieldLabelsAreTranslatedCatalogKeys)
{
    // The catalog translates only two of the keys. "Username:" and "Single Sign-on Token:" are not
    // in it, so those rows expect the key text unchanged.
    vxtest::ScopedPrimaryCatalog catalog({{"OTP Password:", "Mot de passe OTP :", "", ""}, {"New PIN:", "Nouveau NIP :", "", ""}});
    // Building the catalog can fail. The assert stops the test and shows the error rather than
    // comparing untranslated labels.
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    struct Case
    {
        const char* name;  // the field's "name" attribute, null for none
        const char* label;
    };
    // The lookup by name is case sensitive: "Username" gives "". An unknown name and a missing
    // name attribute also give "".
    const Case cases[] = {
        {"otp_password", "Mot de passe OTP :"},
        {"pin", "Nouveau NIP :"},
        {"username", "Username:"},
        {"sso-token", "Single Sign-on Token:"},
        {"Username", ""},
        {"nickname", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(none)" : c.name);
        XmlElement element("input");
        if (c.name != nullptr) element.addNVPair("name", c.name);
        std::string out = "stale";
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(m_mgr.getLabelAttribute(element.getElementAttributes(), &element, out), c.label);
        // For every empty label the log names the field twice. A missing attribute logs empty
        // names. The two blanks after "=" are part of the expected text.
        if (*c.label == '\0') {
            const std::string name = c.name == nullptr ? "" : c.name;
            EXPECT_TRUE(log.Contains("authentication name not found.  label value =  " + name +
                                     ", label name = " + name));
        }
    }
}

TEST_F(ConnectMgrVocabulary, ElementTextWithLineBreaksAndParameters)
{
    struct Case
    {
        const char* what;
        const char* text;
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* expected;
    };
    // Only upper-case "<BR>" becomes '\r'. Exactly one final '\n' is dropped, so "a\n\n" gives
    // "a\n". With an "id", the params fill "%s" in order, and "%2$s" picks param2. The two rows
    // without an id fix the output as it is: param1 and param2 give "jdoe in ", and param1 alone
    // leaves "hello %s".
    const Case cases[] = {
        {"break and final line feed", "first<BR>second\n", {}, "first\rsecond"},
        {"repeated breaks", "<BR><BR>a<BR>", {}, "\r\ra\r"},
        {"lower case stays", "a<br>b", {}, "a<br>b"},
        {"one line feed only", "a\n\n", {}, "a\n"},
        {"id and two parameters", "%s in %s", {{"id", "51"}, {"param1", "jdoe"}, {"param2", "Corp"}}, "jdoe in Corp"},
        {"two parameters only", "%s in %s", {{"param1", "jdoe"}, {"param2", "Corp"}}, "jdoe in "},
        {"first parameter only", "hello %s", {{"param1", "jdoe"}}, "hello %s"},
        {"numbered", "%2$s then %1$s", {{"id", "1"}, {"param1", "a"}, {"param2", "b"}}, "b then a"},
        // A gateway text is never a C format: every conversion is a text one, filled from the
        // values (empty past the last), and a lone '%' stays.
        {"no C formatting", "%n%d%x 100%", {{"id", "1"}, {"param1", "v"}}, "v 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmlElement element("message");
        // The text goes in as the element value and the attributes as name-value pairs, matching
        // how a parsed gateway element holds them.
        element.setElementValue(c.text);
        for (const auto& [name, value] : c.attributes) element.addNVPair(name, value);
        EXPECT_EQ(m_mgr.translateElement(&element), c.expected);
    }
}
