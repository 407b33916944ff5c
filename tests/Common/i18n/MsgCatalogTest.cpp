// Tests of MsgCatalog: translation through msgfmt-built catalogs in a temporary install
// directory, the fallbacks between locales and catalogs, the switches that turn translation
// off, messages with values, character references and the choice of a supported language.
// ctest label: i18n
// ctest needs: seams
#include "i18n/MsgCatalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CatalogFixture.h"
#include "PlatformBundle.h"
#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "Utility/CStoragePath.h"
#include "Xml/XmlLocalVXPolMgr.h"
#include "i18n/MsgWithArg.h"

namespace {

using vxtest::PoMessage;
using vxtest::ScopedEnv;

// Messages compiled into the fr primary catalog. "Same in both" maps to its own English text, and
// "It&#39;s %1$s" keeps a character reference in both texts. The "One host" entry carries a plural
// pair as well; PluralForms expects only its singular translation to come back.
const std::vector<PoMessage> PRIMARY_FR = {
    {"Contacting %1$s.", "Contact de %1$s en cours.", "", ""},
    {"Moving %1$s to %2$s", "%2$s reçoit %1$s", "", ""},
    {"Not Available", "Non disponible", "", ""},
    {"Same in both", "Same in both", "", ""},  // identical to the English text
    {"One host", "Un hôte", "%1$s hosts", "%1$s hôtes"},
    {"It&#39;s %1$s", "C&#39;est %1$s", "", ""},
};
// Messages for the fr default catalog. Two ids overlap the primary set so that tests can see which
// catalog wins: the primary answer is expected for "Contacting %1$s.", and the default one for
// "Same in both".
const std::vector<PoMessage> DEFAULT_FR = {
    {"Only in the default", "Seulement par défaut", "", ""},
    {"Same in both", "Pareil", "", ""},
    {"Contacting %1$s.", "(défaut) %1$s", "", ""},
};

// Each test gets a fresh temporary install directory, settings that point the install and GUI
// resource directories at it, and a locale environment in which LANG is the only locale variable
// set.
class MsgCatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting first means no catalog state from an earlier test in this process carries over
        // before the storage path is created.
        MsgCatalog::ResetForTests();
        // CreateSingletonInstance fills m_storagePath. TearDown releases it only when it is
        // non-null, which is why WithoutStoragePathTextsStayEnglish nulls the member after
        // releasing it itself.
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storagePath), 0);
    }

    void TearDown() override
    {
        // m_policyMgr is set only by LoadPolicy, so tests that never load a policy skip this
        // release.
        if (m_policyMgr) XmlLocalVXPolMgr::releaseInstance();
        if (m_storagePath) CStoragePath::releaseInstance(m_storagePath);
        // The scoped settings and environment members are restored by their destructors, which run
        // after TearDown in reverse declaration order.
        MsgCatalog::ResetForTests();
    }

    // getLocalizationPath is expected to return exactly this directory (see
    // LocalizationPathReplacesTheInstallDirectory).
    std::string PrimaryDir() const { return m_install.path() + "/l10n"; }
    // This lies under the GUI resources directory set by m_guiSetting and matches
    // getEmbeddedLocalizationPath.
    std::string DefaultDir() const { return m_install.path() + "/gui/l10n"; }

    // A fatal assertion inside this helper returns only from the helper, so the calling test keeps
    // running and may show further mismatches after a failed compile.
    void CompileBoth()
    {
        // One error string serves both compilations; it is streamed only when its own compile
        // fails.
        std::string error;
        // The primary catalog is big-endian: both byte orders meet in one lookup path.
        ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(PrimaryDir(), "fr", MsgCatalog::PRIMARY_DOMAIN),
                                           PRIMARY_FR, true, &error))
            << error;
        // The default catalog is written in the other byte order, with the third argument set to
        // false.
        ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(DefaultDir(), "fr", MsgCatalog::DEFAULT_DOMAIN),
                                           DEFAULT_FR, false, &error))
            << error;
    }

    // Writes the local policy file and lets the process-wide manager load it.
    void LoadPolicy(bool bypassDefaultLocalization)
    {
        // The policy file carries only the BypassDefaultLocalization element, written as the
        // literal true or false.
        m_install.write("VexalinkLocalPolicy.xml",
                        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<VexalinkLocalPolicy>\n<BypassDefaultLocalization>") +
                            (bypassDefaultLocalization ? "true" : "false") +
                            "</BypassDefaultLocalization>\n</VexalinkLocalPolicy>\n");
        // The singleton is created before the load so that m_policyMgr is valid for
        // LoadLocalVexalinkPolicy and for the release in TearDown.
        ASSERT_EQ(XmlLocalVXPolMgr::createSingletonInstance(m_policyMgr), 0);
        ASSERT_EQ(m_policyMgr->LoadLocalVexalinkPolicy(), 0);
    }

    // The output is pre-filled with "stale" so that every check also proves getMessage overwrites
    // it, including for null or empty ids. The helper is static so that the worker threads in
    // ConcurrentLookupsAndLocaleChanges can call it.
    static std::string Get(const char* msgid)
    {
        std::string out = "stale";
        MsgCatalog::getMessage(msgid, out);
        return out;
    }

    vxtest::TempDir m_install;
    // Members are initialised in declaration order, so m_install already exists when these
    // settings read its path.
    vxtest::ScopedSetting m_installSetting{vxplatform::SETTING_INSTALL_DIR, m_install.path()};
    vxtest::ScopedSetting m_guiSetting{vxplatform::SETTING_GUI_RESOURCES_DIR, m_install.path() + "/gui"};
    // LC_ALL and LC_MESSAGES are cleared so that the fr_CA.UTF-8 set in LANG decides the locale.
    ScopedEnv m_lcAll{"LC_ALL", nullptr};
    ScopedEnv m_lcMessages{"LC_MESSAGES", nullptr};
    ScopedEnv m_lang{"LANG", "fr_CA.UTF-8"};
    // The bypass variable is unset by default, so translation is on unless a test sets it.
    ScopedEnv m_bypass{MsgCatalog::BYPASS_VARIABLE, nullptr};
    CStoragePath* m_storagePath = nullptr;
    XmlLocalVXPolMgr* m_policyMgr = nullptr;
};

