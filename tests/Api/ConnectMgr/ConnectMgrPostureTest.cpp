// Tests of the connection manager's posture assessment: the posture library built by the tests
// (signed with the stand-in code-signing CA, served gzip-compressed by the gateway stand-in)
// downloaded, cached, verified and loaded with its parameters and state reports; and the
// legacy stub "inst.sh" run with its command line. Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "CodeSignFixture.h"
#include "Gateway/CTransportCurlStatic.h"
#include "Gateway/ConnectIfc.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "ConnectMgr/HxtApi.h"
#include "LaunchTestSupport.h"
#include "Public/PromptEntry.h"
#include "Gateway/ProxyIfc.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxtest::Bytes;
using vxtest::CodeSignFixture;
using vxtest::AcceptingConnectCB;
using vxtest::GatewayEnvironment;
using vxtest::JsonBytes;
using vxtest::PathExists;
using vxtest::ReadLines;
using vxtest::RecordingClientIfc;
using vxtest::ScopedEnv;
using vxtest::TempDir;

// Route paths on the scripted gateway. The stub URL and start path go into the record's posture
// data. The manager requests the others in turn: the version text, the paths file, the library,
// and the library path with ".sig" appended for its signature.
constexpr const char* STUB_URL_PATH = "/+PLOQE+/pravlet/install/binaries/inst.sh";
constexpr const char* UPDATE_PATH = "/+PLOQE+/pravlet/install/binaries/update.txt";
constexpr const char* PATHS_PATH = "/CACHE/pravlet/paths.txt";
constexpr const char* LIBRARY_PATH = "/CACHE/pravlet/lib/libhxt.dylib";
constexpr const char* START_PATH = "/+PLOQE+/pravlet/install/result.htm";

// Reads the whole file in binary mode. A file that cannot be opened yields an empty string,
// because the iterator of an unopened stream meets end of file at once.
std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Bytes as a JSON string the stand-in turns back into the same bytes (it encodes as Latin-1).
std::string Reply(const std::string& body, bool text = false, int status = 200)
{
    // Every reply carries the version header and status 200 unless told otherwise. With text set,
    // it also carries a plain-text Content-Type.
    return "{\"status\": " + std::to_string(status) + ", \"headers\": [[\"X-Pelorin-Version\", \"1\"]" +
           (text ? ", [\"Content-Type\", \"text/plain\"]" : "") + "], \"body\": \"" + JsonBytes(body) + "\"}";
}

// The "/Staff" route is always present, because Start's connect goes to that URL before any
// posture request. Each given route's second member is pasted in as raw JSON: either one Reply or
// a bracketed array of them. Any path with no route gets a 404 "missing" reply.
std::string Script(const std::vector<std::pair<std::string, std::string>>& routes)
{
    std::ostringstream out;
    out << "{\"routes\": {\"/Staff\": " << Reply("ok");
    for (const auto& route : routes) out << ", \"" << route.first << "\": " << route.second;
    out << "}, \"default\": " << Reply("missing", false, 404) << "}";
    return out.str();
}

// Copies raw bytes into a std::string unchanged, so compressed and signature data pass intact into
// Reply.
std::string BytesText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A signed copy of a posture library the tests built, and the signature's bytes.
struct SignedLibrary
{
    // Copies the built library into dir, makes it executable, and signs it with the given signer.
    // The signing leaves "<path>.sig", which is read below. The gzip output and the signature are
    // read back into strings that the routes serve. A failed gzip is only an EXPECT, so the
    // constructor still finishes and the test carries on with whatever bytes were read.
    SignedLibrary(const TempDir& dir, const char* built, const std::string& signer = "cs-signer")
        : path(dir.file("libhxt.dylib"))
    {
        vxtest::WriteBytes(path, vxtest::ReadBytes(built));
        ::chmod(path.c_str(), 0755);
        vxtest::SignProgram(path, signer);
        std::string output;
        // "-n" keeps the file name and time stamp out of the gzip header, so the compressed bytes
        // depend only on the library.
        EXPECT_TRUE(vxtest::RunCommand("gzip -c -n '" + path + "' > '" + path + ".gz'", output)) << output;
        compressed = BytesText(vxtest::ReadBytes(path + ".gz"));
        signature = BytesText(vxtest::ReadBytes(path + ".sig"));
    }
    std::string path;
    std::string compressed;
    std::string signature;
};

// The manager with a gateway exchange on the stand-in, a record holding posture data, and the
// posture library's record file.
struct PostureFixture
{
    // Clears the four result and report variables so that every case starts with the library's
    // default behaviour. A case that wants one sets it after constructing the fixture.
    explicit PostureFixture(std::uint32_t modes = OM_COMMAND_LINE) : client(modes)
    {
        ::unsetenv("VX_HXT_INIT_RESULT");
        ::unsetenv("VX_HXT_PRELOGIN_RESULT");
        ::unsetenv("VX_HXT_RUN_RESULT");
        ::unsetenv("VX_HXT_REPORTS");
    }
    // Runs before the members are destroyed, so the library is unloaded while the manager still
    // exists. The next fixture therefore starts with nothing loaded.
    ~PostureFixture() { ConnectMgr::unloadHxtApiForTest(); }

