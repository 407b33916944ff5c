// Benchmarks of catalog lookups: our reader against the C library's dgettext on the same
// msgfmt-built 2,000-entry catalog, for hits and for misses.
#include <benchmark/benchmark.h>
#include <libintl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "i18n/QvxIntl.h"

// Handed to posix_spawnp so that msgfmt runs with this process's environment.
extern char** environ;

namespace {

// The number of hit keys and, separately, of miss keys; each benchmark cycles through all of them.
constexpr int ENTRY_COUNT = 2000;
constexpr const char* DOMAIN = "BenchCatalog";
constexpr const char* LOCALE = "fr";

// A catalog of UI-like texts in a temporary folder, built once, removed at exit.
class BenchCatalog
{
public:
    BenchCatalog()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vxbench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        m_dir = pattern;
        const std::filesystem::path folder = std::filesystem::path(m_dir) / LOCALE / "LC_MESSAGES";
        std::filesystem::create_directories(folder);
        const std::string po = (folder / "catalog.po").string();
        const std::string mo = (folder / (std::string(DOMAIN) + ".mo")).string();
        std::ofstream out(po);
        out << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
        for (int i = 0; i < ENTRY_COUNT; ++i) {
            // 7919 and 100000 share no factor, so the 2,000 numbers are distinct: i of 1 gives
            // 7919, i of 13 gives 102947 % 100000 = 2947.
            const std::string n = std::to_string((i * 7919) % 100000);
            m_hits.push_back("The connection to the secure gateway " + n + " was interrupted (%1$s).");
            // A miss key differs from its hit only by "restored". It is never written to the
            // catalog, so every lookup of it fails after the same kind of search.
            m_misses.push_back("The connection to the secure gateway " + n + " was restored (%1$s).");
            out << "msgid \"" << m_hits.back() << "\"\nmsgstr \"La connexion à la passerelle " << n
                << " a été interrompue (%1$s).\"\n\n";
        }
        out.close();
        std::vector<std::string> args = {"msgfmt", "-o", mo, po};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // Starts as 1 so that, when the spawn fails and waitpid never runs, WIFEXITED is false and
        // m_ready ends false.
        int status = 1;
        if (::posix_spawnp(&pid, "msgfmt", nullptr, nullptr, argv.data(), environ) == 0)
            ::waitpid(pid, &status, 0);
        m_ready = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!m_ready) return;

        // Our reader and the C library are bound to the same folder, so both read the one .mo
        // file.
        qvxintl::bindtextdomain(DOMAIN, m_dir.c_str());
        // The C library translates only under a locale other than C; LANGUAGE picks the folder.
        ::setenv("LANGUAGE", LOCALE, 1);
        // Under the C locale dgettext would hand back each key untranslated, so the benchmarks are
        // skipped instead.
        if (!std::setlocale(LC_MESSAGES, "C.UTF-8") || !std::setlocale(LC_CTYPE, "C.UTF-8")) m_ready = false;
        ::bindtextdomain(DOMAIN, m_dir.c_str());
        ::bind_textdomain_codeset(DOMAIN, "UTF-8");
    }

    ~BenchCatalog()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during exit.
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }

    bool ready() const { return m_ready; }
    const std::vector<std::string>& hits() const { return m_hits; }
    const std::vector<std::string>& misses() const { return m_misses; }

private:
    std::string m_dir;
    bool m_ready = false;
    std::vector<std::string> m_hits;
    std::vector<std::string> m_misses;
};

BenchCatalog& Catalog()
{
    // Built on first use and shared by all four benchmarks, so msgfmt runs once per process.
    static BenchCatalog catalog;
    return catalog;
}

template <typename Lookup>
void RunLookups(benchmark::State& state, const std::vector<std::string>& keys, Lookup lookup)
{
    if (!Catalog().ready()) {
        state.SkipWithError("msgfmt or the C.UTF-8 locale is not available");
        return;
    }
    // Wraps back to the first key after the last one, so the benchmark can run any number of
    // iterations over the fixed set.
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(keys[i].c_str()));
        if (++i == keys.size()) i = 0;
    }
    // Each iteration is one lookup, so items per second equals lookups per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_CatalogHit_Qvx(benchmark::State& state)
{
    RunLookups(state, Catalog().hits(), [](const char* key) {
        // The locale is an argument here, while dgettext takes it from LANGUAGE and setlocale as
        // set in the constructor.
        return qvxintl::qvx_dcngettext(DOMAIN, key, nullptr, 1, qvxintl::CATEGORY_MESSAGES, LOCALE);
    });
}

void BM_CatalogHit_GlibcDgettext(benchmark::State& state)
{
    RunLookups(state, Catalog().hits(), [](const char* key) { return ::dgettext(DOMAIN, key); });
}

void BM_CatalogMiss_Qvx(benchmark::State& state)
{
    RunLookups(state, Catalog().misses(), [](const char* key) {
        return qvxintl::qvx_dcngettext(DOMAIN, key, nullptr, 1, qvxintl::CATEGORY_MESSAGES, LOCALE);
    });
}

void BM_CatalogMiss_GlibcDgettext(benchmark::State& state)
{
    RunLookups(state, Catalog().misses(), [](const char* key) { return ::dgettext(DOMAIN, key); });
}

BENCHMARK(BM_CatalogHit_Qvx);
BENCHMARK(BM_CatalogHit_GlibcDgettext);
BENCHMARK(BM_CatalogMiss_Qvx);
BENCHMARK(BM_CatalogMiss_GlibcDgettext);

}  // namespace
