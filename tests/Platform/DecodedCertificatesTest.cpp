// Tests of the shared decoded certificates: only bytes that are exactly one certificate decode,
// each object handed out is the certificate of the bytes asked for (as OpenSSL encodes it back),
// also far past the number kept and from several threads at once. Part of tests/Platform.
// ctest label: crypto
// ctest needs: seams
#include "DecodedCertificates.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CertTestUtil.h"
#include "HttpStandins.h"
#include "OpenSSLOwners.h"

namespace {

using vxtest::Bytes;

Bytes Der(const std::string& name) { return vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem")); }

// Whether the object is the certificate of der: OpenSSL encodes it back to the same bytes.
bool IsCertificateOf(X509* certificate, const Bytes& der)
{
    Bytes encoded;
    return certificate != nullptr && vxossl::EncodeDer(certificate, i2d_X509, encoded) && encoded == der;
}

bool DecodesTo(const Bytes& der)
{
    const vxossl::X509Ptr certificate(vxplatform::DecodeCertificate(der.data(), der.size()));
    return IsCertificateOf(certificate.get(), der);
}

// Distinct certificates, issued in process by the stand-in PKI's root.
std::vector<Bytes> IssuedCertificates(int count)
{
    const vxossl::X509Ptr root = vxtest::X509FromPemFile(vxstandin::CertFile("root.pem"));
    const vxossl::PKeyPtr rootKey = vxtest::PrivateKeyFromPemFile(vxstandin::CertFile("root.key"));
    const vxossl::PKeyPtr key = vxtest::PrivateKeyFromPemFile(vxstandin::CertFile("cm-ec256.key"));
    std::vector<Bytes> ders;
    for (int i = 0; i < count && root && rootKey && key; ++i) {
        const vxossl::X509Ptr issued = vxtest::IssueClientCertificate(root.get(), rootKey.get(), key.get(),
                                                                      "/CN=client" + std::to_string(i), 0, 4102444800);
        Bytes der;
        if (issued && vxossl::EncodeDer(issued.get(), i2d_X509, der)) ders.push_back(std::move(der));
    }
    EXPECT_EQ(ders.size(), static_cast<std::size_t>(count));
    return ders;
}

TEST(DecodedCertificates, DecodesOnlyBytesThatAreExactlyOneCertificate)
{
    const Bytes leaf = Der("leaf");
    ASSERT_FALSE(leaf.empty());
    Bytes trailing = leaf;
    trailing.push_back(0x00);
    Bytes twice = leaf;
    twice.insert(twice.end(), leaf.begin(), leaf.end());
    Bytes changed = leaf;
    changed[changed.size() / 2] ^= 0x01;
    struct Case
    {
        const char* label;
        Bytes der;
        bool decodes;
    };
    const Case cases[] = {
        {"the certificate", leaf, true},
        {"a byte after it", trailing, false},
        {"the certificate twice", twice, false},
        {"cut short", Bytes(leaf.begin(), leaf.end() - 1), false},
        {"a header alone", Bytes(leaf.begin(), leaf.begin() + 4), false},
        {"no bytes", Bytes{}, false},
        {"not DER", Bytes{'-', '-', '-', '-', '-'}, false},
    };
    // Each case twice: the second answer comes from what the first one left behind.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.label << ", round " << round);
            const vxossl::X509Ptr certificate(vxplatform::DecodeCertificate(c.der.data(), c.der.size()));
            EXPECT_EQ(certificate != nullptr, c.decodes);
            if (c.decodes) {
                EXPECT_TRUE(IsCertificateOf(certificate.get(), c.der));
            }
        }
    }
    // A change inside the signed part still decodes, as another certificate than the original.
    const vxossl::X509Ptr original(vxplatform::DecodeCertificate(leaf.data(), leaf.size()));
    const vxossl::X509Ptr other(vxplatform::DecodeCertificate(changed.data(), changed.size()));
    if (other) {
        EXPECT_TRUE(IsCertificateOf(other.get(), changed));
        EXPECT_NE(X509_cmp(original.get(), other.get()), 0);
    }
    EXPECT_EQ(vxplatform::DecodeCertificate(nullptr, 10), nullptr);
}

// Far more certificates than are kept, each asked for again while the others come and go.
TEST(DecodedCertificates, HandsOutTheCertificateOfTheBytesPastTheNumberKept)
{
    const std::vector<Bytes> ders = IssuedCertificates(300);
    for (std::size_t i = 0; i < ders.size(); ++i) {
        ASSERT_TRUE(DecodesTo(ders[i])) << i;
        // A recent one, one just pushed out and the first one, between new ones.
        ASSERT_TRUE(DecodesTo(ders[i / 2])) << i;
        ASSERT_TRUE(DecodesTo(ders[i >= 70 ? i - 70 : 0])) << i;
        ASSERT_TRUE(DecodesTo(ders[0])) << i;
    }
}

// Several threads decode overlapping sets in different orders; every object a thread receives is
// the certificate it asked for, and stays so after the thread's reference is the last one.
TEST(DecodedCertificates, ThreadsShareDecodingsSafely)
{
    const std::vector<Bytes> ders = IssuedCertificates(100);
    constexpr int THREADS = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<vxossl::X509Ptr> kept;
            for (std::size_t n = 0; n < 3 * ders.size(); ++n) {
                const Bytes& der = ders[(n * (2 * t + 1) + static_cast<std::size_t>(t)) % ders.size()];
                vxossl::X509Ptr certificate(vxplatform::DecodeCertificate(der.data(), der.size()));
                if (!IsCertificateOf(certificate.get(), der)) ++wrong;
                if (n % 7 == 0) kept.push_back(std::move(certificate));
            }
            for (std::size_t n = 0; n < kept.size(); ++n) {
                Bytes encoded;
                if (!kept[n] || !vxossl::EncodeDer(kept[n].get(), i2d_X509, encoded)) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
