// Fuzz target of the attribute-list parser: CTLV::SetTLV, then every read a receiver makes of
// the parsed list, a deep copy and a re-serialisation that must reproduce the input.
// ctest label: ipc
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TLV/CCertificateInfoTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x1FFFF) return 0;
    CSmartTLV list;
    static const unsigned char none = 0;
    const long rc = list.SetTLV(size == 0 ? &none : data, static_cast<std::uint32_t>(size));
    if (rc != 0) {
        if (list.GetAttributeCount() != 0) std::abort();  // a failed parse keeps nothing
        return 0;
    }
    std::uint32_t handle = 0;
    std::uint16_t type = 0;
    bool basic = false;
    std::uint16_t valueOrLength = 0;
    const unsigned char* lent = nullptr;
    while (list.GetNextAttribute(handle, type, basic, valueOrLength, &lent) == 0) {
        std::uint32_t room = 0;
        (void)list.GetInfoByType(type, static_cast<unsigned char*>(nullptr), room, 1);
        std::uint64_t size64 = 0;
        (void)list.getDataHelper(type, nullptr, size64, 0, 0);
        std::uint32_t number = 0;
        (void)list.getFixedData(type, number, 0);
    }
    std::uint32_t number32 = 0;
    CTLV copy;
    if (copy.SetTLV(list) != 0) std::abort();
    std::uint32_t length = 0;
    (void)copy.GetTLV(nullptr, length);
    std::vector<unsigned char> bytes(length);
    if (length != 0 && copy.GetTLV(bytes.data(), length) != 0) std::abort();
    if (length != size || (size != 0 && std::memcmp(bytes.data(), data, size) != 0)) std::abort();

    // The same bytes as a certificate-information record, read field by field.
    CCertificateInfoTlv record;
    if (record.Deserialize(bytes) != 0) std::abort();
    std::string text;
    std::uint64_t wide = 0;
    bool flag = false;
    std::vector<unsigned char> pkcs7;
    (void)record.GetThumbprint(text);
    (void)record.GetCertStore(number32);
    (void)record.GetCertPKCS7(pkcs7);
    (void)record.GetProviderType(wide);
    (void)record.GetFromSmartcard(flag);
    (void)record.IsSmartcardInfoPopulated();
    return 0;
}
