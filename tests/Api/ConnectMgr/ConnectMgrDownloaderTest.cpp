// Tests of the connection manager's downloader launch: the choice of the installed or the
// gateway's downloader by version, their signature checks, exit statuses, the stop during the
// remote wait, and the identities the downloader runs with. Part of tests/Api.
// ctest label: connect
// ctest needs: seams
#include "ConnectMgr/ConnectMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Agent/AgentIfc.h"
#include "CodeSignFixture.h"
#include "Gateway/ConnectIfc.h"
#include "GatewayEnvironment.h"
#include "HttpStandins.h"
#include "LaunchTestSupport.h"
#include "Gateway/ProxyIfc.h"
#include "RecordingClientIfc.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CInstanceSmartPtr.h"
#include "Utility/CStoragePath.h"

namespace {

using vxstandin::GatewayOptions;
using vxstandin::GatewayServer;
using vxtest::AcceptingConnectCB;
using vxtest::CodeSignFixture;
using vxtest::GatewayEnvironment;
using vxtest::JsonBytes;
using vxtest::PathExists;
using vxtest::ReadLines;
using vxtest::RecordingClientIfc;
using vxtest::TempDir;

constexpr const char* REMOTE_PATH = "/pkg/1/binaries/vozuvirivirad.sh";

std::string DownloadReply(const std::string& body, const std::string& headers = "")
{
    return "{\"status\": 200, \"headers\": [[\"X-Pelorin-Version\", \"1\"]" + (headers.empty() ? "" : ", " + headers) +
           "], \"body\": \"" + JsonBytes(body) + "\"}";
}

// Commands that record the arguments and the real and effective uids into folder, then exit.
std::string RecordingCommands(const std::string& folder, int status)
{
    // The folder is single-quoted in each redirection, so a temporary path with spaces still
    // works. The exit status is what lets each case choose the road the manager takes after the
    // run.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + folder + "/args'\nid -u > '" + folder +
           "/euid'\nid -ru > '" + folder + "/ruid'\nexit " + std::to_string(status) + "\n";
}

// Members are built in declaration order, so `cachedRuns` and `remoteRuns` read their `TempDir`
// paths only after those folders exist. `manager` comes last because it takes `client` and
// `agent`.
struct DownloaderFixture
{
    DownloaderFixture()
    {
        storage.reset(CStoragePath::acquireInstance());
        EXPECT_TRUE(storage);
        // This is where the installed downloader is looked for under the binaries path;
        // `InstallCached` writes its script here.
        cached = storage->GetBinariesPath() + "vozuvirivirad.app/Contents/MacOS/vozuvirivirad";
    }

    // The installed downloader: a signed script that records and exits with status.
    void InstallCached(int status, const std::string& installedVersion)
    {
        // The parent folders may not exist in a fresh storage tree, so they are created before the
        // script is written.
        std::filesystem::create_directories(std::filesystem::path(cached).parent_path());
        std::ofstream(cached) << "#!/bin/sh\n" << RecordingCommands(cachedRuns, status);
        ::chmod(cached.c_str(), 0755);
        // Signed so the installed script can pass the signature check the launch applies; an
        // unsigned one here would not exercise the run.
        vxtest::SignProgram(cached);
        // `update.txt` under the main path holds the installed version that `useCachedDownloader`
        // compares against the gateway's.
        std::ofstream(storage->GetMainPath() + "update.txt") << installedVersion << "\n";
    }

