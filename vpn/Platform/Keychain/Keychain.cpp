// Keychain: the file-backed keychain domains, their items and signing with their keys.
// Part of vpn/Platform.
#include "Keychain/Keychain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Keychain/KeychainX509.h"
#include "Keychain/Pkcs12Check.h"
#include "PlatformSettings.h"
#include "PlatformUser.h"
#include "ProtectedFile.h"
#include "ReplacementFile.h"
#include "ScopedFd.h"

namespace vxplatform {
namespace {

using keychain::BioPtr;
using keychain::StackPtr;
using keychain::X509Ptr;

// Deleters that release these OpenSSL objects on every return path.
struct PKeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct PKeyCtxFree { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };
struct Pkcs12Free { void operator()(PKCS12* p) const { PKCS12_free(p); } };
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;

// Subfolders of the domain's path: identities holds .pem/.key pairs, certificates holds plain
// certificates, and anchors and distrusted hold what AddTrustAnchor and AddDistrusted write.
constexpr const char* IDENTITIES = "identities";
constexpr const char* CERTIFICATES = "certificates";
constexpr const char* ANCHORS = "anchors";
constexpr const char* DISTRUSTED = "distrusted";
// An identity named id is stored as id.pem beside id.key.
constexpr const char* CERT_SUFFIX = ".pem";
constexpr const char* KEY_SUFFIX = ".key";

// A certificate file holds one certificate or a few; a file far larger holds none of ours.
constexpr std::size_t MAX_CERTIFICATE_FILE_SIZE = 1024 * 1024;

// Never prompts: a key or container that wants a password it was not given fails.
int noPassword(char*, int, int, void*) { return -1; }



bool readFile(const std::string& path, std::string& contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // End of file is the normal stop; only a read error (bad) or a failed open gives false.
    return !in.bad();
}

// Every certificate of a PEM text, in text order.
std::vector<KeychainBytes> pemCertificatesOf(const std::string& text)
{
    std::vector<KeychainBytes> out;
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    // Reading stops at the first block that is not a readable certificate, so later certificates
    // in the text are lost; one that cannot be DER-encoded is skipped.
    while (bio) {
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, &noPassword, nullptr));
        if (!certificate) break;
        KeychainBytes der;
        if (keychain::DerOf(certificate.get(), der)) out.push_back(std::move(der));
    }
    // The final, failing read leaves an error on OpenSSL's queue; clearing it keeps a later,
    // unrelated check from seeing it.
    ERR_clear_error();
    return out;
}

// Every certificate of a PEM file, in file order.
std::vector<KeychainBytes> pemCertificates(const std::string& path)
{
    std::string text;
    return readFile(path, text) ? pemCertificatesOf(text) : std::vector<KeychainBytes>();
}

