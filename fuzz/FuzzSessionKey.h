// FuzzSessionKey: the fixed session key 1 with which the seed corpora protect their values.
// Shared by the fuzz targets in fuzz/ that read protected values; header-only.
#pragma once

#include "FuzzSetup.h"

namespace vxfuzz {

// Hands keys (a key manager, process-wide or not) the fixed session key 1, wrapped in its own
// public key as the agent hands its key over, so that fuzzing reaches the decryption of the
// corpus's values; the run fails when the key does not go in as key 1.
template <class KeyManager>
void AddFixedSessionKey(KeyManager& keys)
{
    unsigned char keyData[KeyManager::KEY_DATA_LENGTH] = {1, 0, 0, 0};
    for (unsigned int i = 0; i < 32; ++i) keyData[4 + i] = static_cast<unsigned char>(i * 7 + 3);
    unsigned char wrapped[256];
    unsigned int length = sizeof(wrapped);
    unsigned int keyRef = 0;
    RequireSetup(keys.PublicEncrypt(keyData, sizeof(keyData), wrapped, length) == 0 &&
                     keys.AddEncrSymmetricKey(wrapped, length, keyRef) == 0 && keyRef == 1,
                 "the fixed session key 1");
}

}  // namespace vxfuzz