    // The gateway with an authenticated exchange handed to the manager; remote is the body of
    // its downloader script.
    bool Start(const std::string& remote, const std::string& version = "4.9.0")
    {
        // Any failure returns false rather than asserting, so callers stop the test with
        // `ASSERT_TRUE(Start(...))`.
        GatewayOptions options;
        options.tls = true;
        std::ostringstream script;
        // The routes are: `"/"` sets the two cookies, the package pages answer `"ok"`,
        // `update.txt` returns `version` as plain text, and `REMOTE_PATH` serves the remote
        // script. Every other path gets a 404.
        script << "{\"routes\": {\"/\": "
               << DownloadReply("ok", "[\"Set-Cookie\", \"qelvix=S3SS10N\"], [\"Set-Cookie\", \"qelvixc=bu:/pkg&iu:1\"]")
               << ", \"/pkg/1/index.html\": " << DownloadReply("ok") << ", \"/pkg/1/Darwin_i386\": " << DownloadReply("ok")
               << ", \"/pkg/1/binaries/update.txt\": " << DownloadReply(version, "[\"Content-Type\", \"text/plain\"]") << ", \""
               << REMOTE_PATH << "\": " << DownloadReply(remote)
               << "}, \"default\": {\"status\": 404, \"headers\": [[\"X-Pelorin-Version\", \"1\"]], \"body\": \"no\"}}";
        options.script = script.str();
        if (!server.Start(options)) return false;
        long rc = -1;
        // The constructor reports failure through `rc`, which is seeded with -1 so an untouched
        // value also counts as a failure.
        auto exchange = std::make_unique<ConnectIfc>(rc, PROTOCOL_TYPE_SSL, &callback);
        if (rc != 0) return false;
        Record().setURL("https://gw.test:" + std::to_string(server.port()) + "/");
        EXPECT_EQ(Record().updateHostAddresses("127.0.0.1", ""), 0);
        Record().setProxy(new ProxyIfc(ProxyType_None, false));
        // Both a 0 return from `connect` and the connection state the test expects are required
        // before the exchange is handed over.
        if (exchange->connect(Record()) != 0 || exchange->getConnectionState() != 2) return false;
        // The manager takes ownership of the connected exchange, so `launchDownloader` reuses this
        // session and its cookies.
        manager.setConnectIfcForTest(std::move(exchange));
        return true;
    }
    // A remote downloader script signed like the maker's, recording and exiting with status.
    std::string SignedRemote(int status, const std::string& extra = "")
    {
        vxtest::SignedFileRecipe recipe;
        recipe.objname = "vozuvirivirad.sh";
        // `extra` runs before the recording, so a wait placed there delays the record;
        // `StopDuringTheRemoteWait` relies on this.
        recipe.commands = extra + RecordingCommands(remoteRuns, status);
        const std::string path = scratch.file("remote.sh");
        vxtest::MakeSignedFile(path, recipe);
        const vxtest::Bytes bytes = vxtest::ReadBytes(path);
        // The signed file's bytes are returned as a string so `Start` can embed them as the
        // `REMOTE_PATH` body.
        return std::string(bytes.begin(), bytes.end());
    }
    ConnectIfcData& Record() { return manager.getConnectIfcDataForTest(); }
    // The arguments a run recorded, or nothing when it did not run; its uids must be ours.
    std::vector<std::string> Run(const std::string& folder) const
    {
        // A missing `args` file means the script never ran; in that case the uid files are not
        // checked.
        if (!PathExists(folder + "/args")) return {};
        // Both uids must equal the test process's own, so the downloader is not run under another
        // identity.
        EXPECT_EQ(ReadLines(folder + "/euid"), std::vector<std::string>{std::to_string(::geteuid())});
        EXPECT_EQ(ReadLines(folder + "/ruid"), std::vector<std::string>{std::to_string(::getuid())});
        return ReadLines(folder + "/args");
    }

