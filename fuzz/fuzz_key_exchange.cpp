// Fuzz target of the agent link's key-exchange handler: the input is the payload of a
// KEY_EXCHANGE request from the agent, its public key (attribute 1) as the agent writes it,
// PKCS#1 RSAPublicKey DER, and the tunnel scope (attribute 3). Property: when the handler answers,
// the request was under the user tunnel's scope and carried an RSA key of at least 2,048 bits as
// OpenSSL reads it, and the answer reads as the agent reads it: a key-exchange response to that
// request, under the same scope, holding one block of that key. When the key is the agent key
// below, the block is unwrapped with its private half (OpenSSL, RSA PKCS#1 v1.5) into the 36-byte
// key record (reference, then key), and a value the link protects next is read with it (OpenSSL,
// AES-256-ECB) under that reference.
// The seed corpus holds requests with the agent key below (user and management scope, no scope,
// the scope first, the key cut short, the key as SubjectPublicKeyInfo, which the handler does not
// read), a 3,072-bit key whose private half was thrown away once it was written, a 1,024-bit key
// and no key.
// ctest label: agent
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Agent/AgentIfc.h"
#include "Agent/ApiIpc.h"
#include "CSingletonObfuscationMgr.h"
#include "FuzzSetup.h"
#include "IPC/CIpcMessage.h"
#include "NullClientIfc.h"
#include "OpenSSLOwners.h"
#include "ResultCodes.h"
#include "TLV/CKeyExchangeTLV.h"
#include "Utility/CExecutionContext.h"
#include "Utility/CInstanceSmartPtr.h"

