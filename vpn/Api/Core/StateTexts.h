// StateTexts: the display texts of VPN states and network states, as the application and the
// statistics model show them. Part of the client API in vpn/Api/Core.
#pragma once

#include <string>

#include "Public/ApiTypes.h"

// Instance-free and lock-free: every operation reads only its arguments and the message catalog,
// so any thread may call them, the statistics model included (under its own lock). Each result
// is translated; the client core's text getters answer with these.
class StateTexts
{
public:
    // The state line for display. With a host, the Connected rows name it.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnv,
                                    const std::string& host);
    // The network environment, in its long or its short form.
    static std::string getNetEnvText(NETENV_STATE netEnv, bool shortForm);
    static std::string getNetCtrlText(NETCTRL_STATE netCtrl);
    static std::string getQuarantinedStatusText();
    // The short environment text while network access is available, else the control text.
    static std::string getNetworkStatusSimpleText(NETENV_STATE netEnv, NETCTRL_STATE netCtrl);
};
