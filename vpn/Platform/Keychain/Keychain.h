// Keychain: our stand-in for the platform keychain: file-backed domains of identities
// (certificate and private key), certificates, trust anchors and distrusted certificates, with
// import, delete, search and signing inside the layer. Part of vpn/Platform.
//
// Where Linux differs: a domain is a folder. The user domain lives below the user's home
// directory ("Library/Keychains/login.keychain"), the system and token domains below the install
// directory ("keychains/system", "keychains/token"), so the test seams that move the home and
// install directories move them too. Certificates are PEM files named after the SHA-256 of their
// DER; a private key is a PEM file of mode 0600 beside its certificate and never leaves the layer:
// callers sign through KeychainIdentity::Sign.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxplatform {

using KeychainBytes = std::vector<unsigned char>;

// Status values of the layer; 0 is success. Logged by callers, never returned to their callers.
inline constexpr int KEYCHAIN_OK = 0;
inline constexpr int KEYCHAIN_PARAM = -50;               // a missing or malformed argument
inline constexpr int KEYCHAIN_IO = -36;                  // a folder or file could not be read or written
inline constexpr int KEYCHAIN_NO_SUCH_KEYCHAIN = -25294; // the domain's folder cannot be found for the user
inline constexpr int KEYCHAIN_AUTH_FAILED = -25293;      // a PKCS#12 password that does not open the data
inline constexpr int KEYCHAIN_DUPLICATE_ITEM = -25299;   // the item is already in the domain
inline constexpr int KEYCHAIN_ITEM_NOT_FOUND = -25300;
inline constexpr int KEYCHAIN_DECODE = -26275;           // bytes that are no certificate, key or container
inline constexpr int KEYCHAIN_UNSUPPORTED = -4;          // an algorithm the key cannot use
inline constexpr int KEYCHAIN_INTERNAL = -26276;         // the crypto library failed

// The preference domains: the user's keychains (store kind 0x4), the system's (0x2000) and
// the dynamic domain of tokens (0x100).
enum class KeychainDomain
{
    User,
    System,
    Token,
};

// The signature schemes of a keychain key. The digest is computed by the caller; RSA schemes
// other than the raw one wrap it in a DigestInfo, ECDSA answers DER (X9.62).
enum class KeyAlgorithm
{
    RsaPkcs1Raw,  // PKCS#1 v1.5 over the given bytes without DigestInfo (MD5+SHA-1 of old TLS)
    RsaPkcs1Sha1,
    RsaPkcs1Sha256,
    RsaPkcs1Sha384,
    RsaPkcs1Sha512,
    RsaPssSha256,  // salt as long as the digest, MGF1 with the same digest
    RsaPssSha384,
    RsaPssSha512,
    EcdsaSha256,
    EcdsaSha384,
    EcdsaSha512,
};

// A certificate with its private key in one domain. Immutable; any thread may use it. The key is
// read from its file for each signature and freed at once.
class KeychainIdentity
{
public:
    KeychainIdentity(KeychainDomain domain, std::string id, KeychainBytes certificateDer, std::string keyPath);

    KeychainDomain Domain() const { return m_domain; }
    // The name of the item inside its domain (hexadecimal SHA-256 of the certificate's DER).
    const std::string& Id() const { return m_id; }
    const KeychainBytes& CertificateDer() const { return m_certificateDer; }
    // Whether the key can make signatures of that scheme (an RSA key the RSA schemes, an EC key
    // the ECDSA ones).
    bool IsAlgorithmSupported(KeyAlgorithm algorithm) const;
    // Signs a digest the caller computed. KEYCHAIN_PARAM for a digest whose length does not fit
    // the scheme, KEYCHAIN_UNSUPPORTED for a scheme of another key kind, KEYCHAIN_ITEM_NOT_FOUND
    // when the key file is gone, KEYCHAIN_DECODE when it holds no usable key.
    [[nodiscard]] int Sign(KeyAlgorithm algorithm, const unsigned char* digest, std::size_t digestLength,
                           KeychainBytes& signature) const;
    // Removes the identity from its domain: its certificate and its key. KEYCHAIN_ITEM_NOT_FOUND
    // when it is gone already.
    [[nodiscard]] int Delete() const;

private:
    KeychainDomain m_domain;
    std::string m_id;
    KeychainBytes m_certificateDer;
    std::string m_keyPath;
};