namespace {

constexpr std::uint32_t REQUEST_ID = 7;

#ifdef VX_TEST_SEAMS
// A throwaway RSA-2048 key standing for the agent's: the seeds carry its public half, so that the
// answers to them can be unwrapped here. It protects nothing.
const char AGENT_KEY_PEM[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQCyyJmBnmD4rowH\n"
    "+l+6sMsCgbeLlLnPW18m1AvxTprHF1gs8a/shPMLHvkVS0N/ILL3H9XEA8gndHVG\n"
    "640Hs3qSaAPPskwUIINkFvB+QEaS/i+T78LA9dS1/yQSu3ZuEnFypJqpDIqSwV9V\n"
    "hc41xtJnbgJWBxu5m3oAy5NS/IVQoitR6v54sqtzR0Qo2dtc6ZtlM228QX5Z6gVx\n"
    "eHXQppSkPeBDyrPQHU3jJyE6Oi3FnZ+o82jLXCH7fBrtgmKScddOO7/wq3OBvRrf\n"
    "VN29x0tROlQjVXr0sKUBULZF6rDEEDe91/yfFNGREFrQks0Es6gTK8YurPwHPp17\n"
    "k5zAXgEpAgMBAAECggEACu+8fDJdCjlbNY26V2hDMucOfEpfx3B2dKCaDmvZif5C\n"
    "lZU/Rr+nQnHlmMje2yL776QR5oi4sLkuB2WXXfY7tEMKoKTuhHissO26Tm7OImXM\n"
    "MUeEaVtgZLWz1jWDfB5CtFmfYGH1BB8yHsAtqhp8enk/SVXr+0Goh+3sGDJ8UT9Q\n"
    "LGhzNeFA8kJu5KIy0u/EY8LRZrriEUcMvGVe3nFJFaKXeUdATTkWyj+TxJkHnSQb\n"
    "Mz1yPWXjkXe/v98ykDz/dW84bebJXf1oUjPzC3V2Ozp/kop4p/c6Np2MaSOVqO2c\n"
    "rcjmTWcVxX2wkNnXmX+7aOghctdyo24dfpbfITg9ZQKBgQDXTJ9qeh6tYSqzDDA5\n"
    "HhFh/6Zt5RamMtmIIek9r43ocN/ZZY2++V0r8/tnjAt7H8W/fZhMdWn1srwhLVuG\n"
    "IWBqLLjWid51Leo0iRHCEz4t7rnfluiBOWkbBJZxE32WvO84VcAksbHOIqgUNDtO\n"
    "c8M/jwcCZ1myG7DI9i8LOciGYwKBgQDUlM3u55/AzL1IkSF2fsp5aS1lZqJldNV8\n"
    "Qrev74i09DvrrHKfXmuWAOY/o8lof+40Hkm2DD9gn6NapRSBrIvbs9Oig2UEqdpJ\n"
    "h9x5ovfchsoYJVvZdModH0oCW/83wIzgSILccRj+KIThPHemMvw6PlBrd5NOVYHk\n"
    "0sNpvMY6AwKBgQCsfLWnH4leTF9iLNyhlgZFJgUXPBdGNazzlH+BrRka5Pth9yt1\n"
    "meBca066KYe1L8JE5QFUGCk47+YrCmSt9CWDSqsXLkNsS8m8Jyhz/Oiu8fg2Onex\n"
    "t+YOAEHq+7t9PYbF8mVKwJX72OYhsarl8na1gAgUk+pXeDnM9va/np6ZkwKBgGDQ\n"
    "cEVImbn9xIrDBgFoVyAaJYGTz4vzPLL905g9t/3paUy42e742niTakk7d6Ou97Ym\n"
    "wR020LpZmdTTb9Zq1bs2V8EgpCYOkQqB5IhFDysQ/AMpKH6NsOq4cEVIzp/+gmo2\n"
    "u9pXa7F8lJ/boQZBHBwOeyOmbqDzUlf7IOIMBh8vAoGBAIcb9PpCZMF+z5RQsfWu\n"
    "aThXOXx8p661ltJqNFrjVTiJQaBokqOXxAfq8wRV/CZFA0ljprToT/koH6+31ATV\n"
    "TPYQwal6ZkKrdFlQimBr2jsaxoLacw4ss5wsfwTk1BlgHQdzSH+TNHbiWZdXRGmT\n"
    "MAsDC8ExpATK58Uk0CofZCl6\n"
    "-----END PRIVATE KEY-----\n";

// What the link protects after the exchange, as it would a value it sends the agent.
constexpr unsigned char PROTECTED_VALUE[] = "a value on the agent link";

// The first value of an attribute type in a TLV payload, read with a walk of our own: big-endian
// type and length words, 0x8000 marking a basic value held in the length word.
bool findAttribute(const std::uint8_t* data, std::size_t size, std::uint16_t wanted, bool& basic,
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

using CipherCtxPtr = vxossl::Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Releases a protected value through the manager that made it.
struct ProtectedValueRelease
{
    CSingletonObfuscationMgr* keys;
    void operator()(ObfuscatedData* data) const { keys->FreeObfuscatedData(data); }
};

[[noreturn]] void Refuted(const char* what)
{
    std::fprintf(stderr, "key exchange: %s\n", what);
    std::abort();
}

EVP_PKEY* AgentKey()
{
    static const vxossl::PKeyPtr key = [] {
        const vxossl::BioPtr pem(BIO_new_mem_buf(AGENT_KEY_PEM, -1));
        vxossl::PKeyPtr read(pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr);
        vxfuzz::RequireSetup(read != nullptr, "the agent key");
        return read;
    }();
    return key.get();
}

// The wrapped session key of the answer, read as the agent reads it, after the checks of the
// frame and its scope.
std::vector<unsigned char> WrappedKey(const CIpcMessage& answer)
{
    if (!answer.IsResponse() || answer.GetMessageId() != static_cast<unsigned int>(IPC_MESSAGE_ID::KEY_EXCHANGE) ||
        answer.GetMessageType() != CKeyExchangeTLV::TYPE || answer.GetResponseInfo().GetRequestId() != REQUEST_ID)
        Refuted("the answer is not a key-exchange response to the request");
    long rc = 0;
    const CKeyExchangeTLV reply(rc, answer);
    if (rc != 0) Refuted("the answer does not parse");
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    if (reply.GetVpnTunnelScope(scope) != 0 || scope != VPN_TUNNEL_SCOPE_USER)
        Refuted("the answer is not under the user tunnel's scope");
    unsigned char* none = nullptr;
    unsigned int length = 0;
    if (reply.GetEncryptedKey(none, length) != TLV_ERROR_INSUFFICIENT_BUFFER || length == 0)
        Refuted("the answer holds no wrapped key");
    std::vector<unsigned char> wrapped(length);
    unsigned char* buffer = wrapped.data();
    if (reply.GetEncryptedKey(buffer, length) != 0 || length != wrapped.size())
        Refuted("the wrapped key does not read");
    return wrapped;
}

// The 36-byte key record unwrapped with the agent's private key.
std::vector<unsigned char> Unwrap(const std::vector<unsigned char>& wrapped)
{
    const vxossl::PKeyCtxPtr ctx(EVP_PKEY_CTX_new(AgentKey(), nullptr));
    std::vector<unsigned char> record(wrapped.size());
    std::size_t size = record.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), record.data(), &size, wrapped.data(), wrapped.size()) <= 0)
        Refuted("the wrapped key does not unwrap with the agent's key");
    if (size != CSingletonObfuscationMgr::KEY_DATA_LENGTH) Refuted("the unwrapped key record is not 36 bytes");
    record.resize(size);
    return record;
}

