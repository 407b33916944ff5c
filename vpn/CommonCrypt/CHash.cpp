// CHash: hex results, files, strings and the one-shot digests. Part of vpn/CommonCrypt.
#include "CHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "COpenSSLHash.h"
#include "Conversion/CBinHex.h"
#include "IO/CUniqueFd.h"
#include "Logging/CAppLog.h"
#include "ResultCodes.h"

namespace {

// Indexed by the CommonHashAlgorithm value, so the order must match the enum: COMMON_HASH_SHA256
// is 2 and picks "sha256".
constexpr const char* COMMON_DIGEST_NAMES[] = {"sha1", "md5", "sha256", "sha384", "sha512"};
constexpr std::size_t FILE_BLOCK = 1024;

}  // namespace

// Finishes into a buffer of the largest digest size. The call shrinks length to the real size, and
// exactly twice that many characters are kept: a SHA-256 result of 32 bytes gives 64 characters
// and leaves out the terminator. On any failure, hex is returned untouched.
long CHash::GetHash(std::string& hex)
{
    unsigned char digest[MAX_HASH_LENGTH];
    unsigned int length = sizeof(digest);
    const long rc = GetHash(digest, length);
    if (rc != 0) return rc;
    // Two characters per byte, plus room for the terminator that bin2hex may write.
    char text[2 * MAX_HASH_LENGTH + 1];
    unsigned int textLength = sizeof(text);
    const long hexRc = CBinHex::bin2hex(digest, length, text, textLength);
    if (hexRc != 0) return hexRc;
    hex.assign(text, 2 * length);
    return 0;
}

long CHash::HashFile(const std::string& path, std::string& hex)
{
    // O_NONBLOCK: a FIFO planted at the path is refused below instead of holding the caller
    // until a writer comes; reads of a regular file ignore the flag.
    CUniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    // An open failure, an fstat failure and a path that is not a regular file (a directory, FIFO
    // or device) all get the same I/O code.
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        VX_LOG_RC('E', "::open", HASH_ERROR_IO);
        return HASH_ERROR_IO;
    }
    unsigned char block[FILE_BLOCK];
    for (;;) {
        const ssize_t got = ::read(file.get(), block, sizeof(block));
        // A read interrupted by a signal is retried, not reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            VX_LOG_RC('E', "::read", HASH_ERROR_IO);
            return HASH_ERROR_IO;
        }
        // got is at most FILE_BLOCK here, so the cast cannot truncate. The final read of 0 bytes
        // is also passed to Update, as an empty feed, before the loop ends.
        const long rc = Update(block, static_cast<unsigned int>(got));
        if (rc != 0) {
            VX_LOG_RC('E', "CHash::Update", rc);
            return rc;
        }
        if (got == 0) break;
    }
    const long rc = GetHash(hex);
    if (rc != 0) VX_LOG_RC('E', "CHash::GetHash", rc);
    return rc;
}

long CHash::HashString(const std::string& text, std::string& hex)
{
    const unsigned int length = static_cast<unsigned int>(text.size());
    // Refuses strings longer than an unsigned int can count: 2^32 + 1 bytes would wrap to 1 and
    // hash only one byte.
    if (text.size() != length) return HASH_ERROR_BAD_PARAMETER;
    long rc = Update(reinterpret_cast<const unsigned char*>(text.data()), length);
    if (rc != 0) {
        VX_LOG_RC('E', "CHash::Update", rc);
        return rc;
    }
    rc = GetHash(hex);
    if (rc != 0) VX_LOG_RC('E', "CHash::GetHash", rc);
    return rc;
}

long CHash::create(HashProvider provider, const char* digestName, CHash*& hash)
{
    hash = nullptr;
    if (provider == HASH_PROVIDER_OTHER) return HASH_ERROR_NOT_IMPLEMENTED;
    if (provider != HASH_PROVIDER_OPENSSL) return HASH_ERROR_BAD_PARAMETER;
    long rc = 0;
    // A null pointer (no memory) and a nonzero rc from the constructor both fail. In either case,
    // the unique_ptr deletes any half-made object.
    std::unique_ptr<COpenSSLHash> made(new (std::nothrow) COpenSSLHash(rc, digestName));
    if (!made) rc = HASH_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        VX_LOG_RC_MSG('E', "CHash", rc, "provider = %d", static_cast<int>(provider));
        return rc;
    }
    // Ownership passes to the caller only on success.
    hash = made.release();
    return 0;
}

long CHash::createAndUpdate(HashProvider provider, const char* digestName, const unsigned char* data,
                            const unsigned int& length, std::unique_ptr<CHash>& hash)
{
    CHash* made = nullptr;
    long rc = create(provider, digestName, made);
    // Taken over before rc is checked; made is null on failure, so hash ends empty then.
    hash.reset(made);
    if (rc != 0) return rc;
    rc = hash->Update(data, length);
    if (rc != 0) VX_LOG_RC('E', "CHash::UpdateHash", rc);
    return rc;
}

long CHash::GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                    const unsigned int& length, unsigned char* out, unsigned int& outLength)
{
    std::unique_ptr<CHash> hash;
    long rc = createAndUpdate(provider, digestName, data, length, hash);
    if (rc != 0) return rc;
    rc = hash->GetHash(out, outLength);
    // A buffer that is too small is the size query, not an error, so it is not logged.
    if (rc != 0 && rc != HASH_ERROR_INSUFFICIENT_BUFFER) VX_LOG_RC('E', "CHash::GetHash", rc);
    return rc;
}

long CHash::GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const unsigned char* data,
                    const unsigned int& length, unsigned char* out, unsigned int& outLength)
{
    if (provider == HASH_PROVIDER_OTHER) return HASH_ERROR_NOT_IMPLEMENTED;
    if (provider != HASH_PROVIDER_OPENSSL) return HASH_ERROR_BAD_PARAMETER;
    const int index = static_cast<int>(algorithm);
    // Values outside the table, such as -1 or 5, are refused before indexing.
    if (index < 0 || index >= static_cast<int>(std::size(COMMON_DIGEST_NAMES))) return HASH_ERROR_BAD_PARAMETER;
    return GetHash(provider, COMMON_DIGEST_NAMES[index], data, length, out, outLength);
}

long CHash::GetHash(HashProvider provider, const char* digestName, const unsigned char* data,
                    const unsigned int& length, std::string& hex)
{
    std::unique_ptr<CHash> hash;
    long rc = createAndUpdate(provider, digestName, data, length, hash);
    if (rc != 0) return rc;
    rc = hash->GetHash(hex);
    if (rc != 0) VX_LOG_RC('E', "CHash::GetHash", rc);
    return rc;
}