// The locale chain fr_CA.UTF-8 gives fr-ca, which falls back to the fr catalogs. Ids then fall
// back from the primary catalog to the default one, and finally to the English id.
TEST_F(MsgCatalogTest, TranslatesWithLanguageAndCatalogFallbacks)
{
    CompileBoth();
    LoadPolicy(false);
    vxtest::ScopedLogCapture capture;
    // fr_CA.UTF-8 gives fr-ca; only fr catalogs exist.
    MsgWithArg message("Contacting %1$s.");
    // The argument fills %1$s after the message has been translated.
    message.addArgument("vpn.example.com");
    std::string out;
    MsgCatalog::getMessage(message, out, true);
    EXPECT_EQ(out, "Contact de vpn.example.com en cours.");
    EXPECT_TRUE(capture.Contains("initialized catalog: Vexalink with locale: fr-ca"));

    EXPECT_EQ(Get("Not Available"), "Non disponible");
    EXPECT_EQ(Get("Only in the default"), "Seulement par défaut");
    // A primary translation identical to the English text asks the default catalog again.
    EXPECT_EQ(Get("Same in both"), "Pareil");
    // An id found in neither catalog comes back as the id itself.
    EXPECT_EQ(Get("In no catalog"), "In no catalog");
}

// With the bypass policy set, only the primary catalog is consulted. "Same in both" therefore
// keeps the primary text, even though it equals the English.
TEST_F(MsgCatalogTest, PolicyCanBypassTheDefaultCatalog)
{
    CompileBoth();
    LoadPolicy(true);
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get("Not Available"), "Non disponible");
    EXPECT_EQ(Get("Only in the default"), "Only in the default");
    EXPECT_EQ(Get("Same in both"), "Same in both");
    EXPECT_TRUE(capture.Contains("Bypass Default Localization is set to true"));
}

