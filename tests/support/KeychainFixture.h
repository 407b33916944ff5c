// A keychain for the certificate tests: the user's home, the install directory and the machine's
// certificate root moved to a temporary folder, the operating system's anchors left out, and the
// stand-in PKI's root made a trust anchor of the user domain; PKCS#12 containers made with the
// openssl command. Header-only, for test binaries that link the HTTP stand-ins' certificates.
// Part of tests/support.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "Certificates/COpenSSLCertificate.h"
#include "HttpStandins.h"
#include "Keychain/Keychain.h"
#include "PlatformSettings.h"
#include "TestSupport.h"

namespace vxtest {

class KeychainFixture
{
public:
    // trustRoot: make the stand-in root an anchor of the user domain.
    explicit KeychainFixture(bool trustRoot = true)
        : m_home(makeFolder(m_dir.file("home"))),
          m_install(makeFolder(m_dir.file("install"))),
          m_machine(makeFolder(m_dir.file("machine"))),
          m_homeSetting(vxplatform::SETTING_HOME_DIR, m_home),
          m_installSetting(vxplatform::SETTING_INSTALL_DIR, m_install),
          m_anchorsSetting(vxplatform::SETTING_KEYCHAIN_OS_ANCHORS, "none"),
          m_machineSetting(vxplatform::SETTING_MACHINE_CERT_ROOT, m_machine)
    {
        if (trustRoot) {
            auto keychain = Open();
            EXPECT_TRUE(keychain && keychain->AddTrustAnchor(Der("root")) == vxplatform::KEYCHAIN_OK);
        }
    }

    const std::string& Home() const { return m_home; }
    const std::string& InstallDir() const { return m_install; }
    const std::string& MachineRoot() const { return m_machine; }
    std::string Scratch(const std::string& name) const { return m_dir.file(name); }

    // The DER of a certificate of the stand-in PKI ("leaf", "inter", "root", "cm-ec256", ...).
    static std::vector<unsigned char> Der(const std::string& name)
    {
        return PemCertificateToDer(vxstandin::CertFile(name + ".pem"));
    }

    // The public-key pin (SHA-512 of the key, upper-case hexadecimal) and the SHA-1 thumbprint of
    // a certificate of the stand-in PKI.
    static std::string PinOf(const std::string& name)
    {
        long rc = 0;
        COpenSSLCertificate certificate(rc);
        const auto der = Der(name);
        EXPECT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0);
        std::string pin;
        std::string names;
        (void)certificate.VerifyCertificatePinPolicy({"none"}, pin, names);
        return pin;
    }

    static std::string Thumbprint(const std::string& name)
    {
        long rc = 0;
        COpenSSLCertificate certificate(rc);
        const auto der = Der(name);
        EXPECT_EQ(certificate.Open(static_cast<unsigned int>(der.size()), der.data()), 0);
        std::string thumbprint;
        EXPECT_EQ(certificate.GetFingerprint(thumbprint, HASH_ALG_SHA1), 0);
        return thumbprint;
    }

    std::unique_ptr<vxplatform::Keychain> Open(vxplatform::KeychainDomain domain = vxplatform::KeychainDomain::User) const
    {
        std::unique_ptr<vxplatform::Keychain> keychain;
        EXPECT_EQ(vxplatform::Keychain::Open(domain, "", keychain), vxplatform::KEYCHAIN_OK);
        return keychain;
    }

    // A PKCS#12 of name.pem with name.key under password, with the listed extra certificates.
    std::vector<unsigned char> Pkcs12(const std::string& name, const std::string& password,
                                      const std::vector<std::string>& extra = {"inter", "root"}) const
    {
        const std::string bundle = m_dir.file(name + "-extra.pem");
        {
            std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
            for (const std::string& other : extra) out << ReadFile(vxstandin::CertFile(other + ".pem"));
        }
        const std::string target = m_dir.file(name + ".p12");
        const std::string certfile = extra.empty() ? std::string() : " -certfile '" + bundle + "'";
        std::string output;
        EXPECT_TRUE(RunOpenssl("pkcs12 -export -in '" + vxstandin::CertFile(name + ".pem") + "' -inkey '" +
                                   vxstandin::CertFile(name + ".key") + "'" + certfile + " -passout pass:" + password +
                                   " -out '" + target + "'",
                               output))
            << output;
        std::ifstream in(target, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Imports name's PKCS#12 into the user domain; false when that fails.
    bool ImportIdentity(const std::string& name, const std::vector<std::string>& extra = {"inter", "root"}) const
    {
        auto keychain = Open();
        std::vector<vxplatform::KeychainIdentityPtr> imported;
        return keychain &&
               keychain->ImportPkcs12(Pkcs12(name, "secret", extra), "secret", imported) == vxplatform::KEYCHAIN_OK &&
               imported.size() == 1;
    }

private:
    std::string makeFolder(const std::string& path)
    {
        ::mkdir(path.c_str(), 0700);
        return path;
    }

    TempDir m_dir;
    std::string m_home;
    std::string m_install;
    std::string m_machine;
    ScopedSetting m_homeSetting;
    ScopedSetting m_installSetting;
    ScopedSetting m_anchorsSetting;
    ScopedSetting m_machineSetting;
};

}  // namespace vxtest