// A value the link protects now (with its newest key) reads back with the key record's key, under
// its reference, as the agent reads a protected value: the record's header in host byte order
// (reference, buffer size, cipher-text length, 16 zero bytes), then the cipher text.
void CheckProtectedValue(CSingletonObfuscationMgr& keys, const std::vector<unsigned char>& keyRecord)
{
    ObfuscatedData* made = nullptr;
    const long rc = keys.SymmetricEncrypt(PROTECTED_VALUE, sizeof(PROTECTED_VALUE), made);
    const std::unique_ptr<ObfuscatedData, ProtectedValueRelease> protectedValue(made, ProtectedValueRelease{&keys});
    if (rc != 0) Refuted("no value is protected with the new session key");
    unsigned int length = 0;
    if (keys.SerializeObfuscatedData(protectedValue.get(), length, nullptr) != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER)
        Refuted("the protected value has no size");
    std::vector<unsigned char> wire(length);
    if (keys.SerializeObfuscatedData(protectedValue.get(), length, wire.data()) != 0 ||
        length < CSingletonObfuscationMgr::HEADER_LENGTH)
        Refuted("the protected value does not serialise");

    std::uint32_t reference = 0, sentReference = 0, cipherLength = 0;
    std::memcpy(&reference, keyRecord.data(), sizeof(reference));
    std::memcpy(&sentReference, wire.data(), sizeof(sentReference));
    std::memcpy(&cipherLength, wire.data() + 8, sizeof(cipherLength));
    if (sentReference != reference) Refuted("the protected value names another session key");
    if (cipherLength > length - CSingletonObfuscationMgr::HEADER_LENGTH) Refuted("the protected value is cut short");

    const unsigned char* sessionKey = keyRecord.data() + sizeof(reference);
    const unsigned char* cipherText = wire.data() + CSingletonObfuscationMgr::HEADER_LENGTH;
    const CipherCtxPtr cipher(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> plain(cipherLength + CSingletonObfuscationMgr::BLOCK_LENGTH);
    int produced = 0, last = 0;
    if (!cipher || EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_ecb(), nullptr, sessionKey, nullptr) != 1 ||
        EVP_DecryptUpdate(cipher.get(), plain.data(), &produced, cipherText, static_cast<int>(cipherLength)) != 1 ||
        EVP_DecryptFinal_ex(cipher.get(), plain.data() + produced, &last) != 1)
        Refuted("the protected value does not decrypt with the unwrapped key");
    plain.resize(static_cast<std::size_t>(produced + last));
    if (plain != std::vector<unsigned char>(std::begin(PROTECTED_VALUE), std::end(PROTECTED_VALUE)))
        Refuted("the protected value reads back as something else");
}

void CheckAnswer(const std::uint8_t* data, std::size_t size, const CIpcMessage& answer)
{
    bool basic = false;
    std::uint16_t scope = 0xFFFF;
    const std::uint8_t* value = nullptr;
    std::size_t length = 0;
    if (!findAttribute(data, size, 3, basic, scope, value, length) || !basic || scope != 0)
        Refuted("a request not under the user tunnel's scope was answered");
    if (!findAttribute(data, size, 1, basic, scope, value, length) || basic)
        Refuted("a request without a public key was answered");
    const unsigned char* der = value;
    const vxossl::PKeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, static_cast<long>(length)));
    if (!key || EVP_PKEY_get_bits(key.get()) < 2048)
        Refuted("a request without an RSA key (PKCS#1) of at least 2,048 bits was answered");

    const std::vector<unsigned char> wrapped = WrappedKey(answer);
    if (wrapped.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get())))
        Refuted("the wrapped key is not one block of the request's key");
    if (EVP_PKEY_eq(key.get(), AgentKey()) != 1) return;
    CInstanceSmartPtr<CSingletonObfuscationMgr> keys(CSingletonObfuscationMgr::acquireInstance());
    vxfuzz::RequireSetup(static_cast<bool>(keys), "CSingletonObfuscationMgr::acquireInstance");
    CheckProtectedValue(*keys, Unwrap(wrapped));
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vxfuzz::AgentLink link;
    if (size > CIpcMessage::MAX_PAYLOAD_LENGTH) return 0;
    CIpcMessage* raw = nullptr;
    // Any payload up to the limit fits a frame: a refusal is the target's own failure.
    vxfuzz::RequireSetupOk(
        CIpcMessage::buildIpcMessage(raw, static_cast<std::uint32_t>(size), 29, 12,
                                     CIpcResponseInfo(CIpcResponseInfo::ROUTING_AS_MESSAGE, REQUEST_ID, 0), false),
        "CIpcMessage::buildIpcMessage");
    CIpcMessagePtr frame(raw);
    if (size != 0) std::memcpy(frame->GetBytes() + CIpcMessage::HEADER_LENGTH, data, size);

    ApiIpc& ipc = *link.agent->getApiIpc();
    ipc.processKeyExchange(frame.get());
#ifdef VX_TEST_SEAMS
    if (const CIpcMessagePtr answer = ipc.TakeQueuedForTest()) {
        CheckAnswer(data, size, *answer);
        // Each answer adds a session key: they go with the input, so a long run stays as fast as
        // its start.
        CInstanceSmartPtr<CSingletonObfuscationMgr> keys(CSingletonObfuscationMgr::acquireInstance());
        if (keys) keys->DeleteSymmetricKeys();
    }
#endif
    vxfuzz::DropQueuedForAgent(link);
    return 0;
}