std::string pemText(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // Empty on any failure, and callers treat empty text as failure.
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Whether name is an item's file name: something before suffix.
bool hasItemSuffix(const std::string& name, const std::string& suffix)
{
    // The name must be longer than the suffix, so a file named just ".pem" is not an item while
    // "ab.pem" is.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The file names of a folder ending in suffix, sorted; none when the folder is missing.
std::vector<std::string> listFolder(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // "." and ".." never pass the suffix test.
        if (hasItemSuffix(name, suffix)) names.push_back(name);
    }
    ::closedir(dir);
    // Sorted so items come in a stable order, whatever order readdir gives.
    std::sort(names.begin(), names.end());
    return names;
}

// Creates every missing folder of path; folders of the domain are private to their owner.
int makeFolders(const std::string& path)
{
    std::string partial;
    std::size_t position = 0;
    while (position != std::string::npos) {
        // The search starts past index 0, so for "/a/b" the prefixes are "/a" and then the whole
        // path (npos makes substr take everything); a leading slash never yields an empty prefix.
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty()) continue;
        // An existing folder is accepted and keeps its mode; 0700 applies only to folders made
        // here.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return KEYCHAIN_IO;
        struct stat info{};
        // Something that exists but is not a directory fails the whole call.
        if (::stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return KEYCHAIN_IO;
    }
    return KEYCHAIN_OK;
}

int writeFile(const std::string& folder, const std::string& name, const std::string& contents, mode_t mode)
{
    if (makeFolders(folder) != KEYCHAIN_OK) return KEYCHAIN_IO;
    // Only a 0 from ReplaceFile is success; any other result becomes KEYCHAIN_IO.
    return ReplaceFile(folder + "/" + name, contents.data(), contents.size(), mode, false) == 0 ? KEYCHAIN_OK
                                                                                                : KEYCHAIN_IO;
}

std::string domainFolder(KeychainDomain domain)
{
    switch (domain) {
    case KeychainDomain::System: return InstallDir() + "/keychains/system";
    case KeychainDomain::Token: return InstallDir() + "/keychains/token";
    // The user domain has no fixed folder; Open builds its path from the home directory.
    case KeychainDomain::User: break;
    }
    return {};
}

PKeyPtr readKey(const std::string& path, int& status)
{
    std::string text;
    // A file that cannot be read counts as a missing item; one that reads but does not parse,
    // including one that wants a password, is a decode failure.
    if (!readFile(path, text)) {
        status = KEYCHAIN_ITEM_NOT_FOUND;
        return nullptr;
    }
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    PKeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassword, nullptr) : nullptr);
    // The text held the private key, so it is wiped once parsed.
    OPENSSL_cleanse(text.data(), text.size());
    ERR_clear_error();
    status = key ? KEYCHAIN_OK : KEYCHAIN_DECODE;
    return key;
}

// How a KeyAlgorithm signs: whether it needs an RSA key, the RSA padding, the digest to declare
// and the exact digest length the caller must pass.
struct SchemeInfo
{
    bool rsa;
    int padding;
    const EVP_MD* (*digest)();
    std::size_t digestLength;  // 0: any length up to the key's limit
};

SchemeInfo schemeInfo(KeyAlgorithm algorithm)
{
    switch (algorithm) {
    // Raw PKCS#1 declares no digest, so the caller's bytes are padded and signed as given, at any
    // length.
    case KeyAlgorithm::RsaPkcs1Raw: return {true, RSA_PKCS1_PADDING, nullptr, 0};
    case KeyAlgorithm::RsaPkcs1Sha1: return {true, RSA_PKCS1_PADDING, &EVP_sha1, 20};
    case KeyAlgorithm::RsaPkcs1Sha256: return {true, RSA_PKCS1_PADDING, &EVP_sha256, 32};
    case KeyAlgorithm::RsaPkcs1Sha384: return {true, RSA_PKCS1_PADDING, &EVP_sha384, 48};
    case KeyAlgorithm::RsaPkcs1Sha512: return {true, RSA_PKCS1_PADDING, &EVP_sha512, 64};
    case KeyAlgorithm::RsaPssSha256: return {true, RSA_PKCS1_PSS_PADDING, &EVP_sha256, 32};
    case KeyAlgorithm::RsaPssSha384: return {true, RSA_PKCS1_PSS_PADDING, &EVP_sha384, 48};
    case KeyAlgorithm::RsaPssSha512: return {true, RSA_PKCS1_PSS_PADDING, &EVP_sha512, 64};
    // ECDSA accepts a digest of any length; only the key type and the presence of a digest are
    // checked.
    case KeyAlgorithm::EcdsaSha256: return {false, 0, &EVP_sha256, 0};
    case KeyAlgorithm::EcdsaSha384: return {false, 0, &EVP_sha384, 0};
    case KeyAlgorithm::EcdsaSha512: return {false, 0, &EVP_sha512, 0};
    }
    // Unknown values get rsa false and no digest, which IsAlgorithmSupported rejects for every
    // key.
    return {false, 0, nullptr, 0};
}

