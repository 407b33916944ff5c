// Tests of CObfuscationMgr: the key exchange between both ends, the protected record, and both
// checked against the openssl command. Part of tests/CommonCrypt.
// ctest label: crypto
#include "CObfuscationMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PlatformSettings.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "WipeRecorder.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::uint32_t Get32(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }

// The serialized record of data, through the size query as CDataCrypt makes it.
long Protect(CObfuscationMgr& manager, const Bytes& data, Bytes& serialized)
{
    ObfuscatedData* record = nullptr;
    long rc = manager.SymmetricEncrypt(data.data(), static_cast<unsigned int>(data.size()), record);
    unsigned int size = 0;
    if (rc == 0) rc = manager.SerializeObfuscatedData(record, size, nullptr);
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        serialized.assign(size, 0xEE);
        rc = manager.SerializeObfuscatedData(record, size, serialized.data());
    }
    manager.FreeObfuscatedData(record);
    return rc;
}

// The plain bytes of a serialized record, with a buffer of the size the manager asks for.
long Unprotect(CObfuscationMgr& manager, const Bytes& serialized, Bytes& plain)
{
    plain.clear();
    ObfuscatedData* record = nullptr;
    long rc = manager.DeserializeToObfuscatedData(serialized.data(), static_cast<unsigned int>(serialized.size()),
                                                  record);
    unsigned int length = 0;
    if (rc == 0) rc = manager.SymmetricDecrypt(record, nullptr, length);
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        plain.resize(length);
        rc = manager.SymmetricDecrypt(record, plain.data(), length);
        plain.resize(rc == 0 ? length : 0);
    }
    manager.FreeObfuscatedData(record);
    return rc;
}

// The session key keyRef wrapped for the RSA key's holder, as the agent link asks for it: first
// with the buffer it holds, then with one of the size reported.
long Wrap(CObfuscationMgr& manager, unsigned int keyRef, Bytes& wrapped)
{
    Bytes held(300);
    unsigned int length = static_cast<unsigned int>(held.size());
    long rc = manager.GetEncrKeyData(held.data(), length, keyRef);
    if (rc != OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) return rc == 0 ? -1 : rc;
    wrapped.assign(length, 0);
    return manager.GetEncrKeyData(wrapped.data(), length, keyRef);
}

std::string Hex(const unsigned char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

void WriteBytes(const vxtest::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    dir.write(name, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const vxtest::TempDir& dir, const std::string& name) { return BytesOf(vxtest::ReadFile(dir.file(name))); }

// Runs an openssl command line in dir; false (with its output in the failure) when it fails.
::testing::AssertionResult Openssl(const vxtest::TempDir& dir, const std::string& arguments)
{
    const std::string command = "cd " + dir.path() + " && openssl " + arguments + " > openssl.out 2>&1";
    if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "openssl " << arguments << ":\n" << vxtest::ReadFile(dir.file("openssl.out"));
}

// The agent end (its own key pair) and the API end (the agent's public key and a new session
// key), as they stand after a key exchange.
class ObfuscationMgrExchange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        long rc = -1;
        agent = std::make_unique<CObfuscationMgr>(rc);
        ASSERT_EQ(rc, 0);
        unsigned int length = 0;
        ASSERT_EQ(agent->GetPublicKey(nullptr, length), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
        Bytes publicKey(length);
        ASSERT_EQ(agent->GetPublicKey(publicKey.data(), length), 0);
        api = std::make_unique<CObfuscationMgr>(rc, publicKey.data(), length);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(api->GenerateSymmetricKey(keyRef), 0);
        Bytes wrapped;
        ASSERT_EQ(Wrap(*api, CObfuscationMgr::NEWEST_KEY, wrapped), 0);
        EXPECT_EQ(wrapped.size(), 256u);
        unsigned int agentRef = 0;
        ASSERT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), agentRef), 0);
        EXPECT_EQ(agentRef, keyRef);
    }

    std::unique_ptr<CObfuscationMgr> agent;
    std::unique_ptr<CObfuscationMgr> api;
    unsigned int keyRef = 0;
};

}  // namespace

