// Tests of UITranslator: the named texts and their translation through the message catalog.
// ctest label: i18n
// ctest needs: seams
#include "i18n/UITranslator.h"

#include <gtest/gtest.h>

#include <string>

#include "CatalogFixture.h"
#include "PlatformSettings.h"
#include "TestSupport.h"
#include "Utility/CStoragePath.h"
#include "i18n/MsgCatalog.h"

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
    void SetUp() override
    {
        MsgCatalog::ResetForTests();
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storagePath), 0);
        std::string error;
        ASSERT_TRUE(vxtest::CompileCatalog(
            vxtest::CatalogPath(m_install.path() + "/l10n", "fr", MsgCatalog::PRIMARY_DOMAIN),
            {{"Not Available", "Non disponible", "", ""}, {"Connect", "Connexion", "", ""}}, false, &error))
            << error;
    }
    void TearDown() override
    {
        CStoragePath::releaseInstance(m_storagePath);
        MsgCatalog::ResetForTests();
    }

    vxtest::TempDir m_install;
    vxtest::ScopedSetting m_installSetting{vxplatform::SETTING_INSTALL_DIR, m_install.path()};
    vxtest::ScopedEnv m_lcAll{"LC_ALL", nullptr};
    vxtest::ScopedEnv m_lcMessages{"LC_MESSAGES", nullptr};
    vxtest::ScopedEnv m_lang{"LANG", "fr_CA.UTF-8"};
    vxtest::ScopedEnv m_bypass{MsgCatalog::BYPASS_VARIABLE, nullptr};
    CStoragePath* m_storagePath = nullptr;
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
