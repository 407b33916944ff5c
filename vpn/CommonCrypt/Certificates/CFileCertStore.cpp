// CFileCertStore: the PEM-file certificate store. Part of vpn/CommonCrypt/Certificates.
#include "Certificates/CFileCertStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "COpensslUtility.h"
#include "Certificates/CFileCertificate.h"
#include "Certificates/COpenSSLCertUtils.h"
#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "OpenSSLOwners.h"
#include "PlatformSettings.h"
#include "PlatformUser.h"
#include "ResultCodes.h"

namespace {

constexpr const char* STORE_SUBPATH = "/.tovik/certificates/";
// A certificate file larger than this is no certificate file.
constexpr off_t MAX_FILE_SIZE = 16 * 1024 * 1024;

const std::unordered_map<unsigned int, std::string>& typeFolders()
{
    static const std::unordered_map<unsigned int, std::string> folders = {
        {CERT_TYPE_CA, "ca/"},
        {CERT_TYPE_SERVER, "server/"},
        {CERT_TYPE_CLIENT, "client/"},
    };
    return folders;
}

// The extension rule of the store: the text after the last '.', lower-cased, "pem" or "crt".
bool isCertificateFile(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "pem" || extension == "crt";
}

// The whole of a regular file, opened without waiting, so a FIFO or device planted in a folder
// never holds the caller. False for anything else, or a file past the size bound.
bool readRegularFile(const std::string& path, std::string& contents)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info{};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MAX_FILE_SIZE;
    contents.clear();
    char buffer[8192];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
        ok = contents.size() <= static_cast<std::size_t>(MAX_FILE_SIZE);
    }
    ::close(fd);
    return ok;
}

vxossl::BioPtr memoryBio(const std::string& contents)
{
    return vxossl::BioPtr(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
}


}  // namespace

// Reads the machine root setting and trims its trailing slashes before appending the store
// subpath. For example, "/opt/" becomes "/opt/.tovik/certificates/". A root of "/" becomes empty,
// so the result is "/.tovik/certificates/" rather than "//.tovik/certificates/".
std::string CFileCertStore::MachineStorePath()
{
    std::string root = vxplatform::GetSetting(vxplatform::SETTING_MACHINE_CERT_ROOT, vxplatform::DEFAULT_MACHINE_CERT_ROOT);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return (root == "/" ? std::string() : root) + STORE_SUBPATH;
}

