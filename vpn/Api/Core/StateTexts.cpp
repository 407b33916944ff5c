// StateTexts: the display texts of VPN states and network states.
// Part of the client API in vpn/Api/Core.
#include "Core/StateTexts.h"

#include <cstdint>

#include "i18n/MsgCatalog.h"
#include "i18n/UITranslator.h"

namespace {

// Looks the English text up in the message catalog and returns whatever getMessage writes into a
// string that starts out empty.
std::string translated(const char* text)
{
    std::string out;
    MsgCatalog::getMessage(text, out);
    return out;
}

// The host goes in through our own substitution: a translated format is outside input and is
// never handed to printf. Only a translation with exactly one "%s" (and "%%" for a percent sign)
// is used; any other conversion in it falls back to the English format.
bool substituteHost(const std::string& format, const std::string& host, std::string& out)
{
    // Cleared first because withHost reuses the same output string for its English retry, so a
    // rejected translation must leave no text behind.
    out.clear();
    std::size_t hosts = 0;
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') {
            out += format[at];
            continue;
        }
        // A '%' at the very end reads '\0' here, which is neither '%' nor 's', so the format is
        // rejected.
        const char next = at + 1 < format.size() ? format[at + 1] : '\0';
        if (next == '%') {
            out += '%';
        } else if (next == 's' && hosts == 0) {
            out += host;
            ++hosts;
        } else {
            return false;
        }
        // Skips the character after '%' that has just been consumed.
        ++at;
    }
    // A format with no "%s" is rejected too, so a translation that drops the host falls back to
    // English. For example, "Connected (%s)" with host h gives "Connected (h)", "100%% %s" gives
    // "100% h", and "%d %s" gives false.
    return hosts == 1;
}

std::string withHost(const char* format, const std::string& host)
{
    std::string text;
    // The translated format is tried first; only when it is rejected is the English literal itself
    // substituted, and that result is returned whatever the second call reports.
    if (substituteHost(UITranslator::Translate(format), host, text)) return text;
    (void)substituteHost(format, host, text);
    return text;
}

}  // namespace

std::string StateTexts::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                     const std::string& host)
{
    // Sub-states are compared as plain numbers, so combined bit values match none of the exact
    // cases below.
    const auto sub = static_cast<std::uint32_t>(subState);
    switch (static_cast<std::uint32_t>(state)) {
    case VPNSTATE_CONNECTING: return translated("Connecting");
    case VPNSTATE_CONNECTED:
        // Sub-state 2 picks the "session expiring soon" wording, both with and without a host.
        if (!host.empty())
            return withHost(sub == 2 ? "Connected (%s - session expiring soon)" : "Connected (%s)", host);
        return translated(sub == 2 ? "Connected (session expiring soon)" : "Connected");
    case VPNSTATE_RECONNECTING:
        // 512 is tested before 1, so the "optimizing" text wins whenever the sub-state is exactly
        // 512.
        if (sub == 512) return translated("Reconnecting (optimizing connection)");
        if (sub == 1) {
            // With sub-state 1 the text follows the network environment; any environment other
            // than 1 or 2 yields an empty string, not "Reconnecting".
            if (netEnv == 1) return translated("Reconnecting (waiting for network connectivity)");
            if (netEnv == 2) return translated("Reconnecting (waiting for a usable network interface)");
            return std::string();
        }
        return translated("Reconnecting");
    case VPNSTATE_DISCONNECTING: return translated("Disconnecting");
    case VPNSTATE_DISCONNECTED:
        // Only exact single values match here; for example, 12 (4 and 8 together) falls to plain
        // "Disconnected".
        switch (sub) {
        case 4: return translated("Disconnected (disabled)");
        case 8: return translated("Disconnected (trusted network)");
        case 16: return translated("Disconnected (user tunnel active)");
        case 32: return translated("Disconnected (process launch failed)");
        case 64: return translated("Disconnected (connect failed)");
        case 128: return translated("Disconnected (invalid VPN configuration)");
        case 256: return translated("Disconnected (software update pending)");
        default: return translated("Disconnected");
        }
    case VPNSTATE_PAUSING: return translated("Pausing");
    case VPNSTATE_PAUSED: return translated("Paused");
    case 8: return translated("Single sign-on waiting");
    default: return translated("Unknown");
    }
}

std::string StateTexts::getNetEnvText(NETENV_STATE netEnv, bool shortForm)
{
    // Environments 1 and 2 share one text, as do 32 and 64; any other value, combined bits
    // included, reads as unknown.
    switch (static_cast<std::uint32_t>(netEnv)) {
    case 1:
    case 2: return translated(shortForm ? "Unavailable" : "No Network Connectivity");
    case 4: return translated(shortForm ? "No DNS" : "Limited Access - DNS Failure");
    case 8: return translated(shortForm ? "Web Auth" : "Web Authentication Required");
    case 16: return translated(shortForm ? "Auth Proxy" : "Authenticating Proxy Detected");
    case 32:
    case 64: return translated(shortForm ? "Available" : "Network Accessible");
    default: return translated(shortForm ? "Unknown" : "Network Access: Unknown");
    }
}

std::string StateTexts::getNetCtrlText(NETCTRL_STATE netCtrl)
{
    switch (static_cast<std::uint32_t>(netCtrl)) {
    case 0: return translated("Network Access: Restricted");
    case 1: return translated("Network Access: Blocked");
    case 2: return translated("Network Access: Available");
    default: return translated("Network Access: Unknown");
    }
}

std::string StateTexts::getQuarantinedStatusText() { return translated("Remediation Required"); }

std::string StateTexts::getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl)
{
    // Only while control is NETCTRL_AVAILABLE does the environment matter; otherwise the control
    // text is shown and netEnv is ignored.
    return netCtrl == NETCTRL_AVAILABLE ? getNetEnvText(netEnv, true) : getNetCtrlText(netCtrl);
}
