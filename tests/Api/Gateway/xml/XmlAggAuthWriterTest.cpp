// Tests of XmlAggAuthWriter: the request frame per version, the device identity with its
// attributes and the monitoring agent's machine identifier, the MAC address list, and what the
// text layout does to values. Mirrors vpn/Api/Gateway/xml/XmlAggAuthWriter.cpp.
// ctest label: gateway
#include "Gateway/xml/XmlAggAuthWriter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "ReferenceTool.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/OsVersion.h"
#include "Xml/XmlHierarchicalElement.h"
#include "Gateway/xml/XmlAggAuthMgr.h"

namespace {

// A well-formed identifier used as the machine file's content; the written device-id is expected
// to carry it unchanged in ov-machine-id.
constexpr const char* MACHINE_ID = "4f1c2a7e-9b3d-4e5f-8a6b-0c1d2e3f4a5b";

// Sets the class-wide device data for one test and leaves them empty afterwards.
class WriterTest : public ::testing::Test
{
protected:
    // The device attributes and the MAC map are static members of XmlAggAuthWriter, so clearing
    // them here keeps one test's values out of the documents written by the next.
    void TearDown() override
    {
        XmlAggAuthWriter::sm_deviceIDAttribs.clear();
        XmlAggAuthWriter::sm_macAddressMap.clear();
    }
    // machine.json candidates inside the temporary folder.
    vxtest::ScopedSetting useCandidates(const std::string& first, const std::string& second)
    {
        // The setting holds a colon-separated list of candidate paths, checked in order. Both
        // paths point into the temporary folder, so no file outside it is read.
        return vxtest::ScopedSetting(XmlAggAuthWriter::SETTING_MACHINE_ID_FILES,
                                     dir.file(first) + ":" + dir.file(second));
    }
    // Writes only the start and the end of a request, so each expected string below shows exactly
    // what the frame holds for that version.
    static std::string frame(AGGAUTH_VERSION version)
    {
        XmlAggAuthWriter writer;
        EXPECT_EQ(writer.startDocument("vpn", "init", version), 0);
        EXPECT_EQ(writer.endDocument(), 0);
        return writer.getDocument().str();
    }

    // Each test gets its own temporary folder for machine files.
    vxtest::TempDir dir;
};

void ExpectWrittenWellFormed(const std::string& document)
{
    std::string output;
    std::string error;
    // xmllint reads the document from standard input ("-") and --noout stops it from printing the
    // parsed tree; the error text and the document are streamed into the failure message.
    EXPECT_TRUE(vxtest::RunTool({"xmllint", "--noout", "-"}, document, output, &error)) << error << document;
}

}  // namespace

TEST_F(WriterTest, FramePerVersion)
{
    // device-type appears twice. The expected device-id shows only the later value, and it lists
    // the attributes sorted by name with ov-machine-id placed among them.
    XmlAggAuthWriter::sm_deviceIDAttribs = {{"unique-id", "U1"},
                                            {"device-type", "MacBookPro18,3"},
                                            {"platform-version", "14.4"},
                                            {"device-type", "Mac15,6"}};
    // The address marked true sorts first, so the expected list starts with it, and only that
    // entry gets public-interface="true".
    XmlAggAuthWriter::sm_macAddressMap = {{"aa:bb:cc:00:00:02", false}, {"00:11:22:33:44:55", true}};
    dir.write("machine.json", std::string("{\"machineId\": \"") + MACHINE_ID + "\"}");
    // machine.json is the first candidate and absent.json is never created, so the identifier has
    // to come from the first.
    const auto candidates = useCandidates("machine.json", "absent.json");

    struct Case
    {
        AGGAUTH_VERSION version;
        bool withMacs;
        std::string expected;
    };
    const Case cases[] = {
        // Version 1 carries no device attributes and no MAC list, whatever is set.
        {AGGAUTH_VERSION_1, true,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<config-auth client=\"vpn\" type=\"init\">\n"
         "<version who=\"vpn\">1.0.0</version>\n"
         "<device-id>mac-intel</device-id>\n"
         "</config-auth>\n"},
        // Attributes in name order, a repeated name once with its later value; the MAC list in
        // address order.
        {AGGAUTH_VERSION_2, true,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<config-auth client=\"vpn\" type=\"init\" aggregate-auth-version=\"2\">\n"
         "<version who=\"vpn\">1.0.0</version>\n"
         "<device-id device-type=\"Mac15,6\" ov-machine-id=\"" + std::string(MACHINE_ID) +
             "\" platform-version=\"14.4\" unique-id=\"U1\">mac-intel</device-id>\n"
             "<mac-address-list>\n"
             "<mac-address public-interface=\"true\">00:11:22:33:44:55</mac-address>\n"
             "<mac-address>aa:bb:cc:00:00:02</mac-address></mac-address-list>\n"
             "</config-auth>\n"},
        // An empty MAC map writes no list at all.
        {AGGAUTH_VERSION_2, false,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<config-auth client=\"vpn\" type=\"init\" aggregate-auth-version=\"2\">\n"
         "<version who=\"vpn\">1.0.0</version>\n"
         "<device-id device-type=\"Mac15,6\" ov-machine-id=\"" + std::string(MACHINE_ID) +
             "\" platform-version=\"14.4\" unique-id=\"U1\">mac-intel</device-id>\n"
             "</config-auth>\n"},
    };
    for (const Case& c : cases) {
        // The map is cleared in place and stays empty for any later case, so the cases that write
        // MACs must come before the one that does not.
        if (!c.withMacs) XmlAggAuthWriter::sm_macAddressMap.clear();
        const std::string document = frame(c.version);
        EXPECT_EQ(document, c.expected);
        ExpectWrittenWellFormed(document);
    }
}

