// Transaction nonces of the SCEP message exchange: creating, freeing, printing and comparing.
// Part of vpn/CommonCrypt/SCEP/libscep.
#pragma once

// A nonce: length bytes on the heap (malloc), the record itself from calloc; both released with
// free. Belongs to one SCEP transaction.
struct scep_nonce
{
    unsigned int length;
    unsigned char* data;
};

// A copy of bytes, or length random bytes when bytes is null; null when memory or randomness
// is not to be had.
scep_nonce* scep_nonce_create(unsigned int length, const unsigned char* bytes);
// Frees the bytes and zeroes the record (the record stays the owner's); null is ignored.
void scep_nonce_destroy(scep_nonce* nonce);
// Upper-case hexadecimal of the bytes, terminated: into buffer when it holds 2 x length + 1
// bytes (else null), or into a new malloc'ed buffer the caller frees when buffer is null.
char* nonce_to_str(const scep_nonce* nonce, char* buffer, int size);
// With debug output on, prints "scep: <label>: <hex>" on standard output.
void print_nonce(const scep_nonce* nonce, const char* label);
// 0 when both hold the same bytes, 1 when the lengths differ, another non-zero value when a byte
// differs (null against anything counts as a difference).
int compare_nonce(const scep_nonce* a, const scep_nonce* b);
