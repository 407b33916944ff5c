// KeychainTrust: trust evaluation over the keychain domains' anchors with OpenSSL's verifier.
// Part of vpn/Platform.
#include "Keychain/KeychainTrust.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "CertVerifyTypes.h"
#include "DecodedCertificates.h"
#include "Keychain/KeychainX509.h"
#include "PlatformSettings.h"
#include "ProtectedFile.h"
#include "ScopedFd.h"

namespace vxplatform {
namespace {

using keychain::BioPtr;
using keychain::StackPtr;
using keychain::StoreCtxPtr;
using keychain::StorePtr;
using keychain::X509Ptr;

// An anchor file is one certificate or a few; a file far larger is no anchor.
constexpr std::size_t MAX_ANCHOR_FILE_SIZE = 1024 * 1024;

bool isCertificateFileName(const std::string& name)
{
    return name.size() > 4 && (name.ends_with(".pem") || name.ends_with(".crt"));
}

// The names of a folder's files ending in ".pem" or ".crt", sorted; none when it cannot be listed.
std::vector<std::string> certificateFileNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (isCertificateFileName(name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Every PEM certificate a stream holds, in order.
void readCertificates(BIO* bio, std::vector<X509Ptr>& out)
{
    while (bio != nullptr) {
        X509Ptr certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
        if (!certificate) break;
        out.push_back(std::move(certificate));
    }
    ERR_clear_error();
}

// The PEM certificates of every file of a folder ending in ".pem" or ".crt".
void loadFolder(const std::string& folder, std::vector<X509Ptr>& out)
{
    for (const std::string& name : certificateFileNames(folder)) {
        BioPtr bio(BIO_new_file((folder + "/" + name).c_str(), "r"));
        readCertificates(bio.get(), out);
    }
}

// A folder of trust anchors and the users whose files may stand in it.
struct AnchorFolder
{
    std::string path;
    std::vector<unsigned int> owners;
};

// The anchors of a folder, as loadFolder reads certificates, but only from files of its owners
// in a folder of theirs that neither group nor others may write, below folders no one else may
// write either (OpenProtectedFolder): anyone else who could put a file there could make the user
// trust any server. The files are listed and read through the folder that was checked. What is
// passed over is noted in ignored.
void loadAnchorFolder(const AnchorFolder& folder, std::vector<X509Ptr>& out, std::vector<std::string>& ignored)
{
    struct stat info{};
    if (::lstat(folder.path.c_str(), &info) != 0) return;  // no anchors of this domain
    ScopedFd checked;
    if (std::string why; !OpenProtectedFolder(folder.path, folder.owners, checked, why)) {
        ignored.push_back(folder.path + ": " + why);
        return;
    }
    std::vector<std::string> names;
    if (!ListFolder(checked.get(), names)) {
        ignored.push_back(folder.path + ": cannot be listed");
        return;
    }
    for (const std::string& name : names) {
        if (!isCertificateFileName(name)) continue;
        std::string text;
        std::string why;
        if (!ReadProtectedFile(checked.get(), name, folder.owners, MAX_ANCHOR_FILE_SIZE, text, why)) {
            ignored.push_back(folder.path + "/" + name + ": " + why);
            continue;
        }
        BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        readCertificates(bio.get(), out);
    }
}

// The size, modification time, inode, owner and mode of a file, as text.
std::string fileStamp(const struct stat& info)
{
    return std::to_string(info.st_size) + "/" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_ino) + "/" +
           std::to_string(info.st_uid) + "/" + std::to_string(info.st_mode);
}

// The folders from the root down to folder as its path resolves, each with its inode, owner and
// mode: whether the folder's files count depends on them too, so a link among them led elsewhere,
// or one of them replaced, opened to others or handed to another user, is seen. Their sizes and
// times are left out, since those change with every file put beside them.
std::string pathStamp(const std::string& folder)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved) return "-";
    const std::string path = resolved.get();
    std::vector<std::string> prefixes = {"/"};
    for (std::size_t at = 1; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        prefixes.push_back(path.substr(0, end));
        at = end + 1;
    }
    std::string stamp = path;
    for (const std::string& prefix : prefixes) {
        struct stat info{};
        if (::lstat(prefix.c_str(), &info) != 0) return "-";
        stamp += " " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" +
                 std::to_string(info.st_uid) + "/" + std::to_string(info.st_mode);
    }
    return stamp;
}

// The change stamp of a folder: the folders above it (pathStamp), its own owner and mode, and the
// stamp of each entry (and of a link's target), so a file added, removed, replaced, linked or
// handed to another user is seen even within the file system's timestamp granularity.
std::string folderStamp(const std::string& folder)
{
    struct stat own{};
    if (::lstat(folder.c_str(), &own) != 0) return "-";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return "-";
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0) continue;
        std::string stamp = name + "/" + fileStamp(info);
        if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) == 0) stamp += "/" + fileStamp(info);
        entries.push_back(std::move(stamp));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    std::string stamp = pathStamp(folder) + "\n" + fileStamp(own) + "\n";
    for (const std::string& entry : entries) stamp += entry + "\n";
    return stamp;
}

