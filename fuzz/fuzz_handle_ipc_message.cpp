// Fuzz target of the client core's routing of agent messages: each frame of the input goes to
// the facade's handleIpcMessage on one long-lived core. Whatever a frame holds the core answers
// without crashing, an event notification is always taken, and an id the core does not route is
// never reported as taken.
// ctest label: api
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Public/ClientIfcBase.h"
#include "ConnectMgr/ConnectMgr.h"
#include "Core/ClientIfcInternal.h"
#include "FuzzFrame.h"
#include "IPC/CIpcMessage.h"
#include "PlatformSettings.h"

namespace {

class FuzzFacade : public ClientIfcBase
{
public:
    void StatsCB(VPNStats&) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void BannerCB(const std::string&) override {}
    void NoticeCB(const std::string&, MessageType, bool) override {}
    void ServiceReadyCB() override {}
    void UserPromptCB(ConnectPromptInfo&) override {}
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void EventAvailable() override {}
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>&) override {}
};

// Frees the agent messages the connection manager queued for its worker, which never runs here:
// otherwise every input would leave its copies behind and a long run end out of memory. Only a
// test build reaches the manager; the replay of a release build runs too few inputs to matter.
void dropQueuedMessages(FuzzFacade& facade)
{
#ifdef VX_TEST_SEAMS
    ClientIfcInternal* core = facade.GetCoreForTest();
    ConnectMgr* manager = core != nullptr ? core->getConnectMgr() : nullptr;
    if (manager == nullptr) return;
    for (;;) {
        CIpcMessage* queued = nullptr;
        if (manager->getAndClearIpcMessage(queued) != 0 || queued == nullptr) break;
        const CIpcMessagePtr owned(queued);
    }
#else
    (void)facade;
#endif
}

bool routed(unsigned int id)
{
    switch (id) {
    case 24:
    case 25:
    case 27:
    case 28:
    case 34:
    case 38:
    case 45: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // No worker ever runs here: a message queued for it does not wait for one to start.
    static const bool noGrace = [] {
        vxplatform::SetSetting(vxplatform::SETTING_WORKER_START_GRACE_MS, "0");
        return true;
    }();
    (void)noGrace;
    static FuzzFacade* facade = new FuzzFacade();
    vxfuzz::ForEachFrame(data, size, 16, [&](CIpcMessage& frame, const std::uint8_t*) {
        const unsigned int id = frame.GetMessageId();
        const bool taken = facade->handleIpcMessage(&frame);
        if (id == 45 && !taken) std::abort();
        if (!routed(id) && taken) std::abort();
    });
    dropQueuedMessages(*facade);
    return 0;
}