// LoadPolicy is not called, so no policy manager exists. The catalog logs that failure and still
// falls back to the default catalog.
TEST_F(MsgCatalogTest, WithoutPolicyManagerBothCatalogsAreUsed)
{
    CompileBoth();
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get("Only in the default"), "Seulement par défaut");
    EXPECT_TRUE(capture.Contains("Failed to get a XmlLocalVXPolMgr instance"));
}

TEST_F(MsgCatalogTest, BypassVariableTurnsTranslationOffOnlyForTrue)
{
    CompileBoth();
    struct Case
    {
        const char* value;
        bool translated;
    };
    // Only the exact lowercase "true" turns translation off. Uppercase, "1", a trailing space and
    // the empty value all leave it on.
    const Case cases[] = {{"true", false}, {"TRUE", true}, {"1", true}, {"true ", true}, {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The reset happens before the variable is set and before the first lookup of each case,
        // so no case inherits the state of the previous one.
        MsgCatalog::ResetForTests();
        // The ScopedEnv is destroyed at the end of each iteration, which unsets the variable
        // again.
        ScopedEnv bypass(MsgCatalog::BYPASS_VARIABLE, c.value);
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(Get("Not Available"), c.translated ? "Non disponible" : "Not Available");
        EXPECT_EQ(Get("Only in the default"), c.translated ? "Seulement par défaut" : "Only in the default");
        // The bypass log line must appear exactly when translation is off.
        EXPECT_EQ(capture.Contains("Bypassing localization."), !c.translated);
    }
}

TEST_F(MsgCatalogTest, MessagesWithValues)
{
    CompileBoth();
    LoadPolicy(false);
    struct Case
    {
        const char* text;
        std::vector<std::string> values;
        bool translate;
        const char* expected;
    };
    // The Case fields are id, values, whether to translate, and expected output. "It&#39;s" is
    // translated first and its reference decoded afterwards. With no values, the % sequences stay
    // as written. An empty id gives empty output even when a value is given.
    const Case cases[] = {
        {"Moving %1$s to %2$s", {"file", "host"}, true, "host reçoit file"},
        {"Moving %1$s to %2$s", {"file", "host"}, false, "Moving file to host"},
        {"Contacting %1$s.", {"gw"}, false, "Contacting gw."},
        {"It&#39;s %1$s", {"me"}, true, "C'est me"},
        // No values: the text is not formatted, but its references are decoded.
        {"100% &#x27;sure&#X27; %s %d", {}, false, "100% 'sure' %s %d"},
        {"", {"v"}, true, ""},
    };
    for (const Case& c : cases) {
        MsgWithArg message(c.text);
        for (const std::string& v : c.values) message.addArgument(v);
        // The output starts stale so that the empty-id case proves it is overwritten.
        std::string out = "stale";
        MsgCatalog::getMessage(message, out, c.translate);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

// No catalogs are compiled here; null and empty ids must be handled before any catalog is needed.
TEST_F(MsgCatalogTest, NullAndEmptyMessageIds)
{
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get(nullptr), "");
    // A null id logs exactly one error line, while an empty id logs nothing.
    EXPECT_EQ(capture.logger().Texts().size(), 1u);
    EXPECT_TRUE(capture.Contains("Error getting the translated message. NULL pointer."));
    capture.logger().Clear();
    EXPECT_EQ(Get(""), "");
    EXPECT_TRUE(capture.logger().Texts().empty());

    std::string out = "stale";
    // A null or an empty plural id gives empty output for n = 2.
    MsgCatalog::getMessage("a", nullptr, 2, out);
    EXPECT_EQ(out, "");
    MsgCatalog::getMessage("a", "", 2, out);
    EXPECT_EQ(out, "");
}

TEST_F(MsgCatalogTest, PluralForms)
{
    CompileBoth();
    LoadPolicy(false);
    std::string out;
    // With n = 1 the singular translation is returned; with n = 5 the English plural id comes back
    // untranslated.
    MsgCatalog::getMessage("One host", "%1$s hosts", 1, out);
    EXPECT_EQ(out, "Un hôte");
    MsgCatalog::getMessage("One host", "%1$s hosts", 5, out);
    EXPECT_EQ(out, "%1$s hosts");
}

TEST_F(MsgCatalogTest, ANewLocaleShowsAtOnce)
{
    CompileBoth();
    LoadPolicy(false);
    // The de catalog appears after fr lookups have already happened.
    ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(PrimaryDir(), "de", MsgCatalog::PRIMARY_DOMAIN),
                                       {{"Not Available", "Nicht verfügbar", "", ""}}));
    EXPECT_EQ(Get("Not Available"), "Non disponible");
    // Switching locale reaches the new catalog at once, without initCatalog. "C" gives the English
    // ids.
    MsgCatalog::setCurrentLocale("de");
    EXPECT_EQ(Get("Not Available"), "Nicht verfügbar");
    MsgCatalog::setCurrentLocale("fr-ca");
    EXPECT_EQ(Get("Not Available"), "Non disponible");
    MsgCatalog::setCurrentLocale("C");
    EXPECT_EQ(Get("Not Available"), "Not Available");
}