TEST_F(ObfuscationMgrExchange, EitherEndReadsWhatTheOtherProtected)
{
    for (const std::string& text : {std::string("p"), std::string("correct horse battery staple"), std::string(70000, 'x')}) {
        Bytes record;
        ASSERT_EQ(Protect(*api, BytesOf(text), record), 0);
        EXPECT_EQ(record.size(), text.size() + CObfuscationMgr::RECORD_OVERHEAD);
        EXPECT_EQ(Get32(record, 0), keyRef);
        Bytes plain;
        ASSERT_EQ(Unprotect(*agent, record, plain), 0);
        EXPECT_EQ(plain, BytesOf(text));
        ASSERT_EQ(Protect(*agent, plain, record), 0);
        ASSERT_EQ(Unprotect(*api, record, plain), 0);
        EXPECT_EQ(plain, BytesOf(text));
    }
}

TEST_F(ObfuscationMgrExchange, OnlyTheKeyPairUnwrapsAndEachKeyOnce)
{
    Bytes wrapped;
    ASSERT_EQ(Wrap(*api, keyRef, wrapped), 0);
    unsigned int ref = 0;
    EXPECT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref),
              OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY);
    EXPECT_EQ(ref, CObfuscationMgr::NEWEST_KEY);
    EXPECT_EQ(api->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref),
              OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY);
    EXPECT_EQ(agent->AddEncrSymmetricKey(nullptr, 256, ref), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);

    vxtest::ScopedLogCapture capture;
    // Not made by the pair: a value at or above any modulus, which no padding check can pass
    // by chance (a flipped bit in a real wrap passes the padding check once in some 65000 runs).
    std::fill(wrapped.begin(), wrapped.end(), 0xFF);
    EXPECT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref),
              OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    EXPECT_TRUE(capture.Contains("EVP_PKEY_CTX_decrypt"));
    EXPECT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), 100, ref), OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    EXPECT_EQ(ref, CObfuscationMgr::NEWEST_KEY);
}

// A wrapped record shorter than KeyData is refused; one naming the reserved reference is taken
// under it while no other key exists, after which it is the newest key too.
TEST_F(ObfuscationMgrExchange, UnwrappedRecordsOfOddShape)
{
    Bytes keyData(CObfuscationMgr::KEY_DATA_LENGTH, 0x42);
    Bytes wrapped(256);
    unsigned int length = 256;
    vxtest::ScopedLogCapture capture;
    ASSERT_EQ(api->PublicEncrypt(keyData.data(), 20, wrapped.data(), length), 0);
    unsigned int ref = 0;
    EXPECT_NE(agent->AddEncrSymmetricKey(wrapped.data(), length, ref), 0);
    EXPECT_EQ(ref, CObfuscationMgr::NEWEST_KEY);
    EXPECT_TRUE(capture.Contains("CObfuscationMgr::PrivateDecrypt"));

    agent->DeleteSymmetricKeys();
    Put32(keyData, 0, CObfuscationMgr::NEWEST_KEY);
    ASSERT_EQ(api->PublicEncrypt(keyData.data(), 36, wrapped.data(), length), 0);
    ASSERT_EQ(agent->AddEncrSymmetricKey(wrapped.data(), length, ref), 0);
    EXPECT_EQ(ref, CObfuscationMgr::NEWEST_KEY);
    Bytes record;
    ASSERT_EQ(Protect(*agent, BytesOf("under the reserved reference"), record), 0);
    EXPECT_EQ(Get32(record, 0), CObfuscationMgr::NEWEST_KEY);
    Bytes plain;
    EXPECT_EQ(Unprotect(*agent, record, plain), 0);
}