TEST_F(WriterTest, MachineIdentifierCandidates)
{
    struct Case
    {
        const char* name;
        const char* first;   // content of the first candidate; null: absent
        const char* second;  // the same for the second
        bool firstIsFolder;
        long rc;
        std::string id;
        const char* logged;
    };
    // The braced form checks that the identifier is returned with its braces instead of having
    // them stripped.
    const std::string braced = std::string("{") + MACHINE_ID + "}";
    const std::string bracedFile = "{\"machineId\": \"" + braced + "\"}";
    const std::string valid = std::string("{\"machineId\": \"") + MACHINE_ID + "\"}";
    const std::string other = "{\"machineId\": \"00112233445566778899aabbccddeeff\"}";
    // Each case names what the two candidates hold. rc and id are the expected return value and
    // output. logged is a fragment the log must contain, or null when the log is not checked.
    const Case cases[] = {
        {"neither file", nullptr, nullptr, false, GLOBAL_ERROR_UNEXPECTED, "", "Orvanta machine ID not found"},
        {"first wins", valid.c_str(), other.c_str(), false, 0, MACHINE_ID, nullptr},
        {"folder skipped", nullptr, other.c_str(), true, 0, "00112233445566778899aabbccddeeff", nullptr},
        {"braces kept", bracedFile.c_str(), nullptr, false, 0, braced, nullptr},
        {"no member", "{\"machineID\": \"x\"}", nullptr, false, GLOBAL_ERROR_UNEXPECTED, "",
         "Failed to parse Orvanta machine JSON"},
        {"syntax error", "{\"machineId\": ", nullptr, false, GLOBAL_ERROR_UNEXPECTED, "",
         "Failed to parse Orvanta machine JSON"},
        {"not a uuid", "{\"machineId\": \"host-1234\"}", nullptr, false, GLOBAL_ERROR_UNEXPECTED, "",
         "Not a valid UUID retrieved from Orvanta."},
        {"nil uuid", "{\"machineId\": \"00000000-0000-0000-0000-000000000000\"}", nullptr, false,
         GLOBAL_ERROR_UNEXPECTED, "", "Not a valid UUID retrieved from Orvanta."},
    };
    for (const Case& c : cases) {
        vxtest::TempDir place;
        // A folder in the first candidate's place must be skipped like an absent file, so the
        // second candidate supplies the identifier.
        if (c.firstIsFolder) ASSERT_EQ(::mkdir(place.file("one.json").c_str(), 0700), 0);
        if (c.first != nullptr) place.write("one.json", c.first);
        if (c.second != nullptr) place.write("two.json", c.second);
        vxtest::ScopedSetting candidates(XmlAggAuthWriter::SETTING_MACHINE_ID_FILES,
                                         place.file("one.json") + ":" + place.file("two.json"));
        vxtest::ScopedLogCapture capture;
        // Starting from "stale" shows that every failing lookup clears the output instead of
        // leaving the old value in it.
        std::string id = "stale";
        EXPECT_EQ(XmlAggAuthWriter::identifyOvMachineId(id), c.rc) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        if (c.logged != nullptr) EXPECT_TRUE(capture.Contains(c.logged)) << c.name;
    }
}

