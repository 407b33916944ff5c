// GatewayAuthErrors: the gateway's authentication-error numbers that the reply handling of the SSL
// and IPsec paths act on, the one prompt test and the failure notice they share. Part of the client API in vpn/Api/ConnectMgr.
#pragma once

#include "Public/ConnectPromptInfo.h"
#include "Public/PromptEntry.h"

namespace gatewayauth {

inline constexpr int AUTH_ERROR_NOTICE_9 = 9;
inline constexpr int AUTH_ERROR_NOTICE_112 = 112;
inline constexpr int AUTH_ERROR_ENROLLMENT = 86;
inline constexpr int AUTH_ERROR_VPN_101 = 91;
inline constexpr int AUTH_ERROR_PARSE = 98;
inline constexpr int AUTH_ERROR_SSO_FAILED = 108;

// The notice of an attempt that failed without a reason of its own to show.
inline constexpr const char* FAILED_TEXT = "Connection attempt has failed.";
// The warning of an attempt whose gateway asked for a client certificate that none could answer.
inline constexpr const char* NO_CERTIFICATES_TEXT = "No valid certificates available for authentication.";

// Whether the prompt offers a choice of more than one group.
inline bool offersGroups(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->GetGroupAttributesCount() > 1;
}

// Why a single sign-on question cannot be shown here, as the error text and number the user sees.
struct SsoRefusal
{
    const char* text;
    int code;
};
inline SsoRefusal ssoRefusal(bool modernOs, bool startBeforeLogon)
{
    if (!modernOs) return {"Single sign-on authentication is not supported on this operating system version.", 1009};
    if (startBeforeLogon) return {"The requested authentication type is not supported during Start Before Logon.", 1002};
    return {"The requested authentication type is not supported in Vexalink CLI.", 1003};
}

}  // namespace gatewayauth