    // The order matters. The record must be aimed at the server's port before connect, and the
    // exchange is handed to the manager only after it connected. Each failure returns false at
    // once so callers can ASSERT on the result. The closing NewAttempt gives the record its
    // posture data.
    bool Start(const std::vector<std::pair<std::string, std::string>>& routes)
    {
        GatewayOptions options;
        options.tls = true;
        options.script = Script(routes);
        if (!server.Start(options)) return false;
        long rc = -1;
        auto exchange = std::make_unique<ConnectIfc>(rc, PROTOCOL_TYPE_SSL, &callback);
        if (rc != 0) return false;
        AimRecord(server.port());
        if (exchange->connect(Record()) != 0) return false;
        manager.setConnectIfcForTest(std::move(exchange));
        NewAttempt();
        return true;
    }
    // The posture data a new attempt receives from the gateway (a launch replaces the stub URL).
    void NewAttempt()
    {
        manager.freeHxtApi("Connection attempt started");
        Record().setHXTData("T0K3N", "T1CK3T", Base(STUB_URL_PATH), START_PATH);
        ::unlink(libraryRecord.c_str());
    }
    // The host name gw.test is given the loopback address so requests reach the local server. The
    // record also gets no proxy and a fixed server certificate thumbprint that the launch tests
    // expect to see passed on.
    void AimRecord(unsigned short port)
    {
        Record().setURL("https://gw.test:" + std::to_string(port) + "/Staff");
        Record().setOrigURL();
        EXPECT_EQ(Record().updateHostAddresses("127.0.0.1", ""), 0);
        Record().setProxy(new ProxyIfc(ProxyType_None, false));
        Record().setServerCertThumbprint("AB12CD34");
    }
    std::string Base(const std::string& path) const
    {
        return "https://gw.test:" + std::to_string(server.port()) + path;
    }
    ConnectIfcData& Record() { return manager.getConnectIfcDataForTest(); }
    // One line for each call the loaded library recorded into the file named by VX_HXT_RECORD.
    std::vector<std::string> Calls() const { return ReadLines(libraryRecord); }
    // Takes the text between the first two blanks of each request line. For "GET /Staff HTTP/1.1"
    // the first blank is at 3 and the second at 10, so substr(4, 6) gives "/Staff".
    std::vector<std::string> RequestPaths() const
    {
        std::vector<std::string> paths;
        for (const std::string& request : server.Requests()) {
            const std::size_t space = request.find(' ');
            paths.push_back(request.substr(space + 1, request.find(' ', space + 1) - space - 1));
        }
        return paths;
    }
    std::vector<std::string> NoticeTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& notice : client.Notices()) texts.push_back(notice.text);
        return texts;
    }

    // Members are built in declaration order, and that order is needed here. libraryRecord uses
    // scratch, recordEnv uses libraryRecord, and agent and manager use client. Reordering them
    // would read members that are not yet constructed.
    GatewayEnvironment environment;
    CodeSignFixture codeSign;
    TempDir scratch;
    std::string libraryRecord = scratch.file("calls");
    // VX_HXT_RECORD stays set for the fixture's whole lifetime and is restored when the fixture
    // goes.
    ScopedEnv recordEnv{"VX_HXT_RECORD", libraryRecord.c_str()};
    GatewayServer server;
    AcceptingConnectCB callback;
    RecordingClientIfc client;
    AgentIfc agent{&client};
    ConnectMgr manager{client, agent};
};

// versions: the replies to the version text, in turn (the last one repeats).
std::vector<std::pair<std::string, std::string>> LibraryRoutes(const SignedLibrary& library,
                                                               const std::vector<std::string>& versions)
{
    // Joins the version replies into a JSON array. The first one gets no comma, since update is
    // then only "[". For {"4.3.0"} the result is "[" + Reply("4.3.0", true) + "]".
    std::string update = "[";
    for (const std::string& version : versions) update += (update.size() > 1 ? ", " : "") + Reply(version, true);
    update += "]";
    // The signature route must stay last, because tests drop it with pop_back or replace it
    // through back(). The darwin line of the paths file names the library route.
    return {{UPDATE_PATH, update},
            {PATHS_PATH, Reply(std::string("linux_x64_appid:/x.so\ndarwin_x64_appid:") + LIBRARY_PATH + "\n", true)},
            {LIBRARY_PATH, Reply(library.compressed)},
            {std::string(LIBRARY_PATH) + ".sig", Reply(library.signature)}};
}

