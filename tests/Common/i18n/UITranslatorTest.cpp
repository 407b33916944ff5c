// Tests of UITranslator: the named texts and their translation through the message catalog.
// ctest label: i18n
// ctest needs: seams
#include "i18n/UITranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "CatalogFixture.h"

namespace {

TEST(UITranslator, MembersHoldTheirEnglishTexts)
{
    struct Case
    {
        const std::string& member;
        const char* text;
    };
    const Case cases[] = {
        {UITranslator::ClientName, "Tovik Solvane"},
        {UITranslator::ClientNameShort, "Vexalink"},
        {UITranslator::ClientNameVersion, "Tovik Solvane Version "},
        {UITranslator::PopupTitle, "Tovik Solvane"},
        {UITranslator::ShowVexalinkWindow, "Tovik Solvane"},
        {UITranslator::Connect, "Connect"},
        {UITranslator::NotAvailable, "Not Available"},
        {UITranslator::None, "None"},
        {UITranslator::SessionDisconnectNone, "None"},
        {UITranslator::ErrorSavingPreferences,
         "Error saving preferences. Please retry, or restart Tovik Solvane."},
        {UITranslator::VersionDefault, "0.0.0"},
        {UITranslator::DurationDefault, "00:00:00"},
        {UITranslator::KwlNoState, " "},
        {UITranslator::VPN, "Vexalink VPN"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.member, c.text);
}

class UITranslatorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_catalog.ok()) << m_catalog.error(); }

    vxtest::ScopedPrimaryCatalog m_catalog{
        {{"Not Available", "Non disponible", "", ""}, {"Connect", "Connexion", "", ""}}};
};

TEST_F(UITranslatorTest, TranslatesThroughTheCatalog)
{
    EXPECT_EQ(UITranslator::Translate(UITranslator::NotAvailable), "Non disponible");
    EXPECT_EQ(UITranslator::Translate(UITranslator::Connect), "Connexion");
    // Without a translation the English text comes back, a lone blank included.
    EXPECT_EQ(UITranslator::Translate(UITranslator::VPN), "Vexalink VPN");
    EXPECT_EQ(UITranslator::Translate(UITranslator::KwlNoState), " ");
    EXPECT_EQ(UITranslator::Translate(""), "");

    UITranslator translator;
    EXPECT_EQ(translator.translate(UITranslator::NotAvailable), "Non disponible");
    EXPECT_EQ(translator.translate(UITranslator::ClientName), "Tovik Solvane");
}

}  // namespace
