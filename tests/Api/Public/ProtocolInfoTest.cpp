// Tests of ProtocolInfo: the four display values of a tunnel and which of them are translated.
// ctest label: agent
// ctest needs: seams
#include "Public/ProtocolInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "CatalogFixture.h"
#include "Utility/CProtocolTranslator.h"

TEST(ProtocolInfo, HoldsTheTunnelsFourValues)
{
    // Version 7 reads "TLSv1.2", cipher 0 "Unknown" and compression 0 "None". isActive returns the
    // last argument as passed.
    const ProtocolInfo info(STATE_CONNECTED, static_cast<ProtocolVersion>(7), static_cast<ProtocolCipher>(0),
                            static_cast<COMPR_ALGORITHM>(0), true);
    EXPECT_TRUE(info.isActive());
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::State), "Connected");
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::Protocol), "TLSv1.2");
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::Cipher), "Unknown");
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::Compression), "None");
    // A key absent from the map returns an empty string. "Protocol Version: " is not one of the
    // four labels, whose first is "Protocol State: ".
    EXPECT_EQ(info.getProtocolValue("Protocol Version: "), "");
    EXPECT_EQ(info.getProtocolMap().size(), 4U);

    // Built from a pointer, the copy takes the active flag and the whole map.
    const ProtocolInfo copy(&info);
    EXPECT_TRUE(copy.isActive());
    EXPECT_EQ(copy.getProtocolMap(), info.getProtocolMap());

    // The label table is indexed like the keys: 0 is the state and 3 the compression.
    const char* const* labels = ProtocolInfo::getProtocolInfoStringTable();
    EXPECT_STREQ(labels[0], "Protocol State: ");
    EXPECT_STREQ(labels[3], "Protocol Compression: ");
}

TEST(ProtocolInfo, StateTextFollowsTheAgentsState)
{
    // Authenticating reads "Disconnected", while SSO polling and undefined fall to "Unknown". Each
    // is built inactive.
    struct Case
    {
        STATE state;
        const char* text;
    } cases[] = {{STATE_CONNECTING, "Connecting"},      {STATE_RECONNECTING, "Reconnecting"},
                 {STATE_PAUSED, "Paused"},              {STATE_AUTHENTICATING, "Disconnected"},
                 {STATE_SSOPOLLING, "Unknown"},         {STATE_UNDEFINED, "Unknown"}};
    for (const Case& c : cases) {
        const ProtocolInfo info(c.state, static_cast<ProtocolVersion>(0), static_cast<ProtocolCipher>(0),
                                static_cast<COMPR_ALGORITHM>(0), false);
        EXPECT_EQ(info.getProtocolValue(ProtocolInfo::State), c.text) << c.state;
        EXPECT_FALSE(info.isActive());
    }
}

TEST(ProtocolInfo, OnlyWordsAreTranslatedNeverCipherSuiteNames)
{
    // The catalog translates four words, and the test then checks which of the four values pass
    // through it: version 9 reads "TLSv1.3" and compression 1 "Deflate" before translation.
    vxtest::ScopedPrimaryCatalog catalog({{"Unknown", "Inconnu", "", ""},
                                          {"Deflate", "Dégonfler", "", ""},
                                          {"TLSv1.3", "TLS 1.3 (fr)", "", ""},
                                          {"Connected", "Connecté", "", ""}});
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    const auto cipher = [](int value) {
        return ProtocolInfo(STATE_CONNECTED, static_cast<ProtocolVersion>(9), static_cast<ProtocolCipher>(value),
                            static_cast<COMPR_ALGORITHM>(1), true)
            .getProtocolValue(ProtocolInfo::Cipher);
    };
    // Value 0 reads "Unknown" and is a word; past the table the name "Unknown" stays as it is.
    EXPECT_EQ(cipher(0), "Inconnu");
    // Cipher 9999 is past the table, so the name "Unknown" is produced without going through the
    // catalog.
    EXPECT_EQ(cipher(9999), "Unknown");
    // A real suite name comes back exactly as the translator spells it, even with a catalog
    // loaded.
    EXPECT_EQ(cipher(1), CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(1)));
    const ProtocolInfo info(STATE_CONNECTED, static_cast<ProtocolVersion>(9), static_cast<ProtocolCipher>(1),
                            static_cast<COMPR_ALGORITHM>(1), true);
    // State, protocol version and compression all go through the catalog.
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::State), "Connecté");
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::Protocol), "TLS 1.3 (fr)");
    EXPECT_EQ(info.getProtocolValue(ProtocolInfo::Compression), "Dégonfler");
}