TEST(ConnectMgrPosture, LibraryDownloadedCachedAndUpdated)
{
    TempDir dir;
    SignedLibrary library(dir, VX_HXT_STANDIN);
    PostureFixture fixture;
    // The fourth attempt gets the fourth version reply. The first three offer 4.3.0 with a CR LF
    // ending and the last offers 4.4.0.
    ASSERT_TRUE(fixture.Start(LibraryRoutes(library, {"4.3.0\r\n", "4.3.0\r\n", "4.3.0\r\n", "4.4.0\n"})));
    ConnectMgr& manager = fixture.manager;

    // A first attempt with an empty cache must fetch everything, verify it, and load and run the
    // library.
    ASSERT_TRUE(manager.processHXTData()) << fixture.Record().getHxtErrorText();
    EXPECT_EQ(fixture.Record().getResponseType(), RESPONSE_HXT_STUB_SUCCESS);
    EXPECT_TRUE(fixture.Record().getUseHxtApi());
    // "/Staff" is Start's own connect, followed by the version text, the paths file, the
    // compressed library and its signature.
    const std::vector<std::string> firstRequests = {"/Staff", UPDATE_PATH, PATHS_PATH, LIBRARY_PATH,
                                                    std::string(LIBRARY_PATH) + ".sig"};
    EXPECT_EQ(fixture.RequestPaths(), firstRequests);
    const std::string cache = manager.getHXTCacheDir();
    // The version is stored without its "\r\n".
    EXPECT_EQ(ReadText(cache + "update.txt"), "4.3.0");
    EXPECT_EQ(vxtest::ReadBytes(cache + "libhxt.dylib"), vxtest::ReadBytes(library.path));
    // Only the decompressed library is kept in the cache; the .gz download is gone.
    EXPECT_FALSE(PathExists(cache + "libhxt.dylib.gz"));
    std::vector<std::string> calls = fixture.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "init");
    EXPECT_EQ(calls.back(), "run");
    const std::vector<std::string> notices = {
        "Posture Assessment: Required for access", "Posture Assessment: Checking for updates...",
        "Posture Assessment: Updating...",          "Posture Assessment: Initiating...",
        "Posture Assessment: Active",               "Posture Assessment: Initiating..."};
    // The notice texts are checked in order and as a complete list, so any added, dropped or
    // reordered notice fails this line.
    EXPECT_EQ(fixture.NoticeTexts(), notices);

    // The next attempt finds the same version cached: nothing is downloaded, and the library
    // taken from the cache is verified and loaded again.
    fixture.NewAttempt();
    // Unloading forces the second attempt to load the library from the cache, not to reuse the
    // loaded one.
    ConnectMgr::unloadHxtApiForTest();
    ASSERT_TRUE(manager.processHXTData()) << fixture.Record().getHxtErrorText();
    // Only two requests are added this time. A full download needs four, so the cached library was
    // taken.
    EXPECT_EQ(fixture.RequestPaths().size(), firstRequests.size() + 2);
    calls = fixture.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "init");

    // A launch with the library still loaded starts at its initialisation.
    fixture.NewAttempt();
    ASSERT_TRUE(manager.processHXTData()) << fixture.Record().getHxtErrorText();
    EXPECT_EQ(fixture.Calls().front(), "init");

    // The third attempt, with the library still loaded, added two more requests as well.
    EXPECT_EQ(fixture.RequestPaths().size(), firstRequests.size() + 4);

    // A new version on the gateway: the loaded library is released and unloaded, the new one
    // downloaded, verified and loaded.
    fixture.NewAttempt();
    ASSERT_TRUE(manager.processHXTData()) << fixture.Record().getHxtErrorText();
    // The fourth attempt reads 4.4.0 and adds four requests: version, paths, library and
    // signature, for eight more than the first attempt.
    EXPECT_EQ(fixture.RequestPaths().size(), firstRequests.size() + 8);
    EXPECT_EQ(ReadText(cache + "update.txt"), "4.4.0");
    EXPECT_EQ(fixture.Calls().front(), "init");
}

