// The legacy posture stub launched by the connection manager to its exit: copied, verified
// against the maker's signature and run, beside the same launch with a verifier that accepts
// without checking. Part of the benchmarks in bench/.
#if defined(VX_HAVE_HTTP_STANDINS) && defined(VX_AGENT_STANDIN)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "CodeSignFixture.h"
#include "ConnectMgr/ConnectMgr.h"
#include "IVerifyFileSignature.h"
#include "RecordingClientIfc.h"
#include "Utility/CStoragePath.h"

namespace {

class AcceptingVerifier final : public IVerifyFileSignature
{
public:
    long IsValid(const char*, const char*, std::uint64_t, const char*, const char*) override { return 0; }
    long IsValid(const char*, std::vector<std::string>, std::uint64_t, const char*, const char*) override { return 0; }
    long GetTimestamp(const char*, std::uint64_t& timestamp) override
    {
        timestamp = 0;
        return 0;
    }
};

// The signing anchors, a signed stub that exits at once, and a manager whose record holds what
// the stub's command line needs. Made once, outside the timed loops.
struct StubSetup
{
    StubSetup()
    {
        vxtest::SignedFileRecipe recipe;
        recipe.objname = "inst.sh";
        recipe.commands = "";
        stub = codeSign.File("inst.sh");
        vxtest::MakeSignedFile(stub, recipe);
        ready = CStoragePath::CreateSingletonInstance(storage) == 0;
        ConnectIfcData& record = manager.getConnectIfcDataForTest();
        record.setURL("https://gw.test/Staff");
        record.setOrigURL();
        record.setServerCertThumbprint("AB12CD34");
        record.setHXTData("T0K3N", "T1CK3T", "https://gw.test/x", "/+PLOQE+/pravlet/install/result.htm");
    }
    ~StubSetup() { CStoragePath::releaseInstance(storage); }

    vxtest::CodeSignFixture codeSign;
    std::string stub;
    CStoragePath* storage = nullptr;
    bool ready = false;
    vxtest::RecordingClientIfc client;
    AgentIfc agent{&client};
    ConnectMgr manager{client, agent};
};

StubSetup& Setup()
{
    static StubSetup setup;
    return setup;
}

void RunStub(benchmark::State& state, IVerifyFileSignature* verifier)
{
    StubSetup& setup = Setup();
    if (!setup.ready) {
        state.SkipWithError("no storage path");
        return;
    }
    ConnectMgr::SetStubVerifierForTest(verifier);
    for (auto _ : state) {
        if (!setup.manager.doHXTStubLaunch(setup.stub)) {
            state.SkipWithError(("stub launch failed: " + setup.manager.getConnectIfcDataForTest().getHxtErrorText()).c_str());
            break;
        }
    }
    ConnectMgr::SetStubVerifierForTest(nullptr);
}

void BM_HxtStubLaunch_Verified(benchmark::State& state) { RunStub(state, nullptr); }

void BM_HxtStubLaunch_AcceptingVerifier(benchmark::State& state)
{
    AcceptingVerifier verifier;
    RunStub(state, &verifier);
}

BENCHMARK(BM_HxtStubLaunch_Verified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HxtStubLaunch_AcceptingVerifier)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
