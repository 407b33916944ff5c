// Tests of the PEM-file store over temporary user and machine folders: where a store lives and
// for whom it exists, which files count, key files of client certificates, chains and server
// verification against the CA files of both folders. Part of tests/CommonCrypt/Certificates.
// ctest label: crypto
// ctest needs: seams
#include "Certificates/CFileCertStore.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "CertTestUtil.h"
#include "KeychainFixture.h"
#include "ResultCodes.h"

namespace {

using vxtest::KeychainFixture;

void MakeFolders(const std::string& path)
{
    std::string partial;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
}

void CopyInto(const std::string& folder, const std::string& name, const std::string& as)
{
    MakeFolders(folder);
    std::ofstream(folder + as, std::ios::binary) << vxtest::ReadFile(vxstandin::CertFile(name));
}

std::unique_ptr<CFileCertStore> MakeStore(unsigned int kind, const std::string& user = "", long expected = 0)
{
    long rc = -1;
    auto store = std::make_unique<CFileCertStore>(rc, user, kind);
    EXPECT_EQ(rc, expected);
    return store;
}

TEST(CFileCertStore, ExistsOnlyForAUserWithAHome)
{
    KeychainFixture fixture(false);
    EXPECT_EQ(MakeStore(CERT_STORE_FILE_USER)->GetStorePath(), fixture.Home() + "/.tovik/certificates/");
    EXPECT_EQ(MakeStore(CERT_STORE_FILE_USER, "root")->GetStorePath(), "/root/.tovik/certificates/");
    EXPECT_EQ(MakeStore(CERT_STORE_FILE_MACHINE)->GetStorePath(), fixture.MachineRoot() + "/.tovik/certificates/");
    // Never a folder named after whatever a caller passes as a user.
    for (const char* name : {"no-such-user-vx", "../etc", "a/b", ".", ".."}) {
        SCOPED_TRACE(name);
        MakeStore(CERT_STORE_FILE_USER, name, CERTSTORE_ERROR_CERTSTORE_NOT_FOUND);
    }
    MakeStore(CERT_STORE_MAC, "", CERTIFICATE_ERROR_PROVIDER_ERROR);
}

TEST(CFileCertStore, ListsFilesByExtensionAndClientCertificatesWithTheirKeys)
{
    KeychainFixture fixture(false);
    const std::string base = fixture.Home() + "/.tovik/certificates/";
    CopyInto(base + "client/", "leaf.pem", "a.pem");
    CopyInto(base + "client/private/", "leaf.key", "a.key");
    CopyInto(base + "client/", "cm-client.pem", "b.crt");
    CopyInto(base + "client/", "cm-ec256.pem", "c.PEM");
    CopyInto(base + "client/private/", "cm-ec256.key", "c.key");
    CopyInto(base + "client/", "leaf2.pem", "d.txt");
    CopyInto(base + "server/", "leaf2.pem", "gw.crt");
    CopyInto(base + "server/", "leaf.key", "notes.pem");  // a key, no certificate
    MakeFolders(base + "server/sub.pem");

    auto store = MakeStore(CERT_STORE_FILE_USER);
    std::list<CCertificate*> certificates;
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CLIENT, certificates), 0);
    std::vector<std::vector<unsigned char>> ders;
    for (CCertificate* certificate : certificates) {
        unsigned int length = 0;
        unsigned char* der = nullptr;
        ASSERT_EQ(certificate->GetCertDERAlloc(length, der), 0);
        ders.emplace_back(der, der + length);
        delete[] der;
        EXPECT_EQ(certificate->GetStoreType(), CERT_STORE_FILE_USER);
    }
    store->FreeCertList(certificates);
    std::sort(ders.begin(), ders.end());
    std::vector<std::vector<unsigned char>> expected = {KeychainFixture::Der("leaf"), KeychainFixture::Der("cm-ec256")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ders, expected);

    // A FIFO named like a certificate is passed over without waiting for a writer.
    ASSERT_TRUE(vxtest::ReturnsOnAFifo(base + "server/pipe.pem", [&] {
        EXPECT_EQ(store->Enumerate(CERT_TYPE_SERVER, certificates), 0);
    }));
    ASSERT_EQ(certificates.size(), 1u);
    store->FreeCertList(certificates);

    EXPECT_EQ(store->Enumerate(CERT_TYPE_UNKNOWN, certificates), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store->Enumerate(CERT_TYPE_ROOT, certificates), CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(store->Enumerate(CERT_TYPE_CA, certificates), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_TRUE(certificates.empty());
    EXPECT_EQ(store->ImportCertificate(KeychainFixture::Der("leaf"), "", CERT_TYPE_SERVER, nullptr),
              CERTSTORE_ERROR_NOT_IMPLEMENTED);
    EXPECT_FALSE(store->FindCertInStore(KeychainFixture::Der("leaf"), CERT_TYPE_SERVER));
}

struct FileVerifyCase
{
    const char* name;
    const char* leaf;
    bool userCa;     // inter and root in the user's ca/ folder
    bool machineCa;  // the same in the machine's
    unsigned int kind;
    bool trusted;
};

TEST(CFileCertStore, VerifiesAgainstTheCaFilesOfItsFolders)
{
    const FileVerifyCase cases[] = {
        {"user CA files", "leaf", true, false, CERT_STORE_FILE_USER, true},
        {"machine CA files serve the user", "leaf", false, true, CERT_STORE_FILE_USER, true},
        {"user CA files do not serve the machine", "leaf", true, false, CERT_STORE_FILE_MACHINE, false},
        {"no CA files", "leaf", false, false, CERT_STORE_FILE_USER, false},
        {"unknown CA", "unknownca", true, true, CERT_STORE_FILE_USER, false},
    };
    for (const FileVerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeychainFixture fixture(false);
        const std::string user = fixture.Home() + "/.tovik/certificates/ca/";
        const std::string machine = fixture.MachineRoot() + "/.tovik/certificates/ca/";
        for (const auto& [wanted, folder] : {std::pair{c.userCa, user}, std::pair{c.machineCa, machine}}) {
            if (!wanted) continue;
            // Both in one file: a CA file may hold several certificates.
            MakeFolders(folder);
            std::ofstream(folder + "bundle.pem", std::ios::binary)
                << vxtest::ReadFile(vxstandin::CertFile("inter.pem")) << vxtest::ReadFile(vxstandin::CertFile("root.pem"));
        }
        auto store = MakeStore(c.kind);
        const auto der = KeychainFixture::Der(c.leaf);
        unsigned int reasons = 0;
        const long rc = store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                       CERT_CONTEXT_TLS_SERVER, "gw.test", reasons,
                                                       static_cast<eCertVerifyRevocationType>(2), false);
        if (c.trusted) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(reasons, 0u);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_NE(reasons & CONFIRM_REASON_UNTRUSTED, 0u);
        }
    }
}

