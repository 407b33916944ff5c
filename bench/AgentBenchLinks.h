// What the agent link's benchmarks share: agent-standin run as a child at a free port with the
// settings that let the API attach to it, and a transport receiver that counts what arrives.
// Part of the benchmarks in bench/.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AgentPeer.h"
#include "IPC/CIpcMessage.h"
#include "IPC/CIpcResponseInfo.h"
#include "IPC/CIpcTransport.h"
#include "IPC/IIpcTransportCB.h"
#include "PlatformSettings.h"
#include "Utility/CExecutionContext.h"

#if defined(VX_AGENT_STANDIN) && defined(VX_HAVE_HTTP_STANDINS)
#include "StandinProcess.h"

namespace vxbench {

// agent-standin with extra arguments (--script ...), execution context 0, and the settings that
// point the API at the stand-in without a service check; all undone when it goes. Ready() tells
// whether everything could be made.
class StandinAgent
{
public:
    explicit StandinAgent(const std::vector<std::string>& extraArguments = {})
    {
        const unsigned short port = vxstandin::PickFreePort();
        vxplatform::SetSetting(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid()));
        vxplatform::SetSetting(vxplatform::SETTING_IPC_PORT, std::to_string(port));
        vxplatform::SetSetting(vxplatform::SETTING_REAL_UID, "0");  // no service check
        std::vector<std::string> arguments{VX_AGENT_STANDIN, "--port", std::to_string(port)};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        m_ready = m_standin.StartWithReadyLine(arguments) &&
                  CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::AGENT_IPC_CONTEXT) == 0;
    }
    ~StandinAgent()
    {
        if (m_context != nullptr) m_context->releaseInstance();
        m_standin.Stop();
        for (const char* name : {vxplatform::SETTING_IPC_AGENT_UID, vxplatform::SETTING_IPC_PORT,
                                 vxplatform::SETTING_REAL_UID})
            vxplatform::SetSetting(name, "");
    }
    StandinAgent(const StandinAgent&) = delete;
    StandinAgent& operator=(const StandinAgent&) = delete;
    bool Ready() const { return m_ready; }

private:
    vxstandin::StandinProcess m_standin;
    CExecutionContext* m_context = nullptr;
    bool m_ready = false;
};

}  // namespace vxbench
#endif

namespace vxbench {

// Counts the messages a transport delivers; any read failure is remembered.
class CountingReceiver : public IIpcTransportCB
{
public:
    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override
    {
        if (result == 0 && message != nullptr)
            ++responses;
        else
            failed = true;
    }
    void OnNegotiateMessageTypesComplete(long, unsigned int, std::string&, unsigned int, unsigned int, void*) override {}
    void OnOtherApplicationNegotiation(unsigned int, std::string&, void*) override {}
    std::uint64_t responses = 0;
    bool failed = false;
};

// A bare CIpcTransport to an in-process AgentPeer that answers every frame but the terminate
// request with what answer builds for its routing: the baseline of the agent link's round trips,
// without its queue, threads, events or answer matching. Execution context 0 and the agent-uid
// setting are held for its life; Ready() tells whether the connection stands.
class BarePeerLink
{
public:
    using Answer = std::function<vxstandin::ByteVec(const CIpcResponseInfo&)>;

    explicit BarePeerLink(Answer answer)
    {
        vxplatform::SetSetting(vxplatform::SETTING_IPC_AGENT_UID, std::to_string(::getuid()));
        if (CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::AGENT_IPC_CONTEXT) != 0) return;
        m_peer.Start([answer](vxstandin::PeerLink& link, vxstandin::AgentPeer&) {
            vxstandin::PeerFrame frame;
            while (link.ReadFrame(frame, 10000) && frame.id != 13)
                link.Send(answer(CIpcResponseInfo(frame.routing, frame.requestId, frame.reserved)));
        });
        long rc = 0;
        m_transport = std::make_unique<CIpcTransport>(rc, &m_receiver, nullptr);
        m_ready = rc == 0 && m_transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT,
                                                     m_peer.port()) == 0;
    }
    ~BarePeerLink()
    {
        if (m_transport) (void)m_transport->terminateIpcConnection(true, 1000);
        m_transport.reset();
        m_peer.Join(2000);
        if (m_context != nullptr) m_context->releaseInstance();
        vxplatform::SetSetting(vxplatform::SETTING_IPC_AGENT_UID, "");
    }
    BarePeerLink(const BarePeerLink&) = delete;
    BarePeerLink& operator=(const BarePeerLink&) = delete;
    bool Ready() const { return m_ready; }

    // Writes request and waits until one more answer arrived; false on a write or read failure.
    bool RoundTrip(CIpcMessage& request)
    {
        const std::uint64_t expected = m_receiver.responses + 1;
        if (m_transport->writeIpc(request, nullptr) != 0) return false;
        while (m_receiver.responses < expected && !m_receiver.failed)
            (void)m_context->WaitOnTimersAndEvents(1000UL);
        return !m_receiver.failed;
    }

private:
    CExecutionContext* m_context = nullptr;
    vxstandin::AgentPeer m_peer;
    CountingReceiver m_receiver;
    std::unique_ptr<CIpcTransport> m_transport;
    bool m_ready = false;
};

}  // namespace vxbench
