// Tests of the catalog reader: lookups in msgfmt-built catalogs of both byte orders, locale
// fallbacks, damaged files, bindings, and a comparison with the C library's dgettext.
// ctest label: i18n
#include "i18n/QvxIntl.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CatalogFixture.h"
#include "TestSupport.h"

namespace {

using vxtest::PoMessage;

const std::vector<PoMessage> FRENCH = {
    {"Contacting %1$s.", "Contact de %1$s en cours.", "", ""},
    {"Connected", "Connecté", "", ""},
    {"Disconnect", "Déconnecter", "", ""},
    {"Moving %1$s to %2$s", "%2$s reçoit %1$s", "", ""},
    {"One host", "Un hôte", "%1$s hosts", "%1$s hôtes"},
    {"Zebra", "Zèbre", "", ""},
};

std::string ReadBytes(const std::string& path)
{
    return vxtest::ReadFile(path);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::uint32_t Word(const std::string& bytes, std::size_t at)
{
    std::uint32_t w;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

void SetWord(std::string& bytes, std::size_t at, std::uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

std::uint32_t Size(const std::string& bytes)
{
    return static_cast<std::uint32_t>(bytes.size());
}

// LC_MESSAGES and LC_CTYPE set to C.UTF-8 and LANGUAGE to fr for the C library's catalogs,
// all put back when the object goes.
class FrenchInUtf8
{
public:
    FrenchInUtf8()
    {
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        m_messages = messages ? messages : "C";
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        m_ctype = ctype ? ctype : "C";
        const char* language = std::getenv("LANGUAGE");
        m_language = language ? language : "";
        m_ok = std::setlocale(LC_MESSAGES, "C.UTF-8") != nullptr && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
        ::setenv("LANGUAGE", "fr", 1);
    }
    ~FrenchInUtf8()
    {
        if (m_language.empty())
            ::unsetenv("LANGUAGE");
        else
            ::setenv("LANGUAGE", m_language.c_str(), 1);
        std::setlocale(LC_MESSAGES, m_messages.c_str());
        std::setlocale(LC_CTYPE, m_ctype.c_str());
    }
    FrenchInUtf8(const FrenchInUtf8&) = delete;
    FrenchInUtf8& operator=(const FrenchInUtf8&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_messages;
    std::string m_ctype;
    std::string m_language;
    bool m_ok = false;
};

class QvxIntl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Bindings live for the whole process: every test uses a domain of its own.
        m_domain = std::string("Reader_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::string Catalog(const std::string& locale) const
    {
        return vxtest::CatalogPath(m_dir.path(), locale, m_domain);
    }

    void Compile(const std::string& locale, const std::vector<PoMessage>& messages, bool big = false)
    {
        std::string error;
        ASSERT_TRUE(vxtest::CompileCatalog(Catalog(locale), messages, big, &error)) << error;
    }

    // Binds the fixture's domain to its temporary directory. A test may call it again to rebind
    // after files change, or to bind before any catalog exists.
    void Bind() { ASSERT_NE(qvxintl::bindtextdomain(m_domain.c_str(), m_dir.path().c_str()), nullptr); }

    // Looks up the singular form only, with count 1 and no plural text. A null result becomes the
    // text "<null>", so that EXPECT_EQ on std::string can compare it and show it.
    std::string Get(const char* msgid, const char* locale)
    {
        const char* result = qvxintl::qvx_dcngettext(m_domain.c_str(), msgid, nullptr, 1,
                                                     qvxintl::CATEGORY_MESSAGES, locale);
        return result ? result : "<null>";
    }

    // A new temporary directory for each test, built before SetUp runs. Catalog() and Bind() both
    // point into it.
    vxtest::TempDir m_dir;
    std::string m_domain;
};

TEST_F(QvxIntl, TranslatesFromCatalogsOfEitherByteOrder)
{
    // Each byte order gets its own directory and its own domain, because a binding lasts for the
    // whole process and a second bind of the same domain would be a rebind.
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        vxtest::TempDir dir;
        const std::string domain = m_domain + (big ? "_big" : "_little");
        std::string error;
        ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(dir.path(), "fr-ca", domain), FRENCH,
                                           big, &error))
            << error;
        if (big) {
            // Reading the first word in host order checks that the compiler really wrote the other
            // byte order. Otherwise the big-endian pass would only test the little-endian path
            // again.
            EXPECT_EQ(Word(ReadBytes(vxtest::CatalogPath(dir.path(), "fr-ca", domain)), 0),
                      qvxintl::MO_MAGIC_SWAPPED);
        }
        ASSERT_NE(qvxintl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
        // Count 1 with no plural text returns the singular translation of every entry. For the
        // plural entry "One host" that is "Un hôte".
        for (const PoMessage& m : FRENCH) {
            const char* got = qvxintl::qvx_dcngettext(domain.c_str(), m.id.c_str(), nullptr, 1, 6, "fr-ca");
            EXPECT_STREQ(got, m.translation.c_str());
        }
        // The header is the translation of the empty key.
        const char* header = qvxintl::qvx_dcngettext(domain.c_str(), "", nullptr, 1, 6, "fr-ca");
        // The header exists only if the empty key is looked up like any other key and is not taken
        // for a miss.
        ASSERT_NE(header, nullptr);
        EXPECT_NE(std::strstr(header, "charset=UTF-8"), nullptr);
    }
}

TEST_F(QvxIntl, MissesReturnTheKeyItself)
{
    Compile("fr", FRENCH);
    Bind();
    // Smaller than every key, between two adjacent keys, greater than every key, a prefix.
    for (const char* key : {"AAA", "Connected!", "Contacting", "Mz", "zzz", "Disconnec"}) {
        const char* got = qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 6, "fr");
        // This compares pointers, not texts: a miss must return the very pointer that was passed
        // in, not a copy of the key.
        EXPECT_EQ(got, key) << key;
    }
    // A null key has no key to return, so the result is null.
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), nullptr, nullptr, 1, 6, "fr"), nullptr);
}

