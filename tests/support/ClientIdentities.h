// Client identities of the client API's certificate tests: made at run time (dates relative to
// now) and placed in the keychain stand-in or in the user's PEM folder of a
// KeychainFixture. Header-only, for test binaries that link the HTTP stand-ins. Part of
// tests/support.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "KeychainFixture.h"

namespace vxtest {

// Where an identity is placed.
enum class IdentityHome
{
    Keychain,   // the user domain of the keychain stand-in (store kind CERT_STORE_MAC)
    PemFolder,  // ~/.tovik/certificates/client with its key in private/ (CERT_STORE_FILE_USER)
};

struct ClientIdentity
{
    std::string name;
    std::string certPath;  // PEM of the certificate
    std::string keyPath;   // PEM of its private key
    std::string thumbprint;  // SHA-1 as the openssl command prints it, colons removed
};

inline constexpr long long HOUR = 3600;
inline constexpr long long DAY = 24 * HOUR;

// Copies the identity into the PEM client folder under root (a home, or the machine's certificate
// root), its key in private/.
inline void PlaceInPemFolder(const ClientIdentity& identity, const std::string& root)
{
    const std::string folder = root + "/.tovik/certificates/client/";
    std::filesystem::create_directories(folder + "private");
    std::filesystem::copy_file(identity.certPath, folder + identity.name + ".pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(identity.keyPath, folder + "private/" + identity.name + ".key",
                               std::filesystem::copy_options::overwrite_existing);
}

// Makes name (subject /CN=name) with keyKind "rsa2048" or "ecP-256", issued by the stand-in
// intermediate CA, valid from now+fromSeconds to now+toSeconds, and places it. OpenSSL makes it in
// process, with a key kept from an earlier run (CachedPrivateKey), so an identity costs no
// command; the thumbprint is OpenSSL's SHA-1 of the certificate.
inline ClientIdentity MakeIdentity(const KeychainFixture& fixture, const std::string& name, const std::string& keyKind,
                                   long long fromSeconds, long long toSeconds, IdentityHome home)
{
    const std::string dir = fixture.Scratch("identities");
    std::filesystem::create_directories(dir);
    const long long now = static_cast<long long>(std::time(nullptr));
    ClientIdentity identity{name, dir + "/" + name + ".pem", dir + "/" + name + ".key", {}};
    const vxossl::X509Ptr ca = X509FromPemFile(vxstandin::CertFile("inter.pem"));
    const vxossl::PKeyPtr caKey = PrivateKeyFromPemFile(vxstandin::CertFile("inter.key"));
    const vxossl::PKeyPtr key = CachedPrivateKey(vxstandin::CertFile("client-keys"), name, keyKind);
    vxossl::X509Ptr certificate;
    if (ca && caKey && key)
        certificate = IssueClientCertificate(ca.get(), caKey.get(), key.get(), "/CN=" + name, now + fromSeconds,
                                             now + toSeconds);
    EXPECT_TRUE(certificate && WritePemFile(identity.certPath, certificate.get()) &&
                WritePemFile(identity.keyPath, key.get()))
        << name;
    if (!certificate) return identity;
    identity.thumbprint = Sha1Thumbprint(certificate.get());

    if (home == IdentityHome::PemFolder) {
        PlaceInPemFolder(identity, fixture.Home());
        return identity;
    }
    auto keychain = fixture.Open();
    std::vector<vxplatform::KeychainIdentityPtr> imported;
    EXPECT_TRUE(keychain &&
                keychain->ImportPkcs12(
                    Pkcs12FromPemFiles(identity.certPath, identity.keyPath, vxstandin::CertFile("inter.pem"), "secret"),
                    "secret", imported) == vxplatform::KEYCHAIN_OK &&
                imported.size() == 1)
        << name;
    return identity;
}

}  // namespace vxtest
