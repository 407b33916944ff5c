// Tests of CSelectionCache: the instance protocol, the network key from the interfaces' DNS,
// the lookup by one shared component, the set comparison of known headends, the lifetime, and
// the stored form inside the global preferences (written, read back, refused by policy).
// ctest label: ahs
// ctest needs: seams
#include "AHS/SelectionCache.h"

#include <gtest/gtest.h>

#include <memory>

#include "AHSFixture.h"
#include "ResultCodes.h"

namespace {

using ahstest::AHSEnvironment;
using ahstest::NetworkJson;
using ahstest::PolicyFile;
using ahstest::PrefsFile;

// Fixed clock reading, in seconds, that tests start the test clock at and stamp entries with, so
// stored timestamps can be checked as literals such as the Expiration 1700000000 in the
// stored-form tests.
constexpr std::uint64_t T0 = 1700000000;
// Entry lifetime in seconds, 14 × 86400 = 1209600; the hit test shows an entry stamped T0 still
// valid at T0 + LIFETIME and dropped one second later.
constexpr std::uint64_t LIFETIME = 14 * 86400;

// Builds an entry from its headends, its known-headend text and its timestamp; a timestamp of 0
// leaves the stamping to AddEntry, which writes the clock's time into it.
CCacheEntry Entry(std::vector<CHeadendRTT> headends, const std::string& known, std::uint64_t timestamp)
{
    CCacheEntry entry(std::move(headends));
    entry.SetKnownHeadends(known);
    entry.SetTimestamp(timestamp);
    return entry;
}

// A cache made for one test; released (destroyed) with the holder.
struct CacheHolder
{
    // The instance is given back with releaseInstance, not deleted, matching the one reference
    // createSingletonInstance handed out; once the last holder goes, acquireInstance returns null.
    ~CacheHolder()
    {
        if (cache != nullptr) cache->releaseInstance();
    }
    // Stays null when creation failed, so the destructor then has nothing to release.
    CSelectionCache* cache = nullptr;
};

class SelectionCacheTest : public ::testing::Test
{
protected:
    // Preferences must be loaded before any creation; without them createSingletonInstance fails
    // with SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS, as OneInstanceAtATime shows.
    void SetUp() override { ASSERT_EQ(m_env.load(), 0); }
    // Creates the instance on the network json describes.
    CSelectionCache* create(const std::string& json)
    {
        // The network is set before creating, so the instance's current network and the keys
        // AddEntry derives from it come from this json.
        m_env.setNetwork(json);
        // Assigning destroys any earlier holder before the creation below, releasing its instance;
        // otherwise this creation would be refused with SELECTIONCACHE_ERROR_ALREADY_INITIALIZED.
        m_holder = std::make_unique<CacheHolder>();
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function; callers check the returned pointer instead.
        EXPECT_EQ(CSelectionCache::createSingletonInstance(m_holder->cache), 0);
        return m_holder->cache;
    }
    // Destroying the holder releases the instance, so the next create builds a new one and reads
    // the stored entries from the preferences again.
    void release() { m_holder.reset(); }

