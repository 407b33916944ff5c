// A client application of the IPC tests: its transport and a record of what reached it.
// Part of tests/support.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IPC/CIpcTransport.h"
#include "IPC/IpcMessageId.h"

namespace vxtest {

// Owned by the test's thread; its callbacks run on the loop that test pumps, so no lock.
class IpcTestClient : public IIpcTransportCB
{
public:
    struct Negotiation
    {
        long result = -1;
        unsigned int bitmap = 0;
        std::string principal;
        unsigned int count = 0;
    };

    // Makes the transport (a failure fails the test); the name is the one Negotiate sends.
    explicit IpcTestClient(std::string name = "vpnapi-test");
    ~IpcTestClient() override;
    IpcTestClient(const IpcTestClient&) = delete;
    IpcTestClient& operator=(const IpcTestClient&) = delete;

    // Connects to the agent's depot.
    long Connect();
    long Negotiate(unsigned int bitmap);
    // The first message with that id, or null.
    const CIpcMessage* Find(IPC_MESSAGE_ID id) const;

    void OnIpcMessageReceived(long result, CIpcMessage* message, void*) override;
    void OnNegotiateMessageTypesComplete(long result, unsigned int bitmap, std::string& name, unsigned int,
                                         unsigned int count, void*) override;
    void OnOtherApplicationNegotiation(unsigned int bitmap, std::string& name, void*) override;

    long createResult = -1;  // what the transport's constructor set
    std::unique_ptr<CIpcTransport> transport;
    std::vector<Negotiation> negotiations;
    std::vector<std::pair<unsigned int, std::string>> others;
    std::vector<CIpcMessagePtr> messages;  // copies, in arrival order
    std::vector<long> failures;            // results of failed receives

private:
    std::string m_name;
};

}  // namespace vxtest