// The result goes through rc, which starts at 0. On every failure m_storePath stays empty and the
// object is left for the caller to discard.
CFileCertStore::CFileCertStore(long& rc, const std::string& userName, unsigned int storeKind)
    : CCertStore(storeKind), m_userName(userName)
{
    rc = 0;
    if (storeKind == CERT_STORE_FILE_MACHINE) {
        m_storePath = MachineStorePath();
        return;
    }
    if (storeKind != CERT_STORE_FILE_USER) {
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
        VX_LOG_RC_MSG('E', "CFileCertStore::CFileCertStore", rc, "store kind %u", storeKind);
        return;
    }
    // A user store exists only below a home directory the password database names: a name that
    // is not a user never becomes a folder of its own below "/".
    std::string home;
    // An empty name skips the plausibility check and goes straight to the home-directory lookup. A
    // home that is empty or not absolute counts as no store, the same as a lookup failure.
    if ((!userName.empty() && !vxplatform::IsPlausibleUserName(userName)) ||
        !vxplatform::UserHomeDirectory(userName, home) || home.empty() || home[0] != '/') {
        rc = CERTSTORE_ERROR_CERTSTORE_NOT_FOUND;
        VX_LOG_RC_MSG('E', "getpwnam", rc, "no home directory for user %s",
                      LogSafeText::Escape(userName, 64).c_str());
        return;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    m_storePath = (home == "/" ? std::string() : home) + STORE_SUBPATH;
}

CFileCertStore::~CFileCertStore()
{
    (void)ClearVerificationCertificates();
}

// Every certificate in the file is appended to pool, which takes ownership of each one pushed. The
// file's contents are parsed from memory, so the file is opened only once, by readRegularFile.
long CFileCertStore::readCAFile(const std::string& path, STACK_OF(X509)* pool)
{
    std::string contents;
    vxossl::BioPtr bio;
    if (readRegularFile(path, contents)) bio = memoryBio(contents);
    if (!bio) {
        VX_LOG_ERROR("BIO_new_file could not read file: %s. %s", LogSafeText::Escape(path).c_str(),
                     COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (infos == nullptr) {
        ERR_clear_error();
        VX_LOG_ERROR("PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.",
                     LogSafeText::Escape(path).c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        // sk_X509_push returns the new count, so a value above 0 means the pool now holds the
        // certificate. Nulling info->x509 keeps X509_INFO_free from freeing it with the info
        // stack. If the push fails, the certificate is freed along with the info.
        if (info->x509 != nullptr && sk_X509_push(pool, info->x509) > 0) info->x509 = nullptr;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return 0;
}

// Reads only the first PEM certificate of the file. On success the caller owns the new
// CFileCertificate, which records both the certificate path and the key path.
long CFileCertStore::readCertFile(const std::string& path, const std::string& keyPath, CCertificate*& certificate)
{
    certificate = nullptr;
    std::string contents;
    if (!readRegularFile(path, contents)) {
        VX_LOG_ERROR("fopen Could not read file: %s. Please check file permissions.", LogSafeText::Escape(path).c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    vxossl::BioPtr bio = memoryBio(contents);
    vxossl::X509Ptr x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Clears the error queue whether or not parsing succeeded, so a failed parse leaves no stale
    // OpenSSL error for later callers.
    ERR_clear_error();
    if (!x509) {
        VX_LOG_ERROR("PEM_read_X509 Could not convert file: %s to a X509 certificate", LogSafeText::Escape(path).c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    long rc = 0;
    auto* made = new (std::nothrow) CFileCertificate(rc, m_storeKind, x509.get(), path, keyPath);
    if (made == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc != 0) {
        VX_LOG_RC_MSG('W', "CFileCertificate::CFileCertificate", rc, "Error creating CFileCertificate object.");
        delete made;
        return rc;
    }
    certificate = made;
    return 0;
}

// Returns 0 once any file in any folder produced a certificate. It returns CERT_NOT_FOUND when
// none did, including when no folder exists.
long CFileCertStore::searchFiles(eCertType type, std::list<CCertificate*>& certificates, STACK_OF(X509)* pool)
{
    const auto folder = typeFolders().find(type);
    if (folder == typeFolders().end()) {
        VX_LOG_ERROR("Invalid cert type.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A user store also searches the machine store's "ca/" folder. User-side chain building and
    // verification therefore see machine CA certificates as well.
    std::vector<std::string> folders{m_storePath + folder->second};
    if (type == CERT_TYPE_CA && m_storeKind == CERT_STORE_FILE_USER) folders.push_back(MachineStorePath() + "ca/");
    vxossl::X509StackPtr scratchPool;
    // When the caller passes no pool, CA certificates go into a scratch stack instead. That stack
    // is freed on return, which gives Enumerate(CA) its "read and dropped" behaviour.
    if (type == CERT_TYPE_CA && pool == nullptr) {
        scratchPool.reset(sk_X509_new_null());
        if (!scratchPool) return CERTSTORE_ERROR_PROVIDER_ERROR;
        pool = scratchPool.get();
    }
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const std::string& path : folders) {
        DIR* dir = ::opendir(path.c_str());
        // A missing or unreadable folder is skipped without a log line, and the result stays as it
        // was.
        if (dir == nullptr) continue;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
        for (const std::string& name : names) {
            if (!isCertificateFile(name)) continue;
            const std::string certPath = path + name;
            if (type == CERT_TYPE_CA && readCAFile(certPath, pool) == 0) {
                result = 0;
                continue;
            }
            std::string keyPath;
            if (type == CERT_TYPE_CLIENT) {
                // isCertificateFile guarantees a four-character ".pem" or ".crt" suffix, which is
                // stripped here. For example, "vpn.crt" in "client/" needs
                // "client/private/vpn.key" to exist, or the certificate is skipped with a warning.
                keyPath = path + "private/" + name.substr(0, name.size() >= 4 ? name.size() - 4 : 0) + ".key";
                struct stat info{};
                if (::stat(keyPath.c_str(), &info) != 0) {
                    VX_LOG_RC_MSG('W', "stat", static_cast<unsigned int>(errno),
                                  "missing private key for client cert file: %s", LogSafeText::Escape(certPath).c_str());
                    continue;
                }
            }
            CCertificate* certificate = nullptr;
            if (readCertFile(certPath, keyPath, certificate) == 0) {
                if (type == CERT_TYPE_CA) {
                    delete certificate;
                } else {
                    certificates.push_back(certificate);
                }
                result = 0;
            }
        }
        // result carries over between folders. The warning for a folder therefore appears only
        // while no folder searched so far has yielded a certificate.
        if (result == CERTSTORE_ERROR_CERT_NOT_FOUND)
            VX_LOG_WARNING("Could not acquire any X509 certificates in the %s directory.",
                           LogSafeText::Escape(path).c_str());
    }
    return result;
}

long CFileCertStore::Enumerate(eCertType wanted, std::list<CCertificate*>& certificates)
{
    // CERT_TYPE_UNKNOWN is refused here with the store's bad-parameter code. Any other type
    // missing from typeFolders is refused by searchFiles with CERTIFICATE_ERROR_BAD_PARAMETER.
    if (wanted == CERT_TYPE_UNKNOWN) return CERTSTORE_ERROR_BAD_PARAMETER;
    const long rc = searchFiles(wanted, certificates, nullptr);
    // An empty store is a normal outcome, so CERT_NOT_FOUND is returned without an error log.
    if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) VX_LOG_RC('E', "CFileCertStore::searchFiles", rc);
    return rc;
}

long CFileCertStore::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& certificate)
{
    certificate = nullptr;
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    long rc = 0;
    auto* made = new (std::nothrow) CFileCertificate(rc, m_storeKind);
    if (made == nullptr) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    // The object is handed to the caller even when its constructor or Open fails. The caller owns
    // it and must delete it whatever rc says.
    certificate = made;
    if (rc == 0) rc = made->Open(length, der);
    if (rc != 0) VX_LOG_RC('E', "CFileCertificate::Open", rc);
    return rc;
}

long CFileCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain)
{
    // chain must be empty on entry because the failure path at the end frees everything in it.
    if (certificate == nullptr || !chain.empty()) return CERTSTORE_ERROR_BAD_PARAMETER;
    vxossl::X509StackPtr untrusted(sk_X509_new_null());
    vxossl::X509Ptr leaf(X509_new());
    if (!untrusted || !leaf) {
        VX_LOG_RC('E', "sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    std::list<CCertificate*> ignored;
    // The CA files of the store become the untrusted pool that the chain is built from. A failed
    // search is only logged, so the chain can still come from the verification certificates.
    long rc = searchFiles(CERT_TYPE_CA, ignored, untrusted.get());
    FreeCertList(ignored);
    if (rc != 0) VX_LOG_RC('W', "CFileCertStore::searchFiles", rc);
    // Adds each DER buffer stored by AddVerificationCertificate to the same pool. A buffer that
    // fails to convert or push is freed and skipped.
    for (const std::vector<unsigned char>& der : m_verificationCerts) {
        X509* helper = X509_new();
        const long converted = helper != nullptr ? COpenSSLCertUtils::GetX509FromDER(static_cast<unsigned int>(der.size()),
                                                                                  der.data(), helper)
                                                 : CERTSTORE_ERROR_PROVIDER_ERROR;
        if (converted != 0 || sk_X509_push(untrusted.get(), helper) <= 0) {
            VX_LOG_RC('W', "COpenSSLCertUtils::GetX509FromDER", converted);
            X509_free(helper);
        }
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    rc = certificate->GetCertDERAlloc(length, der);
    // Takes ownership of the DER buffer, so every return below releases it.
    std::unique_ptr<unsigned char[]> derOwner(der);
    if (rc != 0) {
        VX_LOG_RC('E', "CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    X509* leafObject = leaf.get();
    rc = COpenSSLCertUtils::GetX509FromDER(length, der, leafObject);
    if (rc != 0) {
        leaf.release();  // freed by the conversion that failed
        VX_LOG_RC('W', "COpenSSLCertUtils::GetX509FromDER", rc);
        return rc;
    }
    STACK_OF(X509)* built = sk_X509_new_null();
    if (built == nullptr) return CERTSTORE_ERROR_PROVIDER_ERROR;
    // built is wrapped in result right after the call, so it is freed on both success and failure.
    rc = COpenSSLCertUtils::GetCertChain(leaf.get(), untrusted.get(), built);
    vxossl::X509StackPtr result(built);
    if (rc != 0) {
        VX_LOG_RC('E', "COpenSSLCertUtils::GetCertChain", rc);
        return rc;
    }
    for (int i = 0; i < sk_X509_num(result.get()); ++i) {
        rc = 0;
        // Wraps each chain member in a CFileCertificate with no file paths. If any member fails,
        // the members made so far are freed and chain is left empty.
        auto* member = new (std::nothrow) CFileCertificate(rc, m_storeKind, sk_X509_value(result.get(), i));
        if (member == nullptr) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
        if (rc != 0) {
            VX_LOG_RC('E', "CFileCertificate::CFileCertificate", rc);
            delete member;
            FreeCertList(chain);
            return rc;
        }
        chain.push_back(member);
    }
    return 0;
}

// Stores a private copy of the DER bytes. An exact byte-for-byte duplicate of one already held is
// dropped. For example, adding the same 1200-byte certificate twice still leaves one entry.
long CFileCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    std::vector<unsigned char> copy(der, der + length);
    if (std::find(m_verificationCerts.begin(), m_verificationCerts.end(), copy) == m_verificationCerts.end())
        m_verificationCerts.push_back(std::move(copy));
    return 0;
}

long CFileCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

long CFileCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                             const char* serverName, unsigned int& confirmReasons,
                                             eCertVerifyRevocationType revocation, bool collectReasons)
{
    // Delegates using this store's own verification certificates and pin list.
    return VerifyServerCertificateWith(length, der, m_verificationCerts, m_certificatePinList, context, serverName,
                                       confirmReasons, revocation, collectReasons);
}

// The flow is: open the server DER; add the intermediates, whose failures are logged but not
// fatal; trust the CA files; apply the pins; verify. The verification result is the return value.
long CFileCertStore::VerifyServerCertificateWith(unsigned int length, const unsigned char* der,
                                                 const std::vector<std::vector<unsigned char>>& intermediates,
                                                 const std::list<std::string>& pins, eCertContextID context,
                                                 const char* serverName, unsigned int& confirmReasons,
                                                 eCertVerifyRevocationType, bool)
{
    if (length == 0 || der == nullptr) return CERTSTORE_ERROR_BAD_PARAMETER;
    long rc = 0;
    std::unique_ptr<CFileCertificate> certificate(new (std::nothrow) CFileCertificate(rc, m_storeKind));
    if (!certificate) rc = CERTSTORE_ERROR_MEMALLOC_FAILED;
    if (rc == 0) rc = certificate->Open(length, der);
    if (rc == 0) {
        for (const std::vector<unsigned char>& helper : intermediates) {
            const long added = certificate->AddVerificationCert(static_cast<unsigned int>(helper.size()), helper.data());
            if (added != 0) VX_LOG_RC('W', "CFileCertificate::AddVerificationCert", added);
        }
        vxossl::X509StackPtr pool(sk_X509_new_null());
        if (!pool) {
            VX_LOG_RC('E', "sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
            rc = CERTSTORE_ERROR_PROVIDER_ERROR;
        } else {
            std::list<CCertificate*> ignored;
            const long searched = searchFiles(CERT_TYPE_CA, ignored, pool.get());
            FreeCertList(ignored);
            if (searched != 0 && searched != CERTSTORE_ERROR_CERT_NOT_FOUND)
                VX_LOG_RC('W', "CFileCertStore::searchFiles", searched);
            // Sets trust only when at least one CA certificate was read. With an empty pool,
            // Verify runs with no trusted stack set.
            if (sk_X509_num(pool.get()) > 0) {
                const long trusted = certificate->SetTrusted(pool.get());
                if (trusted != 0) VX_LOG_RC('W', "CFileCertificate::SetTrusted", trusted);
            }
            certificate->SetCertificatePinList(pins);
            rc = certificate->Verify(context, false, serverName, confirmReasons);
            // Codes that ask the user to confirm are expected outcomes and are not logged as
            // errors.
            if (rc != 0 && !CCertStore::IsAskUserCode(rc)) VX_LOG_RC('E', "CFileCertificate::Verify", rc);
        }
    } else {
        VX_LOG_RC('E', "CFileCertificate::Open", rc);
    }
    // Any signature-algorithm or key-size reason also raises NOT_FIPS. This runs on every path,
    // including after an Open failure, acting on whatever bits confirmReasons already holds.
    if ((confirmReasons & (CONFIRM_REASON_SIGNATURE_ALGORITHM | CONFIRM_REASON_KEY_SIZE)) != 0)
        confirmReasons |= CONFIRM_REASON_NOT_FIPS;
    return rc;
}

// The file store cannot import. Both import entry points report NOT_IMPLEMENTED, and
// FindCertInStore always answers false.
long CFileCertStore::ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                                  CCertificate*&)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CFileCertStore::ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType,
                                       CCertificate**)
{
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

bool CFileCertStore::FindCertInStore(const std::vector<unsigned char>&, eCertType)
{
    return false;
}
