// AgentService: the agent stand-in's service state, kept across clients: answers a connect-host
// notification with the loopback address, takes start parameters to Connecting and Connected,
// and answers statistics requests and disconnect commands. Part of tests/standins/agent.
#pragma once

#include <functional>
#include <string>

#include "AgentSessionTypes.h"
#include "IPC/CIpcMessage.h"

namespace vxstandin {

// Runs on the stand-in's main loop, like the stand-in itself; not locked.
class AgentService
{
public:
    // Sends a frame to every client and notes it in the transcript as what.
    using Sender = std::function<void(CIpcMessage& frame, const std::string& what)>;

    // secondaryAddress: the second address the connect-host answer gives for every host (empty:
    // loopback alone).
    AgentService(Sender send, std::string secondaryAddress)
        : m_send(std::move(send)), m_secondaryAddress(std::move(secondaryAddress))
    {
    }

    // Handles a message the script left alone; false when the service has nothing to do with it
    // (a state request is then answered by the stand-in with the last state it sent).
    bool Handle(const CIpcMessage& message);
    // A client that joins a running session gets its session information and statistics.
    void OnClientJoined(STATE state);

private:
    void answerConnectHost(const CIpcMessage& request);
    void sendScripted(const std::string& rule, const CIpcMessage* request, const std::string& what);
    void sendState(STATE state);
    void sendSessionInfo();
    void sendStatistics(const CIpcMessage* request);

    Sender m_send;
    std::string m_secondaryAddress;
    bool m_connected = false;
};

}  // namespace vxstandin