TEST_F(QvxIntl, PluralCountSelectsTheLookedUpText)
{
    Compile("fr", FRENCH);
    Bind();
    const char* one = qvxintl::qvx_dcngettext(m_domain.c_str(), "One host", "%1$s hosts", 1, 6, "fr");
    EXPECT_STREQ(one, "Un hôte");
    // No plural formula: any other count looks the plural text up as a key of its own.
    const char* many = qvxintl::qvx_dcngettext(m_domain.c_str(), "One host", "%1$s hosts", 3, 6, "fr");
    EXPECT_STREQ(many, "%1$s hosts");
    // No domain is bound for this lookup, so the key comes back. Count 1 picks the singular text
    // "a".
    EXPECT_STREQ(qvxintl::qvx_ngettext("a", "b", 1), "a");
    // Count 0 counts as "not one" and selects the plural text. This is the same rule as for 3
    // above.
    EXPECT_STREQ(qvxintl::qvx_dngettext("d", "a", "b", 0), "b");
}

TEST_F(QvxIntl, LocaleFallbacksAndLists)
{
    // Only fr and de catalogs exist, so every fr-ca lookup below has to reach fr by the language
    // fallback.
    Compile("fr", {{"Connected", "Connecté (fr)", "", ""}});
    Compile("de", {{"Connected", "Verbunden", "", ""}});
    Bind();
    struct Case
    {
        const char* locale;
        const char* expected;
    };
    const Case cases[] = {
        {"fr-ca", "Connecté (fr)"},      // no fr-ca catalog: falls back to the language
        {"fr", "Connecté (fr)"},
        {"fr-ca:de", "Verbunden"},       // fr-ca, then de, and only then fr
        {"es:fr-ca", "Connecté (fr)"},   // the fallback cuts the whole list at its first "-"
        {"::de", "Verbunden"},           // empty pieces are skipped
        {"C", "Connected"},
        {"POSIX:de", "Connected"},       // C and POSIX end the search
        {"it:C:de", "Connected"},
        {"../fr", "Connected"},          // a piece with "/" never becomes part of a path
        {"..", "Connected"},
        {"", "Connected"},
    };
    // All rows use the same bound domain. The order in which the pieces of a list are tried
    // decides whether fr or de answers.
    for (const Case& c : cases) {
        EXPECT_EQ(Get("Connected", c.locale), c.expected) << c.locale;
    }
}

