// Tests of the code-signature verifier over programs with detached signatures made by
// `openssl cms -sign`: requirement on unit and identifier, missing and broken signatures,
// chains outside the pinned anchors, kill dates, descriptor paths.
// Part of tests/CommonCrypt/CodeSign.
// ctest label: crypto
// ctest needs: seams
#include "CodeSign/CVerifyFileSignatureMac.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "CodeSignFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::KILL_DATE;

// One row per signing setup: sign prepares the program and its .sig, and the other fields are the
// IsValid arguments and the code expected back.
struct MacCase
{
    const char* name;
    std::function<void(const std::string& program)> sign;
    const char* signer;
    const char* identifier;
    std::uint64_t killDate;
    long result;
};

TEST(CVerifyFileSignatureMac, ProgramsAreJudgedByTheirDetachedSignature)
{
    vxtest::CodeSignFixture fixture;
    // Returns a callback that copies its arguments, since each one runs later inside the loop. An
    // empty intermediate leaves the chain file out, and extra is handed to SignProgram, as -noattr
    // is below.
    const auto signedBy = [](const std::string& signer, const std::string& intermediate = "cs-inter",
                             const std::string& extra = "") {
        return [=](const std::string& program) { vxtest::SignProgram(program, signer, intermediate, extra); };
    };
    // Unit matching is exact and case-sensitive, and the common name does not count as a unit. A
    // kill date in the future refuses with CERTIFICATE_ERROR_INVALID_TIMESTAMP, while a kill date
    // of 0 is a bad parameter for this verifier.
    const MacCase cases[] = {
        {"signed", signedBy("cs-signer"), "VXTEAM01", nullptr, KILL_DATE, 0},
        {"EC signer", signedBy("cs-signer-ec"), "VXTEAM01", nullptr, KILL_DATE, 0},
        {"no unit asked", signedBy("cs-signer"), nullptr, nullptr, KILL_DATE, 0},
        {"unit differs", signedBy("cs-otherunit"), "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"unit in other case", signedBy("cs-signer"), "vxteam01", nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"common name is no unit", signedBy("cs-signer"), "Vexalink Signing", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"empty unit against a signer without one", signedBy("cs-noname"), "", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"identifier is the file's name", signedBy("cs-signer"), "VXTEAM01", "vxdownloader", KILL_DATE, 0},
        {"identifier differs", signedBy("cs-signer"), "VXTEAM01", "vxposture", KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"self-signed signer", signedBy("cs-selfsigned", ""), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"chain to another root", signedBy("cs-foreign", "inter"), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"signer for TLS only", signedBy("cs-tlsonly"), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"intermediate left out", signedBy("cs-signer", ""), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"no signing time", signedBy("cs-signer", "cs-inter", "-noattr"), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_NO_TIMESTAMP},
        {"signed before the kill date", signedBy("cs-signer"), "VXTEAM01", nullptr,
         static_cast<std::uint64_t>(std::time(nullptr)) + 86400, CERTIFICATE_ERROR_INVALID_TIMESTAMP},
        {"kill date 0", signedBy("cs-signer"), "VXTEAM01", nullptr, 0, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"no signature", [](const std::string&) {}, "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"garbage signature",
         [](const std::string& p) { vxtest::WriteBytes(p + ".sig", vxtest::TextBytes("not a signature")); }, "VXTEAM01",
         nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"signature of other bytes",
         [](const std::string& p) {
             // The signature is made over /bin/true and then the bytes are replaced, so it covers
             // content the file no longer holds.
             vxtest::SignProgram(p);
             vxtest::WriteBytes(p, vxtest::TextBytes("#!/bin/sh\necho swapped\n"));
         },
         "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"signature with content inside",
         [](const std::string& p) {
             std::string out;
             // -nodetach embeds the signed content in the signature; the verifier refuses that
             // form even though it covers the same bytes.
             EXPECT_TRUE(vxtest::RunOpenssl("cms -sign -nodetach -binary -outform DER -in '" + p + "' -signer '" +
                                                vxstandin::CertFile("cs-signer.pem") + "' -inkey '" +
                                                vxstandin::CertFile("cs-signer.key") + "' -certfile '" +
                                                vxstandin::CertFile("cs-inter.pem") + "' -out '" + p + ".sig'",
                                            out));
         },
         "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
    };
    for (const MacCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one name, so the old signature is deleted and the /bin/true bytes are
        // rewritten before signing. Otherwise the no-signature case would find the previous case's
        // file.
        const std::string program = fixture.File("vxdownloader");
        ::unlink((program + ".sig").c_str());
        vxtest::WriteBytes(program, vxtest::ReadBytes("/bin/true"));
        c.sign(program);
        // Instance returns one shared verifier that every case uses.
        EXPECT_EQ(CVerifyFileSignatureMac::Instance().IsValid(program.c_str(), c.signer, c.killDate, c.identifier, nullptr),
                  c.result);
    }
}

TEST(CVerifyFileSignatureMac, DescriptorPathsTimestampsAndVersions)
{
    vxtest::CodeSignFixture fixture;
    const std::string program = fixture.File("vxposture");
    vxtest::WriteBytes(program, vxtest::ReadBytes("/bin/true"));
    vxtest::SignProgram(program);
    auto& verifier = CVerifyFileSignatureMac::Instance();

    // Through a descriptor the file read is the one held; its signature lies beside its name.
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // /dev/fd/N names the open descriptor, so this path stays the same while the name behind it
    // changes.
    const std::string byDescriptor = "/dev/fd/" + std::to_string(fd);
    // The identifier vxposture is accepted because it is the name of the held file, not of the
    // /dev/fd path.
    EXPECT_EQ(verifier.IsValid(byDescriptor.c_str(), "VXTEAM01", KILL_DATE, "vxposture", nullptr), 0);
    // Once the name leads to other bytes, the held file has no signature beside it any more.
    const std::string other = fixture.File("other");
    vxtest::WriteBytes(other, vxtest::TextBytes("#!/bin/sh\necho other\n"));
    // rename swaps the name in one step, while fd still holds the signed /bin/true bytes.
    ASSERT_EQ(::rename(other.c_str(), program.c_str()), 0);
    // The identifier is nullptr here, so the refusal cannot come from a name check.
    EXPECT_EQ(verifier.IsValid(byDescriptor.c_str(), "VXTEAM01", KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    ::close(fd);

    // Restores a signed program for the remaining checks.
    vxtest::WriteBytes(program, vxtest::ReadBytes("/bin/true"));
    vxtest::SignProgram(program);
    // A missing file yields CERTIFICATE_ERROR_BAD_HANDLE from this verifier, where the signed-file
    // verifier gives GLOBAL_ERROR_BAD_HANDLE.
    vxtest::ExpectTimestamps(verifier, program, fixture.File("missing"), CERTIFICATE_ERROR_BAD_HANDLE);
    {
        vxtest::ScopedLogCapture capture;
        // Any version string is refused as not implemented, although the signature itself is
        // valid, and the refusal is logged.
        EXPECT_EQ(verifier.IsValid(program.c_str(), "VXTEAM01", KILL_DATE, nullptr, "1.2.3"),
                  VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED);
        EXPECT_TRUE(capture.Contains("File version check not implemented on this platform."));
    }
    // A list is accepted when any one of its units matches; the non-matching first entry does not
    // cause a refusal.
    EXPECT_EQ(verifier.IsValid(program.c_str(), std::vector<std::string>{"OTHER02", "VXTEAM01"}, KILL_DATE, nullptr,
                               nullptr),
              0);
    // A null path is a bad parameter rather than a failed verification.
    EXPECT_EQ(verifier.IsValid(nullptr, "VXTEAM01", KILL_DATE, nullptr, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}

}  // namespace