// The anchors and distrusted certificates of a set of folders, read again only when one changed.
struct TrustMaterial
{
    StorePtr anchors;
    std::vector<X509Ptr> distrusted;
    std::vector<X509Ptr> intermediates;  // the domains' certificates, for building chains
    std::vector<std::string> ignoredAnchors;
    std::vector<std::string> stamps;
};

std::mutex& cacheLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, std::shared_ptr<const TrustMaterial>>& cache()
{
    static auto* entries = new std::map<std::string, std::shared_ptr<const TrustMaterial>>;
    return *entries;
}

std::shared_ptr<const TrustMaterial> trustMaterial(const std::vector<AnchorFolder>& anchorFolders,
                                                   const std::vector<std::string>& distrustFolders,
                                                   const std::vector<std::string>& certificateFolders,
                                                   const std::string& osAnchors)
{
    std::string key = osAnchors;
    std::vector<std::string> stamps;
    for (const std::string& folder : certificateFolders) {
        key += "\n=" + folder;
        stamps.push_back(folderStamp(folder));
    }
    for (const AnchorFolder& folder : anchorFolders) {
        key += "\n+" + folder.path;
        for (const unsigned int owner : folder.owners) key += " " + std::to_string(owner);
        stamps.push_back(folderStamp(folder.path));
    }
    for (const std::string& folder : distrustFolders) {
        key += "\n-" + folder;
        stamps.push_back(folderStamp(folder));
    }
    {
        std::lock_guard<std::mutex> guard(cacheLock());
        auto found = cache().find(key);
        if (found != cache().end() && found->second->stamps == stamps) return found->second;
    }
    auto material = std::make_shared<TrustMaterial>();
    material->stamps = stamps;
    material->anchors.reset(X509_STORE_new());
    if (!material->anchors) return nullptr;
    for (const AnchorFolder& folder : anchorFolders) {
        std::vector<X509Ptr> certificates;
        loadAnchorFolder(folder, certificates, material->ignoredAnchors);
        for (const X509Ptr& certificate : certificates) {
            WarmCertificate(certificate.get());
            X509_STORE_add_cert(material->anchors.get(), certificate.get());
        }
    }
    if (!osAnchors.empty() && osAnchors != "none") {
        X509_LOOKUP* lookup = X509_STORE_add_lookup(material->anchors.get(), X509_LOOKUP_hash_dir());
        if (lookup != nullptr) X509_LOOKUP_add_dir(lookup, osAnchors.c_str(), X509_FILETYPE_PEM);
    }
    for (const std::string& folder : distrustFolders) loadFolder(folder, material->distrusted);
    for (const std::string& folder : certificateFolders) loadFolder(folder, material->intermediates);
    // Evaluations on several threads share these certificates from here on.
    for (const std::vector<X509Ptr>* kept : {&material->distrusted, &material->intermediates})
        for (const X509Ptr& certificate : *kept) WarmCertificate(certificate.get());
    ERR_clear_error();
    std::lock_guard<std::mutex> guard(cacheLock());
    cache()[key] = material;
    return material;
}