TEST_F(QvxIntl, ANewLocaleShowsItsLanguageAtOnce)
{
    Compile("fr", {{"Connected", "Connecté", "", ""}});
    Compile("de", {{"Connected", "Verbunden", "", ""}});
    Bind();
    EXPECT_EQ(Get("Connected", "fr"), "Connecté");
    EXPECT_EQ(Get("Connected", "de"), "Verbunden");
    // After a de lookup, fr-ca must still fall back to fr. The catalog loaded by the previous
    // locale is not reused.
    EXPECT_EQ(Get("Connected", "fr-ca"), "Connecté");
    EXPECT_EQ(Get("Connected", "de"), "Verbunden");
}

TEST_F(QvxIntl, RebindingLoadsTheNewDirectory)
{
    Compile("fr", {{"Connected", "Connecté", "", ""}});
    Bind();
    EXPECT_EQ(Get("Connected", "fr"), "Connecté");
    vxtest::TempDir other;
    // The same domain now gets a catalog with another translation in a second directory. Only a
    // rebind to that directory can make "Relié" appear.
    ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(other.path(), "fr", m_domain),
                                       {{"Connected", "Relié", "", ""}}));
    ASSERT_NE(qvxintl::bindtextdomain(m_domain.c_str(), other.path().c_str()), nullptr);
    EXPECT_EQ(Get("Connected", "fr"), "Relié");
}

TEST_F(QvxIntl, UnmapReleasesAndTheNextLookupLoadsAgain)
{
    Compile("fr", {{"Connected", "Connecté", "", ""}});
    Bind();
    EXPECT_EQ(Get("Connected", "fr"), "Connecté");
    // Replace the file in place; the held catalog is not affected until it is released.
    ASSERT_TRUE(vxtest::CompileCatalog(Catalog("fr"), {{"Connected", "Relié", "", ""}}));
    // The catalog already loaded stays in use even though the file on disk has changed.
    EXPECT_EQ(Get("Connected", "fr"), "Connecté");
    qvxintl::unmapdb(m_domain.c_str());
    EXPECT_EQ(Get("Connected", "fr"), "Relié");
    // Releasing a domain that was never bound, and releasing a null domain, must both return
    // without effect.
    qvxintl::unmapdb("NeverBoundDomain");
    qvxintl::unmapdb(nullptr);
}

TEST_F(QvxIntl, RefusesBadBindings)
{
    // The directory is 1024 characters long: "/" plus 1023. The domain below is also 1024
    // characters; both lengths are refused.
    const std::string longDir = "/" + std::string(1023, 'd');
    const std::string longDomain(1024, 'n');
    EXPECT_EQ(qvxintl::bindtextdomain(m_domain.c_str(), "relative/dir"), nullptr);
    EXPECT_EQ(qvxintl::bindtextdomain(m_domain.c_str(), ""), nullptr);
    EXPECT_EQ(qvxintl::bindtextdomain(m_domain.c_str(), nullptr), nullptr);
    EXPECT_EQ(qvxintl::bindtextdomain(m_domain.c_str(), longDir.c_str()), nullptr);
    EXPECT_EQ(qvxintl::bindtextdomain(longDomain.c_str(), "/tmp"), nullptr);
    EXPECT_EQ(qvxintl::bindtextdomain("", "/tmp"), nullptr);
    EXPECT_EQ(qvxintl::bindtextdomain(nullptr, "/tmp"), nullptr);
    // Nothing was bound: the domain still returns its key.
    const char* key = "Connected";
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 6, "fr"), key);
    // Setting a codeset is refused for a domain that has no binding.
    EXPECT_EQ(qvxintl::bind_textdomain_codeset(m_domain.c_str(), "UTF-8"), nullptr);
}

