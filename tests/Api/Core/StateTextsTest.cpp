// Tests of StateTexts: the state lines and network status texts, English and translated.
// ctest label: agent
// ctest needs: seams
#include "Core/StateTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "CatalogFixture.h"

namespace {
// Casting raw numbers lets table rows use values outside the named enumerators, such as
// 0xFFFFFFFF, which is expected to give "Unknown".
VPNState State(std::uint32_t value) { return static_cast<VPNState>(value); }
VPNSubState Sub(std::uint32_t value) { return static_cast<VPNSubState>(value); }
NETENV_STATE Env(std::uint32_t value) { return static_cast<NETENV_STATE>(value); }
}  // namespace

TEST(StateTexts, StateLineForEachStateSubstateAndEnvironment)
{
    // Each row holds a state, a substate and an environment as raw numbers, a host, and the
    // expected line. Substate 1 with environment 32 expects an empty line, while environments 1
    // and 2 give a waiting text.
    struct Case
    {
        std::uint32_t state, subState, netEnv;
        const char* host;
        const char* text;
    } cases[] = {
        {0, 0, 32, "", "Connecting"},
        {1, 0, 32, "", "Connected"},
        {1, 2, 32, "", "Connected (session expiring soon)"},
        {1, 0, 32, "gw.test", "Connected (gw.test)"},
        {1, 2, 32, "gw.test", "Connected (gw.test - session expiring soon)"},
        {1, 3, 32, "", "Connected"},
        {2, 512, 32, "", "Reconnecting (optimizing connection)"},
        {2, 1, 1, "", "Reconnecting (waiting for network connectivity)"},
        {2, 1, 2, "", "Reconnecting (waiting for a usable network interface)"},
        {2, 1, 32, "", ""},
        {2, 0, 32, "", "Reconnecting"},
        {3, 0, 32, "", "Disconnecting"},
        {4, 8, 32, "", "Disconnected (trusted network)"},
        {4, 256, 32, "", "Disconnected (software update pending)"},
        {4, 12, 32, "", "Disconnected"},
        {5, 0, 32, "", "Pausing"},
        {6, 0, 32, "", "Paused"},
        {7, 0, 32, "", "Unknown"},
        {8, 0, 32, "", "Single sign-on waiting"},
        {0xFFFFFFFF, 0, 32, "", "Unknown"},
    };
    // The three numbers streamed on failure identify the row.
    for (const Case& c : cases)
        EXPECT_EQ(StateTexts::getStateText(State(c.state), Sub(c.subState), Env(c.netEnv), c.host), c.text)
            << c.state << "/" << c.subState << "/" << c.netEnv;
}

TEST(StateTexts, NetworkStatusIsTheShortEnvironmentOnlyWhileAccessIsAvailable)
{
    // While the second value is 2, the text follows the environment. Values 0, 1 and 7 give a
    // "Network Access:" text for environment 32.
    struct Case
    {
        std::uint32_t netEnv, netCtrl;
        const char* text;
    } cases[] = {
        {32, 2, "Available"},   {64, 2, "Available"},  {1, 2, "Unavailable"}, {4, 2, "No DNS"},
        {8, 2, "Web Auth"},     {16, 2, "Auth Proxy"}, {0, 2, "Unknown"},     {32, 0, "Network Access: Restricted"},
        {32, 1, "Network Access: Blocked"},            {32, 7, "Network Access: Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateTexts::getNetworkStatusSimpleText(Env(c.netEnv), static_cast<NETCTRL_STATE>(c.netCtrl)), c.text)
            << c.netEnv << "/" << c.netCtrl;
    EXPECT_EQ(StateTexts::getNetEnvText(Env(4), false), "Limited Access - DNS Failure");
    EXPECT_EQ(StateTexts::getQuarantinedStatusText(), "Remediation Required");
}

TEST(StateTexts, ATranslatedHostLineIsNeverAFormatOfTheCLibrary)
{
    // A translation with any conversion besides its one "%s" is not used: the English line is.
    vxtest::ScopedPrimaryCatalog catalog({{"Connected (%s)", "Connecté (%s) %n%s%x", "", ""},
                                          {"Connected (%s - session expiring soon)", "Connecté (%s, 100%% expiré)", "", ""},
                                          {"Remediation Required", "Correction requise", "", ""}});
    // The first translation also carries %n and %x, so the English line is used. The second keeps
    // only its %s beside an escaped %%, so it is used, and the %% prints as a single %.
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    EXPECT_EQ(StateTexts::getStateText(State(1), Sub(0), Env(32), "gw.test"), "Connected (gw.test)");
    EXPECT_EQ(StateTexts::getStateText(State(1), Sub(2), Env(32), "gw.test"), "Connecté (gw.test, 100% expiré)");
    // A text that takes no host is used straight from the catalog.
    EXPECT_EQ(StateTexts::getQuarantinedStatusText(), "Correction requise");
}