TEST_F(MsgCatalogTest, SetCatalogBindsOnlyANewName)
{
    CompileBoth();
    LoadPolicy(false);
    EXPECT_EQ(Get("Not Available"), "Non disponible");
    const std::string path = vxtest::CatalogPath(PrimaryDir(), "fr", MsgCatalog::PRIMARY_DOMAIN);
    // The fr primary file is recompiled in place with a different translation.
    ASSERT_TRUE(vxtest::CompileCatalog(path, {{"Not Available", "Indisponible", "", ""}}));
    // The same name binds nothing again: the loaded catalog stays in use.
    EXPECT_TRUE(MsgCatalog::setCatalog(MsgCatalog::PRIMARY_DOMAIN, MsgCatalog::DEFAULT_DOMAIN));
    EXPECT_EQ(Get("Not Available"), "Non disponible");
    // After initCatalog the name is bound again and the next lookup reads the new file.
    MsgCatalog::initCatalog();
    vxtest::ScopedLogCapture capture;
    EXPECT_TRUE(MsgCatalog::setCatalog(MsgCatalog::PRIMARY_DOMAIN, MsgCatalog::DEFAULT_DOMAIN));
    EXPECT_TRUE(capture.Contains("The character set is utf-8."));
    EXPECT_EQ(Get("Not Available"), "Indisponible");
    // unmap releases the primary catalog; the next lookup loads it again.
    MsgCatalog::unmap();
    EXPECT_EQ(Get("Not Available"), "Indisponible");
}

// A catalog in Latin-1 is read into UTF-8: its texts never come out as Latin-1 bytes, and the
// character set then reported is UTF-8.
TEST_F(MsgCatalogTest, OtherCharacterSetsAreConverted)
{
    // The primary catalog is built from PO text rather than CompileCatalog so that its charset
    // header can be edited.
    const std::string path = vxtest::CatalogPath(PrimaryDir(), "fr", MsgCatalog::PRIMARY_DOMAIN);
    std::string po = vxtest::PoText({{"Not Available", "Indisponible \xe0 pr\xe9sent", "", ""}});
    const std::string utf8 = "charset=UTF-8";
    // This relies on PoText writing "charset=UTF-8"; if it did not, find would return npos and
    // replace would throw std::out_of_range.
    po.replace(po.find(utf8), utf8.size(), "charset=ISO-8859-1");
    ASSERT_TRUE(vxtest::CompilePo(path, po));
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get("Not Available"), "Indisponible à présent");
    EXPECT_TRUE(capture.Contains("is converted from ISO-8859-1 to UTF-8"));
    MsgCatalog::initCatalog();
    // Rebinding with an empty default name must not report the converted character set as
    // unsupported.
    EXPECT_TRUE(MsgCatalog::setCatalog(MsgCatalog::PRIMARY_DOMAIN, ""));
    EXPECT_FALSE(capture.Contains("is unsupported"));
}

