// Fuzz target: a gateway reply through ConnectMgr::processResponseStringFromSG into a prompt,
// which runs the form translation (setPromptAttributes). The first byte chooses aggregate
// authentication (odd) or the older form protocol (even); without the test seams only the older
// protocol is reached. Properties: hidden fields never reach the prompt, every entry has a known
// kind, and an understood older-protocol form is a valid prompt.
// ctest label: connect
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConnectMgr/ConnectMgr.h"
#include "NullClientIfc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vxfuzz::AgentLink link;
    if (size == 0) return 0;
    const bool aggAuth = (data[0] & 1) != 0;
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

    ConnectMgr mgr(link.client, *link.agent);
#ifdef VX_TEST_SEAMS
    mgr.getConnectIfcDataForTest().setHost("https://gw.test");
    ConnectMgr::RepliesTestHooks& hooks = mgr.repliesHooksForTest();
    hooks.active = true;
    hooks.aggAuthEnabled = aggAuth;
#else
    (void)aggAuth;
#endif
    ConnectPromptInfo prompt("");
    std::string replyToSend;
    bool certificateNeeded = false;
    bool multiCertReplyReady = false;
    const bool ok = mgr.processResponseStringFromSG(reply, prompt, replyToSend, certificateNeeded, multiCertReplyReady);

    for (const PromptEntry* entry : prompt.getListPromptEntry()) {
        if (entry->getPromptType() == Prompt_Hidden || entry->getPromptType() > Prompt_SsoToken) {
            std::fprintf(stderr, "entry %s of kind %u in the prompt\n", entry->getPromptName().c_str(),
                         static_cast<unsigned int>(entry->getPromptType()));
            std::abort();
        }
    }
    if (ok && !aggAuth && !prompt.valid()) {
        std::fprintf(stderr, "understood form gave an invalid prompt\n");
        std::abort();
    }
    return 0;
}
