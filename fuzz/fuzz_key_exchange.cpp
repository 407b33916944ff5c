// Fuzz target of the agent link's key-exchange handler: the input is the payload of a
// KEY_EXCHANGE request from the agent. When the handler answers, the key it answered must be an
// RSA key of at least 2,048 bits as OpenSSL reads it, under the user tunnel's scope.
// ctest label: agent
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "CSingletonObfuscationMgr.h"
#include "FuzzSetup.h"
#include "IPC/CIpcMessage.h"
#include "NullClientIfc.h"
#include "Utility/CExecutionContext.h"

namespace {

// The first value of an attribute type in a TLV payload, read with a walk of our own: big-endian
// type and length words, 0x8000 marking a basic value held in the length word. Only a build with
// the test seams sees the answer it checks.
[[maybe_unused]] bool findAttribute(const std::uint8_t* data, std::size_t size, std::uint16_t wanted, bool& basic,
                   std::uint16_t& basicValue, const std::uint8_t*& value, std::size_t& length)
{
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::uint16_t type = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
        const std::uint16_t word = static_cast<std::uint16_t>(data[at + 2] << 8 | data[at + 3]);
        const bool isBasic = (type & 0x8000) != 0;
        const std::size_t valueLength = isBasic ? 0 : word;
        if (at + 4 + valueLength > size) return false;
        if ((type & 0x7FFF) == wanted) {
            basic = isBasic;
            basicValue = word;
            value = data + at + 4;
            length = valueLength;
            return true;
        }
        at += 4 + valueLength;
    }
    return false;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vxfuzz::AgentLink link;
    if (size > CIpcMessage::MAX_PAYLOAD_LENGTH) return 0;
    CIpcMessage* raw = nullptr;
    // Any payload up to the limit fits a frame: a refusal is the target's own failure.
    vxfuzz::RequireSetupOk(
        CIpcMessage::buildIpcMessage(raw, static_cast<std::uint32_t>(size), 29, 12,
                                     CIpcResponseInfo(CIpcResponseInfo::ROUTING_AS_MESSAGE, 7, 0), false),
        "CIpcMessage::buildIpcMessage");
    CIpcMessagePtr frame(raw);
    if (size != 0) std::memcpy(frame->GetBytes() + CIpcMessage::HEADER_LENGTH, data, size);

    ApiIpc& ipc = *link.agent->getApiIpc();
    ipc.processKeyExchange(frame.get());
#ifdef VX_TEST_SEAMS
    const bool answered = ipc.GetQueuedCountForTest() != 0;
    if (answered) {
        bool basic = false;
        std::uint16_t scope = 0xFFFF;
        const std::uint8_t* value = nullptr;
        std::size_t length = 0;
        if (!findAttribute(data, size, 3, basic, scope, value, length) || (basic && scope != 0)) std::abort();
        if (!findAttribute(data, size, 1, basic, scope, value, length) || basic) std::abort();
        const unsigned char* der = value;
        EVP_PKEY* key = d2i_PUBKEY(nullptr, &der, static_cast<long>(length));
        if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < 2048) std::abort();
        EVP_PKEY_free(key);
    }
#endif
    // No transport: the answer, if any, is dropped and freed.
    ipc.sendIpcCallbackHandler();
    return 0;
}
