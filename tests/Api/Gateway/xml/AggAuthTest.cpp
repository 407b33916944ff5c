// Tests of AggAuth: the request documents against golden texts (each checked by xmllint), the
// replies it reads and keeps, the checks of new passwords and PINs, and log masking.
// Mirrors vpn/Api/Gateway/xml/AggAuth.cpp.
// ctest label: gateway
#include "Gateway/xml/AggAuth.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TLV/CCertificateInfoTlv.h"
#include "TestSupport.h"
#include "ThreadCpuTime.h"
#include "Utility/OsVersion.h"
#include "Xml/CCustomAttributes.h"
#include "Xml/XmlDocumentLimits.h"
#include "Xml/XmlMgr.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

constexpr const char* DEVICE_MACHINE_ID = "4f1c2a7e-9b3d-4e5f-8a6b-0c1d2e3f4a5b";
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string HEAD = "\n<version who=\"vpn\">1.0.0</version>\n<device-id>mac-intel</device-id>";
const std::string END = "\n</config-auth>\n";

const char* const AUTH_REQUEST = "<config-auth client=\"vpn\" type=\"auth-request\">"
                                 "<opaque is-for=\"sg\"><tunnel-group>Corp</tunnel-group></opaque>"
                                 "<auth id=\"main\"><message>Enter</message></auth></config-auth>";
const char* const COMPLETE = "<config-auth client=\"vpn\" type=\"complete\">"
                             "<session-token>T</session-token><session-id>I</session-id>"
                             "<config><vpn-base-config><pkgversion>5.1.2</pkgversion></vpn-base-config></config>"
                             "</config-auth>";

std::string Root(const char* type, bool version2)
{
    return DECL + "<config-auth client=\"vpn\" type=\"" + type + "\"" +
           (version2 ? " aggregate-auth-version=\"2\"" : "") + ">";
}

std::string Capabilities()
{
    return std::string("\n<capabilities>\n<auth-method>multiple-cert</auth-method>\n"
                       "<auth-method>single-sign-on</auth-method>\n<auth-method>single-sign-on-v2</auth-method>") +
           (IsOS_MacOSX_10_15_OrGreater() ? "\n<auth-method>single-sign-on-external-browser</auth-method>" : "") +
           "</capabilities>";
}

void ExpectWellFormed(const std::string& document)
{
    std::string output;
    std::string error;
    EXPECT_TRUE(vxtest::RunTool({"xmllint", "--noout", "-"}, document, output, &error)) << error << document;
}

long Process(AggAuth& aggAuth, const std::string& reply, bool strip = false)
{
    XmlAggAuthMgr tree;
    return aggAuth.processXML(reply, tree, strip);
}

// The class-wide device data stay empty outside a test, and no machine.json is found.
class AggAuthTest : public ::testing::Test
{
protected:
    void TearDown() override { AggAuth::SetVXIdexParameters({}, {}); }

    vxtest::TempDir dir;
    vxtest::ScopedSetting noMachineFile{XmlAggAuthWriter::SETTING_MACHINE_ID_FILES, dir.file("absent.json")};
    AggAuth aggAuth;
};

}  // namespace

TEST_F(AggAuthTest, InitDocuments)
{
    const std::string v1 = aggAuth.CreateInitXML(AGGAUTH_VERSION_1).str();
    EXPECT_EQ(v1, Root("init", false) + HEAD + END);
    ExpectWellFormed(v1);
    EXPECT_EQ(aggAuth.CreateInitXML(AGGAUTH_VERSION_2).str(), Root("init", true) + HEAD + Capabilities() + END);

    // Version 2 with the device data, a machine identifier, a kept opaque block and the groups.
    dir.write("machine.json", std::string("{\"machineId\":\"") + DEVICE_MACHINE_ID + "\"}");
    vxtest::ScopedSetting machineFile(XmlAggAuthWriter::SETTING_MACHINE_ID_FILES, dir.file("machine.json"));
    AggAuth::SetVXIdexParameters({{"unique-id", "U1"}, {"computer-name", "mac-01"}},
                                 {{"00:11:22:33:44:55", true}});
    ASSERT_EQ(Process(aggAuth, AUTH_REQUEST), 0);
    aggAuth.SetInitXMLParameters("Corp & Co", "https://gw.test/corp");
    const std::string v2 = aggAuth.CreateInitXML("2").str();
    EXPECT_EQ(v2, Root("init", true) + "\n<version who=\"vpn\">1.0.0</version>" +
                      "\n<device-id computer-name=\"mac-01\" ov-machine-id=\"" + DEVICE_MACHINE_ID +
                      "\" unique-id=\"U1\">mac-intel</device-id>" +
                      "\n<mac-address-list>\n<mac-address public-interface=\"true\">00:11:22:33:44:55</mac-address>"
                      "</mac-address-list>"
                      "\n<opaque is-for=\"sg\">\n<tunnel-group>Corp</tunnel-group></opaque>"
                      "\n<group-select><![CDATA[Corp & Co]]></group-select>"
                      "\n<group-access>https://gw.test/corp</group-access>" +
                      Capabilities() + END);
    ExpectWellFormed(v2);
    EXPECT_EQ(aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_2);

    // Only the text "2" asks for version 2.
    for (const char* text : {"1", "20", "2 ", ""}) {
        (void)aggAuth.CreateInitXML(std::string(text));
        EXPECT_EQ(aggAuth.GetAggAuthVersion(), AGGAUTH_VERSION_1) << text;
    }
    const std::string failed = aggAuth.CreateCertFailXML().str();
    EXPECT_NE(failed.find("\n<client-cert-fail></client-cert-fail>\n<group-select>"), std::string::npos) << failed;
    ExpectWellFormed(failed);
}