using KeychainIdentityPtr = std::shared_ptr<const KeychainIdentity>;

// One domain's folder for one user. Operations read the folder each time, so items another
// process adds or removes are seen at the next call; writes replace files in one step. One
// object per thread; several objects over one folder may be used at once.
class Keychain
{
public:
    // The domain's folder: the user domain of userName (of the current user when empty; a name
    // with '/' or equal to "." or ".." is refused, and so is a user without a password-database
    // entry or home directory: KEYCHAIN_NO_SUCH_KEYCHAIN), or the system or token domain (the
    // user name does not matter). Nothing is created here.
    [[nodiscard]] static int Open(KeychainDomain domain, const std::string& userName, std::unique_ptr<Keychain>& out);

    KeychainDomain Domain() const { return m_domain; }
    const std::string& Path() const { return m_path; }

    // The identities of the domain, in the order of their names. KEYCHAIN_OK also when there is
    // none; an identity whose certificate or key file cannot be read is passed over.
    [[nodiscard]] int CopyIdentities(std::vector<KeychainIdentityPtr>& identities) const;
    // The certificates of the domain (identities' certificates not included).
    [[nodiscard]] int CopyCertificates(std::vector<KeychainBytes>& certificates) const;
    // Whether the domain holds a certificate or identity with exactly these DER bytes, in a file
    // no one else could have planted (as for anchors: of TrustedOwners, in a folder of theirs that
    // neither group nor others may write, below folders no one else may write either), since the
    // answer vouches for a server the user once accepted. Each file or folder passed over is noted
    // in ignored ("path: reason") when given.
    bool ContainsCertificate(const KeychainBytes& der, std::vector<std::string>* ignored = nullptr) const;
    // The users whose files of the domain may vouch for a certificate: root, the user running the
    // program, and the named user whose domain it is.
    std::vector<unsigned int> TrustedOwners() const;

    // Imports a PKCS#12: its certificate with the matching key becomes an identity, its other
    // certificates become certificates of the domain. KEYCHAIN_AUTH_FAILED when the password does
    // not open it, KEYCHAIN_DECODE when it is no PKCS#12, or one that CheckPkcs12 refuses (no MAC,
    // too many key-derivation rounds), or its key does not match its certificate. imported
    // receives the identity (none when the container held no key).
    [[nodiscard]] int ImportPkcs12(const KeychainBytes& data, const std::string& password,
                                   std::vector<KeychainIdentityPtr>& imported);
    // Adds a certificate; KEYCHAIN_DUPLICATE_ITEM when the domain already holds it.
    [[nodiscard]] int AddCertificate(const KeychainBytes& der);
    // Makes a certificate a trust anchor of the domain, or a distrusted one.
    [[nodiscard]] int AddTrustAnchor(const KeychainBytes& der);
    [[nodiscard]] int AddDistrusted(const KeychainBytes& der);

    // The folder of a domain's trust anchors and of its distrusted certificates.
    std::string AnchorsPath() const;
    std::string DistrustedPath() const;
    // The folder of the domain's certificates (identities' certificates not included).
    std::string CertificatesPath() const;

private:
    Keychain(KeychainDomain domain, std::string userName, std::string path)
        : m_domain(domain), m_userName(std::move(userName)), m_path(std::move(path))
    {
    }
    [[nodiscard]] int addTo(const std::string& folder, const KeychainBytes& der) const;

    KeychainDomain m_domain;
    std::string m_userName;  // of the user domain; empty for the current user and other domains
    std::string m_path;
};

// The SHA-256 of DER bytes in lower-case hexadecimal: the item name of a certificate.
std::string KeychainItemName(const KeychainBytes& der);

}  // namespace vxplatform
