// VXUserAgent: builds the user-agent texts from the product version.
// Part of the runtime foundation in vpn/Common/Utility.
#include "Utility/VXUserAgent.h"

#include "ProductVersion.h"

std::string VXUserAgent::GenerateUserAgent(VX_USERAGENT_FORMAT format)
{
    const std::string version = VX_PRODUCT_VERSION;
    switch (format) {
    case VX_USERAGENT_AGENT: return "Tovik Vexalink VPN Agent for Mac OS X";
    case VX_USERAGENT_VPN_CLIENT: return "Vexalink Darwin_i386 " + version;
    case VX_USERAGENT_DOWNLOADER: return "Vexalink Downloader Darwin_i386 " + version;
    case VX_USERAGENT_PRODUCT_VERSION: return "Vexalink/" + version + " (mac-intel)";
    case VX_USERAGENT_DIAGNOSTICS: return "VUSK/" + version;
    }
    return "Unknown Vexalink UserAgent";
}
