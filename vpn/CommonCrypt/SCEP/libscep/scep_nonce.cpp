// Transaction nonces of the SCEP message exchange. Part of vpn/CommonCrypt/SCEP/libscep.
#include "SCEP/libscep/scep_nonce.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SCEP/libscep/scep_logging.h"
#include "SCEP/libscep/scep_request.h"

scep_nonce* scep_nonce_create(unsigned int length, const unsigned char* bytes)
{
    // calloc zeroes the record, so its fields hold defined values before they are set.
    auto* nonce = static_cast<scep_nonce*>(std::calloc(1, sizeof(scep_nonce)));
    if (nonce == nullptr) return nullptr;
    // At least one byte is allocated, so a zero-length nonce still has non-null data; its length
    // stays 0 and nothing is copied or drawn.
    nonce->data = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
    if (nonce->data == nullptr) {
        std::free(nonce);
        return nullptr;
    }
    nonce->length = length;
    // Given bytes are copied as they are; otherwise the buffer is filled with random bytes, and a
    // failing generator frees both allocations.
    if (bytes != nullptr) {
        if (length > 0) std::memcpy(nonce->data, bytes, length);
    } else if (length > 0 && scep_rand_bytes(nonce->data, length) != SCEP_OK) {
        std::free(nonce->data);
        std::free(nonce);
        return nullptr;
    }
    return nonce;
}

void scep_nonce_destroy(scep_nonce* nonce)
{
    if (nonce == nullptr) return;
    std::free(nonce->data);
    nonce->data = nullptr;
    nonce->length = 0;
}

char* nonce_to_str(const scep_nonce* nonce, char* buffer, int size)
{
    if (nonce == nullptr) return nullptr;
    // Two hex digits per byte plus the terminator: a 16-byte nonce needs 33.
    const std::size_t needed = 2 * static_cast<std::size_t>(nonce->length) + 1;
    char* out = buffer;
    if (buffer != nullptr) {
        // A negative or too-short size gives null rather than a cut-off text.
        if (size < 0 || static_cast<std::size_t>(size) < needed) return nullptr;
    } else {
        out = static_cast<char*>(std::malloc(needed));
        if (out == nullptr) return nullptr;
    }
    static const char HEX[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < nonce->length; ++i) {
        // High nibble first: the byte 0x3A becomes "3A".
        out[2 * i] = HEX[nonce->data[i] >> 4];
        out[2 * i + 1] = HEX[nonce->data[i] & 0xF];
    }
    out[needed - 1] = '\0';
    return out;
}

void print_nonce(const scep_nonce* nonce, const char* label)
{
    if ((scep_logging_level() & SCEP_LOG_DEBUG) == 0) return;
    // A heap text, so a nonce of any length prints whole.
    char* text = nonce_to_str(nonce, nullptr, 0);
    if (text == nullptr) return;
    std::printf("%s: %s: %s\n", "scep", label != nullptr ? label : "", text);
    std::free(text);
}

int compare_nonce(const scep_nonce* a, const scep_nonce* b)
{
    // Null on either side, and unequal lengths, both give 1 before any byte is read.
    if (a == nullptr || b == nullptr) return 1;
    if (a->length != b->length) return 1;
    if (a->length == 0) return 0;
    return std::memcmp(a->data, b->data, a->length) != 0 ? 2 : 0;
}