// The damaged primary file is skipped: an id only it holds stays English, and an id the default
// also holds takes the default text.
TEST_F(MsgCatalogTest, DamagedPrimaryCatalogFallsBackToTheDefault)
{
    CompileBoth();
    LoadPolicy(false);
    // The hard-coded path must stay the one CatalogPath gives for the fr primary domain, so that
    // the compiled file is overwritten with these eight bytes.
    m_install.write("l10n/fr/LC_MESSAGES/Vexalink.mo", std::string("\xde\x12\x04\x95\x01\0\0\0", 8));
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get("Not Available"), "Not Available");
    EXPECT_EQ(Get("Contacting %1$s."), "(défaut) %1$s");
    EXPECT_TRUE(capture.Contains("is not used"));
}

// Nothing is logged while the catalog lock is held: a log sink that needs a translation, or
// waits for a thread that does, would wait on it for ever. Every text logged on the way (the
// initialisation, the damaged catalog) finds the lock free for another thread.
TEST_F(MsgCatalogTest, LogsNothingWhileHoldingItsLock)
{
    CompileBoth();
    LoadPolicy(false);
    m_install.write("l10n/fr/LC_MESSAGES/Vexalink.mo", std::string("\xde\x12\x04\x95\x01\0\0\0", 8));
    std::atomic<int> loggedUnderTheLock{0};
    vxtest::ScopedLogCapture capture;
    // For each logged text, the observer asks another thread to make a catalog call and waits up
    // to two seconds for it.
    capture.logger().SetObserver([&](const std::string&) {
        // The promise lives in a shared_ptr because the detached thread may outlive this observer
        // call.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> took = done->get_future();
        // Detached: when the lock is held it finishes as soon as the lock is given back.
        std::thread([done] {
            (void)MsgCatalog::getLocalizationDataLength();
            done->set_value();
        }).detach();
        // A timeout is counted as a text logged while the lock was held.
        if (took.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++loggedUnderTheLock;
    });
    EXPECT_EQ(Get("Not Available"), "Not Available");
    // The observer captures locals by reference, so it is removed before they go out of scope and
    // before TearDown logs anything.
    capture.logger().SetObserver(nullptr);
    EXPECT_TRUE(capture.Contains("initialized catalog"));
    EXPECT_TRUE(capture.Contains("is not used"));
    EXPECT_EQ(loggedUnderTheLock.load(), 0);
}

TEST_F(MsgCatalogTest, WithoutStoragePathTextsStayEnglish)
{
    CompileBoth();
    // The member is nulled after the release so that TearDown does not release the instance a
    // second time.
    CStoragePath::releaseInstance(m_storagePath);
    m_storagePath = nullptr;
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get("Not Available"), "Not Available");
    EXPECT_TRUE(capture.Contains("CSTORAGEPATH_ERROR_NO_INSTANCE"));
}

TEST_F(MsgCatalogTest, LocalizationPathReplacesTheInstallDirectory)
{
    std::string dir;
    MsgCatalog::getLocalizationPath(dir);
    EXPECT_EQ(dir, m_install.path() + "/l10n");
    MsgCatalog::getEmbeddedLocalizationPath(dir);
    EXPECT_EQ(dir, m_install.path() + "/gui/l10n");
    // The trailing slash is not doubled: the expected result is "/srv/texts/l10n".
    MsgCatalog::setLocalizationPath("/srv/texts/");
    MsgCatalog::getLocalizationPath(dir);
    EXPECT_EQ(dir, "/srv/texts/l10n");
}