bool keyIsRsa(const KeychainBytes& certificateDer, bool& rsa)
{
    X509Ptr certificate = keychain::X509Of(certificateDer);
    const EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    // False for an unparsable certificate or a key that is neither RSA nor EC; rsa is set only on
    // success.
    if (key == nullptr) return false;
    const int id = EVP_PKEY_get_base_id(key);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) return false;
    rsa = id == EVP_PKEY_RSA;
    return true;
}

}  // namespace

std::string KeychainItemName(const KeychainBytes& der)
{
    // Lowercase hex of the SHA-256 of the DER, 64 characters, or empty if hashing fails; the same
    // certificate thus gets the same name in every folder.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string name;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // pair holds two hex digits plus the NUL snprintf writes.
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        name += pair;
    }
    return name;
}

KeychainIdentity::KeychainIdentity(KeychainDomain domain, std::string id, KeychainBytes certificateDer,
                                   std::string keyPath)
    : m_domain(domain), m_id(std::move(id)), m_certificateDer(std::move(certificateDer)), m_keyPath(std::move(keyPath))
{
}

bool KeychainIdentity::IsAlgorithmSupported(KeyAlgorithm algorithm) const
{
    bool rsa = false;
    if (!keyIsRsa(m_certificateDer, rsa)) return false;
    const SchemeInfo scheme = schemeInfo(algorithm);
    // The key type must match the scheme, and an EC key also needs a digest, which rules out
    // unknown values; an EC certificate with RsaPssSha256 gives false.
    return scheme.rsa == rsa && (scheme.rsa ? true : scheme.digest != nullptr);
}

int KeychainIdentity::Sign(KeyAlgorithm algorithm, const unsigned char* digest, std::size_t digestLength,
                           KeychainBytes& signature) const
{
    signature.clear();
    if (digest == nullptr || digestLength == 0) return KEYCHAIN_PARAM;
    const SchemeInfo scheme = schemeInfo(algorithm);
    // Checked before the key file is touched: RsaPkcs1Sha256 with a 20-byte digest is
    // KEYCHAIN_PARAM.
    if (scheme.digestLength != 0 && digestLength != scheme.digestLength) return KEYCHAIN_PARAM;
    if (!IsAlgorithmSupported(algorithm)) return KEYCHAIN_UNSUPPORTED;
    int status = KEYCHAIN_OK;
    // The key is read from disk again on every call; the identity keeps only its path.
    PKeyPtr key = readKey(m_keyPath, status);
    if (!key) return status;
    // The key must still be the one of the certificate: a replaced key file signs nothing.
    X509Ptr certificate = keychain::X509Of(m_certificateDer);
    if (!certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        return KEYCHAIN_DECODE;
    }
    PKeyCtxPtr context(EVP_PKEY_CTX_new(key.get(), nullptr));
    bool ok = context && EVP_PKEY_sign_init(context.get()) == 1;
    if (ok && scheme.rsa) {
        ok = EVP_PKEY_CTX_set_rsa_padding(context.get(), scheme.padding) == 1;
        if (ok && scheme.digest != nullptr) ok = EVP_PKEY_CTX_set_signature_md(context.get(), scheme.digest()) == 1;
        // PSS uses a salt as long as the digest and MGF1 with that same digest.
        if (ok && scheme.padding == RSA_PKCS1_PSS_PADDING)
            ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST) == 1 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), scheme.digest()) == 1;
    }
    std::size_t size = 0;
    // The first call only asks for the largest size; the second writes the signature and shrinks
    // size to its true length, which for ECDSA can be smaller.
    ok = ok && EVP_PKEY_sign(context.get(), nullptr, &size, digest, digestLength) == 1;
    if (ok) {
        signature.resize(size);
        ok = EVP_PKEY_sign(context.get(), signature.data(), &size, digest, digestLength) == 1;
        signature.resize(ok ? size : 0);
    }
    // signature is left empty on every failure path.
    ERR_clear_error();
    return ok ? KEYCHAIN_OK : KEYCHAIN_INTERNAL;
}