TEST(ConnectMgrPosture, LibraryThatIsNotTheVerifiedOneIsNotLoaded)
{
    TempDir dir;
    SignedLibrary library(dir, VX_HXT_STANDIN);
    TempDir other;
    SignedLibrary wrongTeam(other, VX_HXT_STANDIN, "cs-otherunit");
    struct Case
    {
        const char* name;
        std::string signature;
        const char* errorText;
    };
    // Both cases must end in the same verification error, whether the signature is someone else's
    // or missing.
    const Case cases[] = {
        {"signed by another maker", wrongTeam.signature, "HXT library signature verification failed."},
        {"no signature", "", "HXT library signature verification failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture;
        auto routes = LibraryRoutes(library, {"4.3.0"});
        // Dropping the signature route makes its request fall through to the script's 404 default.
        if (c.signature.empty())
            routes.pop_back();
        else
            routes.back().second = Reply(c.signature);
        ASSERT_TRUE(fixture.Start(routes));
        EXPECT_FALSE(fixture.manager.processHXTData());
        EXPECT_EQ(fixture.Record().getResponseType(), RESPONSE_HXT_FAILED);
        EXPECT_EQ(fixture.Record().getHxtErrorText(), c.errorText);
        // An empty call record shows the refused library was never initialised.
        EXPECT_TRUE(fixture.Calls().empty());
        EXPECT_EQ(fixture.NoticeTexts().back(), "Posture Assessment: Failed");
    }
}

TEST(ConnectMgrPosture, LibraryThatDecompressesPastTheDownloadLimitIsRemovedUnloaded)
{
    TempDir dir;
    SignedLibrary library(dir, VX_HXT_STANDIN);
    const std::size_t decompressed = vxtest::ReadBytes(library.path).size();
    // If gzip did not shrink the library, a limit equal to the compressed size would not separate
    // the download from the decompression.
    ASSERT_LT(library.compressed.size(), decompressed);
    // The download itself is within the limit; only what gunzip makes of it is not.
    vxtest::ScopedSetting limit(CTransportCurlStatic::SETTING_FILE_LIMIT, std::to_string(library.compressed.size()));
    PostureFixture fixture;
    ASSERT_TRUE(fixture.Start(LibraryRoutes(library, {"4.3.0"})));
    EXPECT_FALSE(fixture.manager.processHXTData());
    EXPECT_EQ(fixture.Record().getResponseType(), RESPONSE_HXT_FAILED);
    EXPECT_EQ(fixture.Record().getHxtErrorText(), "Error decompressing the Scoutra HXT library.");
    // The oversized decompressed library must not be left in the cache.
    EXPECT_FALSE(PathExists(fixture.manager.getHXTCacheDir() + "libhxt.dylib"));
    EXPECT_TRUE(fixture.Calls().empty());
}

// The after-verify hook is a plain function pointer with no context argument. The hooks therefore
// read their paths from these globals, which the test sets before installing a hook.
std::string g_marker;
std::string g_replacement;
// Makes the verified copy writable and then overwrites it with the marker library, after
// verification has already passed.
void RewriteCopy(const std::string& copy)
{
    ::chmod(copy.c_str(), 0600);
    vxtest::WriteBytes(copy, vxtest::ReadBytes(g_replacement));
}
// Overwrites the source file named by g_marker, leaving the verified copy alone.
void RewriteSource(const std::string&) { vxtest::WriteBytes(g_marker, vxtest::ReadBytes(g_replacement)); }

TEST(ConnectMgrPosture, FileRewrittenAfterVerificationLoadsNothingUnverified)
{
    TempDir dir;
    SignedLibrary library(dir, VX_HXT_STANDIN);
    const std::string markerFile = dir.file("marker-loaded");
    ScopedEnv markerEnv("VX_HXT_MARKER_FILE", markerFile.c_str());
    g_replacement = VX_HXT_STANDIN_MARKER;
    struct Case
    {
        const char* name;
        void (*hook)(const std::string&);
        bool launched;
    };
    const Case cases[] = {
        // The verified copy itself changes: it is refused before it is loaded.
        {"verified copy rewritten", RewriteCopy, false},
        // The file it was copied from changes: the verified copy is what loads.
        {"original rewritten", RewriteSource, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture;
        // There is no gateway here. The record is filled by hand, and doHxtApiLaunch is called
        // directly on a local file.
        fixture.Record().setURL("https://gw.test/Staff");
        fixture.Record().setOrigURL();
        fixture.Record().setServerCertThumbprint("AB12CD34");
        fixture.Record().setHXTData("T0K3N", "T1CK3T", "https://gw.test/x", START_PATH);
        fixture.Record().setUseHxtApi();
        const std::string source = dir.file("source.dylib");
        // The source and its signature are rewritten from the signed library in every case,
        // because the second case overwrites the source.
        vxtest::WriteBytes(source, vxtest::ReadBytes(library.path));
        vxtest::WriteBytes(source + ".sig", vxtest::ReadBytes(library.path + ".sig"));
        g_marker = source;
        // Reset to nullptr right after the launch, so the hook cannot affect later launches or
        // tests.
        ConnectMgr::SetHxtAfterVerifyHookForTest(c.hook);
        EXPECT_EQ(fixture.manager.doHxtApiLaunch(source), c.launched);
        ConnectMgr::SetHxtAfterVerifyHookForTest(nullptr);
        // The marker file appears only if the marker library gets loaded. It must be absent in
        // both cases: either nothing loads, or the verified copy loads.
        EXPECT_FALSE(PathExists(markerFile));
        EXPECT_EQ(fixture.Calls().empty(), !c.launched);
    }
}

TEST(ConnectMgrPosture, LibraryWithoutAllEntryPointsIsUnloadedAtOnce)
{
    TempDir dir;
    // This library is signed like the others, so the launch gets past verification and fails only
    // on the missing entry point.
    SignedLibrary incomplete(dir, VX_HXT_STANDIN_NORUN);
    PostureFixture fixture;
    fixture.Record().setURL("https://gw.test/Staff");
    fixture.Record().setServerCertThumbprint("AB12CD34");
    fixture.Record().setHXTData("T0K3N", "T1CK3T", "https://gw.test/x", START_PATH);
    fixture.Record().setUseHxtApi();
    // Two launches give the same error. The first failure leaves nothing loaded that the second
    // could reuse.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(fixture.manager.doHxtApiLaunch(incomplete.path));
        EXPECT_EQ(fixture.Record().getHxtErrorText(), "HXT initialization incomplete, required function is unavailable.");
    }
    // Neither launch called anything of it.
    EXPECT_TRUE(fixture.Calls().empty());
}

TEST(ConnectMgrPosture, LibraryParameters)
{
    TempDir dir;
    SignedLibrary library(dir, VX_HXT_STANDIN);
    const std::string client = "/Applications/Tovik/Tovik Solvane.app/Contents/MacOS/Tovik Solvane -connect ";
    struct Case
    {
        const char* name;
        std::uint32_t modes;
        const char* url;
        const char* origUrl;
        // The value is split at its first colon into host and port.
        const char* proxy;  // host:port, or empty for none
        const char* startUrl;
        std::vector<std::string> arguments;
    };
    // The expected list reflects the record. A proxy adds arg 42, a host name adds arg 56, and a
    // start URL adds arg 52. Start before logon with FIPS adds args 39 and 57 and a "-protection"
    // suffix on arg 51. Arg 50 is the group from the URL path, empty for "/". Arg 34 uses the
    // resolved address, and arg 53 prefixes the thumbprint with "sha1:".
    const Case cases[] = {
        {"host name, group, proxy", OM_COMMAND_LINE, "https://gw.test:8443/Staff", "https://gw.test:8443/Staff",
         "proxy.test:3128", START_PATH,
         {"arg 37=T1CK3T", "arg 42=proxy.test:3128", "arg 34=https://127.0.0.1:8443/", "arg 56=gw.test", "arg 49=0",
          "arg 50=Staff", "arg 53=sha1:AB12CD34", "arg 48=langselen",
          "arg 51=" + client + "https://127.0.0.1:8443/ -connectparam #hxttoken=T0K3N",
          "arg 52=https://gw.test:8443/+PLOQE+/pravlet/install/result.htm", "arg 45=<context>",
          "arg 30=<callback>"}},
        {"start before logon and FIPS, address host, no group", OM_START_BEFORE_LOGON | OM_FIPS, "https://127.0.0.1/",
         "https://127.0.0.1/", "", "",
         {"arg 37=T1CK3T", "arg 39=scoutra", "arg 57=1", "arg 34=https://127.0.0.1/", "arg 49=0", "arg 50=",
          "arg 53=sha1:AB12CD34", "arg 48=langselen",
          "arg 51=" + client + "https://127.0.0.1/ -connectparam #hxttoken=T0K3N -protection scoutra",
          "arg 45=<context>", "arg 30=<callback>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture(c.modes);
        ConnectIfcData& record = fixture.Record();
        record.setURL(c.url);
        record.setOrigURL(c.origUrl);
        ASSERT_EQ(record.updateHostAddresses("127.0.0.1", ""), 0);
        // An empty proxy string means the record gets no proxy at all, rather than a proxy of type
        // none.
        if (*c.proxy != '\0') {
            auto* proxy = new ProxyIfc(ProxyType_Basic, false);
            const std::string text = c.proxy;
            // "proxy.test:3128" gives host "proxy.test" and port "3128".
            proxy->setProxyHost(text.substr(0, text.find(':')));
            proxy->setProxyPort(text.substr(text.find(':') + 1));
            record.setProxy(proxy);
        }
        record.setServerCertThumbprint("AB12CD34");
        record.setHXTData("T0K3N", "T1CK3T", "https://gw.test/x", c.startUrl);
        record.setUseHxtApi();
        ASSERT_TRUE(fixture.manager.doHxtApiLaunch(library.path));
        // The library must record init, then every parameter in exactly this order, then prelogin
        // and run.
        std::vector<std::string> expected = {"init"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        expected.insert(expected.end(), {"prelogin", "run"});
        EXPECT_EQ(fixture.Calls(), expected);
    }
}

TEST(ConnectMgrPosture, LibraryResultsAndStateReports)
{
    TempDir dir;
    SignedLibrary library(dir, VX_HXT_STANDIN);
    struct Case
    {
        const char* name;
        const char* variable;
        const char* value;
        bool launched;
        const char* errorText;
    };
    // Each failing case sets one entry point's result and expects its own error text. The last
    // case lets the launch succeed but has the library send five state reports, written as
    // "code,kind,text" and separated by semicolons.
    const Case cases[] = {
        {"init fails", "VX_HXT_INIT_RESULT", "7", false, "Scoutra Initialize error."},
        {"slow network", "VX_HXT_PRELOGIN_RESULT", "-503", false,
         "Posture Assessment: Connection attempt has failed due to a slow network connection or network related "
         "issue. Please retry the connection."},
        {"prelogin fails", "VX_HXT_PRELOGIN_RESULT", "1", false, "Scoutra HXT prelogin verification failed."},
        {"scan fails", "VX_HXT_RUN_RESULT", "4", false, "Scoutra failed to complete without errors."},
        {"reports from the library's thread", "VX_HXT_REPORTS",
         "5,4,Scanning the disk;1,16,Checking firewall;7,2,Old antivirus;10,1,Firewall off;3,64,ignored", true,
         "Contact your IT administrator for more assistance."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture;
        // Declared after the fixture on purpose. The fixture's constructor unsets these variables,
        // so setting one earlier would be undone before the launch.
        ScopedEnv setting(c.variable, c.value);
        ConnectIfcData& record = fixture.Record();
        record.setURL("https://gw.test/");
        record.setServerCertThumbprint("AB12CD34");
        record.setHXTData("T0K3N", "T1CK3T", "https://gw.test/x", START_PATH);
        record.setUseHxtApi();
        EXPECT_EQ(fixture.manager.doHxtApiLaunch(library.path), c.launched);
        // A launch that succeeds leaves the default error text, the "Contact your IT
        // administrator" message.
        EXPECT_EQ(record.getHxtErrorText(), c.errorText);
        if (!c.launched) continue;
        // 5 moves the state from 0 to 1, 1 from 1 to 2, and nothing moves it back; a kind-1 report
        // replaces the status text, and a status report without a token poll shows nothing.
        EXPECT_EQ(record.getHXTApiState(), 2u);
        EXPECT_EQ(record.getScoutraText(), "Firewall off");
        EXPECT_EQ(fixture.client.CountNotices("Checking firewall"), 0u);
        // Retrieving the error prefixes the kind-1 text and then puts the status text back to its
        // default.
        EXPECT_EQ(fixture.manager.logAndRetreiveHXTOrScoutraErrorText(), "Posture Assessment Failed: Firewall off");
        EXPECT_EQ(record.getScoutraText(), "Contact your IT administrator for more assistance.");
    }
}

TEST(ConnectMgrPosture, StateCallbackRules)
{
    PostureFixture fixture;
    ConnectIfcData& record = fixture.Record();
    struct Report
    {
        std::int32_t code;
        std::int32_t kind;
        const char* text;
        HXTApiStateType state;
        const char* statusText;
    };
    // The state and text carry over from row to row, so each row's expectation depends on the rows
    // before it. For example, the 10,16 report takes the state to 2 and sets "half way", and the
    // following kind-1 report changes only the text.
    const Report reports[] = {
        {1, 4, "progress before the scan", 0, "Contact your IT administrator for more assistance."},
        {3, 2, "warning", 1, "Contact your IT administrator for more assistance."},
        {10, 16, "half way", 2, "half way"},
        {3, 1, "error text", 2, "error text"},
    };
    for (const Report& r : reports) {
        // The zeroed buffer has 64 bytes of room past the struct, so the text and its terminator
        // fit whatever the declared size of the text field.
        std::vector<char> bytes(sizeof(hxt_state) + 64, '\0');
        auto* state = reinterpret_cast<hxt_state*>(bytes.data());
        state->code = r.code;
        state->kind = r.kind;
        std::memcpy(bytes.data() + offsetof(hxt_state, text), r.text, std::strlen(r.text) + 1);
        ConnectMgr::handleHxtApiStateCB(&fixture.manager, state);
        EXPECT_EQ(record.getHXTApiState(), r.state) << r.text;
        EXPECT_EQ(record.getScoutraText(), r.statusText) << r.text;
    }
    // A null manager and a null state must both be ignored without changing the state.
    ConnectMgr::handleHxtApiStateCB(nullptr, nullptr);
    ConnectMgr::handleHxtApiStateCB(&fixture.manager, nullptr);
    EXPECT_EQ(record.getHXTApiState(), 2u);
}

// The manager whose answer is being checked: the posture library reports while the poll waits.
ConnectMgr* g_polledManager = nullptr;

// The argument is ignored. Each call sends one code-10, kind-16 report with the text "Scan half
// way". sizeof text includes the terminator.
void ReportStatusToPolledManager(unsigned int)
{
    std::vector<char> bytes(sizeof(hxt_state) + 64, '\0');
    auto* state = reinterpret_cast<hxt_state*>(bytes.data());
    state->code = 10;
    state->kind = 16;
    const char text[] = "Scan half way";
    std::memcpy(bytes.data() + offsetof(hxt_state, text), text, sizeof text);
    ConnectMgr::handleHxtApiStateCB(g_polledManager, state);
}

TEST(ConnectMgrPosture, AnswerWaitsForTheTokenAndShowsTheScanStatusMeanwhile)
{
    PostureFixture fixture;
    // The first poll gets an empty 200, so the manager waits once. The second gets a redirect,
    // which ends the poll with the token verified.
    const std::string polls =
        "[" + Reply("") + ", {\"status\": 302, \"headers\": [[\"Location\", \"/+PLOQE+/done\"]]}]";
    ASSERT_TRUE(fixture.Start({{"/+PLOQE+/pravlet/wait.html", polls}}));
    ConnectMgr& manager = fixture.manager;
    manager.setAttemptKindForTest(ConnectMgr::ATTEMPT_SSL);
    // The "#hxttoken=" fragment is what gives the record a token to poll for.
    fixture.Record().setURL(fixture.Base("/#hxttoken=T0K3N"));
    ASSERT_TRUE(fixture.Record().hasHXTToken());
    ASSERT_FALSE(manager.isHXTTokenVerified());
    auto shown = [&] {
        const std::vector<std::string> texts = fixture.NoticeTexts();
        return std::count(texts.begin(), texts.end(), "Scan half way");
    };
    // Outside the token poll the library's status is only kept.
    g_polledManager = &manager;
    // Sent before any poll, so the status is stored but no notice is shown.
    ReportStatusToPolledManager(0);
    EXPECT_EQ(shown(), 0);

    // The manager's sleep between polls is replaced by the reporting hook. The report therefore
    // arrives while the poll is waiting, and the hook is removed straight after the answer is
    // built.
    ConnectIfc::SetSleepForTest(ReportStatusToPolledManager);
    ConnectPromptInfo prompt{std::string()};
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    prompt.addPromptEntry(new PromptEntry("username", "", Prompt_Input, "alice"));
    (void)manager.buildAggAuthAnswerForTest(prompt);
    ConnectIfc::SetSleepForTest(nullptr);

    EXPECT_TRUE(manager.isHXTTokenVerified());
    // One wait between the two polls means exactly one report, and so one notice.
    EXPECT_EQ(shown(), 1);  // one wait between the two polls
    // After the poll has ended, a further report again shows nothing.
    ReportStatusToPolledManager(0);
    EXPECT_EQ(shown(), 1);
    g_polledManager = nullptr;
}

// A signed stub that writes each argument it gets on a line of argsFile and exits with status.
std::string WriteStub(const TempDir& dir, const std::string& argsFile, int status)
{
    // The stub prints each argument on its own line into argsFile and exits with the given status.
    // Given -ticket "T1CK3T", it writes the two lines -ticket and "T1CK3T", quotes included.
    vxtest::SignedFileRecipe recipe;
    recipe.objname = "inst.sh";
    recipe.commands = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile + "'\nexit " +
                      std::to_string(status) + "\n";
    const std::string path = dir.file("inst.sh");
    vxtest::MakeSignedFile(path, recipe);
    return path;
}

TEST(ConnectMgrPosture, StubCommandLine)
{
    const std::string client = "\"/Applications/Tovik/Tovik";
    struct Case
    {
        const char* name;
        std::uint32_t modes;
        const char* thumbprint;
        const char* proxy;
        std::vector<std::string> arguments;
    };
    // Both lists come to 17 tokens. With no thumbprint, the two -server-certhash tokens drop out,
    // which leaves room for the token and "-protection". The stub receives the quotes as literal
    // characters, and the client command is split at its blanks.
    const Case cases[] = {
        // The line is cut after 17 tokens: the end of the client command and the language stay out.
        {"thumbprint and proxy", OM_COMMAND_LINE, "AB12", "proxy.test:3128",
         {"-ticket", "\"T1CK3T\"", "-stub", "\"0\"", "-group", "\"Staff\"", "-server-certhash", "\"sha1:AB12\"",
          "-url", "\"https://gw.test/+PLOQE+/pravlet/install/result.htm\"", "-vpnclient", client,
          "Solvane.app/Contents/MacOS/Tovik", "Solvane", "-connect", "https://gw.test/Staff", "-connectparam"}},
        {"start before logon, no thumbprints", OM_START_BEFORE_LOGON, "", "",
         {"-ticket", "\"T1CK3T\"", "-stub", "\"0\"", "-group", "\"Staff\"", "-url",
          "\"https://gw.test/+PLOQE+/pravlet/install/result.htm\"", "-vpnclient", client,
          "Solvane.app/Contents/MacOS/Tovik", "Solvane", "-connect", "https://gw.test/Staff", "-connectparam",
          "#hxttoken=T0K3N", "-protection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture(c.modes);
        TempDir dir;
        const std::string argsFile = dir.file("args");
        const std::string stub = WriteStub(dir, argsFile, 0);
        ConnectIfcData& record = fixture.Record();
        record.setURL("https://gw.test/Staff");
        record.setOrigURL();
        record.setServerCertThumbprint(c.thumbprint);
        record.setHXTData("T0K3N", "T1CK3T", "https://gw.test/x", START_PATH);
        if (*c.proxy != '\0') {
            auto* proxy = new ProxyIfc(ProxyType_Basic, false);
            proxy->setProxyHost("proxy.test");
            proxy->setProxyPort("3128");
            record.setProxy(proxy);
        }
        // Captures the log from here on, so only the launch's log lines are checked.
        vxtest::ScopedLogCapture log;
        ASSERT_TRUE(fixture.manager.doHXTStubLaunch(stub));
        EXPECT_EQ(ReadLines(argsFile), c.arguments);
        // The logged line keeps ticket and token out.
        EXPECT_TRUE(log.Contains("HXT Command Line: -ticket \"***\""));
        EXPECT_FALSE(log.Contains("T1CK3T"));
        EXPECT_FALSE(log.Contains("T0K3N"));
    }
}

TEST(ConnectMgrPosture, StubRefusalsAndFailures)
{
    struct Case
    {
        const char* name;
        const char* ticket;
        const char* start;
        int status;
        bool sign;
        const char* errorText;
    };
    // Only the exit-status case actually runs the stub. Tickets containing a blank, a quote or a
    // line feed, or a missing start URL, stop the command line from being built. The unsigned
    // script is refused before it runs.
    const Case cases[] = {
        {"exit status 2", "T1CK3T", START_PATH, 2, true, "Scoutra failed to complete without errors."},
        {"ticket with a blank", "T1 -url x", START_PATH, 0, true, "Scoutra command line did not build."},
        {"ticket with a quote", "T1\"x", START_PATH, 0, true, "Scoutra command line did not build."},
        {"ticket with a line feed", "T1\nx", START_PATH, 0, true, "Scoutra command line did not build."},
        {"no start URL", "T1CK3T", "", 0, true, "Scoutra command line did not build."},
        {"unsigned stub", "T1CK3T", START_PATH, 0, false, "Failed to Launch the Scoutra HXT stub."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture;
        TempDir dir;
        const std::string argsFile = dir.file("args");
        std::string stub = WriteStub(dir, argsFile, c.status);
        // The signed stub still exists, but the unsigned script is the one passed to the launch.
        if (!c.sign) {
            stub = dir.file("plain.sh");
            std::ofstream(stub) << "#!/bin/sh\necho run > '" << argsFile << "'\n";
        }
        ConnectIfcData& record = fixture.Record();
        record.setURL("https://gw.test/Staff");
        record.setOrigURL();
        record.setHXTData("T0K3N", c.ticket, "https://gw.test/x", c.start);
        EXPECT_FALSE(fixture.manager.doHXTStubLaunch(stub));
        EXPECT_EQ(record.getHxtErrorText(), c.errorText);
        // The args file exists only when the stub ran, which here is only the case with a nonzero
        // status.
        EXPECT_EQ(PathExists(argsFile), c.status != 0);
    }
    // No path, or one too long to be taken whole.
    for (const std::string& path : {std::string(), "/" + std::string(1023, 'a')}) {
        PostureFixture fixture;
        EXPECT_FALSE(fixture.manager.doHXTStubLaunch(path));
        EXPECT_EQ(fixture.Record().getHxtErrorText(), "Invalid HXT stub path.");
    }
}

TEST(ConnectMgrPosture, StubDownloadedWhenThePathsFileNamesNoLibrary)
{
    TempDir dir;
    const std::string argsFile = dir.file("args");
    const std::string stub = WriteStub(dir, argsFile, 0);
    struct Case
    {
        const char* name;
        std::string pathsReply;
    };
    // Neither reply names a library for this platform. A darwin line with no line feed does not
    // count, so the manager falls back to downloading and running the stub.
    const Case cases[] = {
        {"platform line without a line feed", Reply("darwin_x64_appid:/CACHE/pravlet/lib/libhxt.dylib", true)},
        {"no paths file", Reply("missing", false, 404)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(argsFile.c_str());
        PostureFixture fixture;
        ASSERT_TRUE(fixture.Start({{UPDATE_PATH, Reply("4.3.0\n", true)},
                                   {PATHS_PATH, c.pathsReply},
                                   {STUB_URL_PATH, Reply(BytesText(vxtest::ReadBytes(stub)))}}));
        ASSERT_TRUE(fixture.manager.processHXTData());
        // The stub path was taken, not the library path.
        EXPECT_FALSE(fixture.Record().getUseHxtApi());
        EXPECT_TRUE(PathExists(argsFile));
        EXPECT_EQ(ReadText(fixture.manager.getHXTCacheDir() + "update.txt"), "4.3.0");
        // The downloaded stub is cached byte for byte.
        EXPECT_EQ(vxtest::ReadBytes(fixture.manager.getHXTCacheDir() + "inst.sh"), vxtest::ReadBytes(stub));
        ::unlink((fixture.manager.getHXTCacheDir() + "update.txt").c_str());
    }
}

TEST(ConnectMgrPosture, VersionTextFailures)
{
    struct Case
    {
        const char* name;
        std::string reply;
    };
    // A bare line end, an empty body and a 404 must all fail the same way.
    const Case cases[] = {
        {"only a line end", Reply("\n", true)},
        {"empty", Reply("", true)},
        {"not there", Reply("missing", false, 404)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostureFixture fixture;
        ASSERT_TRUE(fixture.Start({{UPDATE_PATH, c.reply}}));
        EXPECT_FALSE(fixture.manager.processHXTData());
        EXPECT_EQ(fixture.Record().getResponseType(), RESPONSE_HXT_FAILED);
        EXPECT_EQ(fixture.Record().getHxtErrorText(), "Unable to get the available HXT version from the secure gateway.");
        // The retrieved text is the stored error with "Posture Assessment Failed: " in front.
        EXPECT_EQ(fixture.manager.logAndRetreiveHXTOrScoutraErrorText(),
                  "Posture Assessment Failed: Unable to get the available HXT version from the secure gateway.");
    }
}

TEST(ConnectMgrPosture, CachedFileOfAnotherOwnerOrWritableIsNotUsed)
{
    PostureFixture fixture;
    ConnectMgr& manager = fixture.manager;
    const std::string cache = manager.getHXTCacheDir();
    std::string output;
    ASSERT_TRUE(vxtest::RunCommand("mkdir -p '" + cache + "'", output));
    // The version file is written without a line end, matching how a download stores it.
    std::ofstream(cache + "update.txt") << "4.3.0";
    std::ofstream(cache + "inst.sh") << "#!/bin/sh\n";
    ::chmod((cache + "inst.sh").c_str(), 0700);
    // Matching version text and a mode of 0700 make the cached stub usable.
    EXPECT_TRUE(manager.useCachedHXTStub("4.3.0", "inst.sh"));
    EXPECT_FALSE(manager.useCachedHXTStub("4.03.0", "inst.sh"));  // compared as text
    // An empty version never matches.
    EXPECT_FALSE(manager.useCachedHXTStub("", "inst.sh"));
    ::chmod((cache + "inst.sh").c_str(), 0720);
    EXPECT_FALSE(manager.useCachedHXTStub("4.3.0", "inst.sh"));
    ::chmod((cache + "inst.sh").c_str(), 0702);
    EXPECT_FALSE(manager.useCachedHXTStub("4.3.0", "inst.sh"));
    ::unlink((cache + "inst.sh").c_str());
    // A symbolic link to /bin/sh in the stub's place must be refused too.
    ASSERT_EQ(::symlink("/bin/sh", (cache + "inst.sh").c_str()), 0);
    EXPECT_FALSE(manager.useCachedHXTStub("4.3.0", "inst.sh"));
}

}  // namespace