TEST_F(MsgCatalogTest, ConcurrentLookupsAndLocaleChanges)
{
    CompileBoth();
    LoadPolicy(false);
    ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(PrimaryDir(), "de", MsgCatalog::PRIMARY_DOMAIN),
                                       {{"Not Available", "Nicht verfügbar", "", ""}}));
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the elements are read only after every join, so
    // the counters need no locking.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 300; ++i) {
                // Thread 0 switches locale every 10 iterations, to de when i is a multiple of 20
                // and to fr otherwise. Every lookup must return one of the two translations and
                // never the English text.
                if (t == 0 && i % 10 == 0) MsgCatalog::setCurrentLocale(i % 20 == 0 ? "de" : "fr");
                const std::string got = Get("Not Available");
                if (got != "Non disponible" && got != "Nicht verfügbar") ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0);
}

TEST(MsgCatalog, ChoosesFromSupportedLanguages)
{
    struct Case
    {
        std::vector<std::string> supported;
        const char* langCode;
        long result;
        const char* expected;
    };
    const std::vector<std::string> european = {"de", "fr-ca", "fr"};
    const std::vector<std::string> chinese = {"zh-tw", "zh-cn"};
    // A regional code falls back to its base language (fr-be gives fr). Hong Kong, Macau and Hant
    // codes map to zh-tw, while Singapore and Hans codes map to zh-cn, with Hant matched
    // regardless of case. No match gives an empty result with code 0.
    const Case cases[] = {
        {european, "fr-ca", 0, "fr-ca"},
        {european, "fr-be", 0, "fr"},
        {european, "en-us", 0, ""},
        {european, "fr", GLOBAL_ERROR_UNEXPECTED, ""},
        {chinese, "zh-hk", 0, "zh-tw"},
        {chinese, "zh-mo", 0, "zh-tw"},
        {chinese, "zh-hant-tw", 0, "zh-tw"},
        {chinese, "zh-HANT-tw", 0, "zh-tw"},
        {chinese, "zh-sg", 0, "zh-cn"},
        {chinese, "zh-hans-cn", 0, "zh-cn"},
        {chinese, "zh-tw", 0, "zh-tw"},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs(c.supported, out, c.langCode), c.result)
            << c.langCode;
        EXPECT_EQ(out, c.expected) << c.langCode;
    }
    std::string out = "kept";
    // An empty supported list returns 0 and leaves the output untouched.
    EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs({}, out, "fr-ca"), 0);
    EXPECT_EQ(out, "kept");
    // The comparator is expected to be true when its first code is the shorter one.
    EXPECT_TRUE(sortLangCodeByLength("fr", "fr-ca"));
    EXPECT_FALSE(sortLangCodeByLength("fr-ca", "de"));
}

