// Tests of VXUserAgent: the user-agent text of every format.
// Mirrors vpn/Common/Utility/VXUserAgent.cpp.
// ctest label: runtime
#include "Utility/VXUserAgent.h"

#include <gtest/gtest.h>

#include <string>

#include "ProductVersion.h"

TEST(VXUserAgent, TextOfEveryFormat)
{
    const std::string version = VX_PRODUCT_VERSION;
    struct Case
    {
        int format;
        std::string text;
    };
    const Case cases[] = {
        {0, "Tovik Vexalink VPN Agent for Mac OS X"},
        {1, "Vexalink Darwin_i386 " + version},
        {2, "Vexalink Downloader Darwin_i386 " + version},
        {3, "Vexalink/" + version + " (mac-intel)"},
        {4, "VUSK/" + version},
        {5, "Unknown Vexalink UserAgent"},
        {-1, "Unknown Vexalink UserAgent"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VXUserAgent::GenerateUserAgent(static_cast<VX_USERAGENT_FORMAT>(c.format)), c.text) << c.format;
    EXPECT_FALSE(version.empty());
}