TEST_F(WriterTest, MachineFileMustBeSmallAndRegular)
{
    // A file past the limit is refused unread, even with a valid identifier at its start.
    std::string big = std::string("{\"machineId\": \"") + MACHINE_ID + "\", \"pad\": \"";
    // The padding alone is MAX_MACHINE_ID_FILE_BYTES long, so the file is over the limit whatever
    // the identifier prefix adds.
    big += std::string(XmlAggAuthWriter::MAX_MACHINE_ID_FILE_BYTES, 'x') + "\"}";
    dir.write("big.json", big);
    {
        const auto candidates = useCandidates("big.json", "absent.json");
        vxtest::ScopedLogCapture capture;
        std::string id;
        EXPECT_EQ(XmlAggAuthWriter::identifyOvMachineId(id), GLOBAL_ERROR_UNEXPECTED);
        EXPECT_TRUE(id.empty());
        EXPECT_TRUE(capture.Contains("larger than"));
    }
    // A FIFO is not a regular file: skipped, and the lookup never blocks on it.
    dir.write("real.json", std::string("{\"machineId\": \"") + MACHINE_ID + "\"}");
    // fifo.json is the first candidate. The lookup has to pass over it and take the identifier
    // from real.json, the second.
    const auto candidates = useCandidates("fifo.json", "real.json");
    std::string id;
    EXPECT_TRUE(vxtest::ReturnsOnAFifo(dir.file("fifo.json"), [&] {
        EXPECT_EQ(XmlAggAuthWriter::identifyOvMachineId(id), 0);
    }));
    EXPECT_EQ(id, MACHINE_ID);
}

// Values that need escaping or CDATA come back unchanged through the reply reader.
TEST_F(WriterTest, ValuesRoundTripThroughTheReader)
{
    // The values cover different escaping rules: an ampersand, angle brackets, a CDATA terminator
    // inside text, both quote kinds, repeated terminators followed by a CDATA opener, and a tab
    // with a newline.
    const std::string values[] = {
        "a & b", "<tag>", "x]]>y", "say \"hi\" & 'bye'", "]]>]]><![CDATA[", "tab\tline\nend", "plain",
    };
    for (const std::string& value : values) {
        XmlAggAuthWriter writer;
        ASSERT_EQ(writer.startDocument("vpn", "auth-reply", AGGAUTH_VERSION_1), 0);
        // The same value goes into an attribute and into the element text, so both escaping paths
        // are checked.
        XmlAggAuthWriter::AttributeList attributes = {{"label", value}};
        ASSERT_EQ(writer.addChildlessElement("answer", value, &attributes), 0);
        ASSERT_EQ(writer.endDocument(), 0);
        const std::string document = writer.getDocument().str();
        ExpectWrittenWellFormed(document);

        long rc = -1;
        XmlAggAuthMgr reader(rc, document, false);
        ASSERT_EQ(rc, 0) << document;
        // The reader finds answer as a direct child of the root.
        const XmlHierarchicalElement* answer = reader.getChild("answer");
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->getAttribute("label"), value);
        EXPECT_EQ(answer->getElementValue(), value) << document;
    }
}

TEST_F(WriterTest, CapabilitiesOnlyForVersionTwo)
{
    for (AGGAUTH_VERSION version : {AGGAUTH_VERSION_1, AGGAUTH_VERSION_2}) {
        XmlAggAuthWriter writer;
        ASSERT_EQ(writer.startDocument("vpn", "init", version), 0);
        // addCapabilities takes the version itself, so the same call is made for both versions and
        // version 1 must produce no capabilities element.
        writer.addCapabilities(version);
        ASSERT_EQ(writer.endDocument(), 0);
        long rc = -1;
        XmlAggAuthMgr reader(rc, writer.getDocument().str(), false);
        ASSERT_EQ(rc, 0);
        const XmlHierarchicalElement* capabilities = reader.getChild("capabilities");
        if (version == AGGAUTH_VERSION_1) {
            EXPECT_EQ(capabilities, nullptr);
            continue;
        }
        ASSERT_NE(capabilities, nullptr);
        std::string methods;
        // Each method's value is followed by a comma, so the expected string ends in one; the
        // order is the order in which the methods were written.
        for (const XmlHierarchicalElement* method : capabilities->getChildElements())
            methods += method->getElementValue() + ",";
        // The external-browser method is expected only when the OS check reports macOS 10.15 or
        // later.
        EXPECT_EQ(methods, std::string("multiple-cert,single-sign-on,single-sign-on-v2,") +
                               (IsOS_MacOSX_10_15_OrGreater() ? "single-sign-on-external-browser," : ""));
    }
}