TEST_F(QvxIntl, BadArgumentsReturnTheKey)
{
    Compile("fr", FRENCH);
    Bind();
    const char* key = "Connected";
    const std::string longLocale(1024, 'f');
    // Category 6 is accepted in the other tests, but 0 and 7 are refused and the key comes back.
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 0, "fr"), key);
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 7, "fr"), key);
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 6, nullptr), key);
    // A 1024-character locale is refused, not shortened to its first characters.
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 6, longLocale.c_str()), key);
    // Another category is another directory level: there is no LC_TIME catalog.
    EXPECT_EQ(qvxintl::qvx_dcngettext(m_domain.c_str(), key, nullptr, 1, 5, "fr"), key);
    // The environment-reading family never translates.
    EXPECT_EQ(qvxintl::qvx_gettext(key), key);
    EXPECT_EQ(qvxintl::qvx_dgettext(m_domain.c_str(), key), key);
    EXPECT_EQ(qvxintl::qvx_dcgettext(m_domain.c_str(), key, 6), key);
}

TEST_F(QvxIntl, TextDomainIsOursAlone)
{
    // Saved so that the final check can show that qvxintl::textdomain keeps its current domain
    // apart from the C library's.
    const std::string glibcBefore = ::textdomain(nullptr);
    EXPECT_STREQ(qvxintl::textdomain(m_domain.c_str()), m_domain.c_str());
    EXPECT_STREQ(qvxintl::textdomain(nullptr), m_domain.c_str());
    Compile("fr", FRENCH);
    Bind();
    EXPECT_STREQ(qvxintl::qvx_gettextl("Connected", "fr"), "Connecté");
    EXPECT_EQ(qvxintl::getCharset(), std::string("UTF-8"));
    // An empty name resets the current domain to "messages". No catalog has been loaded for that
    // domain, so the character set reported becomes empty.
    EXPECT_STREQ(qvxintl::textdomain(""), "messages");
    EXPECT_EQ(qvxintl::getCharset(), std::string(""));
    const std::string longName(2000, 'x');
    // A name longer than the limit is cut to MAX_NAME_LENGTH characters and not refused.
    EXPECT_EQ(std::strlen(qvxintl::textdomain(longName.c_str())), qvxintl::MAX_NAME_LENGTH);
    // The C library's own current domain never moved.
    EXPECT_EQ(glibcBefore, ::textdomain(nullptr));
}

TEST(QvxIntlMagic, CheckVerMagic)
{
    struct Case
    {
        // The eight bytes given to check_ver_magic, its expected return, and the magic word it
        // should store.
        std::vector<unsigned char> bytes;
        int expected;
        unsigned int magic;
    };
    // The first four bytes give the magic and the next four the revision. A nonzero revision is
    // refused in either byte order. Even a word that is no magic is still stored in magic, though
    // the call fails.
    const Case cases[] = {
        {{0xDE, 0x12, 0x04, 0x95, 0, 0, 0, 0}, 0, qvxintl::MO_MAGIC},
        {{0x95, 0x04, 0x12, 0xDE, 0, 0, 0, 0}, 0, qvxintl::MO_MAGIC_SWAPPED},
        {{0xDE, 0x12, 0x04, 0x95, 1, 0, 0, 0}, -1, qvxintl::MO_MAGIC},
        {{0x95, 0x04, 0x12, 0xDE, 0, 0, 0, 1}, -1, qvxintl::MO_MAGIC_SWAPPED},
        {{0x95, 0x04, 0x12, 0xDE, 1, 0, 0, 0}, -1, qvxintl::MO_MAGIC_SWAPPED},
        {{1, 2, 3, 4, 0, 0, 0, 0}, -1, 0x04030201},
    };
    for (const Case& c : cases) {
        unsigned int magic = 0;
        EXPECT_EQ(qvxintl::check_ver_magic(c.bytes.data(), 8, &magic), c.expected);
        EXPECT_EQ(magic, c.magic);
    }
    unsigned int magic = 0;
    // Seven bytes are one short of magic plus revision, so the call fails. A null output pointer
    // fails as well.
    EXPECT_EQ(qvxintl::check_ver_magic(cases[0].bytes.data(), 7, &magic), -1);
    EXPECT_EQ(qvxintl::check_ver_magic(cases[0].bytes.data(), 8, nullptr), -1);

    // The conversion happens in place on a writable buffer, and digits, '-' and '.' are kept.
    char text[] = "Fr-CA.UTF-8";
    qvxintl::tolowercase(text);
    EXPECT_STREQ(text, "fr-ca.utf-8");
}