    GatewayEnvironment environment;
    CodeSignFixture codeSign;
    CInstanceSmartPtr<CStoragePath> storage;
    std::string cached;
    TempDir scratch;
    TempDir cachedRunFolder;
    TempDir remoteRunFolder;
    std::string cachedRuns = cachedRunFolder.path();
    std::string remoteRuns = remoteRunFolder.path();
    GatewayServer server;
    AcceptingConnectCB callback;
    RecordingClientIfc client;
    AgentIfc agent{&client};
    ConnectMgr manager{client, agent};
};

// Each case builds a fresh fixture with no gateway started, so only the record's available
// version, `update.txt` and the aggregate-auth flag decide the answer.
TEST(ConnectMgrDownloader, InstalledOrRemoteByVersion)
{
    struct Case
    {
        const char* name;
        const char* available;  // the record's available version; null: fetched from the gateway
        const char* installed;  // null: no installed version file
        const char* aggAuthFlag;
        bool useCached;
    };
    const Case cases[] = {
        {"second component 10 against 9", "4.10.0", "4.9.0", "", false},
        {"a trailing component 0 more", "4.9.0.0", "4.9.0", "", true},
        {"the same", "4.9.0\r\n", "4.9.0\r", "", true},
        {"older on the gateway", "4.8.12", "4.9.0", "", true},
        {"no installed version file", "4.9.0", nullptr, "", false},
        {"empty installed version", "4.9.0", "", "", false},
        {"version not obtainable from the gateway", nullptr, "4.9.0", "", false},
        {"aggregate auth without a package base", "4.10.0", "4.9.0", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloaderFixture fixture;
        const std::string versionFile = fixture.storage->GetMainPath() + "update.txt";
        // Writing or removing the version file per case means one case's file never leaks into the
        // next.
        if (c.installed != nullptr)
            std::ofstream(versionFile) << c.installed << "\n";
        else
            ::unlink(versionFile.c_str());
        // When the available version stays unset, the manager must fetch it from the gateway. No
        // gateway is running here, so the fetch fails and the remote road is chosen.
        if (c.available != nullptr) fixture.Record().setAvailableVersion(c.available);
        fixture.Record().setAggAuthFlag(c.aggAuthFlag);
        EXPECT_EQ(fixture.manager.useCachedDownloader(), c.useCached);
    }
}

TEST(ConnectMgrDownloader, AutoUpdateOffKeepsTheInstalledDownloader)
{
    // The environment is built with auto-update turned off in its settings.
    GatewayEnvironment environment("<AutoUpdate>false</AutoUpdate>");
    RecordingClientIfc client;
    AgentIfc agent(&client);
    ConnectMgr manager(client, agent);
    // With auto-update off, the installed downloader is kept even though 9.0.0 is newer than any
    // installed version.
    manager.getConnectIfcDataForTest().setAvailableVersion("9.0.0");
    EXPECT_TRUE(manager.useCachedDownloader());
    // The gateway's version is still asked first: when that fails the remote road runs.
    manager.getConnectIfcDataForTest().clearAvailableVersion();
    EXPECT_FALSE(manager.useCachedDownloader());
}

// Gateway offers 4.9.0. An installed downloader with the same version runs first, and its exit
// status decides what follows: 0 ends the launch, 2 leads on to the gateway's script, and any
// other status fails. With 4.8.0 installed, only the gateway's script runs.
TEST(ConnectMgrDownloader, LaunchRoads)
{
    struct Case
    {
        const char* name;
        int cachedStatus;      // -1: no installed downloader
        const char* installed;  // installed version (the gateway offers 4.9.0)
        int remoteStatus;      // -1: unsigned script
        long result;
        bool cachedRan;
        bool remoteRan;
    };
    const Case cases[] = {
        {"installed ends with 0", 0, "4.9.0", 0, 0, true, false},
        {"installed asks for a new one", 2, "4.9.0", 0, 0, true, true},
        {"installed fails", 5, "4.9.0", 0, CONNECTMGR_ERROR_UNEXPECTED, true, false},
        {"installed missing", -1, "4.9.0", 0, CONNECTMGR_ERROR_UNEXPECTED, false, false},
        {"gateway's newer, ends with 0", 0, "4.8.0", 0, 0, false, true},
        {"gateway's fails", 0, "4.8.0", 3, CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT, false, true},
        {"gateway's unsigned", 0, "4.8.0", -1, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloaderFixture fixture;
        if (c.cachedStatus >= 0) fixture.InstallCached(c.cachedStatus, c.installed);
        // `update.txt` is written even when no installed binary exists, so the "installed missing"
        // case still takes the installed road and fails for lack of the program.
        std::ofstream(fixture.storage->GetMainPath() + "update.txt") << c.installed << "\n";
        const std::string remote = c.remoteStatus >= 0 ? fixture.SignedRemote(c.remoteStatus)
                                                       : "#!/bin/sh\n" + RecordingCommands(fixture.remoteRuns, 0);
        ASSERT_TRUE(fixture.Start(remote));
        const long result = fixture.manager.launchDownloader();
        // A `result` of -1 in the table means only that the launch must fail, with no particular
        // code.
        if (c.result == -1)
            EXPECT_NE(result, 0);
        else
            EXPECT_EQ(result, c.result);
        const std::string code = fixture.manager.getInvokedByCode();
        // Each downloader gets a single argument, with literal quotes and tabs around the
        // invoked-by code. Only the installed one gets the trailing `-cd`.
        EXPECT_EQ(fixture.Run(fixture.cachedRuns),
                  c.cachedRan ? std::vector<std::string>{"\"-ipc\t" + code + "\t-cd\""} : std::vector<std::string>{});
        EXPECT_EQ(fixture.Run(fixture.remoteRuns),
                  c.remoteRan ? std::vector<std::string>{"\"-ipc\t" + code + "\""} : std::vector<std::string>{});
        // The downloaded script and its folder are gone on every road.
        const std::string script = fixture.Record().getDestFilePath();
        // An empty destination path means no script was downloaded (installed road only), so there
        // is no folder to check.
        if (!script.empty()) EXPECT_FALSE(PathExists(std::filesystem::path(script).parent_path().string()));
    }
}

TEST(ConnectMgrDownloader, RemoteRoadWithoutASessionRunsNothing)
{
    {
        DownloaderFixture fixture;
        std::ofstream(fixture.storage->GetMainPath() + "update.txt") << "4.8.0\n";
        ASSERT_TRUE(fixture.Start(fixture.SignedRemote(0)));
        // Clearing the cookie after connecting means the script is still fetched, as a non-empty
        // destination path shows, but it is never run.
        fixture.Record().clearAuthCookie();
        EXPECT_EQ(fixture.manager.launchDownloader(), CONNECTMGR_ERROR_UNEXPECTED);
        EXPECT_TRUE(fixture.Run(fixture.remoteRuns).empty());
        const std::string script = fixture.Record().getDestFilePath();
        ASSERT_FALSE(script.empty());
        EXPECT_FALSE(PathExists(std::filesystem::path(script).parent_path().string()));
    }

    // Aggregate authentication without a package base has no remote downloader to fall back on.
    DownloaderFixture aggregate;
    aggregate.InstallCached(2, "4.9.0");
    // No gateway is started for this case: the URL and cookie are set directly, and the aggregate
    // flag with status 2 from the installed script ends the launch before any remote fetch.
    aggregate.Record().setURL("https://gw.test/");
    aggregate.Record().setAuthCookie("S3SS10N");
    aggregate.Record().setAggAuthFlag("1");
    EXPECT_EQ(aggregate.manager.launchDownloader(), CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER);
    // The installed script ran exactly once, recording its one argument line.
    EXPECT_EQ(aggregate.Run(aggregate.cachedRuns).size(), 1u);
}

TEST(ConnectMgrDownloader, StopDuringTheRemoteWait)
{
    DownloaderFixture fixture;
    std::ofstream(fixture.storage->GetMainPath() + "update.txt") << "4.8.0\n";
    // The mark lives in the scratch folder, so it also disappears when that folder is removed at
    // the fixture's end.
    const std::string started = fixture.scratch.file("started");
    // The script waits while its mark is there: the test removes it, and so does the scratch
    // folder's removal on every way out. Bounded: it ends by itself after 30 s in any case.
    const std::string wait = "touch '" + started + "'\ni=0\nwhile [ -e '" + started +
                             "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    ASSERT_TRUE(fixture.Start(fixture.SignedRemote(0, wait)));
    long result = 0;
    // The launch runs on its own thread, because it blocks in the wait the main thread must
    // interrupt.
    std::thread attempt([&] { result = fixture.manager.launchDownloader(); });
    // The loop polls for up to 400 × 50 ms = 20 s for the script to create its mark, which shows
    // it has started.
    for (int i = 0; i < 400 && !PathExists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(PathExists(started));
    // Setting the cancel event while the script is still looping must make the launch return with
    // the wait-interrupted code.
    fixture.manager.setCancelWaitEvent();
    attempt.join();
    EXPECT_EQ(result, PROCESS_API_ERROR_WAIT_INTERRUPTED);
    const std::string script = fixture.Record().getDestFilePath();
    EXPECT_FALSE(PathExists(std::filesystem::path(script).parent_path().string()));
    // Removing the mark lets the still-running script leave its loop at once instead of after 30
    // s.
    std::remove(started.c_str());
}

}  // namespace
