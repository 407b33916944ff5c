// Tests of the signed-file verifier over files signed with openssl: valid scripts and XML, changed
// bodies, appended attributes, wrong signers, chains that do not reach the pinned anchors,
// signing times against kill dates and validity, object names, and the log lines.
// Part of tests/CommonCrypt/CodeSign.
// ctest label: crypto
// ctest needs: seams
#include "CodeSign/CVerifyFileSignatureOpenSSL.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "CodeSignFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;
using vxtest::SignedFileRecipe;

using vxtest::KILL_DATE;
constexpr unsigned long long IN_2020 = 1593561600;  // 2020-07-01

// One signed-file scenario: recipe builds the file, change edits its bytes before verification,
// and a result of -1 accepts any nonzero code.
struct Case
{
    const char* name;
    SignedFileRecipe recipe;
    const char* signer;
    const char* identifier;
    std::uint64_t killDate;
    long result;
    std::function<void(std::string&)> change;  // applied to the signed file's bytes
};

// Starts from the default recipe and applies one edit, so each case below names only the fields it
// changes.
SignedFileRecipe Recipe(std::function<void(SignedFileRecipe&)> edit)
{
    SignedFileRecipe recipe;
    edit(recipe);
    return recipe;
}

// Kill dates and validity are judged at the recorded signing time. The cs-2020 signer passes with
// IN_2020 as its time even though it has since expired, but it is refused once the kill date lies
// after that time or once its time falls outside the signer's validity.
TEST(CVerifyFileSignatureOpenSSL, SignedFilesAreJudgedByTheirRecordAndTheAnchors)
{
    vxtest::CodeSignFixture fixture;
    // Leaves the signed file as it is.
    const auto none = [](std::string&) {};
    // Read once, so the signing time thirty years back is fixed relative to a single moment.
    const std::time_t now = std::time(nullptr);
    // Unlike the code-signature verifier, this one lets the expected signer match the common name
    // regardless of case. Every trust failure here is CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
    // and a kill date of 0 accepts. Identifiers are compared with the object name in the record
    // rather than the path, which is always "signed" here; they match with or without the
    // extension, but case-sensitively.
    const Case cases[] = {
        {"script", {}, "VXTEAM01", nullptr, KILL_DATE, 0, none},
        {"xml with an EC signer", Recipe([](SignedFileRecipe& s) { s.xml = true; s.signer = "cs-signer-ec"; }), "VXTEAM01",
         nullptr, KILL_DATE, 0, none},
        {"signer by common name, other case", {}, "vexalink SIGNING", nullptr, KILL_DATE, 0, none},
        {"no signer asked", {}, nullptr, nullptr, KILL_DATE, 0, none},
        {"body changed", {}, "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
         [](std::string& f) { f.replace(f.find("echo signed"), 11, "echo SIGNED"); }},
        {"xml body changed", Recipe([](SignedFileRecipe& s) { s.xml = true; }), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, [](std::string& f) { f.replace(f.find("echo signed"), 4, "ECHO"); }},
        {"attribute after the block", {}, "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV,
         [](std::string& f) {
             // An extra attribute after the record is refused as a malformed record rather than
             // ignored.
             Bytes extra;
             vxtest::AppendAttribute(extra, 0x65, vxtest::TextBytes("\nrm -rf \"$HOME\"\n"));
             f.append(extra.begin(), extra.end());
         }},
        {"text after the xml block", Recipe([](SignedFileRecipe& s) { s.xml = true; }), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV, [](std::string& f) { f += "<evil/>\n"; }},
        {"xml Base64 with CR LF", Recipe([](SignedFileRecipe& s) { s.xml = true; }), "VXTEAM01", nullptr, KILL_DATE, -1,
         [](std::string& f) {
             // Puts a CR before every LF from the SIGNATURE= line onward, and each search restarts
             // at at+2 to step past the inserted CR and its LF. For example, an LF at 100 moves to
             // 101 after the insert, so the next search starts at 102.
             for (std::size_t at = f.find('\n', f.find("SIGNATURE=")); at != std::string::npos; at = f.find('\n', at + 2))
                 f.insert(at, "\r");
         }},
        {"wrong unit", Recipe([](SignedFileRecipe& s) { s.signer = "cs-otherunit"; }), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"empty signer against a nameless certificate", Recipe([](SignedFileRecipe& s) { s.signer = "cs-noname"; }), "",
         nullptr, KILL_DATE, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"self-signed signer", Recipe([](SignedFileRecipe& s) { s.signer = "cs-selfsigned"; s.intermediate = ""; }),
         "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"chain to another root", Recipe([](SignedFileRecipe& s) { s.signer = "cs-foreign"; s.intermediate = "inter"; }),
         "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"signer for TLS only", Recipe([](SignedFileRecipe& s) { s.signer = "cs-tlsonly"; }), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"no intermediate", Recipe([](SignedFileRecipe& s) { s.intermediate = ""; }), "VXTEAM01", nullptr, KILL_DATE,
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"signed before the kill date", Recipe([](SignedFileRecipe& s) { s.timestamp = IN_2020; s.signer = "cs-2020"; }),
         "VXTEAM01", nullptr, 1609459200, CERTIFICATE_ERROR_INVALID_TIMESTAMP, none},
        {"signed after the kill date by a signer since expired",
         Recipe([](SignedFileRecipe& s) { s.timestamp = IN_2020; s.signer = "cs-2020"; }), "VXTEAM01", nullptr, KILL_DATE, 0,
         none},
        {"signing time outside the signer's validity", Recipe([](SignedFileRecipe& s) { s.signer = "cs-2020"; }),
         "VXTEAM01", nullptr, KILL_DATE, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"signing time before the signer existed",
         Recipe([&](SignedFileRecipe& s) { s.timestamp = static_cast<unsigned long long>(now) - 86400ULL * 365 * 30; }),
         "VXTEAM01", nullptr, 0, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, none},
        {"kill date 0 accepts", {}, "VXTEAM01", nullptr, 0, 0, none},
        {"identifier without extension", {}, "VXTEAM01", "vxupdate", KILL_DATE, 0, none},
        {"identifier with extension", {}, "VXTEAM01", "vxupdate.sh", KILL_DATE, 0, none},
        {"identifier of another file", {}, "VXTEAM01", "vxupd", KILL_DATE, CERTIFICATE_ERROR_VERIFY_NAME_FAILED, none},
        {"identifier in other case", {}, "VXTEAM01", "VXUPDATE.sh", KILL_DATE, CERTIFICATE_ERROR_VERIFY_NAME_FAILED, none},
        {"dotted identifier against another extension", Recipe([](SignedFileRecipe& s) { s.objname = "vxupdate.txt"; }),
         "VXTEAM01", "vxupdate.sh", KILL_DATE, CERTIFICATE_ERROR_VERIFY_NAME_FAILED, none},
        {"no signature block", {}, "VXTEAM01", nullptr, KILL_DATE, TLV_ERROR_NO_ATTRIBUTE,
         [](std::string& f) { f.resize(f.find("exit 0\n") + 7); }},
        {"not a signed file", {}, "VXTEAM01", nullptr, KILL_DATE, GLOBAL_ERROR_BAD_HANDLE,
         [](std::string& f) { f.replace(f.find("BASH_BASE_SIZE"), 4, "XXXX"); }},
    };
    // All cases reuse the path "signed", each rebuilt from its recipe before its change is
    // applied.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture.File("signed");
        vxtest::MakeSignedFile(path, c.recipe);
        // The change works on text, so the whole file is read, edited and written back.
        std::string content = vxtest::ReadFile(path);
        c.change(content);
        vxtest::WriteBytes(path, vxtest::TextBytes(content));
        const long rc = CVerifyFileSignatureOpenSSL::Instance().IsValid(path.c_str(), c.signer, c.killDate, c.identifier,
                                                                        nullptr);
        // -1 marks a case where only the refusal is checked, not the exact code.
        if (c.result == -1) {
            EXPECT_NE(rc, 0);
        } else {
            EXPECT_EQ(rc, c.result);
        }
    }
}

