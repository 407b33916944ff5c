// Tests of the code-signature stand-in: the signer-chain check against the pinned anchors, with
// OpenSSL's own verifier (the openssl command) as the reference for the chains it accepts, and
// the requirement on a program's signature.
// Part of tests/Platform/CodeSign.
// ctest label: crypto
// ctest needs: seams
#include "CodeSign/CodeSignature.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodeSignFixture.h"

namespace {

using vxplatform::CodeSignChain;

CodeSignChain Chain(const std::vector<std::string>& names)
{
    CodeSignChain chain;
    for (const std::string& name : names) chain.push_back(vxtest::PemCertificateToDer(vxstandin::CertFile(name + ".pem")));
    return chain;
}

// The openssl command's verdict for a code-signing chain to the stand-in code-signing root.
bool OpensslAccepts(const std::vector<std::string>& names)
{
    std::string untrusted;
    for (std::size_t i = 1; i < names.size(); ++i) untrusted += " -untrusted '" + vxstandin::CertFile(names[i] + ".pem") + "'";
    std::string output;
    return vxtest::RunOpenssl("verify -x509_strict -purpose any -CAfile '" + vxstandin::CertFile("cs-root.pem") + "'" +
                                  untrusted + " '" + vxstandin::CertFile(names[0] + ".pem") + "'",
                              output);
}

TEST(CodeSignature, SignerChainsAreJudgedAgainstThePinnedAnchors)
{
    vxtest::CodeSignFixture fixture;
    struct Case
    {
        std::vector<std::string> chain;
        int status;
        bool openssl;  // what `openssl verify` says of the chain alone (purpose aside)
    } cases[] = {
        {{"cs-signer", "cs-inter"}, vxplatform::CODESIGN_OK, true},
        {{"cs-signer-ec", "cs-inter"}, vxplatform::CODESIGN_OK, true},
        {{"cs-signer"}, vxplatform::CODESIGN_UNTRUSTED, false},
        {{"cs-foreign", "inter"}, vxplatform::CODESIGN_UNTRUSTED, false},
        // Chains openssl accepts that are no code signers: a CA, a TLS server certificate.
        {{"cs-inter"}, vxplatform::CODESIGN_UNTRUSTED, true},
        {{"cs-tlsonly", "cs-inter"}, vxplatform::CODESIGN_UNTRUSTED, true},
        {{"cs-selfsigned"}, vxplatform::CODESIGN_UNTRUSTED, false},
        {{"cs-2020", "cs-inter"}, vxplatform::CODESIGN_UNTRUSTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chain[0]);
        EXPECT_EQ(OpensslAccepts(c.chain), c.openssl);
        std::string detail;
        EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain(c.chain), 0, detail), c.status) << detail;
        if (c.status != vxplatform::CODESIGN_OK) {
            EXPECT_FALSE(detail.empty());
        }
    }
    // Judged at the signing time, a signer valid only in 2020 vouches for what it signed then.
    std::string detail;
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-2020", "cs-inter"}), 1593561600, detail),
              vxplatform::CODESIGN_OK)
        << detail;
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain({}, 0, detail), vxplatform::CODESIGN_BAD_PARAMETER);
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain({{0x30, 0x00}}, 0, detail), vxplatform::CODESIGN_BAD_PARAMETER);
    CodeSignChain withGarbage = Chain({"cs-signer"});
    withGarbage.push_back({0x01, 0x02});
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(withGarbage, 0, detail), vxplatform::CODESIGN_BAD_PARAMETER);
}

TEST(CodeSignature, WithoutAnchorsNothingIsTrusted)
{
    vxtest::CodeSignFixture fixture(std::vector<std::string>{});
    std::string detail;
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail),
              vxplatform::CODESIGN_NO_ANCHORS);
    // A file in the folder that holds no certificate is no anchor either.
    vxtest::WriteBytes(fixture.AnchorFolder() + "/notes.txt", vxtest::TextBytes("no certificate here\n"));
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail),
              vxplatform::CODESIGN_NO_ANCHORS);
}

// An anchor file or folder that its group or others may write, or one below a folder they may
// write, vouches for nothing.
TEST(CodeSignature, AnchorsOthersCouldHavePlantedCountForNothing)
{
    vxtest::CodeSignFixture fixture;
    const std::string file = fixture.AnchorFolder() + "/cs-root.pem";
    std::string detail;
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail),
              vxplatform::CODESIGN_NO_ANCHORS);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail), vxplatform::CODESIGN_OK)
        << detail;
    ASSERT_EQ(::chmod(fixture.AnchorFolder().c_str(), 0777), 0);
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail),
              vxplatform::CODESIGN_NO_ANCHORS);
    EXPECT_EQ(detail, "anchor folder " + fixture.AnchorFolder() + ": writable by its group or others");
    // Nor does a folder below one others may write: they could put another in its place.
    ASSERT_EQ(::chmod(fixture.AnchorFolder().c_str(), 0755), 0);
    const std::string install = fixture.AnchorFolder().substr(0, fixture.AnchorFolder().rfind('/'));
    ASSERT_EQ(::chmod(install.c_str(), 0777), 0);
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail),
              vxplatform::CODESIGN_NO_ANCHORS);
    EXPECT_EQ(detail, "anchor folder " + fixture.AnchorFolder() + ": parent " + install +
                          " writable by its group or others");
    ASSERT_EQ(::chmod(install.c_str(), 0755), 0);
    EXPECT_EQ(vxplatform::VerifyCodeSigningChain(Chain({"cs-signer", "cs-inter"}), 0, detail), vxplatform::CODESIGN_OK)
        << detail;
}

TEST(CodeSignature, ProgramSignaturesReportSignerAndTime)
{
    vxtest::CodeSignFixture fixture;
    const std::string program = fixture.File("vxdownloader");
    vxtest::WriteBytes(program, vxtest::ReadBytes("/bin/true"));
    vxtest::SignProgram(program);
    vxplatform::CodeSignInfo info;
    ASSERT_EQ(vxplatform::CheckCodeSignature(program, "VXTEAM01", "vxdownloader", info), vxplatform::CODESIGN_OK)
        << info.detail;
    EXPECT_EQ(info.commonName, "Vexalink Signing");
    EXPECT_EQ(info.organizationalUnit, "VXTEAM01");
    std::uint64_t time = 0;
    std::string detail;
    EXPECT_EQ(vxplatform::ReadCodeSigningTime(program, time, detail), vxplatform::CODESIGN_OK);
    EXPECT_EQ(time, info.signingTime);
    EXPECT_EQ(vxplatform::CheckCodeSignature(program, "OTHER02", nullptr, info), vxplatform::CODESIGN_REQUIREMENT_FAILED);
    EXPECT_EQ(vxplatform::CheckCodeSignature(fixture.File("none"), nullptr, nullptr, info),
              vxplatform::CODESIGN_BAD_PARAMETER);
    EXPECT_EQ(vxplatform::CheckCodeSignature("", nullptr, nullptr, info), vxplatform::CODESIGN_BAD_PARAMETER);
}

}  // namespace