// Each damage makes the whole catalog unusable: every key comes back, one warning is logged,
// and an unchanged damaged file is not read (nor logged) again.
TEST_F(QvxIntl, DamagedCatalogsReturnTheKey)
{
    struct Case
    {
        const char* name;
        void (*damage)(std::string& bytes);
    };
    // The damages use the header words shown in the code: revision at 4, count at 8, key table
    // offset at 12 and translation table offset at 16. Each table entry holds a length and then an
    // offset.
    const Case cases[] = {
        {"revision 1", [](std::string& b) { SetWord(b, 4, 1); }},
        {"key table past the end", [](std::string& b) { SetWord(b, 12, Size(b) - 4); }},
        {"translation table beyond the file", [](std::string& b) { SetWord(b, 16, Size(b) + 64); }},
        {"huge count", [](std::string& b) { SetWord(b, 8, 0x7FFFFFFF); }},
        {"negative count", [](std::string& b) { SetWord(b, 8, 0x80000000); }},
        {"string past the end", [](std::string& b) { SetWord(b, Word(b, 12) + 12, Size(b) - 1); }},
        {"string offset beyond the file",
         [](std::string& b) { SetWord(b, Word(b, 16) + 4, 0xFFFFFFF0); }},
        {"length wraps", [](std::string& b) { SetWord(b, Word(b, 12) + 8, 0xFFFFFFFF); }},
        {"terminator missing", [](std::string& b) {
             // The key table's first entry starts at Word(b, 12), so the second starts 8 bytes
             // later. For the same reason, "string past the end" above writes to Word(b, 12) + 12,
             // which is that entry's offset field.
             const std::uint32_t entry = Word(b, 12) + 8;  // the second key
             // Offset plus length is the position of the key's NUL. Overwriting it with 'X' joins
             // the key to the bytes that follow.
             b[Word(b, entry + 4) + Word(b, entry)] = 'X';
         }},
        {"last string unterminated at the end", [](std::string& b) {
             // Cut the file right after the last string's characters, before its NUL.
             std::uint32_t end = 0;
             // The largest offset plus length over all translation entries is where the furthest
             // translation's characters end. Resizing to it drops that string's NUL.
             for (std::uint32_t i = 0; i < Word(b, 8); ++i) {
                 const std::uint32_t entry = Word(b, 16) + 8 * i;
                 end = std::max(end, Word(b, entry + 4) + Word(b, entry));
             }
             b.resize(end);
         }},
        {"oversized", [](std::string& b) { b.resize(0x100001, '\0'); }},
        {"truncated header", [](std::string& b) { b.resize(12); }},
        {"empty", [](std::string& b) { b.clear(); }},
        {"not a catalog", [](std::string& b) { b.assign("msgid \"x\"\nmsgstr \"y\"\n"); }},
    };
    // Each case gets a fresh directory and domain, because an unchanged damaged file is remembered
    // and not read again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir;
        // The case's index gives the suffix, so the first case uses m_domain + "_0".
        const std::string domain = m_domain + "_" + std::to_string(&c - cases);
        const std::string path = vxtest::CatalogPath(dir.path(), "fr", domain);
        ASSERT_TRUE(vxtest::CompileCatalog(path, FRENCH));
        std::string bytes = ReadBytes(path);
        // The header words that the damages write to must be present before they are changed.
        ASSERT_GT(bytes.size(), 28u);
        c.damage(bytes);
        WriteBytes(path, bytes);
        ASSERT_NE(qvxintl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);

        // Capturing starts after binding, so only warnings from the lookups below are counted.
        vxtest::ScopedLogCapture capture;
        for (const PoMessage& m : FRENCH) {
            const char* got = qvxintl::qvx_dcngettext(domain.c_str(), m.id.c_str(), nullptr, 1, 6, "fr");
            EXPECT_EQ(got, m.id.c_str());
        }
        EXPECT_TRUE(capture.Contains("is not used")) << c.name;
        // Six lookups give one warning. Only the first reads and logs the damaged file; the other
        // five reuse that verdict.
        EXPECT_EQ(capture.logger().Texts().size(), 1u);
    }
}