    AHSEnvironment m_env;
    std::unique_ptr<CacheHolder> m_holder;
};

TEST_F(SelectionCacheTest, OneInstanceAtATime)
{
    CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
    ASSERT_NE(cache, nullptr);
    // A non-null sentinel shows that a refused creation writes nullptr into the out parameter
    // rather than leaving it as it was.
    CSelectionCache* second = reinterpret_cast<CSelectionCache*>(0x1);
    EXPECT_EQ(CSelectionCache::createSingletonInstance(second), SELECTIONCACHE_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    long rc = 0;
    {
        // A direct construction while the singleton exists reports its own code through rc,
        // distinct from the one createSingletonInstance returns.
        CSelectionCache direct(rc);
        EXPECT_EQ(rc, SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS);
    }
    // The extra acquisition keeps the instance through one release.
    EXPECT_EQ(CSelectionCache::acquireInstance(), cache);
    // Each acquisition is balanced by a release, leaving only the holder's reference, so the
    // instance survives until release() below.
    cache->releaseInstance();
    EXPECT_EQ(CSelectionCache::acquireInstance(), cache);
    cache->releaseInstance();
    // The holder gave up the last reference, so no instance remains to acquire.
    release();
    EXPECT_EQ(CSelectionCache::acquireInstance(), nullptr);

    // Without preferences the creation fails and leaves nothing behind; later it succeeds.
    m_env.unload();
    CSelectionCache* failed = nullptr;
    {
        // Scoped so only lines logged by this one creation are searched for the constructor's
        // name.
        vxtest::ScopedLogCapture log;
        EXPECT_EQ(CSelectionCache::createSingletonInstance(failed), SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
        EXPECT_TRUE(log.Contains("CSelectionCache::CSelectionCache"));
    }
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(CSelectionCache::acquireInstance(), nullptr);
    ASSERT_EQ(m_env.load(), 0);
    // After reloading, creation succeeds again, so the failed attempt left no half-built singleton
    // behind.
    EXPECT_NE(create(NetworkJson("d", "\"10.0.0.1\"")), nullptr);
}

TEST_F(SelectionCacheTest, KeyComesFromTheInterfacesDns)
{
    // Two addresses on one interface give two records with the same DNS.
    const std::string twoRecords = R"({"interfaces": ["en0"],
      "ifaddrs": [{"name": "en0", "index": 4, "flags": ["up", "running"], "family": "inet", "address": "192.0.2.10", "netmask": "255.255.255.0"},
                  {"name": "en0", "flags": ["up", "running"], "family": "inet", "address": "192.0.2.11", "netmask": "255.255.255.0"}],
      "store": {"Setup:/Network/Service/en0/Interface": {"DeviceName": "en0"},
                "State:/Network/Service/en0/IPv4": {"InterfaceName": "en0"},
                "State:/Network/Service/en0/DNS": {"DomainName": "d", "ServerAddresses": ["10.0.0.1"]}}})";
    struct Case
    {
        const char* what;
        std::string json;
        std::vector<std::string> network;
        const char* key;  // of an addition; null: refused for want of DNS
    } const cases[] = {
        {"one server", NetworkJson("d", "\"10.0.0.1\""), {"d|10.0.0.1"}, "d|10.0.0.1;"},
        {"reverse order", NetworkJson("d", "\"10.0.0.1\", \"10.0.0.2\""), {"d|10.0.0.1", "d|10.0.0.2"},
         "d|10.0.0.2;d|10.0.0.1;"},
        {"substring rule", NetworkJson("d", "\"10.0.0.11\", \"10.0.0.1\""), {"d|10.0.0.11", "d|10.0.0.1"},
         "d|10.0.0.11;"},
        {"repeated component", twoRecords, {"d|10.0.0.1", "d|10.0.0.1"}, "d|10.0.0.1;"},
        {"no domain", NetworkJson("", "\"10.0.0.1\""), {"|10.0.0.1"}, "|10.0.0.1;"},
        {"site-local only", NetworkJson("d", "\"fec0:0:0:ffff::1\", \"fec0::2\""), {}, nullptr},
        {"site-local skipped", NetworkJson("d", "\"fec0::1\", \"2001:db8::53\""), {"d|2001:DB8::53"},
         "d|2001:DB8::53;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSelectionCache* cache = create(c.json);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->getCurrentNetwork(), c.network);
        // AddEntry without a key derives one from the current network.
        CCacheEntry entry({CHeadendRTT("gw.test", 10)});
        if (c.key == nullptr) {
            // With every server site-local there is no network to key on, so the entry is refused
            // and nothing is stored or found.
            EXPECT_EQ(cache->AddEntry(entry), SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO);
            EXPECT_TRUE(cache->getEntries().empty());
            CCacheEntry out;
            EXPECT_FALSE(cache->IsInCache("gw.test;", out));
        } else {
            EXPECT_EQ(cache->AddEntry(entry), 0);
            ASSERT_EQ(cache->getEntries().size(), 1u);
            EXPECT_EQ(cache->getEntries().begin()->first, c.key);
        }
        release();
        // Entries outlive the instance in the global preferences; emptying the stored text stops
        // one case's entry from being read into the next case's instance.
        m_env.global()->setAHSCacheXML("");  // each case starts without stored entries
    }
}

TEST_F(SelectionCacheTest, FindsTheFirstEntrySharingAComponent)
{
    // The clock is fixed at T0 so the entries stamped T0 below are fresh.
    vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
    CSelectionCache* cache = create(NetworkJson("d", "\"10.2.2.2\", \"10.3.3.3\""));
    ASSERT_NE(cache, nullptr);
    CCacheEntry other = Entry({CHeadendRTT("x", 1)}, "x;", T0);
    CCacheEntry second = Entry({CHeadendRTT("b", 2)}, "b;", T0);
    CCacheEntry first = Entry({CHeadendRTT("a", 3)}, "a;", T0);
    ASSERT_EQ(cache->AddEntry(other, "d|10.9.9.9;"), 0);
    ASSERT_EQ(cache->AddEntry(second, "e|10.3.3.3;"), 0);
    ASSERT_EQ(cache->AddEntry(first, "d|10.1.1.1;d|10.2.2.2;"), 0);
    // Starts as junk to show that the call overwrites the key: with the matched entry's key on a
    // hit and with an empty string on a miss.
    std::string key = "stale";
    CCacheEntry found;
    ASSERT_TRUE(cache->findDnsCacheEntry(key, found));
    EXPECT_EQ(key, "d|10.1.1.1;d|10.2.2.2;");
    EXPECT_EQ(found, first);

    // A component matches a whole item only, never part of one.
    release();
    cache = create(NetworkJson("d", "\"10.1.1.1\""));
    CCacheEntry part = Entry({}, "", T0);
    ASSERT_EQ(cache->AddEntry(part, "d|10.1.1.11;"), 0);
    EXPECT_FALSE(cache->findDnsCacheEntry(key, found));
    EXPECT_EQ(key, "");
}

TEST_F(SelectionCacheTest, HitTestRemovesStaleEntries)
{
    const std::string key = "d|10.0.0.1;";
    // given is the known-headend text of the lookup, stored the entry's own, now the clock at
    // lookup time. Case is ignored in the given text but not in the stored one, order is ignored,
    // and a repeat collapses only when adjacent. An entry stamped T0 lives through T0 + LIFETIME
    // inclusive, and one stamped in the future counts as fresh.
    struct Case
    {
        const char* what;
        std::uint64_t now;
        const char* given;
        const char* stored;
        bool hit;
    } const cases[] = {
        {"fresh", T0 + 10, "a;b;", "a;b;", true},
        {"order of the set", T0, "a;b;", "b;a;", true},
        {"given in upper case", T0, "A;B;", "b;a;", true},
        {"stored in upper case", T0, "a;b;", "A;b;", false},
        {"headend added", T0, "a;b;c;", "a;b;", false},
        {"headend renamed", T0, "a;c;", "a;b;", false},
        {"adjacent repeat", T0, "a;a;b;", "a;b;", true},
        {"last second of the lifetime", T0 + LIFETIME, "a;", "a;", true},
        {"one second later", T0 + LIFETIME + 1, "a;", "a;", false},
        {"made in the future", T0 - 100, "a;", "a;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is at T0 while adding, since AddEntry refuses an entry already past its
        // lifetime; it moves to c.now only for the lookup.
        vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
        CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
        ASSERT_NE(cache, nullptr);
        CCacheEntry stored = Entry({CHeadendRTT("a", 5), CHeadendRTT("b", 7)}, c.stored, T0);
        ASSERT_EQ(cache->AddEntry(stored, key), 0);
        clock.set(CTimeVal(static_cast<std::int64_t>(c.now), 0));
        CCacheEntry out;
        EXPECT_EQ(cache->IsInCache(c.given, out), c.hit);
        // A miss also removes the stored entry, so the map ends empty; a hit keeps it.
        EXPECT_EQ(cache->getEntries().size(), c.hit ? 1u : 0u);
        // A miss leaves out as a default entry.
        EXPECT_EQ(out, c.hit ? stored : CCacheEntry());
        release();
    }
}

TEST_F(SelectionCacheTest, AddingStampsReplacesAndRefusesExpired)
{
    vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
    CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
    ASSERT_NE(cache, nullptr);
    // Timestamp 0 means unstamped: AddEntry stamps it with the clock, T0.
    CCacheEntry unstamped = Entry({CHeadendRTT("a", 5)}, "a;", 0);
    ASSERT_EQ(cache->AddEntry(unstamped, "k;"), 0);
    EXPECT_EQ(unstamped.GetTimestamp(), T0);  // the caller's entry too
    CCacheEntry replacement = Entry({CHeadendRTT("b", 9)}, "b;", T0 - 5);
    // Under the same key the later entry replaces the first one, even with an older timestamp, as
    // long as it is within the lifetime.
    ASSERT_EQ(cache->AddEntry(replacement, "k;"), 0);
    ASSERT_EQ(cache->getEntries().size(), 1u);
    EXPECT_EQ(cache->getEntries().at("k;"), replacement);

    // Stamped one second more than a lifetime before now, so it is refused and the stored entry
    // stays.
    CCacheEntry expired = Entry({CHeadendRTT("c", 1)}, "c;", T0 - LIFETIME - 1);
    EXPECT_EQ(cache->AddEntry(expired, "k;"), SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED);
    EXPECT_EQ(cache->getEntries().at("k;"), replacement);
    // A timestamp at the top of its range does not wrap into an expired one.
    CCacheEntry far = Entry({}, "", UINT64_MAX);
    // UINT64_MAX plus a lifetime would not fit in 64 bits, yet the entry is accepted.
    EXPECT_EQ(cache->AddEntry(far, "far;"), 0);
}

TEST(CSelectionCacheText, SplitAndSetComparison)
{
    struct Split
    {
        const char* text;
        std::vector<std::string> items;
    } const splits[] = {
        {"a;b;", {"a", "b"}},
        {"a;b", {"a"}},  // the last item lacks its ';'
        {";;", {"", ""}},
        {"", {}},
        {"abc", {}},
        {"d|10.1.1.1;d|10.2.2.2;", {"d|10.1.1.1", "d|10.2.2.2"}},
    };
    // Only items closed by the delimiter are produced, so "abc" gives none and ";;" gives two
    // empty items.
    for (const Split& s : splits) {
        // out starts non-empty to show that splitString appends to it rather than clearing it.
        std::vector<std::string> out{"kept"};
        CSelectionCache::splitString(s.text, ";", out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), s.items.begin(), s.items.end());
        EXPECT_EQ(out, expected) << s.text;
    }
    std::vector<std::string> out;
    // An empty delimiter splits nothing.
    CSelectionCache::splitString("a;b;", "", out);
    EXPECT_TRUE(out.empty());

    struct Same
    {
        const char* given;
        const char* stored;
        bool same;
    } const sets[] = {
        {"", "", true},      {"a;", "", false},         {"a;b;a;", "a;b;", false},
        {"b", "a", true},    // neither has an item
        {"GW.test:8443;", "gw.test:8443;", true},
    };
    // Case is ignored in the given text only; "a;b;a;" differs from "a;b;" because its repeat is
    // not adjacent, and "b" equals "a" because neither has a ';'-closed item.
    for (const Same& s : sets)
        EXPECT_EQ(CSelectionCache::isCacheCurrent(s.given, Entry({}, s.stored, 0)), s.same) << s.given;
}

// ---- the stored form ----

TEST_F(SelectionCacheTest, StoredFormHasItsLayout)
{
    vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
    CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
    ASSERT_NE(cache, nullptr);
    // Timestamp 0 is stamped T0, which appears as the Expiration value: the stored form holds the
    // stamp time, not stamp plus lifetime.
    CCacheEntry entry = Entry({CHeadendRTT("gw.test", 12)}, "gw.test;", 0);
    ASSERT_EQ(cache->AddEntry(entry), 0);
    ASSERT_NE(m_env.global(), nullptr);
    // Each entry opens on a new line with its key from the current network in DNS, one
    // HeadendRTTInfo per headend, then KnownHeadends and Expiration.
    EXPECT_EQ(m_env.global()->getAHSCacheXML(),
              "\n<SelectionEntry>\n<DNS>d|10.0.0.1;</DNS>\n<HeadendRTTInfo>\n<Headend>gw.test</Headend>"
              "\n<RTT>12</RTT></HeadendRTTInfo>\n<KnownHeadends>gw.test;</KnownHeadends>"
              "\n<Expiration>1700000000</Expiration></SelectionEntry>");
    // Writing marks the preferences as changed.
    EXPECT_TRUE(m_env.global()->hasUpdates());
}

TEST_F(SelectionCacheTest, StoredFormReadsBack)
{
    vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
    CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
    ASSERT_NE(cache, nullptr);
    // a is well within the lifetime, b exactly one lifetime old, c recent; the empty key sits
    // among them to show it is skipped when writing.
    const std::map<std::string, CCacheEntry> entries = {
        {"a|10.9.9.9;", Entry({CHeadendRTT("gw.test", 12), CHeadendRTT("[2001:db8::1]:8443", 40)},
                             "[2001:db8::1]:8443;gw.test;", T0 - 100)},
        {"b|10.8.8.8;", Entry({}, "", T0 - LIFETIME)},
        {"c|10.7.7.7;", Entry({CHeadendRTT("old.gw.test", 1)}, "old.gw.test;", T0 - 50)},
        {"", Entry({CHeadendRTT("never", 1)}, "never;", T0)},  // an empty key is never written
    };
    // The binding copies each pair, since entries is const and AddEntry stamps the entry it is
    // given.
    for (auto [key, entry] : entries) ASSERT_EQ(cache->AddEntry(entry, key), 0);
    CCacheEntry fresh = Entry({CHeadendRTT("gw2.test", 3)}, "gw2.test;", 0);
    ASSERT_EQ(cache->AddEntry(fresh), 0);
    release();

    // One second later the entry made a lifetime ago is not read back.
    clock.set(CTimeVal(static_cast<std::int64_t>(T0 + 1), 0));
    // The new instance reads the stored text back.
    cache = create(NetworkJson("d", "\"10.0.0.1\""));
    ASSERT_NE(cache, nullptr);
    std::map<std::string, CCacheEntry> expected = entries;
    // b is one second past its lifetime at T0 + 1 and is dropped while reading.
    expected.erase("b|10.8.8.8;");
    expected.erase("");
    // fresh was stamped with the clock, T0, when it was added.
    expected["d|10.0.0.1;"] = Entry({CHeadendRTT("gw2.test", 3)}, "gw2.test;", T0);
    EXPECT_EQ(cache->getEntries(), expected);
}

TEST_F(SelectionCacheTest, ReadingCarriesValuesFromEntryToEntry)
{
    vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
    // Values read from one SelectionEntry carry into the next unless set again: in the second case
    // k2 takes k1's KnownHeadends and Expiration, and b takes a's RTT 7. An entry without DNS is
    // filed under the previous key, replacing that entry. RTT is read from its leading number, so
    // "12ms" gives 12 and " 5 " gives 5, while 99999999999 gives 0. Expiration -1 and a missing
    // first Expiration both give the clock, T0.
    struct Case
    {
        const char* what;
        const char* text;
        std::map<std::string, CCacheEntry> entries;
    } const cases[] = {
        {"first without Expiration is stamped now",
         "<SelectionEntry><DNS>k1;</DNS><HeadendRTTInfo><Headend>a</Headend><RTT>12ms</RTT></HeadendRTTInfo>"
         "<KnownHeadends>a;</KnownHeadends></SelectionEntry>",
         {{"k1;", Entry({CHeadendRTT("a", 12)}, "a;", T0)}}},
        {"later entry takes the earlier one's values",
         "<SelectionEntry><DNS>k1;</DNS><HeadendRTTInfo><Headend>a</Headend><RTT>7</RTT></HeadendRTTInfo>"
         "<HeadendRTTInfo><Headend>b</Headend></HeadendRTTInfo><KnownHeadends>a;b;</KnownHeadends>"
         "<Expiration>1699999000</Expiration></SelectionEntry>"
         "<SelectionEntry><DNS>k2;</DNS></SelectionEntry>",
         {{"k1;", Entry({CHeadendRTT("a", 7), CHeadendRTT("b", 7)}, "a;b;", T0 - 1000)},
          {"k2;", Entry({}, "a;b;", T0 - 1000)}}},
        {"missing DNS replaces the entry before",
         "<SelectionEntry><DNS>k1;</DNS><HeadendRTTInfo><Headend>a</Headend><RTT>1</RTT></HeadendRTTInfo>"
         "<Expiration>1700000000</Expiration></SelectionEntry>"
         "<SelectionEntry><HeadendRTTInfo><Headend>b</Headend><RTT>2</RTT></HeadendRTTInfo></SelectionEntry>",
         {{"k1;", Entry({CHeadendRTT("b", 2)}, "", T0)}}},
        {"same DNS twice keeps the later",
         "<SelectionEntry><DNS>k;</DNS><RTT>abc</RTT><HeadendRTTInfo><Headend>a</Headend><RTT>abc</RTT>"
         "</HeadendRTTInfo><Expiration>1700000000</Expiration></SelectionEntry>"
         "<SelectionEntry><DNS>k;</DNS><HeadendRTTInfo><Headend>c</Headend><RTT>99999999999</RTT>"
         "</HeadendRTTInfo></SelectionEntry>",
         {{"k;", Entry({CHeadendRTT("c", 0)}, "", T0)}}},
        {"attributes and other elements are ignored",
         "<SelectionEntry x=\"1\"><DNS a=\"b\">k;</DNS><Other>z</Other><HeadendRTTInfo><Headend>a</Headend>"
         "<RTT> 5 </RTT></HeadendRTTInfo><Expiration>-1</Expiration></SelectionEntry>",
         {{"k;", Entry({CHeadendRTT("a", 5)}, "", T0)}}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(m_env.global(), nullptr);
        // Set before creating, since the instance reads the stored text while it is being created.
        m_env.global()->setAHSCacheXML(c.text);
        CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->getEntries(), c.entries);
        release();
    }
}

TEST_F(SelectionCacheTest, UnreadableTextFailsEveryCreation)
{
    ASSERT_NE(m_env.global(), nullptr);
    // Text with an unclosed SelectionEntry cannot be parsed.
    m_env.global()->setAHSCacheXML("<SelectionEntry><DNS>k;</DNS>");
    vxtest::ScopedLogCapture log;
    // The second attempt fails the same way, so the first left no instance that would turn its
    // error into ALREADY_INITIALIZED.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CSelectionCache* cache = nullptr;
        EXPECT_EQ(CSelectionCache::createSingletonInstance(cache), SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
        EXPECT_EQ(cache, nullptr);
    }
    EXPECT_TRUE(log.Contains("Unable to parse YBT cache xml"));
    // A text that tries to close the root early does not parse either.
    m_env.global()->setAHSCacheXML("</HeadendSelectionCache><HeadendSelectionCache>");
    CSelectionCache* cache = nullptr;
    EXPECT_EQ(CSelectionCache::createSingletonInstance(cache), SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS);
}

TEST_F(SelectionCacheTest, PolicyForbiddingTheCacheEmptiesIt)
{
    const std::string stored =
        "\n<SelectionEntry>\n<DNS>d|10.0.0.1;</DNS>\n<HeadendRTTInfo>\n<Headend>gw.test</Headend>"
        "\n<RTT>12</RTT></HeadendRTTInfo>\n<KnownHeadends>gw.test;</KnownHeadends>"
        "\n<Expiration>1700000000</Expiration></SelectionEntry>";
    // Both values of RestrictPreferenceCaching forbid the cache.
    for (const char* restriction : {"AutomaticServerSelection", "All"}) {
        SCOPED_TRACE(restriction);
        vxtest::ScopedTestClock clock(CTimeVal(static_cast<std::int64_t>(T0), 0));
        // The policy is written before loading so the loaded preferences carry it; the stored text
        // is set only after loading.
        m_env.writePolicy(PolicyFile(std::string("<RestrictPreferenceCaching>") + restriction +
                                     "</RestrictPreferenceCaching>"));
        ASSERT_EQ(m_env.load(), 0);
        ASSERT_NE(m_env.global(), nullptr);
        m_env.global()->setAHSCacheXML(stored);
        vxtest::ScopedLogCapture log;
        CSelectionCache* cache = create(NetworkJson("d", "\"10.0.0.1\""));
        ASSERT_NE(cache, nullptr);
        // The stored entry is ignored on creation.
        EXPECT_TRUE(cache->getEntries().empty());
        EXPECT_TRUE(log.Contains("Local policy setting restricts using automatic headend selection cache information."));
        CCacheEntry entry = Entry({CHeadendRTT("gw.test", 3)}, "gw.test;", 0);
        // AddEntry still reports success, but the stored text is emptied rather than written.
        EXPECT_EQ(cache->AddEntry(entry), 0);
        EXPECT_EQ(m_env.global()->getAHSCacheXML(), "");
        EXPECT_TRUE(log.Contains("Local policy setting restricts caching automatic headend selection information."));
        release();
    }
    // With no stored text nothing is said about using the cache.
    m_env.global()->setAHSCacheXML("");
    vxtest::ScopedLogCapture log;
    EXPECT_NE(create(NetworkJson("d", "\"10.0.0.1\"")), nullptr);
    EXPECT_FALSE(log.Contains("restricts using"));
}

}  // namespace
