// VXUserAgent: the HTTP "User-Agent" texts with which the system presents itself to secure
// gateways and single-sign-on pages. Part of the runtime foundation in vpn/Common/Utility.
#pragma once

#include <string>

enum VX_USERAGENT_FORMAT : int
{
    VX_USERAGENT_AGENT = 0,
    VX_USERAGENT_VPN_CLIENT = 1,
    VX_USERAGENT_DOWNLOADER = 2,
    VX_USERAGENT_PRODUCT_VERSION = 3,
    VX_USERAGENT_DIAGNOSTICS = 4,
};

// Stateless. The texts are what gateways expect to see, so they stay as peers know them.
class VXUserAgent
{
public:
    static std::string GenerateUserAgent(VX_USERAGENT_FORMAT format);
};
