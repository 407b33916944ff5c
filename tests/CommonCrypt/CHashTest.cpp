// Tests of CHash and COpenSSLHash: every digest name the system uses against the openssl
// command, files in blocks, the size query, a digest taken once, and refused names.
// Part of tests/CommonCrypt.
// ctest label: crypto
#include "CHash.h"

#include <gtest/gtest.h>

#include <string>

#include "COpenSSLHash.h"
#include "CertTestUtil.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

std::string ReferenceDigest(const std::string& name, const std::string& path)
{
    std::string output;
    EXPECT_TRUE(vxtest::RunOpenssl("dgst -" + name + " -r " + path, output)) << output;
    return vxtest::HexDigits(output.substr(0, output.find(' ')));
}

}  // namespace

TEST(CHash, FilesAndStringsAgreeWithOpenssl)
{
    vxtest::TempDir dir;
    std::string block(1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    // Empty, one byte, exactly one block (fed as 1024 and 0 bytes), and more than one block.
    const std::string contents[] = {"", "x", block, block + block + "tail"};
    for (const char* name : {"sha1", "md5", "sha256", "sha384", "sha512"}) {
        for (const std::string& content : contents) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(content.size()));
            dir.write("file", content);
            const std::string expected = ReferenceDigest(name, dir.file("file"));
            long rc = 0;
            COpenSSLHash fileHash(rc, name);
            ASSERT_EQ(rc, 0);
            std::string hex;
            EXPECT_EQ(fileHash.HashFile(dir.file("file"), hex), 0);
            EXPECT_EQ(hex, expected);
            COpenSSLHash stringHash(rc, name);
            EXPECT_EQ(stringHash.HashString(content, hex), 0);  // zero bytes included
            EXPECT_EQ(hex, expected);
        }
    }
}

TEST(CHash, ByteResultWithTheSizeQuery)
{
    for (const auto& [name, size] : {std::pair<const char*, unsigned int>{"sha1", 20}, {"sha512", 64}, {"md5", 16}}) {
        long rc = 0;
        COpenSSLHash hash(rc, name);
        ASSERT_EQ(rc, 0);
        const unsigned char data[] = "abc";
        EXPECT_EQ(hash.Update(data, 3), 0);
        unsigned int length = 0;
        EXPECT_EQ(hash.GetHash(nullptr, length), HASH_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(length, size);
        unsigned char out[64];
        EXPECT_EQ(hash.GetHash(out, length), 0);
        EXPECT_EQ(length, size);
        // A digest yields its result once.
        EXPECT_EQ(hash.GetHash(out, length), HASH_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(hash.Update(data, 3), HASH_ERROR_NOT_INITIALIZED);
        std::string hex;
        EXPECT_EQ(hash.GetHash(hex), HASH_ERROR_NOT_INITIALIZED);
    }
    // The one-shot forms pass the size query through.
    const unsigned char data[] = "abc";
    unsigned int length = 0;
    EXPECT_EQ(CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, CHash::COMMON_HASH_SHA256, data, 3, nullptr, length),
              HASH_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 32u);
    std::string hex;
    EXPECT_EQ(CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha256", data, 3, hex), 0);
    EXPECT_EQ(hex, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");  // FIPS 180-2, "abc"
}

TEST(CHash, RefusedNamesProvidersAndFiles)
{
    vxtest::ScopedLogCapture capture;
    long rc = 0;
    COpenSSLHash unknown(rc, "sha3-1024");
    EXPECT_EQ(rc, HASH_ERROR_GET_DIGEST);
    const unsigned char data[] = "abc";
    EXPECT_EQ(unknown.Update(data, 3), HASH_ERROR_NOT_INITIALIZED);
    COpenSSLHash none(rc, nullptr);
    EXPECT_EQ(rc, HASH_ERROR_NULL_POINTER);

    unsigned char out[64];
    unsigned int length = sizeof(out);
    EXPECT_EQ(CHash::GetHash(CHash::HASH_PROVIDER_OTHER, "sha1", data, 3, out, length), HASH_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(CHash::GetHash(static_cast<CHash::HashProvider>(7), "sha1", data, 3, out, length),
              HASH_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, static_cast<CHash::CommonHashAlgorithm>(5), data, 3, out,
                             length),
              HASH_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "no-such-digest", data, 3, out, length),
              HASH_ERROR_GET_DIGEST);
    EXPECT_TRUE(capture.Contains("provider = 0"));

    vxtest::TempDir dir;
    std::string hex = "kept";
    COpenSSLHash missing(rc, "sha1");
    EXPECT_EQ(missing.HashFile(dir.file("absent"), hex), HASH_ERROR_IO);
    EXPECT_EQ(hex, "kept");
    COpenSSLHash folder(rc, "sha1");
    EXPECT_EQ(folder.HashFile(dir.path(), hex), HASH_ERROR_IO);
    // A FIFO is refused at once instead of waiting for a writer.
    COpenSSLHash fifo(rc, "sha1");
    long fifoRc = 0;
    EXPECT_TRUE(vxtest::ReturnsOnAFifo(dir.file("fifo"), [&] { fifoRc = fifo.HashFile(dir.file("fifo"), hex); }));
    EXPECT_EQ(fifoRc, HASH_ERROR_IO);
}