TEST_F(AggAuthTest, AuthReplyDocument)
{
    const AggAuth::CredentialList answers = {
        {"username", "alice"},   {"password", "p&1"},      {"verify_password", "p&1"}, {"pin", "1234"},
        {"pin_max", "8"},        {"secondary_username", "bob"}, {"net_access", "x"},   {"group_list", "Corp"},
        {"scoutra-token", "st"}, {"extra", "<x>"},
    };
    AggAuth::Document out("stale");
    aggAuth.CreateAuthReplyXML(answers, out, nullptr);
    EXPECT_EQ(out.str(), Root("auth-reply", false) + HEAD +
                             "\n<session-token></session-token>\n<session-id></session-id>\n<opaque></opaque>"
                             "\n<auth>\n<username>alice</username>\n<password><![CDATA[p&1]]></password>"
                             "\n<password>1234</password>\n<secondary_username>bob</secondary_username>"
                             "\n<extra><![CDATA[<x>]]></extra></auth>"
                             "\n<scoutra-token>st</scoutra-token>\n<group-select>Corp</group-select>" +
                             END);
    ExpectWellFormed(out.str());
    EXPECT_EQ(aggAuth.getGroupSelect(), "Corp");

    // No group answer: no group-select, and the kept group is emptied for the next init.
    aggAuth.CreateAuthReplyXML({{"username", "alice"}}, out, nullptr);
    EXPECT_EQ(out.str().find("group-select"), std::string::npos);
    EXPECT_EQ(aggAuth.CreateInitXML(AGGAUTH_VERSION_1).str().find("group-select"), std::string::npos);
}

TEST_F(AggAuthTest, AuthReplyCertificateChains)
{
    CCertificateInfoTlv viaProtocol;
    ASSERT_EQ(viaProtocol.SetCertExchangedViaProtocol(true), 0);
    ASSERT_EQ(viaProtocol.SetCertStoreMultiCertAuth("user"), 0);
    CCertificateInfoTlv full;
    ASSERT_EQ(full.SetCertStoreMultiCertAuth("machine"), 0);
    ASSERT_EQ(full.SetCertBase64("MIIB"), 0);
    ASSERT_EQ(full.SetCertFormat("pkcs7"), 0);
    ASSERT_EQ(full.SetCertAuthSignatureBase64("c2ln"), 0);
    ASSERT_EQ(full.SetCertAuthSignatureHashAlg("sha256"), 0);
    CCertificateInfoTlv noFormat;
    ASSERT_EQ(noFormat.SetCertStoreMultiCertAuth("machine"), 0);
    ASSERT_EQ(noFormat.SetCertBase64("MIIB"), 0);
    CCertificateInfoTlv noStore;
    ASSERT_EQ(noStore.SetCertExchangedViaProtocol(true), 0);
    const AggAuth::CertificateList certificates = {&viaProtocol, nullptr, &noFormat, &full, &noStore};

    ASSERT_EQ(Process(aggAuth, AUTH_REQUEST), 0);
    AggAuth::Document out;
    aggAuth.CreateAuthReplyXML({{"username", "alice"}}, out, &certificates);  // version 1: no chains
    EXPECT_EQ(out.str().find("client-cert-chain"), std::string::npos);

    aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    vxtest::ScopedLogCapture capture;
    aggAuth.CreateAuthReplyXML({{"username", "alice"}}, out, &certificates);
    EXPECT_EQ(out.str(), Root("auth-reply", true) + HEAD +
                             "\n<session-token></session-token>\n<session-id></session-id>"
                             "\n<opaque is-for=\"sg\">\n<tunnel-group>Corp</tunnel-group></opaque>"
                             "\n<auth>\n<username>alice</username>"
                             "\n<client-cert-chain cert-store=\"user\">"
                             "\n<client-cert-sent-via-protocol></client-cert-sent-via-protocol></client-cert-chain>"
                             "\n<client-cert-chain cert-store=\"machine\">"
                             "\n<client-cert cert-format=\"pkcs7\">MIIB</client-cert>"
                             "\n<client-cert-auth-signature hash-algorithm-chosen=\"sha256\">c2ln"
                             "</client-cert-auth-signature></client-cert-chain></auth>" +
                             END);
    ExpectWellFormed(out.str());
    EXPECT_TRUE(capture.Contains("cert-format attribute is required for the client-cert"));
    EXPECT_TRUE(capture.Contains("cert-store attribute is required for the client-cert-chain."));
}

TEST_F(AggAuthTest, PollLogoutConfigAndAck)
{
    const std::string poll =
        aggAuth.CreateAuthPollXML("S", "H", "sha256", {{"username", "bob"}, {"group_list", "G"}}).str();
    EXPECT_EQ(poll, Root("auth-poll", false) + HEAD +
                        "\n<session-token></session-token>\n<session-id></session-id>\n<opaque></opaque>"
                        "\n<auth>\n<sso-session>S</sso-session>\n<sso-session-hash>H</sso-session-hash>"
                        "\n<sso-hash-method>sha256</sso-hash-method>\n<username>bob</username></auth>"
                        "\n<group-select>G</group-select>" +
                        END);
    ExpectWellFormed(poll);

    ASSERT_EQ(Process(aggAuth, AUTH_REQUEST), 0);
    ASSERT_EQ(Process(aggAuth, COMPLETE), 0);
    const std::string logout = aggAuth.CreateLogoutXML("user").str();
    EXPECT_EQ(logout, Root("logout", false) + HEAD +
                          "\n<logout-reason>user</logout-reason>\n<session-token>T</session-token>"
                          "\n<session-id>I</session-id>\n<opaque is-for=\"sg\">\n<tunnel-group>Corp</tunnel-group>"
                          "</opaque>" +
                          END);
    ExpectWellFormed(logout);
    // The logout forgot the session and the opaque block.
    EXPECT_EQ(aggAuth.getSessionToken().str(), "");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "");
    EXPECT_EQ(aggAuth.CreateLogoutXML("idle").str(),
              Root("logout", false) + HEAD + "\n<logout-reason>idle</logout-reason>" + END);

    const std::string config = aggAuth.CreateConfigRequestXML("T2", "I2").str();
    EXPECT_EQ(config, Root("config-request", false) + HEAD +
                          "\n<session-token>T2</session-token>\n<session-id>I2</session-id>" + END);
    ExpectWellFormed(config);
    EXPECT_EQ(aggAuth.getSessionToken().str(), "T2");
    EXPECT_EQ(aggAuth.CreateAckXML().str(), Root("ack", false) + HEAD + END);
}