TEST_F(ObfuscationMgrExchange, RsaBuffersMustBeTheKeySize)
{
    struct Case
    {
        unsigned int length;
        bool withBuffer;
        long expected;
    };
    const Case cases[] = {
        {270, true, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {300, true, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {255, true, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {256, false, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {256, true, 0},
    };
    for (const Case& c : cases) {
        Bytes buffer(300);
        unsigned int length = c.length;
        EXPECT_EQ(api->GetEncrKeyData(c.withBuffer ? buffer.data() : nullptr, length, keyRef), c.expected) << c.length;
        EXPECT_EQ(length, 256u) << c.length;
    }
    Bytes wrapped;
    ASSERT_EQ(Wrap(*api, keyRef, wrapped), 0);
    Bytes plain(256);
    unsigned int plainLength = 255;
    EXPECT_EQ(agent->PrivateDecrypt(wrapped.data(), 256, plain.data(), plainLength),
              OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
    plainLength = 256;
    EXPECT_EQ(agent->PrivateDecrypt(wrapped.data(), 256, nullptr, plainLength),
              OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(agent->PrivateDecrypt(nullptr, 256, plain.data(), plainLength), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    ASSERT_EQ(agent->PrivateDecrypt(wrapped.data(), 256, plain.data(), plainLength), 0);
    EXPECT_EQ(plainLength, CObfuscationMgr::KEY_DATA_LENGTH);
    EXPECT_EQ(Get32(plain, 0), keyRef);
    unsigned int outLength = 256;
    EXPECT_EQ(api->PublicEncrypt(nullptr, 36, plain.data(), outLength), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
}

TEST(CObfuscationMgr, RecordSizesFollowTheBlockPadding)
{
    long rc = -1;
    CObfuscationMgr manager(rc);
    ASSERT_EQ(rc, 0);
    unsigned int ref = 0;
    ASSERT_EQ(manager.GenerateSymmetricKey(ref), 0);
    struct Case
    {
        unsigned int plain;
        std::uint32_t bufferSize;
        std::uint32_t dataLength;
        unsigned int serialized;
    };
    const Case cases[] = {{1, 17, 16, 45}, {5, 21, 16, 49}, {15, 31, 16, 59}, {16, 32, 32, 60}, {17, 33, 32, 61}};
    for (const Case& c : cases) {
        const Bytes data(c.plain, 0x61);
        ObfuscatedData* record = nullptr;
        ASSERT_EQ(manager.SymmetricEncrypt(data.data(), c.plain, record), 0);
        EXPECT_EQ(record->keyRef, ref);
        EXPECT_EQ(record->bufferSize, c.bufferSize);
        EXPECT_EQ(record->dataLength, c.dataLength);
        EXPECT_EQ(Bytes(record->iv, record->iv + 16), Bytes(16, 0));
        unsigned int size = 0;
        EXPECT_EQ(manager.SerializeObfuscatedData(record, size, nullptr), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(size, c.serialized);
        Bytes out(c.dataLength + 16);
        unsigned int outLength = c.dataLength + 15;
        EXPECT_EQ(manager.SymmetricDecrypt(record, out.data(), outLength), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(outLength, c.dataLength + 16);
        ASSERT_EQ(manager.SymmetricDecrypt(record, out.data(), outLength), 0);
        EXPECT_EQ(outLength, c.plain);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.plain), data);
        manager.FreeObfuscatedData(record);
    }
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(manager.SymmetricEncrypt(nullptr, 5, record), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(record, nullptr);
    unsigned int size = 0;
    EXPECT_EQ(manager.SerializeObfuscatedData(nullptr, size, nullptr), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(manager.SymmetricDecrypt(nullptr, nullptr, size), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    manager.FreeObfuscatedData(nullptr);
}

TEST(CObfuscationMgr, ChoosesTheSessionKeyByReference)
{
    long rc = -1;
    CObfuscationMgr manager(rc);
    ASSERT_EQ(rc, 0);
    const Bytes value = BytesOf("value");
    Bytes record;
    EXPECT_EQ(Protect(manager, value, record), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);

    unsigned int first = 0;
    unsigned int second = 0;
    ASSERT_EQ(manager.GenerateSymmetricKey(first), 0);
    ASSERT_EQ(manager.GenerateSymmetricKey(second), 0);
    EXPECT_NE(first, second);
    ASSERT_EQ(Protect(manager, value, record), 0);
    EXPECT_EQ(Get32(record, 0), second);

    ASSERT_EQ(manager.SetActiveSymmetricKey(first), 0);
    Bytes underFirst;
    ASSERT_EQ(Protect(manager, value, underFirst), 0);
    EXPECT_EQ(Get32(underFirst, 0), first);
    EXPECT_EQ(manager.SetActiveSymmetricKey(first ^ second ^ 1), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);

    ASSERT_EQ(manager.RemoveSymmetricKey(first), 0);
    EXPECT_EQ(manager.RemoveSymmetricKey(first), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);
    ASSERT_EQ(Protect(manager, value, record), 0);
    EXPECT_EQ(Get32(record, 0), second);
    Bytes plain;
    EXPECT_EQ(Unprotect(manager, underFirst, plain), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);

    // Under another key the padding almost never checks, and the value never comes back.
    vxtest::ScopedLogCapture capture;
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned int other = 0;
        ASSERT_EQ(Protect(manager, value, record), 0);
        ASSERT_EQ(manager.GenerateSymmetricKey(other), 0);
        Put32(record, 0, other);
        const long result = Unprotect(manager, record, plain);
        if (result == OBFUSCATIONMGR_ERROR_OPENSSL_LIB) ++refused;
        if (result == 0) EXPECT_NE(plain, value);
    }
    EXPECT_GE(refused, 1);
    EXPECT_TRUE(capture.Contains("EVP_DecryptFinal_ex"));

    manager.DeleteSymmetricKeys();
    EXPECT_EQ(Protect(manager, value, record), OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND);
}

TEST(CObfuscationMgr, FailedSetPublicKeyLeavesNoKey)
{
    long rc = -1;
    CObfuscationMgr manager(rc);
    ASSERT_EQ(rc, 0);
    unsigned int ref = 0;
    ASSERT_EQ(manager.GenerateSymmetricKey(ref), 0);
    vxtest::ScopedLogCapture capture;
    const Bytes garbage = BytesOf("not a key");
    EXPECT_EQ(manager.SetPublicKey(garbage.data(), static_cast<unsigned int>(garbage.size())),
              OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    EXPECT_TRUE(capture.Contains("d2i_PublicKey"));
    unsigned int length = 0;
    EXPECT_EQ(manager.GetPublicKey(nullptr, length), OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    Bytes buffer(256);
    length = 256;
    EXPECT_EQ(manager.GetEncrKeyData(buffer.data(), length, ref), OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);

    CObfuscationMgr api(rc, garbage.data(), static_cast<unsigned int>(garbage.size()));
    EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    EXPECT_TRUE(capture.Contains("CObfuscationMgr::SetPublicKey"));
}

// The session keys travel wrapped in the peer's key: a key openssl made shorter than 2,048 bits
// is refused with a code and a log line, and leaves no key behind.
TEST(CObfuscationMgr, RefusesPeerKeysUnder2048Bits)
{
    const struct
    {
        int bits;
        bool accepted;
    } cases[] = {{512, false}, {2047, false}, {2048, true}};
    vxtest::TempDir dir;
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.bits);
        ASSERT_TRUE(Openssl(dir, "genrsa -out " + name + ".pem " + name));
        ASSERT_TRUE(Openssl(dir, "rsa -in " + name + ".pem -RSAPublicKey_out -outform DER -out " + name + ".der"));
        const Bytes publicKey = ReadBytes(dir, name + ".der");
        vxtest::ScopedLogCapture capture;
        long rc = -1;
        CObfuscationMgr manager(rc, publicKey.data(), static_cast<unsigned int>(publicKey.size()));
        unsigned int length = 0;
        if (c.accepted) {
            EXPECT_EQ(rc, 0) << c.bits;
            EXPECT_EQ(manager.GetPublicKey(nullptr, length), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) << c.bits;
            continue;
        }
        EXPECT_EQ(rc, OBFUSCATIONMGR_ERROR_BAD_PARAMETER) << c.bits;
        EXPECT_TRUE(capture.Contains("Refusing an RSA public key of " + name + " bits")) << c.bits;
        EXPECT_EQ(manager.GetPublicKey(nullptr, length), OBFUSCATIONMGR_ERROR_NOT_INITIALIZED) << c.bits;
    }
}

// Serialized records come from the agent: every size is checked against the bytes given.
TEST(CObfuscationMgr, DeserializeRefusesRecordsThatDoNotFit)
{
    long rc = -1;
    CObfuscationMgr manager(rc);
    ASSERT_EQ(rc, 0);
    unsigned int ref = 0;
    ASSERT_EQ(manager.GenerateSymmetricKey(ref), 0);
    Bytes good;
    ASSERT_EQ(Protect(manager, BytesOf("twelve bytes"), good), 0);  // B = 28, D = 16: 56 bytes
    ASSERT_EQ(good.size(), 56u);

    struct Case
    {
        const char* what;
        std::size_t keep;              // bytes of the record given
        std::size_t field;             // header field changed (0: none)
        std::uint32_t value;
        long expected;
    };
    const Case cases[] = {
        {"empty", 0, 0, 0, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"three bytes", 3, 0, 0, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"header only", 28, 0, 0, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"one byte short", 55, 0, 0, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"buffer size past the end", 56, 4, 29, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"buffer size at the limit", 56, 4, 0xFFFFFFFFU, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"buffer size wrapping", 56, 4, 0xFFFFFFF0U, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"data length past buffer size", 56, 8, 29, OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"data length at the limit", 56, 8, 0xFFFFFFFFU, OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
    };
    vxtest::ScopedLogCapture capture;
    for (const Case& c : cases) {
        Bytes bytes = good;
        if (c.field != 0) Put32(bytes, c.field, c.value);
        ObfuscatedData* record = reinterpret_cast<ObfuscatedData*>(&bytes);
        EXPECT_EQ(manager.DeserializeToObfuscatedData(bytes.data(), static_cast<unsigned int>(c.keep), record),
                  c.expected)
            << c.what;
        EXPECT_EQ(record, nullptr) << c.what;
    }
    EXPECT_TRUE(capture.Contains("DeserializeToObfuscatedData"));
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(manager.DeserializeToObfuscatedData(nullptr, 56, record), OBFUSCATIONMGR_ERROR_BAD_PARAMETER);

    // Bytes after the record are ignored; a smaller B that still holds D is read as it says.
    Bytes longer = good;
    longer.resize(80, 0x55);
    Bytes plain;
    ASSERT_EQ(Unprotect(manager, longer, plain), 0);
    EXPECT_EQ(plain, BytesOf("twelve bytes"));
    Bytes shorterBuffer = good;
    Put32(shorterBuffer, 4, 16);
    ASSERT_EQ(Unprotect(manager, shorterBuffer, plain), 0);
    EXPECT_EQ(plain, BytesOf("twelve bytes"));
    // A cipher text that is no whole number of blocks does not decrypt.
    Bytes ragged = good;
    Put32(ragged, 8, 15);
    EXPECT_EQ(Unprotect(manager, ragged, plain), OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    Put32(ragged, 8, 0);
    EXPECT_EQ(Unprotect(manager, ragged, plain), OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
}

#ifdef VX_TEST_SEAMS
TEST(CObfuscationMgr, WipesEverySessionKeyItReleases)
{
    long rc = -1;
    auto manager = std::make_unique<CObfuscationMgr>(rc);
    ASSERT_EQ(rc, 0);
    unsigned int refs[3] = {};
    for (unsigned int& ref : refs) ASSERT_EQ(manager->GenerateSymmetricKey(ref), 0);
    vxtest::WipeRecorder wipes;
    ASSERT_EQ(manager->RemoveSymmetricKey(refs[0]), 0);
    EXPECT_EQ(wipes.sizes, std::vector<std::size_t>{36});
    manager.reset();
    EXPECT_EQ(wipes.sizes, (std::vector<std::size_t>{36, 36, 36}));
    EXPECT_TRUE(wipes.allZero);
}

// A manager without a peer key makes its pair only for the first operation that needs it, so the
// agent link, which sets the agent's key before it needs its own, never spends the generation.
// The pair comes from the session key file here: a usable one shows which operation made the
// pair, an unusable one shows that no generation was tried.
TEST(CObfuscationMgr, MakesItsKeyPairOnlyWhenAnOperationNeedsIt)
{
    vxtest::TempDir dir;
    ASSERT_TRUE(Openssl(dir, "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out pair.pem"));
    ASSERT_TRUE(Openssl(dir, "rsa -in pair.pem -RSAPublicKey_out -outform DER -out pair.der"));
    const Bytes filePublicKey = ReadBytes(dir, "pair.der");
    dir.write("unusable.pem", "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");

    // Each operation that needs the pair, asked so that it stops at its first check once a key
    // is there; without a key each answers as for a manager that has none.
    const struct
    {
        const char* name;
        long withPair;
        long withoutPair;
        long (*run)(CObfuscationMgr&);
    } operations[] = {
        {"GetPublicKey", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, OBFUSCATIONMGR_ERROR_NOT_INITIALIZED,
         [](CObfuscationMgr& m) {
             unsigned int length = 0;
             return m.GetPublicKey(nullptr, length);
         }},
        {"PublicEncrypt", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, OBFUSCATIONMGR_ERROR_NOT_INITIALIZED,
         [](CObfuscationMgr& m) {
             const unsigned char in[4] = {1, 2, 3, 4};
             unsigned int length = 0;
             return m.PublicEncrypt(in, sizeof(in), nullptr, length);
         }},
        {"PrivateDecrypt", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, OBFUSCATIONMGR_ERROR_NOT_INITIALIZED,
         [](CObfuscationMgr& m) {
             const unsigned char in[256] = {};
             unsigned int length = 0;
             return m.PrivateDecrypt(in, sizeof(in), nullptr, length);
         }},
        {"GetEncrKeyData", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, OBFUSCATIONMGR_ERROR_NOT_INITIALIZED,
         [](CObfuscationMgr& m) {
             unsigned int ref = 0;
             const long rc = m.GenerateSymmetricKey(ref);
             unsigned int length = 0;
             return rc != 0 ? rc : m.GetEncrKeyData(nullptr, length, ref);
         }},
        {"AddEncrSymmetricKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB, OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY,
         [](CObfuscationMgr& m) {
             unsigned char wrapped[257] = {};  // longer than the modulus: refused by any library
             unsigned int ref = 0;
             return m.AddEncrSymmetricKey(wrapped, sizeof(wrapped), ref);
         }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.name);
        {
            vxtest::ScopedSetting keyFile(vxplatform::SETTING_SESSION_KEY_FILE, dir.file("pair.pem"));
            long rc = -1;
            CObfuscationMgr manager(rc);
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(operation.run(manager), operation.withPair);
            unsigned int length = 0;
            ASSERT_EQ(manager.GetPublicKey(nullptr, length), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
            Bytes publicKey(length);
            ASSERT_EQ(manager.GetPublicKey(publicKey.data(), length), 0);
            EXPECT_EQ(publicKey, filePublicKey);
        }
        vxtest::ScopedSetting keyFile(vxplatform::SETTING_SESSION_KEY_FILE, dir.file("unusable.pem"));
        vxtest::ScopedLogCapture capture;
        long rc = -1;
        CObfuscationMgr manager(rc);
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(capture.Contains("GenerateNewKeyPair"));
        EXPECT_EQ(operation.run(manager), operation.withoutPair);
        EXPECT_TRUE(capture.Contains("GenerateNewKeyPair"));
    }

    // The agent link's order: the peer's key arrives first, and no pair is ever made.
    vxtest::ScopedSetting keyFile(vxplatform::SETTING_SESSION_KEY_FILE, dir.file("unusable.pem"));
    vxtest::ScopedLogCapture capture;
    long rc = -1;
    CObfuscationMgr api(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(api.SetPublicKey(filePublicKey.data(), static_cast<unsigned int>(filePublicKey.size())), 0);
    unsigned int ref = 0;
    ASSERT_EQ(api.GenerateSymmetricKey(ref), 0);
    Bytes wrapped;
    EXPECT_EQ(Wrap(api, CObfuscationMgr::NEWEST_KEY, wrapped), 0);
    EXPECT_EQ(wrapped.size(), 256u);
    EXPECT_FALSE(capture.Contains("GenerateNewKeyPair"));
    EXPECT_FALSE(capture.Contains("PEM_read_PrivateKey"));
}
#endif

// The agent reads the wrap and the records: openssl, holding the private key, must read them
// with PKCS#1 v1.5 and AES-256-ECB.
TEST(CObfuscationMgr, OpensslReadsTheWrapAndTheRecord)
{
    vxtest::TempDir dir;
    ASSERT_TRUE(Openssl(dir, "genrsa -out key.pem 2048"));
    ASSERT_TRUE(Openssl(dir, "rsa -in key.pem -RSAPublicKey_out -outform DER -out pub.der"));
    const Bytes publicKey = ReadBytes(dir, "pub.der");
    long rc = -1;
    CObfuscationMgr api(rc, publicKey.data(), static_cast<unsigned int>(publicKey.size()));
    ASSERT_EQ(rc, 0);
    unsigned int ref = 0;
    ASSERT_EQ(api.GenerateSymmetricKey(ref), 0);
    Bytes wrapped;
    ASSERT_EQ(Wrap(api, ref, wrapped), 0);
    WriteBytes(dir, "wrapped.bin", wrapped);
    ASSERT_TRUE(Openssl(dir, "pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:pkcs1 -in wrapped.bin "
                             "-out keydata.bin"));
    const Bytes keyData = ReadBytes(dir, "keydata.bin");
    ASSERT_EQ(keyData.size(), 36u);
    EXPECT_EQ(Get32(keyData, 0), ref);

    const std::string text = "user=alice;password=hunter2 and some more";
    Bytes record;
    ASSERT_EQ(Protect(api, BytesOf(text), record), 0);
    const std::uint32_t dataLength = Get32(record, 8);
    WriteBytes(dir, "cipher.bin", Bytes(record.begin() + 28, record.begin() + 28 + dataLength));
    ASSERT_TRUE(Openssl(dir, "enc -d -aes-256-ecb -K " + Hex(keyData.data() + 4, 32) + " -in cipher.bin -out plain.bin"));
    EXPECT_EQ(vxtest::ReadFile(dir.file("plain.bin")), text);
}

// And the other way: a session key wrapped and a record made by openssl for the agent's key.
TEST(CObfuscationMgr, ReadsTheWrapAndTheRecordOpensslMakes)
{
    long rc = -1;
    CObfuscationMgr agent(rc);
    ASSERT_EQ(rc, 0);
    unsigned int length = 0;
    ASSERT_EQ(agent.GetPublicKey(nullptr, length), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
    Bytes publicKey(length);
    ASSERT_EQ(agent.GetPublicKey(publicKey.data(), length), 0);
    vxtest::TempDir dir;
    WriteBytes(dir, "pub.der", publicKey);
    ASSERT_TRUE(Openssl(dir, "rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem"));

    Bytes keyData(36);
    Put32(keyData, 0, 0x01020304U);
    for (unsigned int i = 0; i < 32; ++i) keyData[4 + i] = static_cast<unsigned char>(0xA0 + i);
    WriteBytes(dir, "keydata.bin", keyData);
    ASSERT_TRUE(Openssl(dir, "pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:pkcs1 -in keydata.bin "
                             "-out wrapped.bin"));
    Bytes wrapped = ReadBytes(dir, "wrapped.bin");
    unsigned int ref = 0;
    ASSERT_EQ(agent.AddEncrSymmetricKey(wrapped.data(), static_cast<unsigned int>(wrapped.size()), ref), 0);
    EXPECT_EQ(ref, 0x01020304U);

    const std::string text = "a value protected by the agent";
    dir.write("plain.txt", text);
    ASSERT_TRUE(Openssl(dir, "enc -aes-256-ecb -K " + Hex(keyData.data() + 4, 32) + " -in plain.txt -out cipher.bin"));
    const Bytes cipher = ReadBytes(dir, "cipher.bin");
    Bytes record(28, 0);
    Put32(record, 0, ref);
    Put32(record, 4, static_cast<std::uint32_t>(text.size() + 16));
    Put32(record, 8, static_cast<std::uint32_t>(cipher.size()));
    record.insert(record.end(), cipher.begin(), cipher.end());
    record.resize(28 + text.size() + 16, 0);
    Bytes plain;
    ASSERT_EQ(Unprotect(agent, record, plain), 0);
    EXPECT_EQ(plain, BytesOf(text));
}