// Trust comes from the anchor files installed in the fixture's folder, and it is withdrawn when
// that folder is group-writable, an anchor is world-writable or the folder is gone.
TEST(CVerifyFileSignatureOpenSSL, AnchorsMustBePinnedAndKeptByTheirOwner)
{
    // anchors lists the certificates the fixture installs; change then alters the folder before
    // the file is signed and verified.
    struct AnchorCase
    {
        const char* name;
        std::vector<std::string> anchors;
        std::function<void(vxtest::CodeSignFixture&)> change;
        long result;
    } cases[] = {
        {"pinned root", {"cs-root"}, [](vxtest::CodeSignFixture&) {}, 0},
        {"no anchors", {}, [](vxtest::CodeSignFixture&) {}, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {"web PKI root only", {"root"}, [](vxtest::CodeSignFixture&) {}, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {"folder writable by the group", {"cs-root"},
         [](vxtest::CodeSignFixture& f) { ::chmod(f.AnchorFolder().c_str(), 0775); },
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {"anchor writable by others", {"cs-root"},
         [](vxtest::CodeSignFixture& f) { ::chmod((f.AnchorFolder() + "/cs-root.pem").c_str(), 0666); },
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {"no folder", {}, [](vxtest::CodeSignFixture& f) { ::rmdir(f.AnchorFolder().c_str()); },
         CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so a chmod or rmdir in one case cannot carry over into the next.
        vxtest::CodeSignFixture fixture(c.anchors);
        c.change(fixture);
        const std::string path = fixture.File("signed");
        vxtest::MakeSignedFile(path, {});
        vxtest::ScopedLogCapture capture;
        EXPECT_EQ(CVerifyFileSignatureOpenSSL::Instance().IsValid(path.c_str(), "VXTEAM01", KILL_DATE, nullptr, nullptr),
                  c.result);
        // Every refusal in this table writes the same unrecoverable-error line to the log.
        if (c.result != 0) {
            EXPECT_TRUE(capture.Contains("An unrecoverable error has been encountered with the code signing certificate"));
        }
    }
    // A self-signed signer stays refused even when someone installs it as an anchor.
    vxtest::CodeSignFixture fixture({"cs-root", "cs-selfsigned"});
    const std::string path = fixture.File("signed");
    SignedFileRecipe recipe;
    recipe.signer = "cs-selfsigned";
    // With no intermediate, the chain is the self-signed certificate alone.
    recipe.intermediate = "";
    vxtest::MakeSignedFile(path, recipe);
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::Instance().IsValid(path.c_str(), "VXTEAM01", KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
}

TEST(CVerifyFileSignatureOpenSSL, SignerListsVersionsAndLogLines)
{
    vxtest::CodeSignFixture fixture;
    const std::string path = fixture.File("signed");
    vxtest::MakeSignedFile(path, {});
    auto& verifier = CVerifyFileSignatureOpenSSL::Instance();
    {
        vxtest::ScopedLogCapture capture;
        // The first entry matches neither the common name nor the unit, and both misses are logged
        // before the second entry succeeds.
        EXPECT_EQ(verifier.IsValid(path.c_str(), std::vector<std::string>{"OTHER02", "VXTEAM01"}, KILL_DATE, nullptr,
                                   nullptr),
                  0);
        EXPECT_TRUE(capture.Contains("Common name does not match.  Expect(OTHER02) Actual(Vexalink Signing)"));
        EXPECT_TRUE(capture.Contains("Organizational Unit does not match.  Expect(OTHER02) Actual(VXTEAM01)"));
        EXPECT_TRUE(capture.Contains("Code-signing verification succeeded. File ("));
    }
    // With no entry matching, the list is refused like a wrong single signer.
    EXPECT_EQ(verifier.IsValid(path.c_str(), std::vector<std::string>{"OTHER02", "OTHER03"}, KILL_DATE, nullptr, nullptr),
              CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
    // An empty list asks for no signer and accepts, like a null single signer.
    EXPECT_EQ(verifier.IsValid(path.c_str(), std::vector<std::string>{}, KILL_DATE, nullptr, nullptr), 0);
    // A version string is refused as not implemented, as in the code-signature verifier.
    EXPECT_EQ(verifier.IsValid(path.c_str(), "VXTEAM01", KILL_DATE, nullptr, "1.0"),
              VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(verifier.IsValid(nullptr, "VXTEAM01", KILL_DATE, nullptr, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);

    // A missing file gives GLOBAL_ERROR_BAD_HANDLE here.
    vxtest::ExpectTimestamps(verifier, path, fixture.File("missing"), GLOBAL_ERROR_BAD_HANDLE);

    std::string cat;
    // The catalog path keeps the folder, removes the dot from the file name and appends .ctl, so
    // /a.b/prog.exe becomes /a.b/progexe.ctl and the dot in a.b is left alone.
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath("/a.b/prog.exe", cat), 0);
    EXPECT_EQ(cat, "/a.b/progexe.ctl");
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath(nullptr, cat), GLOBAL_ERROR_BAD_PARAMETER);
    // The default recipe yields a shell script, not an XML file.
    EXPECT_TRUE(CVerifyFileSignatureOpenSSL::IsBASHFile(path.c_str()));
    EXPECT_FALSE(CVerifyFileSignatureOpenSSL::IsXmlFile(path.c_str()));
}

TEST(CVerifyFileSignatureOpenSSL, EmptySignatureOrCertificateAttributes)
{
    vxtest::CodeSignFixture fixture;
    // Each pass empties one attribute, 2 or 6, and keeps the other one filled.
    for (const unsigned int emptied : {2u, 6u}) {
        SCOPED_TRACE(emptied);
        const std::string path = fixture.File("signed");
        const std::string body = vxtest::SignedBody({});
        Bytes record;
        // The record is built by hand: a text attribute 1, a DER certificate or nothing as
        // attribute 2, and three arbitrary bytes or nothing as attribute 6.
        vxtest::AppendAttribute(record, 1, vxtest::TextBytes("Vexalink signed-file record: marker v1.0 ok"));
        vxtest::AppendAttribute(record, 2,
                                emptied == 2 ? Bytes{} : vxtest::PemCertificateToDer(vxstandin::CertFile("cs-signer.pem")));
        vxtest::AppendAttribute(record, 6, emptied == 6 ? Bytes{} : Bytes{1, 2, 3});
        Bytes file = vxtest::TextBytes(body);
        // Appends the record right after the signed-file body.
        file.insert(file.end(), record.begin(), record.end());
        vxtest::WriteBytes(path, file);
        // With no signer asked, the empty attribute alone decides the refusal, which is
        // CERTIFICATE_ERROR_UNKNOWN in both passes.
        EXPECT_EQ(CVerifyFileSignatureOpenSSL::Instance().IsValid(path.c_str(), nullptr, KILL_DATE, nullptr, nullptr),
                  CERTIFICATE_ERROR_UNKNOWN);
    }
}

}  // namespace