TEST_F(AggAuthTest, ProcessXMLResults)
{
    struct Case
    {
        const char* name;
        std::string reply;
        long rc;
        const char* logged;
    };
    const Case cases[] = {
        {"empty", "", AGGAUTH_ERROR_NO_DATA, nullptr},
        {"malformed", "<config-auth type=\"complete\"><a>", AGGAUTH_ERROR_PARSE_FAILED,
         "Unable to process response from Gateway."},
        {"entity", "<!DOCTYPE x [<!ENTITY e \"v\">]><config-auth type=\"complete\">&e;</config-auth>",
         AGGAUTH_ERROR_PARSE_FAILED, "Unable to process response from Gateway."},
        {"declaration only", "<?xml version=\"1.0\"?>", AGGAUTH_ERROR_PARSE_FAILED, nullptr},
        {"another root", "<html type=\"complete\"/>", AGGAUTH_ERROR_UNKNOWN_DOCUMENT,
         "Received unknown xml document format"},
        {"no type", "<config-auth client=\"vpn\"/>", AGGAUTH_ERROR_UNKNOWN_DOCUMENT,
         "Received unknown xml document format"},
        {"hello", "<config-auth type=\"hello\"><session-token>X</session-token></config-auth>", 0, nullptr},
        {"pending", "<config-auth type=\"auth-pending\"/>", 0, nullptr},
        {"control character", "<config-auth type=\"bogus\x01\"/>", AGGAUTH_ERROR_PARSE_FAILED, nullptr},
        {"unsupported", "<config-auth type=\"logout\"/>", AGGAUTH_ERROR_UNSUPPORTED_TYPE,
         "Received xml document of unsupported type: logout"},
    };
    for (const Case& c : cases) {
        vxtest::ScopedLogCapture capture;
        AggAuth fresh;
        EXPECT_EQ(Process(fresh, c.reply), c.rc) << c.name;
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged)) << c.name;
        // Nothing was kept from any of them.
        EXPECT_EQ(fresh.getSessionToken().str(), "") << c.name;
    }
}

namespace {

const std::string HELLO_OPEN = "<config-auth client=\"vpn\" type=\"hello\">";
const std::string HELLO_CLOSE = "</config-auth>";

// A hello reply whose root has count attributes: client, type and a0, a1, ...
std::string ManyAttributes(std::size_t count)
{
    std::string reply = "<config-auth client=\"vpn\" type=\"hello\"";
    for (std::size_t i = 2; i < count; ++i) reply += " a" + std::to_string(i) + "=\"\"";
    return reply + "/>";
}

// A hello reply holding count elements in all, the root included.
std::string ManyElements(std::size_t count, const std::string& element = "<a/>")
{
    std::string reply = HELLO_OPEN;
    reply.reserve(HELLO_OPEN.size() + count * element.size() + HELLO_CLOSE.size());
    for (std::size_t i = 1; i < count; ++i) reply += element;
    return reply + HELLO_CLOSE;
}

// A hello reply with elements open depth deep, the root included.
std::string Nested(std::size_t depth)
{
    std::string reply = HELLO_OPEN;
    for (std::size_t i = 1; i < depth; ++i) reply += "<a>";
    for (std::size_t i = 1; i < depth; ++i) reply += "</a>";
    return reply + HELLO_CLOSE;
}

// The i-th of a run of distinct names, as short as letters make them.
std::string DistinctName(std::size_t i)
{
    std::string name;
    do {
        name += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i != 0);
    return name;
}

// A hello reply holding elements of count distinct names, 3 + count distinct names in all.
std::string DistinctElements(std::size_t count)
{
    std::string reply = HELLO_OPEN;
    for (std::size_t i = 0; i < count; ++i) reply += "<" + DistinctName(i) + "/>";
    return reply + HELLO_CLOSE;
}

// A hello reply of size bytes or a few more: a session token, then element after element that
// piece(i) gives for i = 0, 1, 2, ...
template <typename Piece>
std::string RepliesOf(std::size_t size, Piece piece)
{
    std::string reply = HELLO_OPEN + "<session-token>T</session-token>";
    for (std::size_t i = 0; reply.size() + HELLO_CLOSE.size() < size; ++i) reply += piece(i);
    return reply + HELLO_CLOSE;
}

// "a0000001" and so on: the i-th of a run of distinct names of eight characters.
std::string NumberedName(std::size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "a%07zu", i % 10000000);
    return name;
}

long PeakKilobytes()
{
    rusage usage{};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

}  // namespace

// Replies of hostile shapes are refused before libxml2 pays for them: one element with 160,000
// attributes (1.7 MB, tens of seconds in libxml2's duplicate-attribute check), 15.7 MB of empty
// elements (close to a gigabyte as a tree), 2 MB of distinct names (a second in libxml2's
// dictionary), and each cap passed by one. Each is refused in well under a second, without the
// memory, and keeps nothing; a reply at every cap is read.
TEST_F(AggAuthTest, RepliesPastTheGatewayCapsAreRefusedBeforeTheyAreParsed)
{
    // The i-th element of 32 attributes, each of a name of its own.
    const auto distinctAttributes = [](std::size_t i) {
        std::string tag = "<e";
        for (std::size_t j = 0; j < 32; ++j) tag += " " + DistinctName(32 * i + j) + "=\"\"";
        return tag + "/>";
    };
    struct Case
    {
        const char* name;
        std::string reply;
        long rc;
    };
    const Case cases[] = {
        {"160,000 attributes on one element", ManyAttributes(160000), AGGAUTH_ERROR_PARSE_FAILED},
        {"15.7 MB of empty elements", ManyElements(15700000 / 4), AGGAUTH_ERROR_PARSE_FAILED},
        {"33 attributes on one element", ManyAttributes(33), AGGAUTH_ERROR_PARSE_FAILED},
        {"50,001 elements", ManyElements(50001), AGGAUTH_ERROR_PARSE_FAILED},
        {"65 levels", Nested(65), AGGAUTH_ERROR_PARSE_FAILED},
        {"10,001 distinct names", DistinctElements(9998), AGGAUTH_ERROR_PARSE_FAILED},
        {"2 MB of distinct instruction targets",
         RepliesOf(2000000, [](std::size_t i) { return "<?" + NumberedName(i) + "?>"; }), AGGAUTH_ERROR_PARSE_FAILED},
        {"2 MB of elements of 32 distinct attribute names", RepliesOf(2000000, distinctAttributes),
         AGGAUTH_ERROR_PARSE_FAILED},
        {"32 attributes on one element", ManyAttributes(32), 0},
        {"50,000 elements", ManyElements(50000), 0},
        {"64 levels", Nested(64), 0},
        {"10,000 distinct names", DistinctElements(9997), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rc == 0) ExpectWellFormed(c.reply);
        vxtest::ScopedLogCapture capture;
        AggAuth fresh;
        XmlAggAuthMgr tree;
        const long before = PeakKilobytes();
        const auto start = vxtest::ThreadCpuTime();
        EXPECT_EQ(fresh.processXML(c.reply, tree, false), c.rc);
        EXPECT_LT(vxtest::ThreadCpuTime() - start, vxtest::CpuBound(std::chrono::seconds(1)));
        EXPECT_EQ(tree.getRoot() == nullptr, c.rc != 0);
        if (c.rc != 0) {
            EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "peak grew by " << PeakKilobytes() - before << " KB";
            EXPECT_TRUE(capture.Contains("Refusing an XML document: "));
        }
    }
}

