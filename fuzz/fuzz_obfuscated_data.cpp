// Fuzz target of the protected-record reader: any bytes from the agent either make a record that
// serializes back to the same bytes and decrypts (or fails to) within its buffer, or are refused.
// ctest label: crypto
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CObfuscationMgr.h"
#include "FuzzSessionKey.h"
#include "FuzzSetup.h"

namespace {

// One manager for the whole run (key generation is slow), holding the fixed session key 1 of the
// seed corpus so that fuzzing reaches the decryption of well-formed records.
CObfuscationMgr& Manager()
{
    static CObfuscationMgr* manager = [] {
        long rc = 0;
        auto* made = new CObfuscationMgr(rc);
        vxfuzz::RequireSetupOk(rc, "CObfuscationMgr");
        vxfuzz::AddFixedSessionKey(*made);
        return made;
    }();
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536) return 0;
    CObfuscationMgr& manager = Manager();
    ObfuscatedData* record = nullptr;
    if (manager.DeserializeToObfuscatedData(data, static_cast<unsigned int>(size), record) != 0) {
        if (record != nullptr) std::abort();
        return 0;
    }
    unsigned int length = 0;
    if (manager.SerializeObfuscatedData(record, length, nullptr) == 0 || length > size) std::abort();
    std::vector<unsigned char> copy(length);
    if (manager.SerializeObfuscatedData(record, length, copy.data()) != 0 ||
        std::memcmp(copy.data(), data, copy.size()) != 0)
        std::abort();

    unsigned int plainLength = 0;
    if (manager.SymmetricDecrypt(record, nullptr, plainLength) == 0) std::abort();
    if (plainLength == record->dataLength + CObfuscationMgr::BLOCK_LENGTH) {
        std::vector<unsigned char> plain(plainLength);
        if (manager.SymmetricDecrypt(record, plain.data(), plainLength) == 0 && plainLength > record->dataLength)
            std::abort();
    }
    manager.FreeObfuscatedData(record);
    return 0;
}
