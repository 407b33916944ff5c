// DecodedCertificates: a small, bounded map from certificate encodings to their decoded objects.
// Part of vpn/Platform.
#include "DecodedCertificates.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vxplatform {
namespace {

// A gateway's chain, the anchors and the client certificates of a few profiles, with room to spare.
constexpr std::size_t MAX_ENTRIES = 64;

struct Entry
{
    std::string der;
    X509* certificate = nullptr;
};

// The most recently used entry first; the index points into the list, keyed by the bytes the
// entry holds (views into the list's strings, which never move).
struct Cache
{
    std::mutex lock;
    std::list<Entry> entries;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
};

Cache& cache()
{
    // Never destroyed: a thread may still decode while the process exits.
    static auto* instance = new Cache;
    return *instance;
}

}  // namespace

void WarmCertificate(X509* certificate)
{
    if (certificate == nullptr) return;
    // Purpose -1 only makes OpenSSL cache the extensions, key identifiers and hashes it would
    // otherwise fill in on first use.
    (void)X509_check_purpose(certificate, -1, 0);
    ERR_clear_error();
}

X509* DecodeCertificate(const unsigned char* der, std::size_t length)
{
    if (der == nullptr || length == 0 || length > 0x7FFFFFFF) return nullptr;
    const std::string_view key(reinterpret_cast<const char*>(der), length);
    Cache& shared = cache();
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        auto found = shared.index.find(key);
        if (found != shared.index.end()) {
            shared.entries.splice(shared.entries.begin(), shared.entries, found->second);
            X509* certificate = found->second->certificate;
            if (X509_up_ref(certificate) == 1) return certificate;
        }
    }

    const unsigned char* cursor = der;
    X509* decoded = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (decoded == nullptr || cursor != der + length) {
        X509_free(decoded);
        ERR_clear_error();
        return nullptr;
    }
    WarmCertificate(decoded);
    if (X509_up_ref(decoded) != 1) return decoded;  // handed out uncached

    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.index.find(key) != shared.index.end()) {
        // Another thread decoded the same bytes meanwhile: its object stays the shared one.
        X509_free(decoded);
        return decoded;
    }
    shared.entries.push_front(Entry{std::string(key), decoded});
    shared.index.emplace(std::string_view(shared.entries.front().der), shared.entries.begin());
    if (shared.entries.size() > MAX_ENTRIES) {
        Entry& oldest = shared.entries.back();
        shared.index.erase(std::string_view(oldest.der));
        X509_free(oldest.certificate);
        shared.entries.pop_back();
    }
    return decoded;
}

}  // namespace vxplatform
