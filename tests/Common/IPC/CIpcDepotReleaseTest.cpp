// Tests of where a build without test seams finds the agent service: always at its own port,
// whatever a test setting or the environment says. Mirrors vpn/Common/IPC/CIpcDepot.cpp.
// ctest label: ipc
// ctest needs: release
#include "IPC/CIpcDepot.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "IpcTestClient.h"
#include "PlatformSettings.h"
#include "TestSupport.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

constexpr unsigned short AGENT_PORT = 29754;

}  // namespace

TEST(CIpcDepotRelease, TheAgentPortIsNotMoved)
{
    struct Case
    {
        const char* setting;   // in-process value, null for none
        const char* variable;  // environment value, null for none
    } const cases[] = {
        {"40001", nullptr},
        {nullptr, "40002"},
        {"40001", "40002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " / " + (c.variable ? c.variable : "-"));
        vxtest::ScopedSetting setting(vxplatform::SETTING_IPC_PORT, c.setting ? c.setting : "");
        vxtest::ScopedEnv variable("VX_TEST_IPC_PORT", c.variable);
        unsigned short port = 0;
        ASSERT_EQ(CIpcDepot::GetDepotPort(IPCDEPOT_AGENT, port), 0);
        EXPECT_EQ(port, AGENT_PORT);
    }
}

// A client told by both the setting and the environment that its agent listens elsewhere still
// goes to the agent's own port: the listener at the moved port never sees it.
TEST(CIpcDepotRelease, AClientNeverConnectsToAMovedPort)
{
    sockaddr_in address{};
    const int listener = vxtest::LoopbackSocket(SOCK_STREAM, address);
    ASSERT_NE(listener, -1);
    const std::string moved = std::to_string(ntohs(address.sin_port));
    vxtest::ScopedSetting port(vxplatform::SETTING_IPC_PORT, moved);
    vxtest::ScopedEnv variable("VX_TEST_IPC_PORT", moved.c_str());
    vxtest::ScopedSetting owner(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::geteuid()));
    CExecutionContext* contextRaw = nullptr;
    ASSERT_EQ(CExecutionContext::CreateMultitonInstance(contextRaw, CExecutionContext::AGENT_IPC_CONTEXT), 0);
    CInstanceSmartPtr<CExecutionContext> context(contextRaw);
    {
        vxtest::IpcTestClient client;
        ASSERT_EQ(client.createResult, 0);
        (void)client.Connect();  // whatever answers at the agent's port, if anything
        // A connect to a loopback listener is queued before connect returns, so no wait is needed.
        pollfd ready{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 0), 0) << "the client connected to the moved port " << moved;
    }
    ::close(listener);
}
