// A client application of the IPC tests.
// Part of tests/support.
#include "IpcTestClient.h"

#include <gtest/gtest.h>

namespace vxtest {

IpcTestClient::IpcTestClient(std::string name) : m_name(std::move(name))
{
    // The client passes itself as both of the transport's callback arguments; the transport sets
    // createResult, and a non-zero result fails the test without stopping construction.
    transport = std::make_unique<CIpcTransport>(createResult, this, this);
    EXPECT_EQ(createResult, 0);
}

IpcTestClient::~IpcTestClient()
{
    // The connection is ended on destruction and its result is ignored.
    if (transport) (void)transport->terminateIpcConnection(false, 0);
}

long IpcTestClient::Connect()
{
    return transport->connectIpc(CExecutionContext::AGENT_IPC_CONTEXT, IPCDEPOT_AGENT, 0);
}

long IpcTestClient::Negotiate(unsigned int bitmap)
{
    return transport->negotiateMessageTypes(bitmap, m_name, 1);
}

const CIpcMessage* IpcTestClient::Find(IPC_MESSAGE_ID id) const
{
    // Linear search returning the first received message with this id; the pointer stays owned by
    // messages.
    for (const auto& message : messages)
        if (message->GetMessageId() == static_cast<unsigned int>(id)) return message.get();
    return nullptr;
}

void IpcTestClient::OnIpcMessageReceived(long result, CIpcMessage* message, void*)
{
    // A null message carries only a result code, which is recorded in failures.
    if (message == nullptr) {
        failures.push_back(result);
        return;
    }
    CIpcMessage* copy = nullptr;
    // The message is copied rather than kept, and the copy is stored in messages for later checks.
    EXPECT_EQ(message->copyIpcMessage(copy), 0);
    messages.emplace_back(copy);
}

void IpcTestClient::OnNegotiateMessageTypesComplete(long result, unsigned int bitmap, std::string& name,
                                                    unsigned int, unsigned int count, void*)
{
    negotiations.push_back({result, bitmap, name, count});
}

void IpcTestClient::OnOtherApplicationNegotiation(unsigned int bitmap, std::string& name, void*)
{
    others.emplace_back(bitmap, name);
}

}  // namespace vxtest