TEST(CFileCertStore, BuildsChainsFromCaFilesAndVerificationCertificates)
{
    KeychainFixture fixture(false);
    CopyInto(fixture.MachineRoot() + "/.tovik/certificates/ca/", "root.pem", "root.crt");
    auto store = MakeStore(CERT_STORE_FILE_USER);
    const auto inter = KeychainFixture::Der("inter");
    ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
    ASSERT_EQ(store->AddVerificationCertificate(static_cast<unsigned int>(inter.size()), inter.data()), 0);
    CCertificate* opened = nullptr;
    const auto der = KeychainFixture::Der("leaf");
    ASSERT_EQ(store->OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), opened), 0);
    std::unique_ptr<CCertificate> leaf(opened);
    std::list<CCertificate*> chain;
    ASSERT_EQ(store->GetCertChain(leaf.get(), chain), 0);
    std::vector<std::vector<unsigned char>> ders;
    for (CCertificate* member : chain) {
        unsigned int length = 0;
        unsigned char* bytes = nullptr;
        ASSERT_EQ(member->GetCertDERAlloc(length, bytes), 0);
        ders.emplace_back(bytes, bytes + length);
        delete[] bytes;
    }
    EXPECT_EQ(ders, (std::vector<std::vector<unsigned char>>{der, inter, KeychainFixture::Der("root")}));
    // A list that is not empty is refused and left as it is.
    EXPECT_EQ(store->GetCertChain(leaf.get(), chain), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(chain.size(), 3u);
    store->FreeCertList(chain);
}

}  // namespace