TEST_F(QvxIntl, AFifoInPlaceOfACatalogReturnsTheKeyWithoutWaiting)
{
    const std::string path = Catalog("fr");
    // Compiling creates the locale folders. The file is then removed so that a FIFO can take its
    // place at the same path.
    ASSERT_TRUE(vxtest::CompileCatalog(path, FRENCH));  // makes the folders
    ASSERT_TRUE(std::filesystem::remove(path));
    Bind();
    std::string got;
    // The helper must report true for the lookup run with the FIFO at the catalog path, and the
    // answer is expected to be the key.
    EXPECT_TRUE(vxtest::ReturnsOnAFifo(path, [&] { got = Get("Connected", "fr"); }));
    EXPECT_EQ(got, "Connected");
}

TEST_F(QvxIntl, ARepairedCatalogIsReadAgain)
{
    Compile("fr", FRENCH);
    std::string bytes = ReadBytes(Catalog("fr"));
    std::string damaged = bytes;
    // A revision of 1 makes the catalog unusable, as in the damaged-catalog cases.
    SetWord(damaged, 4, 1);
    WriteBytes(Catalog("fr"), damaged);
    Bind();
    EXPECT_EQ(Get("Connected", "fr"), "Connected");
    bytes.append("    ");  // a changed size marks the file as changed even within one tick
    WriteBytes(Catalog("fr"), bytes);
    // The changed size makes the remembered damaged file count as changed, so it is read again and
    // now translates.
    EXPECT_EQ(Get("Connected", "fr"), "Connecté");
}

// Outside a search batch every lookup looks for a missing catalog again, so one installed after
// a miss is used at once. Inside one, the thread looks once per locale until the outermost batch
// ends or the domain is released or rebound; other threads keep looking.
TEST_F(QvxIntl, ASearchBatchLooksForAMissingCatalogOnce)
{
    Bind();
    EXPECT_EQ(Get("Connected", "fr"), "Connected");
    Compile("fr", FRENCH);
    EXPECT_EQ(Get("Connected", "fr"), "Connecté");
    {
        // From here until the outer batch ends, this thread looks for a missing de catalog only
        // once.
        const qvxintl::SearchBatch outer;
        EXPECT_EQ(Get("Connected", "de"), "Connected");
        Compile("de", {{"Connected", "Verbunden", "", ""}, {"Disconnect", "Trennen", "", ""}});
        {
            // A nested batch does not start a new search. de stays missing, because the outer
            // batch is still open.
            const qvxintl::SearchBatch inner;
            EXPECT_EQ(Get("Disconnect", "de"), "Disconnect");
        }
        // When the inner batch ends the rule still holds: only the outermost batch ending clears
        // it.
        EXPECT_EQ(Get("Connected", "de"), "Connected");
        EXPECT_EQ(Get("Disconnect", "fr"), "Déconnecter");  // another locale is looked for
        EXPECT_EQ(Get("Disconnect", "de"), "Disconnect");
        std::string other;
        std::thread([&] { other = Get("Disconnect", "de"); }).join();
        EXPECT_EQ(other, "Trennen");
    }
    // After the outer batch ends, the next lookup searches again and finds de.
    EXPECT_EQ(Get("Connected", "de"), "Verbunden");

    struct Case
    {
        const char* locale;
        const char* translation;
        bool rebind;  // else the domain is released
    };
    // The two ways, apart from the batch ending, to make a missing catalog be searched for again:
    // release the domain, or rebind it.
    const Case cases[] = {{"it", "Connesso", false}, {"es", "Conectado", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const qvxintl::SearchBatch batch;
        EXPECT_EQ(Get("Connected", c.locale), "Connected");
        Compile(c.locale, {{"Connected", c.translation, "", ""}});
        EXPECT_EQ(Get("Connected", c.locale), "Connected");
        if (c.rebind)
            Bind();
        else
            qvxintl::unmapdb(m_domain.c_str());
        EXPECT_EQ(Get("Connected", c.locale), c.translation);
    }
}

// Whoever keeps translations while the change count stays the same must never keep a stale
// one: every step whose lookup answers otherwise than the lookup before moves the count, and
// lookups that answer as before (a missing catalog searched for again included) leave it.
TEST_F(QvxIntl, TheChangeCountMovesWhenALookupMayAnswerOtherwise)
{
    struct Step
    {
        const char* what;
        std::function<void()> action;
        const char* locale;
        const char* answer;
        bool moves;
    };
    // The steps run in order and each one builds on the state left by the one before. For example,
    // "released" finds "Relié" only because the step before it replaced the file.
    const std::vector<Step> steps = {
        {"bound, no catalog", [this] { Bind(); }, "fr", "Connected", true},
        {"missing catalog searched again", [] {}, "fr", "Connected", false},
        {"catalog installed", [this] { Compile("fr", {{"Connected", "Connecté", "", ""}}); }, "fr", "Connecté", true},
        {"loaded catalog used again", [] {}, "fr", "Connecté", false},
        {"locale without a catalog", [] {}, "de", "Connected", true},
        {"the loaded catalog serves again", [] {}, "fr", "Connecté", true},
        {"file replaced, catalog held",
         [this] { ASSERT_TRUE(vxtest::CompileCatalog(Catalog("fr"), {{"Connected", "Relié", "", ""}})); }, "fr",
         "Connecté", false},
        {"released", [this] { qvxintl::unmapdb(m_domain.c_str()); }, "fr", "Relié", true},
        {"file removed, catalog held", [this] { ASSERT_TRUE(std::filesystem::remove(Catalog("fr"))); }, "fr",
         "Relié", false},
        {"rebound", [this] { Bind(); }, "fr", "Connected", true},
        {"current domain set", [] { (void)qvxintl::textdomain(qvxintl::textdomain(nullptr)); }, "fr", "Connected",
         true},
    };
    // The baseline is taken before the first step, so binding the domain counts as a move.
    std::uint64_t count = qvxintl::changeCount();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        EXPECT_EQ(Get("Connected", step.locale), step.answer);
        // Only whether the count moved is checked, never by how much.
        EXPECT_EQ(qvxintl::changeCount() != count, step.moves);
        // The baseline moves each time, so every step is judged on its own lookup.
        count = qvxintl::changeCount();
    }
}