// Up to the caps a reply is read, or refused, in time proportional to its size: 1 MB of each
// shape below in under 250 ms of the thread's processor time (the best of three runs, so that a
// busy machine does not decide; the slowest shape takes about 50 ms on an idle core, twice that
// beside a busy hyperthread sibling, while a cost that grows faster than the size takes seconds). The attribute names share long prefixes, the slowest case of
// libxml2's duplicate-attribute check; at the cap of distinct names they cost libxml2 what 32
// names do. A reply of many faults is refused at the first, with one of libxml2's messages logged:
// libxml2 went on to the end, reporting each fault (each undeclared entity a name of its own for
// its dictionary), and each report was logged.
TEST_F(AggAuthTest, RepliesWithinTheCapsParseInTimeProportionalToTheirSize)
{
    constexpr std::size_t SIZE = 1 << 20;
    const std::string prefix(40, 'p');
    std::string element = "<e";
    for (int i = 0; i < 32; ++i) element += " " + prefix + std::to_string(i) + "=\"v\"";
    element += "/>";
    // Elements of 32 attributes as above, their names 9,995 in turn: with config-auth, client,
    // type, session-token and e, as many distinct names as the cap allows.
    const auto namesAtTheCap = [&](std::size_t i) {
        std::string tag = "<e";
        for (std::size_t j = 0; j < 32; ++j) tag += " " + prefix + std::to_string((32 * i + j) % 9995) + "=\"v\"";
        return tag + "/>";
    };
    const auto references = [&](std::size_t names) {
        std::string reply = HELLO_OPEN + "<x>";
        for (std::size_t i = 0; reply.size() < SIZE; ++i) reply += "&" + NumberedName(i % names) + ";";
        return reply + "</x>" + HELLO_CLOSE;
    };
    struct Case
    {
        const char* name;
        std::string reply;
        long rc = 0;
    };
    const Case cases[] = {
        {"elements of 32 attributes", ManyElements(SIZE / element.size(), element)},
        {"elements of 32 attributes, as many distinct names as the cap allows", RepliesOf(SIZE, namesAtTheCap)},
        {"elements with text", ManyElements(SIZE / 30, "<item>some text here</item>")},
        {"one long text", HELLO_OPEN + "<banner>" + std::string(SIZE, 't') + "</banner>" + HELLO_CLOSE},
        {"a value of many ampersands",
         HELLO_OPEN + "<e v=\"" + [&] {
             std::string value;
             while (value.size() < SIZE) value += "&amp;";
             return value;
         }() + "\"/>" + HELLO_CLOSE},
        {"distinct undeclared entities", references(SIZE), AGGAUTH_ERROR_PARSE_FAILED},
        {"32 undeclared entities repeated", references(32), AGGAUTH_ERROR_PARSE_FAILED},
        {"deep nesting", [] {
             std::string open;
             std::string close;
             for (int i = 1; i < 64; ++i) {
                 open += "<nestedname>";
                 close += "</nestedname>";
             }
             std::string body;
             while (body.size() < SIZE) body += open + close;
             return HELLO_OPEN + body + HELLO_CLOSE;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.reply.size(), SIZE * 9 / 10);
        ASSERT_LE(c.reply.size(), SIZE * 11 / 10);
        std::string why;
        ASSERT_EQ(GATEWAY_XML_LIMITS.check(c.reply, why), 0) << why;
        auto best = std::chrono::nanoseconds::max();
        for (int run = 0; run < 3; ++run) {
            AggAuth fresh;
            XmlAggAuthMgr tree;
            vxtest::ScopedLogCapture capture;
            const auto start = vxtest::ThreadCpuTime();
            ASSERT_EQ(fresh.processXML(c.reply, tree, false), c.rc);
            best = std::min(best, vxtest::ThreadCpuTime() - start);
            // One of libxml2's messages logged for a reply refused, none for one read.
            EXPECT_EQ(capture.logger().Count("xml errorCB: "), c.rc == 0 ? 0u : 1u);
        }
        EXPECT_LT(best, vxtest::CpuBound(std::chrono::milliseconds(250)))
            << std::chrono::duration_cast<std::chrono::milliseconds>(best).count() << " ms";
    }
}

TEST_F(AggAuthTest, ProcessXMLKeepsTheRepliesParts)
{
    // An opaque block for someone else does not replace the one for the gateway.
    ASSERT_EQ(Process(aggAuth, AUTH_REQUEST), 0);
    ASSERT_EQ(Process(aggAuth, "<config-auth type=\"auth-request\"><opaque is-for=\"vpn\"><x/></opaque>"
                               "<auth id=\"second\"/></config-auth>"),
              0);
    EXPECT_EQ(aggAuth.getOpaquePart().getDescendantValue("tunnel-group"), "Corp");
    EXPECT_EQ(aggAuth.getAuthPart().getAttribute("id"), "second");

    ASSERT_EQ(Process(aggAuth, COMPLETE), 0);
    EXPECT_EQ(aggAuth.getSessionToken().str(), "T");
    EXPECT_EQ(aggAuth.getSessionId().str(), "I");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "5.1.2");
    EXPECT_EQ(aggAuth.getConfigStr(),
              "\n<config>\n<vpn-base-config>\n<pkgversion>5.1.2</pkgversion></vpn-base-config></config>");

    // Without a token the old one stays; without pkgversion the version empties.
    ASSERT_EQ(Process(aggAuth, "<config-auth type=\"complete\"><session-id>I2</session-id></config-auth>"), 0);
    EXPECT_EQ(aggAuth.getSessionToken().str(), "T");
    EXPECT_EQ(aggAuth.getSessionId().str(), "I2");
    EXPECT_EQ(aggAuth.getAvailableVersion(), "");

    aggAuth.Clear();
    EXPECT_EQ(aggAuth.getSessionToken().str(), "");
    EXPECT_EQ(aggAuth.getAuthPart().getAttribute("id"), "");
}