int Keychain::Open(KeychainDomain domain, const std::string& userName, std::unique_ptr<Keychain>& out)
{
    out.reset();
    std::string path;
    if (domain == KeychainDomain::User) {
        // An empty name skips the plausibility check and goes to UserHomeDirectory as it is.
        if (!userName.empty() && !IsPlausibleUserName(userName)) return KEYCHAIN_NO_SUCH_KEYCHAIN;
        std::string home;
        if (!UserHomeDirectory(userName, home) || home.empty() || home[0] != '/') return KEYCHAIN_NO_SUCH_KEYCHAIN;
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        // Trailing slashes were trimmed, so "/home/u//" gives
        // "/home/u/Library/Keychains/login.keychain" and a home of "/" gives
        // "/Library/Keychains/login.keychain".
        path = (home == "/" ? std::string() : home) + "/Library/Keychains/login.keychain";
    } else {
        path = domainFolder(domain);
    }
    if (path.empty()) return KEYCHAIN_PARAM;
    // The user name is kept only for the user domain, where TrustedOwners adds its uid.
    out.reset(new Keychain(domain, domain == KeychainDomain::User ? userName : std::string(), std::move(path)));
    return KEYCHAIN_OK;
}

std::string Keychain::AnchorsPath() const { return m_path + "/" + ANCHORS; }
std::string Keychain::DistrustedPath() const { return m_path + "/" + DISTRUSTED; }
std::string Keychain::CertificatesPath() const { return m_path + "/" + CERTIFICATES; }

