// vx_bench's entry point. Several benchmarks set up what the client keeps for as long as its
// process lives (the preference manager, the agent link's execution context, the install folder
// and other settings); two unrelated ones in one process meet each other's. So each subject runs
// with its baseline, and nothing else, in a process of its own: this one lists the benchmarks
// that the filter selects, gathers them by the pairs below and runs the program once for each
// pair, with the same arguments and a filter naming that pair's benchmarks alone. Inside that
// process the pair's repetitions are interleaved, so the load of the machine falls on subject
// and baseline alike and their ratio holds on a busy machine; a benchmark of no pair runs alone.
// The JSON reports of the runs are joined into the one file asked for.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Marks a run of the benchmarks themselves, in this process.
constexpr char SINGLE[] = "--vx_bench_single";

bool hasPrefix(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The benchmarks measured against each other, by family (a name up to its first '/', so every
// argument of a family goes with it): a subject first, then its baselines. A new pair is listed
// here; until then its benchmarks run apart, each in a process of its own.
const std::vector<std::vector<std::string>> PAIRS = {
    {"BM_AggAuth_CreateAuthReplyXML", "BM_StringConcat_AuthReply"},
    {"BM_AggAuth_ProcessXML_20KB", "BM_LibxmlNoOpSax_Reply20KB"},
    {"BM_AggAuth_MaskForLog_Reply20KB", "BM_StringCopy_Reply20KB"},
    {"BM_AggAuth_MaskForLog_DistinctNames8MB", "BM_StringCopy_DistinctNames8MB"},
    {"BM_ApiCertGetCertList", "BM_CertHelperGetClientCertificates"},
    {"BM_SharedAccessLockShared", "BM_StdSharedMutexShared"},
    {"BM_EventMgrNotices", "BM_MutexCondvarNotices"},
    {"BM_ApiIpcQueueToAgentStandin", "BM_MutexQueueToRawSocket"},
    {"BM_VerboseCheckDisabled", "BM_BareBranchDisabled"},
    {"BM_CertHelperVerifyServerCertificate", "BM_BareX509VerifyCert"},
    {"BM_FileCertificateSign", "BM_EvpDigestSign"},
    {"BM_OpenAndDescribe", "BM_OpensslDecodeAndDigest"},
    {"BM_CatalogHit_Qvx", "BM_CatalogHit_GlibcDgettext"},
    {"BM_CatalogMiss_Qvx", "BM_CatalogMiss_GlibcDgettext"},
    {"BM_ConnectHostThroughAgentStandin", "BM_ConnectHostBareTransport"},
    {"BM_ConnectIfc", "BM_CurlThreeRequests"},
    {"BM_ConnectMgrToConnected", "BM_CurlTwoRequestsAndStartFrame"},
    {"BM_AgentMessagesThroughConnectMgrWorker", "BM_AgentMessagesThroughCondvarQueue"},
    {"BM_ConnectMgrToFirstForm", "BM_CurlInitPlusRawIpc"},
    {"BM_ConnectMgrEapRequestToAnswer", "BM_BareTransportEapSizedRoundTrip"},
    {"BM_ConnectMgr_ProcessResponseStringFromSG_Form5KB", "BM_LibxmlNoOpSax_Form5KB"},
    {"BM_ConnectMgrVerifyServerCert", "BM_CCertHelperVerifyServerCertificate"},
    {"BM_Tls13HandshakeProviderKey", "BM_Tls13HandshakeDirectKey"},
    {"BM_DispatchStateIntoModel", "BM_ParseStateFrame"},
    {"BM_DispatchStatisticsIntoModel", "BM_ParseStatisticsFrame"},
    {"BM_EventListWakeUp", "BM_BarePipePollWakeUp"},
    {"BM_ExampleState", "BM_ExampleUsageBaseline"},
    {"BM_SelectionOverThreeHeadends", "BM_SlowestHeadendProbesAlone"},
    {"BM_Probe", "BM_CurlDirect"},
    {"BM_HxtStubLaunch_Verified", "BM_HxtStubLaunch_AcceptingVerifier"},
    {"BM_IpcTransportRoundTrip", "BM_RawBlockingEchoRoundTrip"},
    {"BM_MsgWithArgFormat", "BM_MsgWithArgFormat_Snprintf"},
    {"BM_CIPAddrList_AddAddress", "BM_UnorderedSet_AddAddress"},
    {"BM_CNetworkList_AddNetwork", "BM_UnorderedSet_AddNetwork"},
    {"BM_PreferenceMgr_GetPreferenceValue", "BM_PreferenceMgr_MapLookup"},
    {"BM_ProfileMgr_FullReload", "BM_ProfileMgr_LoadUnchanged", "BM_Libxml2Sax_SameFiles"},
    {"BM_PropertyListParse", "BM_LibXml2TreeParse"},
    {"BM_ScepWrapPkcsReq", "BM_Pkcs7EncryptAndSignBaseline"},
    {"BM_ScepUnwrapCertRep", "BM_Pkcs7VerifyAndDecryptBaseline"},
    {"BM_TimerListStartAndFire", "BM_PriorityQueueStartAndFire"},
    {"BM_CTLV_SetTLV64K", "BM_CTLV_GetTLV64K", "BM_MemcpyWalk64K"},
    {"BM_CTLV_GetInfoByTypeLast", "BM_MemcpyWalkToLastType"},
    {"BM_FrameProtectedTestCrypt", "BM_FrameUnprotected"},
    {"BM_Transport", "BM_CurlSameOptions"},
    {"BM_UserPreferences_ReadFile", "BM_Libxml2Parse_SameBytes"},
    {"BM_UserPreferences_WriteFile", "BM_SingleWrite_SameBytes"},
    {"BM_StatisticsIntoModelAndCopy", "BM_StatisticsTlvParseBaseline"},
    {"BM_SessionInfo200RoutesIntoModel", "BM_SessionInfo200RoutesTlvParseBaseline"},
    {"BM_XmlTree_AggAuthReply5KB", "BM_XmlLimitsCheck_AggAuthReply5KB", "BM_LibxmlNoOpSax_AggAuthReply5KB"},
    {"BM_XmlTree_Profile200KB", "BM_XmlLimitsCheck_Profile200KB", "BM_LibxmlNoOpSax_Profile200KB"},
    {"BM_SecureDocument_100KB_From20ByteAppends", "BM_SecureString_100KB_From20ByteAppends",
     "BM_StdString_100KB_From20ByteAppends"},
    {"BM_lBase64Encode1MB", "BM_OpenSslEncodeBlock1MB"},
    {"BM_lBase64Decode1MB", "BM_OpenSslDecodeBlock1MB"},
};

// Repetitions of a pair when the arguments name none: enough for a median.
constexpr char PAIR_REPETITIONS[] = "--benchmark_repetitions=3";


// The value of --name=value among args, and whether it was there.
bool flagValue(const std::vector<std::string>& args, const std::string& name, std::string& value)
{
    for (const std::string& arg : args) {
        if (hasPrefix(arg, name + "=")) {
            value = arg.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

int runHere(int argc, char** argv)
{
    // The C library's allocator moves its thresholds for giving memory back to the system as it
    // goes: whether a repetition that frees a few megabytes pays for faulting them in again on the
    // next one then depends on which repetitions ran before it, and with interleaving that order
    // is random (a list of 5,000 entries measured 1.3x or 8.6x its baseline from one run to the
    // next). Fixed thresholds give every repetition, subject and baseline alike, the same heap.
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs this program with args; its standard output is returned in output when asked for.
// The exit status, or -1 when it could not run or ended by a signal.
int runChild(const std::vector<std::string>& args, std::string* output)
{
    int pipeEnds[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipeEnds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (output != nullptr) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        ::close(pipeEnds[0]);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A filter that matches exactly these benchmark names.
std::string exactFilter(const std::vector<std::string>& names)
{
    std::string filter = "^(";
    for (const std::string& name : names) {
        if (filter.size() > 2) filter += '|';
        for (const char c : name) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) filter += '\\';
            filter += c;
        }
    }
    return filter + ")$";
}

// The index in PAIRS of the pair that name belongs to, or PAIRS.size() for none.
std::size_t pairOf(const std::string& name)
{
    const std::string family = name.substr(0, name.find('/'));
    for (std::size_t i = 0; i < PAIRS.size(); ++i)
        for (const std::string& member : PAIRS[i])
            if (member == family) return i;
    return PAIRS.size();
}

// The listed names gathered into runs: each pair's benchmarks together, where the first of them
// was listed; any other benchmark alone.
std::vector<std::vector<std::string>> gatherRuns(const std::vector<std::string>& names)
{
    std::vector<std::vector<std::string>> runs;
    std::vector<std::size_t> runOfPair(PAIRS.size(), SIZE_MAX);
    for (const std::string& name : names) {
        const std::size_t pair = pairOf(name);
        if (pair == PAIRS.size()) {
            runs.push_back({name});
            continue;
        }
        if (runOfPair[pair] == SIZE_MAX) {
            runOfPair[pair] = runs.size();
            runs.emplace_back();
        }
        runs[runOfPair[pair]].push_back(name);
    }
    return runs;
}

// The JSON reports joined: the first report's context, every report's benchmarks.
bool joinReports(const std::vector<std::string>& parts, const std::string& target)
{
    constexpr char LIST[] = "\"benchmarks\": [";
    std::string head;
    std::string entries;
    for (const std::string& part : parts) {
        std::ifstream in(part);
        std::stringstream text;
        text << in.rdbuf();
        const std::string report = text.str();
        const std::size_t open = report.find(LIST);
        const std::size_t close = report.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (head.empty()) head = report.substr(0, open + sizeof LIST - 1);
        std::string body = report.substr(open + sizeof LIST - 1, close - open - (sizeof LIST - 1));
        while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
        if (body.find_first_not_of(" \n") == std::string::npos) continue;
        if (!entries.empty()) entries += ",";
        entries += body;
    }
    if (head.empty()) return false;
    std::ofstream out(target, std::ios::trunc);
    out << head << entries << "\n  ]\n}\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string value;
    const bool single = !args.empty() && args.front() == SINGLE;
    bool listing = flagValue(args, "--benchmark_list_tests", value) && value != "false" && value != "0";
    for (const std::string& arg : args) listing = listing || arg == "--benchmark_list_tests";
    const bool otherFormat = flagValue(args, "--benchmark_out_format", value) && value != "json";
    if (single) {
        args.erase(args.begin());
        std::vector<char*> rest{argv[0]};
        for (std::string& arg : args) rest.push_back(arg.data());
        int count = static_cast<int>(rest.size());
        rest.push_back(nullptr);
        return runHere(count, rest.data());
    }
    if (listing || otherFormat) return runHere(argc, argv);

    std::string outFile;
    const bool out = flagValue(args, "--benchmark_out", outFile);
    std::vector<std::string> common{argv[0], SINGLE};
    for (const std::string& arg : args)
        if (!hasPrefix(arg, "--benchmark_filter=") && !hasPrefix(arg, "--benchmark_out=") &&
            !hasPrefix(arg, "--benchmark_out_format="))
            common.push_back(arg);
    std::string filter = ".";
    (void)flagValue(args, "--benchmark_filter", filter);

    std::vector<std::string> listArgs = common;
    listArgs.push_back("--benchmark_list_tests=true");
    listArgs.push_back("--benchmark_filter=" + filter);
    std::string listed;
    if (runChild(listArgs, &listed) != 0) {
        std::fprintf(stderr, "vx_bench: the benchmarks could not be listed\n");
        return 1;
    }
    std::vector<std::string> names;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);

    std::filesystem::path parts;
    if (out) {
        char folder[] = "/tmp/vx_bench.XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            std::fprintf(stderr, "vx_bench: no folder for the partial reports\n");
            return 1;
        }
        parts = folder;
    }
    const bool repetitionsGiven = flagValue(args, "--benchmark_repetitions", value);
    const bool interleavingGiven = flagValue(args, "--benchmark_enable_random_interleaving", value);
    const std::vector<std::vector<std::string>> runs = gatherRuns(names);
    std::vector<std::string> reports;
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> runArgs = common;
        runArgs.push_back("--benchmark_filter=" + exactFilter(runs[i]));
        if (runs[i].size() > 1) {
            // Google Benchmark's own interleaving runs the repetitions of the pair's benchmarks
            // in one shuffled sequence instead of one benchmark's after the other's.
            if (!repetitionsGiven) runArgs.push_back(PAIR_REPETITIONS);
            if (!interleavingGiven) runArgs.push_back("--benchmark_enable_random_interleaving=true");
        }
        if (out) {
            reports.push_back((parts / ("part" + std::to_string(i) + ".json")).string());
            runArgs.push_back("--benchmark_out=" + reports.back());
            runArgs.push_back("--benchmark_out_format=json");
        }
        std::fflush(stdout);
        if (runChild(runArgs, nullptr) != 0) {
            std::string joined;
            for (const std::string& name : runs[i]) joined += (joined.empty() ? "" : ", ") + name;
            failed.push_back(joined);
        }
    }
    int status = failed.empty() ? 0 : 1;
    if (out && !joinReports(reports, outFile)) {
        std::fprintf(stderr, "vx_bench: the report %s could not be written\n", outFile.c_str());
        status = 1;
    }
    if (out) {
        std::error_code ignored;
        std::filesystem::remove_all(parts, ignored);
    }
    for (const std::string& name : failed) std::fprintf(stderr, "vx_bench: %s did not finish\n", name.c_str());
    return status;
}
