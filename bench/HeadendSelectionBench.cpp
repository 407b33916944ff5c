// A whole headend selection over three loopback headends answering after 50, 150 and 300 ms,
// beside the slowest headend's three probes alone: with every headend probed at once, the
// selection takes about as long as its slowest headend, not the sum of all three.
// Part of the benchmarks in bench/.
#ifdef VX_HAVE_HTTP_STANDINS

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AHS/HeadendSelection.h"
#include "AHS/IAHSSelectedHostCB.h"
#include "Core/ApiThread.h"
#include "HttpStandins.h"
#include "IP/HttpProbe.h"
#include "NetTypes.h"
#include "PlatformSettings.h"
#include "Prefs/PreferenceMgr.h"
#include "Utility/CStoragePath.h"

namespace {

const int DELAYS_MS[] = {50, 150, 300};

class NullCore : public IAHSSelectedHostCB
{
public:
    void AHSSelectedHost(std::uint32_t, const std::vector<std::string>&, long, const std::string&) override {}
};

void writeText(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The three headends, a profile listing them (the fastest first, so the test ping is short) and
// a loaded preference manager, made once for the whole run. The network has no DNS servers, so
// no result is cached and every selection probes.
struct SelectionSetup
{
    vxstandin::GatewayServer servers[3];
    bool ready = false;

    SelectionSetup()
    {
        char folder[] = "/tmp/vx_bench_ahs.XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        const std::string root = folder;
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, root + "/install");
        vxplatform::SetSetting(vxplatform::SETTING_HOME_DIR, root + "/home");
        vxplatform::SetSetting("legacy_install_dir", root + "/legacy");
        writeText(root + "/net.json", R"({"interfaces": [], "ifaddrs": [], "store": {}})");
        vxplatform::SetSetting(vxplatform::SETTING_NETWORK_FIXTURE, root + "/net.json");
        CStoragePath* storage = nullptr;  // held for the whole run
        if (CStoragePath::CreateSingletonInstance(storage) != 0) return;

        std::string hosts;
        for (int i = 0; i < 3; ++i) {
            vxstandin::GatewayOptions options;
            options.script = R"({"default": {"status": 200, "action": "delay", "delay_ms": )" +
                             std::to_string(DELAYS_MS[i]) + "}}";
            if (!servers[i].Start(options)) return;
            hosts += "<HostEntry><HostName>H" + std::to_string(i) + "</HostName><HostAddress>127.0.0.1:" +
                     std::to_string(servers[i].port()) + "</HostAddress></HostEntry>";
        }
        writeText(storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/bench.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VexalinkProfile><ClientInitialization>"
                  "<EnableAutomaticServerSelection UserControllable=\"false\">true</EnableAutomaticServerSelection>"
                  "</ClientInitialization><ServerList>" +
                      hosts + "</ServerList></VexalinkProfile>\n");
        PreferenceMgr* prefs = nullptr;  // held for the whole run
        if (PreferenceMgr::createSingletonInstance(prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) != 0)
            return;
        ready = prefs->loadPreferences("", "", true, VPN_TUNNEL_SCOPE_USER, ProfileMgr::NONE) == 0;
    }
};

SelectionSetup& TheSelectionSetup()
{
    static SelectionSetup setup;
    return setup;
}

void BM_SelectionOverThreeHeadends(benchmark::State& state)
{
    if (!TheSelectionSetup().ready) {
        state.SkipWithError("headend stand-ins or preferences not ready");
        return;
    }
    NullCore core;
    for (auto _ : state) {
        long rc = 0;
        auto* selection = new CHeadendSelection(&core, "", AHS_REASON_CONNECT, rc);
        if (rc != 0) {
            delete selection;
            state.SkipWithError("selection could not be built");
            return;
        }
        ApiThread thread(selection);
        if (!thread.StartThread()) {
            delete selection;
            state.SkipWithError("selection thread did not start");
            return;
        }
        thread.JoinThread();  // the run deletes itself
    }
}

void BM_SlowestHeadendProbesAlone(benchmark::State& state)
{
    if (!TheSelectionSetup().ready) {
        state.SkipWithError("headend stand-ins or preferences not ready");
        return;
    }
    const unsigned short port = TheSelectionSetup().servers[2].port();
    for (auto _ : state) {
        for (int probe = 0; probe < 3; ++probe) {
            HttpProbe::HTTP_PROBE_RESULTS results;
            benchmark::DoNotOptimize(
                HttpProbe::SendHttpProbe("127.0.0.1", false, false, port, "", 1, PROXY_DATA{}, 0x0E, results));
        }
    }
}

}  // namespace

BENCHMARK(BM_SelectionOverThreeHeadends)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SlowestHeadendProbesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#endif  // VX_HAVE_HTTP_STANDINS