TEST_F(AggAuthTest, StripsPostTunnelCustomAttributes)
{
    std::list<std::string> postTunnel;
    CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
    ASSERT_FALSE(postTunnel.empty());
    const std::string reply = "<config-auth type=\"complete\"><config><opaque><custom-attr><" + postTunnel.front() +
                              ">v</" + postTunnel.front() + "><kept-attr>k</kept-attr></custom-attr></opaque>"
                              "</config></config-auth>";
    for (bool strip : {false, true}) {
        AggAuth fresh;
        ASSERT_EQ(Process(fresh, reply, strip), 0);
        const XmlHierarchicalElement* custom = fresh.getCustomPart();
        ASSERT_NE(custom, nullptr);
        EXPECT_EQ(custom->getDescendantValue("kept-attr"), "k");
        EXPECT_EQ(custom->getDescendant(postTunnel.front(), {}, {}) == nullptr, strip);
    }
}

TEST_F(AggAuthTest, VerifyCredentials)
{
    struct Case
    {
        const char* id;
        AggAuth::CredentialList answers;
        long rc;
    };
    const std::vector<Case> cases = {
        {"userpin", {{"pin", "1234"}, {"verify_pin", "1234"}, {"pin_min", "4"}, {"pin_max", "8"}, {"pin_type", "0"}}, 0},
        {"userpin", {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_min", "4"}, {"pin_max", "8"}, {"pin_type", "0"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS},
        {"userpin", {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_max", "8"}, {"pin_type", "1"}}, 0},
        {"userpin", {{"pin", "12-4"}, {"verify_pin", "12-4"}, {"pin_max", "8"}, {"pin_type", "1"}},
         AGGAUTH_ERROR_PIN_INVALID_CHARACTERS},
        {"userpin", {{"pin", "12-4"}, {"verify_pin", "12-4"}, {"pin_max", "8"}, {"pin_type", "7"}}, 0},
        {"userpin", {{"pin", "1234"}, {"verify_pin", "1234"}, {"pin_min", "4"}, {"pin_type", "0"}},
         AGGAUTH_ERROR_PIN_TOO_LONG},
        {"userpin", {{"pin", "1234"}, {"verify_pin", "1235"}, {"pin_max", "8"}}, AGGAUTH_ERROR_PINS_DONT_MATCH},
        {"userpin", {{"pin", "123"}, {"verify_pin", "123"}, {"pin_min", "4"}, {"pin_max", "8"}},
         AGGAUTH_ERROR_PIN_TOO_SHORT},
        {"userpin", {{"pin", "1"}, {"pin", "12345"}, {"verify_pin", "12345"}, {"pin_max", "x"}, {"pin_max", "9"}}, 0},
        {"new_password", {{"new_password", ""}, {"verify_password", ""}}, 0},
        {"new_password", {{"new_password", ""}, {"verify_password", ""}, {"password_min", "1"}},
         AGGAUTH_ERROR_PASSWORD_TOO_SHORT},
        {"new_password", {{"new_password", "abc"}, {"verify_password", "abd"}}, AGGAUTH_ERROR_PASSWORDS_DONT_MATCH},
        {"new_password", {{"new_password", "abcdef"}, {"verify_password", "abcdef"}, {"password_min", "6"}}, 0},
        {"password_expiring", {{"password_min", "8"}}, 0},
        {"password_expiring", {{"new_password", "short"}, {"verify_password", "short"}, {"password_min", "8"}},
         AGGAUTH_ERROR_PASSWORD_TOO_SHORT},
        {"main", {{"pin", "1"}, {"verify_pin", "2"}}, 0},
    };
    for (const Case& c : cases) {
        AggAuth checker;
        ASSERT_EQ(Process(checker, std::string("<config-auth type=\"auth-request\"><auth id=\"") + c.id +
                                       "\"/></config-auth>"),
                  0);
        EXPECT_EQ(checker.verifyCredentials(c.answers), c.rc) << c.id << " " << c.answers.size();
    }
}

TEST(AggAuth, MaskHidesEverySpellingAReaderAccepts)
{
    // Each reply is well-formed; Python's own XML reader says what its session elements hold
    // before and after masking.
    struct Case
    {
        const char* body;
        std::size_t values;  // session elements not inside another one
    };
    const Case cases[] = {
        {"<session-token>S1</session-token><session-id>I1</session-id>", 2},
        {"<session-token >S2</session-token>", 1},
        {"<session-token a=\"1\">S3</session-token>", 1},
        {"<session-token>S4</session-token >", 1},
        {"<session-token\n\tb='>' c=\"/\">S5</session-token\r\n>", 1},
        {"<x><session-id>I2</session-id><session-token>S6</session-token></x>", 2},
        {"<session-token>S7<session-token/>S8<session-token>S9</session-token>S10</session-token>", 1},
        {"<session-token>S11<!-- </session-token> -->S12</session-token>", 1},
        {"<session-token><![CDATA[</session-token>S13]]>S14</session-token>", 1},
        {"<session-token><?pi </session-token>?>S15</session-token>", 1},
        {"<session-token><session-id>I3</session-id>S16</session-token>", 1},
        {"<session-token></session-token><session-id/>", 2},
        // An element in a namespace is found by its local name, whatever its prefix.
        {"<x:session-token xmlns:x=\"urn:x\">S17</x:session-token>", 1},
        {"<x:session-id xmlns:x=\"urn:x\"><x:session-id>I4</x:session-id>S18</x:session-id>", 1},
        {"<session-id xmlns=\"urn:y\">I5</session-id><y:session-token xmlns:y=\"urn:y\"/>", 2},
    };
    std::vector<std::string> documents;
    for (const Case& c : cases) {
        const std::string document = std::string("<config-auth type=\"complete\">") + c.body + "</config-auth>";
        documents.push_back(document);
        documents.push_back(AggAuth::Mask(document));
    }
    const std::vector<std::string> values = vxtest::PythonMap(R"(
import xml.etree.ElementTree as ET
def f(data):
    root = ET.fromstring(data)
    found = []
    def walk(node):
        for child in node:
            if child.tag.rsplit('}', 1)[-1] in ('session-token', 'session-id'):
                found.append(''.join(child.itertext()))
            else:
                walk(child)
    walk(root)
    return '|'.join(found).encode()
)",
                                                              documents);
    ASSERT_EQ(values.size(), documents.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(documents[2 * i + 1]);
        const std::string& before = values[2 * i];
        const std::string& after = values[2 * i + 1];
        std::vector<std::string> masked;
        for (std::size_t from = 0;;) {
            const std::size_t bar = after.find('|', from);
            masked.push_back(after.substr(from, bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        EXPECT_EQ(masked.size(), cases[i].values);
        // Every value is hidden; only an element that was empty (or empty-tagged) may stay so.
        for (const std::string& value : masked) EXPECT_TRUE(value == "****" || value.empty()) << value;
        EXPECT_NE(before, after);
        EXPECT_EQ(after.find('S'), std::string::npos) << before;
        EXPECT_EQ(after.find('I'), std::string::npos) << before;
    }
}

TEST(AggAuth, MaskLeavesOtherTextAndHidesWhatIsNotClosed)
{
    struct Case
    {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"no session here", "no session here"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><session-token>a</session-token>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><session-token>****</session-token>"},
        // A text a reader may take in another encoding can spell its tags in other bytes.
        {"<?xml version='1.0' encoding='UTF-16'?><session-id>a</session-id>", "****"},
        {"\xFF\xFE<\0s\0", "****"},
        {std::string("<x>\0</x>", 8), "****"},
        {"<session-token></session-token>", "<session-token>****</session-token>"},
        // Inside a comment, a CDATA section or a quoted value no reader takes a tag for a value,
        // but a broken reply may still carry its token there.
        {"<r><!-- <session-token>c</session-token> --><![CDATA[<session-id>d</session-id>]]></r>",
         "<r><!-- <session-token>****</session-token> --><![CDATA[<session-id>****</session-id>]]></r>"},
        {"<!DOCTYPE config-auth SYSTEM \"<!--\"><session-token>T</session-token>",
         "<!DOCTYPE config-auth SYSTEM \"<!--\"><session-token>****</session-token>"},
        // A text the reader refuses is hidden from where the value of the first session element
        // it spells would begin, or from its document type declaration, to its end: a reader that
        // recovers from it may take values the masking cannot foresee.
        {"<session-tokens>a</session-tokens><x:session-token>b</x:session-token>",
         "<session-tokens>a</session-tokens><x:session-token>****"},
        {"<session-id/><session-id a='1'/>", "<session-id/>****"},
        {"<!-- <session-token>c</session-token> --><![CDATA[<session-id>d</session-id>]]>",
         "<!-- <session-token>****"},
        {"<x a=\"<session-token>c</session-token>\"/><session-id>d</session-id>", "<x a=\"<session-token>****"},
        {"<session-token a='<session-id>c</session-id>'>d</session-token>", "<session-token****"},
        {"<config-auth type=\"complete\" a=\"<!--\"><session-token>T</session-token></config-auth>",
         "<config-auth type=\"complete\" a=\"<!--\"><session-token>****"},
        {"<config-auth a='<?'><session-id>T</session-id></config-auth>", "<config-auth a='<?'><session-id>****"},
        {"<x v=\"<![CDATA[\"/><session-token>T</session-token>", "<x v=\"<![CDATA[\"/><session-token>****"},
        {"<!DOCTYPE c [<!ENTITY e \"]>\"><!-- ]> --><?p ]>?>]><session-id>T</session-id>", "****"},
        // An end tag in a quoted value ends nothing.
        {"<session-token><x a=\"</session-token>\">T</x></session-token>", "<session-token>****"},
        {"<r>a <session-id> b <x>c</x>", "<r>a <session-id>****"},
        {"<r>the session-id is <b>c</b>", "<r>the session-id****"},
        {"<config-auth><x:session-token xmlns:x=\"urn:x\">a</x:session-token>",
         "<config-auth><x:session-token xmlns:x=\"urn:x\">****"},
        // The shapes of value such a reader takes: from an entity of the internal subset, from an
        // entity that spells the whole element with character references, past an end tag inside
        // a quoted value, a processing instruction or a declaration.
        {"<!DOCTYPE config-auth [<!ENTITY e \"T\">]><config-auth><session-token>&e;</session-token></config-auth>",
         "****"},
        {"<!DOCTYPE config-auth [<!ENTITY e \"&#60;session-token>T&#60;/session-token>\">]>"
         "<config-auth>&e;</config-auth>",
         "****"},
        {"<a b=\"<session-token><session-token>x</session-token>T</session-token>\"/>", "<a b=\"<session-token>****"},
        {"<? <session-token><session-token>x</session-token>T</session-token> ?>", "<? <session-token>****"},
        {"<r><!x '<session-token><session-token>x</session-token>T</session-token>'></r>",
         "<r><!x '<session-token>****"},
        // An element with a prefix is found in a well-formed reply too.
        {"<config-auth><x:session-token xmlns:x=\"urn:x\">T</x:session-token><y:session-id>I</y:session-id>"
         "</config-auth>",
         "<config-auth><x:session-token xmlns:x=\"urn:x\">****</x:session-token><y:session-id>****</y:session-id>"
         "</config-auth>"},
        // Markup that opens and never ends hides the rest: a reader's view of it cannot be known.
        {"<x/><!-- a <session-token>T</session-token>", "<x/>****"},
        {"<x/><![CDATA[ T", "<x/>****"},
        {"<x/><? T", "<x/>****"},
        {"<x a=\"<session-token>T", "****"},
        {"<!DOCTYPE c [ T", "****"},
        {"<x/></x T", "<x/>****"},
        // A reply cut short may still carry a value: it is hidden up to the end of the text.
        {"<session-id>open only", "<session-id>****"},
        {"<session-token>a</session-token><session-token>cut <x>", "<session-token>****"},
        {"<session-token>a</session-token ><session-token>b</session-token x>", "<session-token>****"},
        {"<session-token><session-token>a</session-token>b", "<session-token>****"},
        {"<session-token><!-- b", "<session-token>****"},
        {"<session-token a=\"b>c", "<session-token****"},
        {"x<session-token", "x<session-token****"},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) EXPECT_EQ(AggAuth::Mask(c.text), c.masked) << c.text;
    // Nothing of the reading is logged: a reader's messages quote the text.
    EXPECT_TRUE(capture.logger().Texts().empty());
}

// The replies that get logged are those the gateway reader refuses, and a reader that recovers
// from them, or that substitutes entities, takes values where a masking that follows only the
// well-formed reading sees none. libxml2's own recovering reader, with entities substituted, says
// that it takes each value; the masking must hide it.
TEST(AggAuth, MaskHidesWhatARecoveringReaderTakes)
{
    struct Case
    {
        std::string text;
        const char* value;
        std::string masked;
    };
    const Case cases[] = {
        {"<!DOCTYPE config-auth [<!ENTITY e \"EntityValue\">]>"
         "<config-auth><session-token>&e;</session-token></config-auth>",
         "EntityValue", "****"},
        {"<!DOCTYPE config-auth [<!ENTITY e \"&#60;session-id>SpeltValue&#60;/session-id>\">]>"
         "<config-auth>&e;</config-auth>",
         "SpeltValue", "****"},
        {"<config-auth><x:session-token xmlns:x=\"urn:x\">PrefixedValue</x:session-token></config-auth>",
         "PrefixedValue", "<config-auth><x:session-token xmlns:x=\"urn:x\">****</x:session-token></config-auth>"},
        {"<config-auth><a b=\"<session-token><session-token>x</session-token>QuotedValue</session-token>\"/>"
         "</config-auth>",
         "QuotedValue", "<config-auth><a b=\"<session-token>****"},
        {"<config-auth><? <session-id><session-id>x</session-id>InstructionValue</session-id>?></config-auth>",
         "InstructionValue", "<config-auth><? <session-id>****"},
        {"<config-auth><!x '<session-token><session-token>x</session-token>DeclaredValue</session-token>'>"
         "</config-auth>",
         "DeclaredValue", "<config-auth><!x '<session-token>****"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string read;
        std::string error;
        ASSERT_TRUE(vxtest::RunTool({"xmllint", "--recover", "--noent", "--nonet", "--xpath",
                                     "//*[local-name()='session-token' or local-name()='session-id']", "-"},
                                    c.text, read, &error))
            << error;
        EXPECT_NE(read.find(c.value), std::string::npos) << read;
        const std::string masked = AggAuth::Mask(c.text);
        EXPECT_EQ(masked, c.masked);
        EXPECT_EQ(masked.find(c.value), std::string::npos);
    }
}

// libxml2 is not asked about a reply past the gateway reader's caps, which may cost it seconds:
// such a reply is taken for one the reader refuses, and hidden from the value of its first session
// element to its end, though each reply below is well-formed (xmllint says so). A reply at the caps
// keeps its elements, and so does a well-formed one whose markup the reader's scan of the caps
// does not read to its end (the reader refuses it too) while no count shows it past them.
TEST_F(AggAuthTest, MaskHidesToTheEndAReplyPastTheGatewayCaps)
{
    const std::string open = "<config-auth client=\"vpn\" type=\"hello\"";
    const std::string token = "<session-token>T</session-token>";
    // A reply of attributes attributes on its root, elements elements in all and depth levels,
    // with before at the start of the root's content and a text of text bytes at its end.
    const auto reply = [&](std::size_t attributes, std::size_t elements, std::size_t depth, const std::string& before,
                           std::size_t text = 0) {
        std::string body = open;
        for (std::size_t i = 2; i < attributes; ++i) body += " a" + std::to_string(i) + "=\"\"";
        body += ">" + before;
        for (std::size_t i = 2; i < depth; ++i) body += "<d>";
        body += token;
        for (std::size_t i = 2; i < depth; ++i) body += "</d>";
        for (std::size_t i = std::max<std::size_t>(depth, 2); i < elements; ++i) body += "<e/>";
        if (text > 0) body += "<t>" + std::string(text, 't') + "</t>";
        return body + HELLO_CLOSE;
    };
    // The reply of that shape whose text brings it to size bytes.
    const auto sized = [&](std::size_t size) {
        const std::size_t rest = size - reply(2, 3, 2, "", 1).size() + 1;
        return reply(2, 3, 2, "", rest);
    };
    const std::string instruction = "<?pi <?>";  // a '<' the caps' scan does not read past
    struct Case
    {
        const char* name;
        std::string text;
        bool taken;  // by the gateway reader
        bool hiddenToTheEnd;
    };
    const Case cases[] = {
        {"32 attributes on one element", reply(32, 2, 2, ""), true, false},
        {"33 attributes on one element", reply(33, 2, 2, ""), false, true},
        {"64 levels", reply(2, 64, 64, ""), true, false},
        {"65 levels", reply(2, 65, 65, ""), false, true},
        {"50,000 elements", reply(2, 50000, 2, ""), true, false},
        {"50,001 elements", reply(2, 50001, 2, ""), false, true},
        {"2 MB", sized(2U << 20), true, false},
        {"2 MB and a byte", sized((2U << 20) + 1), false, true},
        {"an instruction holding '<'", reply(2, 2, 2, instruction), false, false},
        {"an element name of other than ASCII letters", reply(2, 2, 2, "<n\xC3\xA9/>"), false, false},
        {"an instruction holding '<', 32 attributes", reply(32, 2, 2, instruction), false, false},
        {"an instruction holding '<', 33 attributes", reply(33, 2, 2, instruction), false, true},
        {"an instruction holding '<', 50,000 elements", reply(2, 50000, 2, instruction), false, false},
        {"an instruction holding '<', 50,001 elements", reply(2, 50001, 2, instruction), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectWellFormed(c.text);
        {
            vxtest::ScopedLogCapture capture;
            AggAuth fresh;
            EXPECT_EQ(Process(fresh, c.text) == 0, c.taken);
        }
        const std::size_t value = c.text.find(token) + token.find('T');
        std::string masked = c.text.substr(0, value) + "****";
        if (!c.hiddenToTheEnd) masked += c.text.substr(value + 1);
        EXPECT_TRUE(AggAuth::Mask(c.text) == masked);
    }
}

// Replies are masked when they are logged, and those of hostile shapes get logged (every one
// that the gateway reader refuses): masking 1 MB of each shape below, 4 MB of distinct names, and
// just under the reader's 2 MB of the shapes that pass its other caps, takes under 400 ms of the
// thread's processor time (the best of three runs; the slowest, 4 MB of distinct element names,
// takes about 40 ms). libxml2 alone takes seconds for one tag of 20,000 attributes, and for a few
// MB of distinct names (of elements, attributes, instructions' targets, undeclared entities), its
// cost growing with the square of their number. The attribute names share long prefixes, the
// slowest case of libxml2's duplicate-attribute check.
TEST_F(AggAuthTest, MaskTakesTimeProportionalToTheText)
{
    constexpr std::size_t SIZE = 1 << 20;
    constexpr std::size_t LARGE = 4 * SIZE;
    constexpr std::size_t WITHIN = 2 * SIZE - 1024;  // within the reader's byte cap, with the ends
    const std::string token = "<session-token>T</session-token>";
    // A hello reply of elements with 32 attributes each of a name of its own, after head.
    const auto distinctAttributes = [&](const std::string& head) {
        std::string body = HELLO_OPEN + head + token;
        for (std::size_t i = 0; body.size() < WITHIN;) {
            body += "<e";
            for (int j = 0; j < 32; ++j) body += " " + DistinctName(i++) + "=\"\"";
            body += "/>";
        }
        return body + HELLO_CLOSE;
    };
    // References to entities that nothing declares, of names many distinct names in turn.
    const auto references = [&](std::size_t names) {
        std::string body = HELLO_OPEN + token + "<x>";
        for (std::size_t i = 0; body.size() < WITHIN;) body += "&" + NumberedName(i++ % names) + ";";
        return body + "</x>" + HELLO_CLOSE;
    };
    const std::string prefix(40, 'p');
    const auto attributes = [&](int count) {
        std::string tag = "<e";
        for (int i = 0; i < count; ++i) tag += " " + prefix + std::to_string(i) + "=\"v\"";
        return tag + "/>";
    };
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one element of many attributes",
         HELLO_OPEN + "<session-token>T</session-token>" + attributes(SIZE / 48) + HELLO_CLOSE},
        {"elements of 256 attributes", ManyElements(SIZE / attributes(256).size(), attributes(256))},
        {"elements of 257 attributes", ManyElements(SIZE / attributes(257).size(), attributes(257))},
        {"empty elements", ManyElements(SIZE / 4)},
        {"session names of many prefixes", [] {
             std::string body = HELLO_OPEN + "<!--";
             for (int i = 0; body.size() < SIZE; ++i) body += "<p" + std::to_string(i) + ":session-id>";
             return body + "-->" + HELLO_CLOSE;
         }()},
        {"deep nesting", Nested(SIZE / 7)},
        // Each name its own: libxml2's cost grows with the square of their number.
        {"distinct element names", [] {
             std::string body = HELLO_OPEN + "<session-token>T</session-token>";
             for (std::size_t i = 0; body.size() < LARGE; ++i) body += "<" + DistinctName(i) + "/>";
             return body + HELLO_CLOSE;
         }()},
        {"distinct attribute names", [] {
             std::string body = HELLO_OPEN + "<session-token>T</session-token>";
             for (std::size_t i = 0; body.size() < LARGE;) {
                 body += "<e";
                 for (int j = 0; j < 32; ++j) body += " " + DistinctName(i++) + "=\"\"";
                 body += "/>";
             }
             return body + HELLO_CLOSE;
         }()},
        // Within the byte cap, past markup the caps' scan does not read to its end (a '<' in a
        // processing instruction, well-formed for libxml2).
        {"distinct element names after an instruction holding '<'", [] {
             std::string body = HELLO_OPEN + "<?pi <?><session-token>T</session-token>";
             for (std::size_t i = 0; body.size() < SIZE * 19 / 10; ++i) body += "<" + DistinctName(i) + "/>";
             return body + HELLO_CLOSE;
         }()},
        {"one element of many attributes after an instruction holding '<'",
         HELLO_OPEN + "<?pi <?><session-token>T</session-token>" + attributes(SIZE / 48) + HELLO_CLOSE},
        // Within the byte cap: each undeclared entity is a fault of its own, and libxml2 went on
        // to the end, reporting each.
        {"distinct undeclared entities", references(WITHIN)},
        {"32 undeclared entities repeated", references(32)},
        {"distinct instruction targets", [&] {
             std::string body = HELLO_OPEN + token;
             for (std::size_t i = 0; body.size() < WITHIN; ++i) body += "<?" + NumberedName(i) + "?>";
             return body + HELLO_CLOSE;
         }()},
        {"distinct attribute names within the byte cap", distinctAttributes("")},
        {"distinct attribute names after an instruction holding '<'", distinctAttributes("<?pi <?>")},
        // libxml2 hands each '&' of a value over as "&#38;", each turned back in one pass.
        {"a value of many ampersands", [&] {
             std::string body = HELLO_OPEN + token + "<e v=\"";
             while (body.size() < WITHIN) body += "&amp;";
             return body + "\"/>" + HELLO_CLOSE;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto best = std::chrono::nanoseconds::max();
        for (int run = 0; run < 3; ++run) {
            const auto start = vxtest::ThreadCpuTime();
            const std::string masked = AggAuth::Mask(c.text);
            best = std::min(best, vxtest::ThreadCpuTime() - start);
            EXPECT_EQ(masked.find(">T<"), std::string::npos);
        }
        EXPECT_LT(best, vxtest::CpuBound(std::chrono::milliseconds(400)))
            << std::chrono::duration_cast<std::chrono::milliseconds>(best).count() << " ms";
    }
}

TEST(AggAuth, MaskForLogEscapesAndCuts)
{
    const std::string reply = "\x1b[2J<x>\\</x>\n<session-token>S</session-token>";
    EXPECT_EQ(AggAuth::MaskForLog(reply, 1024), "\\x1B[2J<x>\\x5C</x>\\x0A<session-token>****");
    const std::string cut = AggAuth::MaskForLog(
        "<r>" + std::string(40, 'a') + "<session-token>" + std::string(40, 'S') + "</session-token></r>", 63);
    EXPECT_EQ(cut, "<r>" + std::string(40, 'a') + "<session-token>****<...");
}

TEST(AggAuth, ElementTreeAsFlatList)
{
    struct Recorder : XmlMgr
    {
        std::vector<std::string> events;
        void addElement(const std::string& name) override { events.push_back("+" + name); }
        void endElement(const std::string& name) override { events.push_back("-" + name); }
        void setElementValue(const std::string& text) override { events.push_back("=" + text); }
        void addAttribute(const std::string& name, const std::string& value) override
        {
            events.push_back("@" + name + "=" + value);
        }
    };
    long rc = -1;
    XmlAggAuthMgr tree(rc, "<form b=\"2\" a=\"1\">t<input name=\"u\">v</input><select/></form>", false);
    ASSERT_EQ(rc, 0);
    Recorder recorder;
    ElemToFlatList(*tree.getRoot(), recorder);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"+form", "=t", "@a=1", "@b=2", "-form", "+input", "=v",
                                                         "@name=u", "-input", "+select", "=", "-select"}));
}