TEST(MsgCatalog, DecodesNumericCharacterReferences)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"It&#39;s", "It's"},
        {"&#x27;&#X27;", "''"},
        {"caf&#233;", "caf\xE9"},
        {"&#38;#65;", "A"},                    // decoded again from the front
        {"&&#35;39;", "'"},                    // the new byte completes a reference behind it
        {"&#38;&#35;39;", "'"},
        {"a&#39;b&#12x;c", "a&#39;b&#12x;c"},  // one malformed reference: nothing is decoded
        {"&#39;&#;tail", "'"},                 // no digits: value 0 ends the text there
        {"ab&#x;cd", "ab"},
        {"x&#256;y", "x"},                     // only the low 8 bits are kept
        {"a&#39", "a&#39"},                    // no ';': the rest is left as it is
        {"&#39;&#", "'&#"},
        {"no references", "no references"},
        {"&amp; &lt;", "&amp; &lt;"},
        {std::string("ab\0&#39;", 8), "ab"},   // read up to the first NUL
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        MsgCatalog::translateHtmlEntities(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// The decoder searches again from the front after each reference, as the simple form below
// does literally on a C string; both must agree on every text.
std::string DecodeBySimpleRepeatedSearch(const std::string& text)
{
    // The copy stops at the first NUL and keeps a terminator, so embedded NULs truncate the text
    // just as the decoder does.
    std::vector<char> copy(text.c_str(), text.c_str() + std::strlen(text.c_str()) + 1);
    for (;;) {
        // Searching again from the front lets a decoded byte start a new reference. For example,
        // "&&#35;39;" becomes "&#39;" and then "'".
        char* start = std::strstr(copy.data(), "&#");
        if (!start) break;
        char* semicolon = std::strchr(start + 2, ';');
        if (!semicolon) break;
        const bool hex = start[2] == 'x' || start[2] == 'X';
        char* end = nullptr;
        // strtol also accepts leading spaces, a sign, and a 0x prefix in base 16. The random
        // alphabet includes these characters, so both decoders must treat them alike. With no
        // digits, end equals the semicolon and the value is 0.
        const long value = std::strtol(start + 2 + (hex ? 1 : 0), &end, hex ? 16 : 10);
        // Any reference whose number does not end at its semicolon leaves the whole original text
        // unchanged.
        if (end != semicolon) return text;  // unchanged, even past a NUL
        *start = static_cast<char>(static_cast<unsigned long>(value) & 0xFF);
        // The tail, including its terminator, moves left over the rest of the reference.
        std::memmove(start + 1, semicolon + 1, std::strlen(semicolon + 1) + 1);
    }
    return copy.data();
}

TEST(MsgCatalog, DecodingMatchesTheSimpleRepeatedSearch)
{
    // sizeof counts all 14 entries, including the '\0', so generated texts can contain embedded
    // NULs.
    const char alphabet[] = {'&', '#', 'x', 'X', '3', '8', '5', '9', ';', 'a', '0', ' ', '-', '\0'};
    // A fixed seed makes every run test the same 20000 texts.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        seed = seed * 1664525u + 1013904223u;
        // Lengths range from 0 to 23.
        const std::size_t length = seed % 24;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += alphabet[(seed >> 16) % sizeof(alphabet)];
        }
        std::string decoded = text;
        MsgCatalog::translateHtmlEntities(decoded);
        // ASSERT stops at the first disagreement and prints the text that caused it.
        ASSERT_EQ(decoded, DecodeBySimpleRepeatedSearch(text)) << "text: " << text;
    }
}

TEST(MsgCatalog, FormatsFromCodeFormats)
{
    EXPECT_EQ(MsgCatalog::msgFormat("%s has %d", "gw", 3), "gw has 3");
    EXPECT_EQ(MsgCatalog::msgFormat(nullptr), "");
    // A 3000-character argument is expected to come out capped at 2047 characters.
    EXPECT_EQ(MsgCatalog::msgFormat("%s", std::string(3000, 'x').c_str()).size(), 2047u);
}

TEST(MsgCatalog, DataAccessorsKeepWhatTheyAreGiven)
{
    int marker = 0;
    MsgCatalog::setLocalizationDataPtr(&marker);
    MsgCatalog::setLocalizationDataLength(17);
    EXPECT_EQ(MsgCatalog::getLocalizationDataPtr(), &marker);
    EXPECT_EQ(MsgCatalog::getLocalizationDataLength(), 17);
    // The pointer is cleared because marker is a local that dies with this test; the length is
    // cleared so that later tests do not see 17.
    MsgCatalog::setLocalizationDataPtr(nullptr);
    MsgCatalog::setLocalizationDataLength(0);
}

}  // namespace