// The C library's dgettext is the reference: on the same catalogs, every key and a set of
// misses must give the same text.
TEST_F(QvxIntl, AgreesWithTheCLibraryDgettext)
{
    std::vector<PoMessage> messages = FRENCH;
    for (int i = 0; i < 400; ++i) {
        // This yields numbers from 0 to 999 with no repeats among the 400, because 7919 and 1000
        // share no factor. For example, i = 1 gives "919" and i = 2 gives "838".
        const std::string n = std::to_string(i * 7919 % 1000);
        messages.push_back({"Message " + n + " about %1$s", "Texte " + n + " sur %1$s", "", ""});
        // A non-ASCII key such as "état-919" is compared byte by byte in both readers.
        messages.push_back({"état-" + n, "Zustand-" + n, "", ""});
    }
    messages.push_back({"Tab\there", "Tab\tici", "", ""});
    messages.push_back({"Line\nbreak", "Ligne\ncoupée", "", ""});

    // The locale and LANGUAGE must be set before the C library's lookups; they are put back when
    // the test ends.
    const FrenchInUtf8 locale;
    if (!locale.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available";

    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        vxtest::TempDir dir;
        const std::string domain = m_domain + (big ? "_big" : "_little");
        ASSERT_TRUE(vxtest::CompileCatalog(vxtest::CatalogPath(dir.path(), "fr", domain), messages, big));
        ASSERT_NE(qvxintl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
        // Both readers are bound to the same directory, and setting the C library's domain to
        // itself drops its cached lookups before the comparison.
        ASSERT_NE(::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
        ::textdomain(::textdomain(nullptr));  // drops the C library's cached lookups

        // Each entry yields three keys: the exact key, the key with a trailing space, and its
        // first half by bytes. For "Connected" those are "Connected", "Connected " and "Conn".
        std::vector<std::string> keys;
        for (const PoMessage& m : messages) {
            keys.push_back(m.id);
            keys.push_back(m.id + " ");
            keys.push_back(m.id.substr(0, m.id.size() / 2));
        }
        keys.push_back("%1$s hosts");
        // A two-byte key of high bytes that matches no entry; both readers must return it
        // unchanged.
        keys.push_back("\xff\xfe");
        for (const std::string& key : keys) {
            const char* ours = qvxintl::qvx_dcngettext(domain.c_str(), key.c_str(), nullptr, 1, 6, "fr");
            const char* theirs = ::dgettext(domain.c_str(), key.c_str());
            ASSERT_NE(ours, nullptr);
            ASSERT_NE(theirs, nullptr);
            EXPECT_STREQ(ours, theirs) << "key: " << key;
        }
        // Plural entries are found by their singular text.
        EXPECT_STREQ(qvxintl::qvx_dcngettext(domain.c_str(), "One host", "%1$s hosts", 1, 6, "fr"),
                     ::dngettext(domain.c_str(), "One host", "%1$s hosts", 1));
    }
}

// A catalog in another character set than UTF-8 hands out its texts in UTF-8, exactly as the C
// library's dgettext gives them in a UTF-8 locale, never as the catalog's own bytes.
TEST_F(QvxIntl, ConvertsOtherCharacterSetsAsTheCLibraryDoes)
{
    const FrenchInUtf8 locale;
    if (!locale.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available";
    struct Case
    {
        const char* charset;
        std::vector<PoMessage> messages;
    };
    // The translations are stored in each named character set. "Connected!" in ASCII checks that
    // the conversion path also works when no byte changes.
    const Case cases[] = {
        {"ISO-8859-1", {{"Connected", "Connect\xe9", "", ""}, {"Disconnect", "D\xe9" "connecter", "", ""},
                        {"One host", "Un h\xf4te", "%1$s hosts", "%1$s h\xf4tes"}}},
        {"KOI8-R", {{"Connected", "\xf0\xcf\xc4\xcb\xcc\xc0\xde\xc5\xce\xcf", "", ""}}},
        {"ASCII", {{"Connected", "Connected!", "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        vxtest::TempDir dir;
        const std::string domain = m_domain + "_" + c.charset;
        std::string po = vxtest::PoText(c.messages);
        const std::string utf8 = "charset=UTF-8";
        // The text from PoText has to contain "charset=UTF-8". Only that header value is swapped,
        // and the message bytes keep the encoding of the case.
        po.replace(po.find(utf8), utf8.size(), std::string("charset=") + c.charset);
        std::string error;
        ASSERT_TRUE(vxtest::CompilePo(vxtest::CatalogPath(dir.path(), "fr", domain), po, false, &error)) << error;
        ASSERT_NE(qvxintl::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
        // The C library gets the same binding, and its cache is dropped so that it reads this
        // case's catalog.
        ASSERT_NE(::bindtextdomain(domain.c_str(), dir.path().c_str()), nullptr);
        ::textdomain(::textdomain(nullptr));
        for (const PoMessage& m : c.messages) {
            const char* ours = qvxintl::qvx_dcngettext(domain.c_str(), m.id.c_str(), nullptr, 1, 6, "fr");
            ASSERT_NE(ours, nullptr);
            EXPECT_STREQ(ours, ::dgettext(domain.c_str(), m.id.c_str())) << m.id;
        }
        EXPECT_EQ(qvxintl::textdomain(domain.c_str()), domain);
        // After the catalog is loaded, the character set reported is UTF-8 and not the catalog's
        // own set.
        EXPECT_EQ(qvxintl::getCharset(), std::string("UTF-8"));
    }
}

TEST_F(QvxIntl, RefusesACatalogWhoseCharacterSetHasNoConverter)
{
    std::string po = vxtest::PoText({{"Connected", "Connected in another set", "", ""}});
    const std::string utf8 = "charset=UTF-8";
    po.replace(po.find(utf8), utf8.size(), "charset=NO-SUCH-SET");
    std::string error;
    ASSERT_TRUE(vxtest::CompilePo(Catalog("fr"), po, false, &error)) << error;
    Bind();
    vxtest::ScopedLogCapture capture;
    EXPECT_EQ(Get("Connected", "fr"), "Connected");
    // The catalog is refused as a whole when its set cannot be converted. The key comes back, and
    // the warning names the reason.
    EXPECT_TRUE(capture.Contains("is not used: its character set cannot be converted to UTF-8"));
}

}  // namespace