// Appends without clearing; an item is skipped without error when its .key is missing or not a
// regular file, or its .pem holds no certificate, so the result is always KEYCHAIN_OK.
int Keychain::CopyIdentities(std::vector<KeychainIdentityPtr>& identities) const
{
    const std::string folder = m_path + "/" + IDENTITIES;
    for (const std::string& name : listFolder(folder, CERT_SUFFIX)) {
        const std::string id = name.substr(0, name.size() - std::char_traits<char>::length(CERT_SUFFIX));
        const std::string keyPath = folder + "/" + id + KEY_SUFFIX;
        struct stat info{};
        if (::stat(keyPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        std::vector<KeychainBytes> certificates = pemCertificates(folder + "/" + name);
        // Only the first certificate of the .pem becomes the identity's certificate.
        if (certificates.empty()) continue;
        identities.push_back(
            std::make_shared<const KeychainIdentity>(m_domain, id, std::move(certificates.front()), keyPath));
    }
    return KEYCHAIN_OK;
}

int Keychain::CopyCertificates(std::vector<KeychainBytes>& certificates) const
{
    const std::string folder = m_path + "/" + CERTIFICATES;
    // Every certificate of every file, files in name order; appends and never fails.
    for (const std::string& name : listFolder(folder, CERT_SUFFIX))
        for (KeychainBytes& der : pemCertificates(folder + "/" + name)) certificates.push_back(std::move(der));
    return KEYCHAIN_OK;
}

bool Keychain::ContainsCertificate(const KeychainBytes& der, std::vector<std::string>* ignored) const
{
    if (der.empty()) return false;
    const std::vector<unsigned int> owners = TrustedOwners();
    // Only the certificates and identities folders are searched; anchors and distrusted are not.
    for (const std::string& folder : {m_path + "/" + CERTIFICATES, m_path + "/" + IDENTITIES}) {
        struct stat info{};
        if (::lstat(folder.c_str(), &info) != 0) continue;  // nothing of this kind yet
        std::string why;
        ScopedFd checked;
        // A folder failing the ownership check is skipped, with the reason added to ignored when
        // given, and the search goes on.
        if (!OpenProtectedFolder(folder, owners, checked, why)) {
            if (ignored != nullptr) ignored->push_back(folder + ": " + why);
            continue;
        }
        // Listed and read through the folder that was checked, not again by its path.
        std::vector<std::string> names;
        if (!ListFolder(checked.get(), names)) {
            if (ignored != nullptr) ignored->push_back(folder + ": cannot be listed");
            continue;
        }
        for (const std::string& name : names) {
            if (!hasItemSuffix(name, CERT_SUFFIX)) continue;
            std::string text;
            if (!ReadProtectedFile(checked.get(), name, owners, MAX_CERTIFICATE_FILE_SIZE, text, why)) {
                if (ignored != nullptr) ignored->push_back(folder + "/" + name + ": " + why);
                continue;
            }
            const std::vector<KeychainBytes> held = pemCertificatesOf(text);
            // Matching is exact DER byte equality, and the first hit ends the search.
            if (std::find(held.begin(), held.end(), der) != held.end()) return true;
        }
    }
    return false;
}

std::vector<unsigned int> Keychain::TrustedOwners() const
{
    // Root, the real and effective uid, and the keychain user's uid when it resolves; entries may
    // repeat, e.g. three zeros when running as root.
    std::vector<unsigned int> owners = {0, static_cast<unsigned int>(::getuid()),
                                        static_cast<unsigned int>(::geteuid())};
    unsigned int uid = 0;
    if (!m_userName.empty() && UserIdOf(m_userName, uid)) owners.push_back(uid);
    return owners;
}

int Keychain::addTo(const std::string& folder, const KeychainBytes& der) const
{
    // The certificate must parse. Its file name is the hash of its DER, so adding the same
    // certificate twice yields KEYCHAIN_DUPLICATE_ITEM; it is stored as PEM with mode 0644, and
    // the folder is made on first use.
    X509Ptr certificate = keychain::X509Of(der);
    if (!certificate) return KEYCHAIN_DECODE;
    const std::string name = KeychainItemName(der) + CERT_SUFFIX;
    struct stat info{};
    if (::stat((folder + "/" + name).c_str(), &info) == 0) return KEYCHAIN_DUPLICATE_ITEM;
    const std::string pem = pemText(certificate.get());
    if (pem.empty()) return KEYCHAIN_INTERNAL;
    return writeFile(folder, name, pem, 0644);
}

int Keychain::AddCertificate(const KeychainBytes& der)
{
    return addTo(m_path + "/" + CERTIFICATES, der);
}

int Keychain::AddTrustAnchor(const KeychainBytes& der)
{
    return addTo(AnchorsPath(), der);
}

int Keychain::AddDistrusted(const KeychainBytes& der)
{
    return addTo(DistrustedPath(), der);
}

int Keychain::ImportPkcs12(const KeychainBytes& data, const std::string& password,
                           std::vector<KeychainIdentityPtr>& imported)
{
    imported.clear();
    // Empty input is a parameter error, not a decode error.
    if (data.empty()) return KEYCHAIN_PARAM;
    const unsigned char* cursor = data.data();
    Pkcs12Ptr container(d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())));
    if (!container) {
        ERR_clear_error();
        return KEYCHAIN_DECODE;
    }
    // The container's MAC and the rounds of every derivation are judged before any runs.
    std::uint64_t rounds = 0;
    if (CheckPkcs12(container.get(), password, rounds) != Pkcs12Verdict::Readable) return KEYCHAIN_DECODE;
    // Tried first with the password as text; an empty password is also tried as no password at
    // all, since PKCS#12 MACs tell the two apart. A wrong password is KEYCHAIN_AUTH_FAILED.
    if (PKCS12_verify_mac(container.get(), password.c_str(), -1) != 1 &&
        !(password.empty() && PKCS12_verify_mac(container.get(), nullptr, 0) == 1)) {
        ERR_clear_error();
        return KEYCHAIN_AUTH_FAILED;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawOthers = nullptr;
    const int parsed = PKCS12_parse(container.get(), password.c_str(), &rawKey, &rawCertificate, &rawOthers);
    // Taken into owners before the result is checked, so whatever PKCS12_parse handed out is freed
    // on every path.
    PKeyPtr key(rawKey);
    X509Ptr certificate(rawCertificate);
    StackPtr others(rawOthers);
    ERR_clear_error();
    if (parsed != 1) return KEYCHAIN_DECODE;
    // A key is accepted only with a certificate that matches it.
    if (key && (!certificate || X509_check_private_key(certificate.get(), key.get()) != 1)) {
        ERR_clear_error();
        return KEYCHAIN_DECODE;
    }
    // Extra certificates are stored first; ones already present are fine, and any other failure
    // stops the import.
    for (int i = 0; others && i < sk_X509_num(others.get()); ++i) {
        KeychainBytes der;
        if (!keychain::DerOf(sk_X509_value(others.get(), i), der)) return KEYCHAIN_INTERNAL;
        const int status = AddCertificate(der);
        if (status != KEYCHAIN_OK && status != KEYCHAIN_DUPLICATE_ITEM) return status;
    }
    if (!key) {
        // A container without a key brings certificates only.
        if (certificate) {
            KeychainBytes der;
            if (!keychain::DerOf(certificate.get(), der)) return KEYCHAIN_INTERNAL;
            const int status = AddCertificate(der);
            if (status != KEYCHAIN_OK && status != KEYCHAIN_DUPLICATE_ITEM) return status;
        }
        return KEYCHAIN_OK;
    }
    KeychainBytes der;
    if (!keychain::DerOf(certificate.get(), der)) return KEYCHAIN_INTERNAL;
    const std::string id = KeychainItemName(der);
    const std::string folder = m_path + "/" + IDENTITIES;
    // The key goes out as unencrypted PKCS#8 PEM into a secure-memory BIO, or an ordinary one if
    // that cannot be had.
    BioPtr keyBio(BIO_new(BIO_s_secmem()));
    if (!keyBio) keyBio.reset(BIO_new(BIO_s_mem()));
    if (!keyBio || PEM_write_bio_PKCS8PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return KEYCHAIN_INTERNAL;
    }
    char* keyData = nullptr;
    const long keySize = BIO_get_mem_data(keyBio.get(), &keyData);
    std::string keyText(keyData, static_cast<std::size_t>(keySize > 0 ? keySize : 0));
    // The key first: an identity is listed only once its certificate stands beside its key.
    int status = writeFile(folder, id + KEY_SUFFIX, keyText, 0600);
    OPENSSL_cleanse(keyText.data(), keyText.size());
    // The certificate is written only once its key was stored.
    if (status == KEYCHAIN_OK) status = writeFile(folder, id + CERT_SUFFIX, pemText(certificate.get()), 0644);
    if (status != KEYCHAIN_OK) return status;
    // The one identity imported, named by its certificate's hash.
    imported.push_back(std::make_shared<const KeychainIdentity>(m_domain, id, std::move(der), folder + "/" + id + KEY_SUFFIX));
    return KEYCHAIN_OK;
}

int KeychainIdentity::Delete() const
{
    const std::string suffix = KEY_SUFFIX;
    // The key path must be longer than ".key" so that a base name remains.
    if (m_keyPath.size() <= suffix.size()) return KEYCHAIN_PARAM;
    const std::string base = m_keyPath.substr(0, m_keyPath.size() - suffix.size());
    // The certificate goes first; if it is already gone the result is KEYCHAIN_ITEM_NOT_FOUND and
    // the key is left alone.
    if (::unlink((base + CERT_SUFFIX).c_str()) != 0) return errno == ENOENT ? KEYCHAIN_ITEM_NOT_FOUND : KEYCHAIN_IO;
    // The key goes with its certificate, so no orphaned private key stays on disk.
    if (::unlink(m_keyPath.c_str()) != 0 && errno != ENOENT) return KEYCHAIN_IO;
    return KEYCHAIN_OK;
}

}  // namespace vxplatform
