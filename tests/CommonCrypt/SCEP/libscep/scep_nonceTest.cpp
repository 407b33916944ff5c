// Tests of the SCEP library's nonces: hexadecimal texts within and beyond the caller's buffer,
// comparison, copies and random nonces. Part of tests/CommonCrypt/SCEP/libscep.
// ctest label: crypto
#include "SCEP/libscep/scep_nonce.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Releases the nonce's data with scep_nonce_destroy and then the record itself with free, the
// pairing these tests rely on for scep_nonce_create's result.
struct NonceOwner
{
    explicit NonceOwner(scep_nonce* n) : nonce(n) {}
    ~NonceOwner()
    {
        scep_nonce_destroy(nonce);
        std::free(nonce);
    }
    scep_nonce* nonce;
};

TEST(scep_nonce, TextNeedsRoomForEveryDigitAndTheTerminator)
{
    unsigned char bytes[16];
    for (unsigned int i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
    NonceOwner owner(scep_nonce_create(16, bytes));
    ASSERT_NE(owner.nonce, nullptr);
    char buffer[40];
    // 16 bytes give 32 hex digits plus a terminator, 33 characters, so a 32-byte buffer is refused
    // with null and 33 is the least that works.
    EXPECT_EQ(nonce_to_str(owner.nonce, buffer, 32), nullptr);
    ASSERT_EQ(nonce_to_str(owner.nonce, buffer, 33), buffer);
    // Digits are upper case, two per byte, in byte order.
    EXPECT_EQ(std::string(buffer), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    // With a null buffer the text is allocated, and the caller releases it with free.
    char* heap = nonce_to_str(owner.nonce, nullptr, 0);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(std::string(heap), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    std::free(heap);

    NonceOwner empty(scep_nonce_create(0, bytes));
    // A zero-length nonce still needs one byte for the terminator and gives an empty text.
    ASSERT_EQ(nonce_to_str(empty.nonce, buffer, 1), buffer);
    EXPECT_EQ(std::string(buffer), "");
}

TEST(scep_nonce, ComparesLengthThenBytes)
{
    const unsigned char a[] = {1, 2};
    const unsigned char b[] = {2, 1};
    const unsigned char c[] = {1, 2, 3};
    NonceOwner na(scep_nonce_create(2, a)), na2(scep_nonce_create(2, a)), nb(scep_nonce_create(2, b)),
        nc(scep_nonce_create(3, c)), e1(scep_nonce_create(0, nullptr)), e2(scep_nonce_create(0, nullptr));
    EXPECT_EQ(compare_nonce(na.nonce, na2.nonce), 0);
    EXPECT_NE(compare_nonce(na.nonce, nb.nonce), 0);
    // Lengths 2 and 3 differ, and a length mismatch gives exactly 1.
    EXPECT_EQ(compare_nonce(na.nonce, nc.nonce), 1);
    // Two empty nonces made from null data compare equal.
    EXPECT_EQ(compare_nonce(e1.nonce, e2.nonce), 0);
    EXPECT_NE(compare_nonce(na.nonce, nullptr), 0);
}

TEST(scep_nonce, RandomNoncesDifferAndDestroyZeroesTheRecord)
{
    // Null data with a length of 16 asks for 16 random bytes; two such nonces must differ.
    NonceOwner first(scep_nonce_create(16, nullptr)), second(scep_nonce_create(16, nullptr));
    ASSERT_NE(first.nonce, nullptr);
    ASSERT_NE(second.nonce, nullptr);
    EXPECT_NE(compare_nonce(first.nonce, second.nonce), 0);
    scep_nonce_destroy(first.nonce);
    // Destroy clears the length and data pointer but keeps the record, which NonceOwner frees
    // later.
    EXPECT_EQ(first.nonce->length, 0u);
    EXPECT_EQ(first.nonce->data, nullptr);
    // Destroy is also called with a null record.
    scep_nonce_destroy(nullptr);
}

}  // namespace
