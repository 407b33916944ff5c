// The product's version text, the same wherever the system presents itself (user agents,
// gateway requests, log texts, statistics). Shared by every library.
#pragma once

inline constexpr const char* VX_PRODUCT_VERSION = "1.0.0";