// The platform code of one OpenSSL verification error.
std::uint32_t codeOf(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return TRUST_CODE_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID: return TRUST_CODE_NOT_VALID_YET;
    case X509_V_ERR_CERT_REVOKED: return TRUST_CODE_REVOKED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return TRUST_CODE_HOST_NAME_MISMATCH;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return TRUST_CODE_INVALID_ANCHOR;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return TRUST_CODE_NOT_TRUSTED;
    case X509_V_ERR_INVALID_PURPOSE: return TRUST_CODE_BAD_SSL_EXTENDED_KEY_USAGE;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE: return TRUST_CODE_INVALID_KEY_USAGE;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return TRUST_CODE_UNKNOWN_CRITICAL_EXTENSION;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL: return TRUST_CODE_UNSUPPORTED_KEY_SIZE;
    case X509_V_ERR_CA_MD_TOO_WEAK: return TRUST_CODE_WEAK_SIGNATURE_ALGORITHM;
    case X509_V_ERR_UNABLE_TO_GET_CRL: return TRUST_CODE_CRL_NOT_FOUND;
    default: return TRUST_CODE_VERIFICATION_FAILURE;
    }
}

struct ErrorRecord
{
    int depth;
    int error;
};

int errorIndex()
{
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Records every error at its depth and lets the verification go on, so that one evaluation
// reports all of a chain's problems.
int recordError(int ok, X509_STORE_CTX* context)
{
    if (ok == 1) return 1;
    auto* records = static_cast<std::vector<ErrorRecord>*>(X509_STORE_CTX_get_ex_data(context, errorIndex()));
    if (records != nullptr) {
        const ErrorRecord record{X509_STORE_CTX_get_error_depth(context), X509_STORE_CTX_get_error(context)};
        const bool seen = std::any_of(records->begin(), records->end(), [&](const ErrorRecord& r) {
            return r.depth == record.depth && r.error == record.error;
        });
        if (!seen) records->push_back(record);
    }
    return 1;
}

bool isAddress(const std::string& name)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

int EvaluateTrust(const std::vector<KeychainBytes>& certificates, TrustPolicy policy, const std::string& serverName,
                  const TrustScope& scope, TrustEvaluation& out)
{
    out = TrustEvaluation();
    if (certificates.empty()) return KEYCHAIN_PARAM;
    X509Ptr leaf = keychain::X509Of(certificates.front());
    if (!leaf) return KEYCHAIN_PARAM;
    StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) return KEYCHAIN_INTERNAL;
    for (std::size_t i = 1; i < certificates.size(); ++i) {
        X509Ptr helper = keychain::X509Of(certificates[i]);
        if (!helper) return KEYCHAIN_PARAM;
        if (sk_X509_push(untrusted.get(), helper.get()) <= 0) return KEYCHAIN_INTERNAL;
        helper.release();
    }

    std::vector<AnchorFolder> anchorFolders;
    std::vector<std::string> distrustFolders;
    std::vector<std::string> certificateFolders;
    std::unique_ptr<Keychain> keychain;
    if (Keychain::Open(scope.domain, scope.userName, keychain) == KEYCHAIN_OK) {
        anchorFolders.push_back({keychain->AnchorsPath(), keychain->TrustedOwners()});
        distrustFolders.push_back(keychain->DistrustedPath());
        certificateFolders.push_back(keychain->CertificatesPath());
    }
    std::string osAnchors;
    if (scope.domain != KeychainDomain::System) {
        std::unique_ptr<Keychain> system;
        if (Keychain::Open(KeychainDomain::System, {}, system) == KEYCHAIN_OK) {
            anchorFolders.push_back({system->AnchorsPath(), system->TrustedOwners()});
            distrustFolders.push_back(system->DistrustedPath());
            certificateFolders.push_back(system->CertificatesPath());
        }
    }
    osAnchors = GetSetting(SETTING_KEYCHAIN_OS_ANCHORS, DEFAULT_KEYCHAIN_OS_ANCHORS);
    std::shared_ptr<const TrustMaterial> material = trustMaterial(anchorFolders, distrustFolders, certificateFolders, osAnchors);
    if (!material) return KEYCHAIN_INTERNAL;
    out.ignoredAnchors = material->ignoredAnchors;

    // The certificates kept in the keychains help build chains, as the intermediates a peer sends do.
    for (const X509Ptr& kept : material->intermediates) {
        if (X509_up_ref(kept.get()) != 1) return KEYCHAIN_INTERNAL;
        if (sk_X509_push(untrusted.get(), kept.get()) <= 0) {
            X509_free(kept.get());
            return KEYCHAIN_INTERNAL;
        }
    }
    StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), material->anchors.get(), leaf.get(), untrusted.get()) != 1) {
        ERR_clear_error();
        return KEYCHAIN_INTERNAL;
    }
    std::vector<ErrorRecord> records;
    X509_STORE_CTX_set_ex_data(context.get(), errorIndex(), &records);
    X509_STORE_CTX_set_verify_cb(context.get(), &recordError);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // A context of its own knows no security level: without one OpenSSL judges no key size and no
    // signature digest at all.
    X509_VERIFY_PARAM_set_auth_level(param, CERT_VERIFY_SECURITY_LEVEL);
    if (policy == TrustPolicy::Ssl) {
        X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const bool named = !serverName.empty() &&
                           (isAddress(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1
                                                  : X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size()) == 1);
        if (!serverName.empty() && !named) {
            ERR_clear_error();
            return KEYCHAIN_PARAM;
        }
    }
    X509_verify_cert(context.get());
    ERR_clear_error();

    StackPtr chain(X509_STORE_CTX_get1_chain(context.get()));
    const int chainLength = chain ? sk_X509_num(chain.get()) : 0;
    if (chainLength == 0) {
        // Nothing could be built, not even the leaf: report the leaf alone.
        out.chain.push_back(certificates.front());
        out.status.emplace_back();
    }
    for (int i = 0; i < chainLength; ++i) {
        KeychainBytes der;
        if (!keychain::DerOf(sk_X509_value(chain.get(), i), der)) return KEYCHAIN_INTERNAL;
        out.chain.push_back(std::move(der));
        out.status.emplace_back();
    }
    X509* top = chainLength > 0 ? sk_X509_value(chain.get(), chainLength - 1) : leaf.get();
    if (X509_check_issued(top, top) == X509_V_OK) out.status.back().statusBits |= TRUST_STATUS_IS_ROOT;
    ERR_clear_error();

    std::stable_sort(records.begin(), records.end(),
                     [](const ErrorRecord& a, const ErrorRecord& b) { return a.depth < b.depth; });
    bool anchored = true;
    for (const ErrorRecord& record : records) {
        const std::size_t depth = record.depth < 0 ? 0 : static_cast<std::size_t>(record.depth);
        TrustStatusRecord& status = out.status[std::min(depth, out.status.size() - 1)];
        const std::uint32_t code = codeOf(record.error);
        if (record.error == X509_V_ERR_CERT_HAS_EXPIRED) status.statusBits |= TRUST_STATUS_EXPIRED;
        if (record.error == X509_V_ERR_CERT_NOT_YET_VALID) status.statusBits |= TRUST_STATUS_NOT_VALID_YET;
        if (code == TRUST_CODE_NOT_TRUSTED || code == TRUST_CODE_INVALID_ANCHOR) anchored = false;
        if (std::find(status.statusCodes.begin(), status.statusCodes.end(), code) == status.statusCodes.end())
            status.statusCodes.push_back(code);
        if (out.resultCode == 0) out.resultCode = code;
    }
    if (anchored && (out.status.back().statusBits & TRUST_STATUS_IS_ROOT) != 0)
        out.status.back().statusBits |= TRUST_STATUS_IN_ANCHORS;

    bool distrusted = false;
    for (int i = 0; i < chainLength && !distrusted; ++i)
        for (const X509Ptr& refused : material->distrusted)
            if (X509_cmp(sk_X509_value(chain.get(), i), refused.get()) == 0) distrusted = true;
    if (distrusted) {
        out.result = TRUST_RESULT_DENY;
        out.resultCode = TRUST_CODE_NOT_TRUSTED;
    } else {
        out.result = records.empty() ? TRUST_RESULT_UNSPECIFIED : TRUST_RESULT_RECOVERABLE_FAILURE;
    }
    return KEYCHAIN_OK;
}

}  // namespace vxplatform
