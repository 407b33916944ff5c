// Benchmarks of the preferences file: reading it into a UserPreferences object beside a bare
// libxml2 parse of the same bytes, and writing it back beside a single write() of those bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "PlatformSettings.h"
#include "Public/PreferenceInfo.h"
#include "Prefs/UserPreferences.h"
#include "Utility/CStoragePath.h"

namespace {

// A private install folder holding a realistic global preferences file: every automatic value,
// a selection cache of 20 entries and the whole default preference tree (about 5 KB).
class PreferencesFolder
{
public:
    PreferencesFolder()
    {
        // mkdtemp replaces the trailing six X's in place with a unique suffix and creates that
        // directory, so the template must be a writable array; each PreferencesFolder gets its own
        // folder, and a failure aborts before anything is timed.
        char folder[] = "/tmp/vx_bench_prefs.XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        m_folder = folder;
        // The install-dir setting and the storage-path singleton are set up before any
        // UserPreferences is built here; the destructor undoes them in reverse order.
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, m_folder);
        // A nonzero return is taken as failure; the instance kept in m_storage is released in the
        // destructor.
        if (CStoragePath::CreateSingletonInstance(m_storage) != 0) std::abort();
        UserPreferences prefs(PreferenceScopeGlobal, {}, "");
        prefs.setDefaultUser("alice.example");
        prefs.setDefaultHostName("gw.test");
        prefs.setDefaultHostAddress("192.0.2.7");
        prefs.setDefaultGroup("Employees & Contractors");
        prefs.setProxyHost("proxy.gw.test");
        prefs.setProxyPort("3128");
        prefs.setClientCertThumbprint("0123456789ABCDEF0123456789ABCDEF01234567");
        prefs.setMultiClientCertThumbprints({"89ABCDEF0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210"});
        // Each of the 20 entries carries its index in its network, DNS and gateway names, with an
        // RTT of 20 + i, so entry 0 has RTT 20 and entry 19 has RTT 39.
        std::string cache;
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(i);
            cache += "<SelectionEntry><DNS>net" + n + ";dns" + n + ".gw.test;</DNS><HeadendRTTInfo><Headend>gw" + n +
                     ".gw.test</Headend><RTT>" + std::to_string(20 + i) + "</RTT></HeadendRTTInfo><KnownHeadends>gw" +
                     n + ".gw.test</KnownHeadends><Expiration>1700000000</Expiration></SelectionEntry>";
        }
        prefs.setAHSCacheXML(cache);
        // The unique_ptr owns the created default tree; deepCopy puts that tree into the
        // controllable preferences, so the stored file holds all of it.
        std::unique_ptr<PreferenceInfo> defaults(PreferenceInfo::createDefaultPreferenceInfo());
        prefs.getControllablePreferences()->deepCopy(*defaults);
        // The two stores report success differently: storeControllablePreferences returns true,
        // storeAutomaticPreferences returns 0.
        if (!prefs.storeControllablePreferences() || prefs.storeAutomaticPreferences() != 0) std::abort();
        // The file is read back only after both stores, so document() holds exactly the bytes that
        // the read benchmark loads and the libxml2 baseline parses.
        m_path = prefs.getFilePath();
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        m_document = text.str();
    }
    // Teardown runs in reverse order of setup; the error_code overload of remove_all keeps a
    // failed removal from throwing out of the destructor.
    ~PreferencesFolder()
    {
        CStoragePath::releaseInstance(m_storage);
        vxplatform::SetSetting(vxplatform::SETTING_INSTALL_DIR, "");
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    const std::string& path() const { return m_path; }
    const std::string& document() const { return m_document; }

private:
    std::string m_folder;
    std::string m_path;
    std::string m_document;
    CStoragePath* m_storage = nullptr;
};

void BM_UserPreferences_ReadFile(benchmark::State& state)
{
    // The folder and its file are built before the timed loop, so only the UserPreferences
    // construction and the count are measured.
    PreferencesFolder folder;
    for (auto _ : state) {
        UserPreferences prefs(PreferenceScopeGlobal, {}, "");
        benchmark::DoNotOptimize(prefs.getControllablePreferences()->countPreferences());
    }
    // Bytes are counted as the stored file's size per iteration, the same measure the libxml2
    // baseline uses, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.document().size()));
}

void BM_Libxml2Parse_SameBytes(benchmark::State& state)
{
    PreferencesFolder folder;
    const std::string& document = folder.document();
    for (auto _ : state) {
        // XML_PARSE_NONET keeps libxml2 from fetching anything over the network; the tree is built
        // and freed in each iteration, so both allocation and release are timed.
        xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                      XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void BM_UserPreferences_WriteFile(benchmark::State& state)
{
    PreferencesFolder folder;
    // The object is built once, outside the loop, so each iteration times only the store;
    // hasUpdates(true) is set again before every store.
    UserPreferences prefs(PreferenceScopeGlobal, {}, "");
    for (auto _ : state) {
        prefs.hasUpdates(true);
        if (!prefs.storeControllablePreferences()) state.SkipWithError("store failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * folder.document().size()));
}

void BM_SingleWrite_SameBytes(benchmark::State& state)
{
    PreferencesFolder folder;
    const std::string& document = folder.document();
    // The ".plain" file sits beside the preferences file in the same temporary folder, so it never
    // overwrites that file and is removed along with the folder.
    const std::string path = folder.path() + ".plain";
    for (auto _ : state) {
        // O_TRUNC makes each iteration rewrite the file from empty, matching a full rewrite of the
        // preferences file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A short write counts as a failure just as a -1 return does.
        if (fd < 0 || ::write(fd, document.data(), document.size()) != static_cast<ssize_t>(document.size()))
            state.SkipWithError("write failed");
        // The descriptor is closed whenever open succeeded, even after a failed write, so no
        // descriptors pile up across iterations.
        if (fd >= 0) ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

}  // namespace

BENCHMARK(BM_UserPreferences_ReadFile);
BENCHMARK(BM_Libxml2Parse_SameBytes);
BENCHMARK(BM_UserPreferences_WriteFile);
BENCHMARK(BM_SingleWrite_SameBytes);
