// Code-signing fixtures: the maker's pinned anchor folder in a temporary install directory, and
// signed scripts, XML documents and detached program signatures made with the openssl command
// the way a signing tool makes them. Header-only, for test binaries that link the HTTP
// stand-ins' certificates. Part of tests/support.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "CertTestUtil.h"
#include "CodeSign/CodeSignature.h"
#include "HttpStandins.h"
#include "IVerifyFileSignature.h"
#include "PlatformSettings.h"
#include "TestSupport.h"

namespace vxtest {

// The kill date (2017-01-01) the code-signing tests give IsValid.
constexpr std::uint64_t KILL_DATE = 1483228800;

// The install directory moved to a temporary folder whose "codesign" folder holds the stand-in
// code-signing root, owned (through the test seam) by the user running the tests.
class CodeSignFixture
{
public:
    explicit CodeSignFixture(const std::vector<std::string>& anchors = {"cs-root"})
        : m_install(m_dir.file("install")),
          m_installSetting(vxplatform::SETTING_INSTALL_DIR, m_install),
          m_ownerSetting(vxplatform::SETTING_CODE_SIGN_ANCHOR_UID, std::to_string(::geteuid()))
    {
        ::mkdir(m_install.c_str(), 0755);
        ::mkdir(AnchorFolder().c_str(), 0755);
        for (const std::string& anchor : anchors) AddAnchor(anchor);
    }

    std::string AnchorFolder() const { return vxplatform::CodeSignAnchorFolder(); }
    void AddAnchor(const std::string& name) const
    {
        const std::string target = AnchorFolder() + "/" + name + ".pem";
        WriteBytes(target, ReadBytes(vxstandin::CertFile(name + ".pem")));
        ::chmod(target.c_str(), 0644);
    }
    std::string File(const std::string& name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    std::string m_install;
    ScopedSetting m_installSetting;
    ScopedSetting m_ownerSetting;
};

using Bytes = std::vector<unsigned char>;

// One record attribute in its byte form: big-endian type, big-endian length, data.
inline void AppendAttribute(Bytes& record, unsigned int type, const Bytes& data)
{
    record.push_back(static_cast<unsigned char>(type >> 8));
    record.push_back(static_cast<unsigned char>(type & 0xFF));
    record.push_back(static_cast<unsigned char>(data.size() >> 8));
    record.push_back(static_cast<unsigned char>(data.size() & 0xFF));
    record.insert(record.end(), data.begin(), data.end());
}

inline Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

struct SignedFileRecipe
{
    bool xml = false;
    std::string signer = "cs-signer";     // certificate and key of the stand-in PKI
    std::string intermediate = "cs-inter";  // "" for none
    unsigned long long timestamp = 0;     // 0: now
    std::string objname = "vxupdate.sh";
    std::string commands = "echo signed\n";  // script lines (or XML elements)
};

// The body of a signed file with its value fields filled; size in the form "0x%08x".
inline std::string SignedBody(const SignedFileRecipe& recipe)
{
    char timestamp[19];
    const unsigned long long when = recipe.timestamp != 0 ? recipe.timestamp : static_cast<unsigned long long>(::time(nullptr));
    std::snprintf(timestamp, sizeof timestamp, "0x%08x%08x", static_cast<unsigned int>(when >> 32),
                  static_cast<unsigned int>(when & 0xFFFFFFFFU));
    std::string name = recipe.objname;
    name.resize(256, ' ');
    std::string head;
    std::string tail;
    if (recipe.xml) {
        head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- TOVIK_VX_BASE_SIZE=";
        tail = std::string(" TOVIK_VX_TIMESTAMP=") + timestamp + " TOVIK_VX_OBJNAME=" + name + " -->\n<profile>\n" +
               recipe.commands + "</profile>\n";
    } else {
        head = "#!/bin/sh\n# BASH_BASE_SIZE=";
        tail = std::string("\n# TOVIK_VX_TIMESTAMP=") + timestamp + "\n# TOVIK_VX_OBJNAME=" + name + "\n" +
               recipe.commands + "exit 0\n";
    }
    char size[11];
    std::snprintf(size, sizeof size, "0x%08x", static_cast<unsigned int>(head.size() + 10 + tail.size()));
    return head + size + tail;
}

// The record a signing tool writes for body: marker, signer, intermediate, and openssl's
// SHA-256 signature over the body with the signer's key.
inline Bytes SignedRecord(const std::string& scratch, const std::string& body, const SignedFileRecipe& recipe)
{
    const std::string bodyFile = scratch + ".body";
    const std::string signatureFile = scratch + ".sigbytes";
    WriteBytes(bodyFile, TextBytes(body));
    std::string output;
    EXPECT_TRUE(RunOpenssl("dgst -sha256 -sign '" + vxstandin::CertFile(recipe.signer + ".key") + "' -out '" +
                               signatureFile + "' '" + bodyFile + "'",
                           output))
        << output;
    Bytes record;
    AppendAttribute(record, 1, TextBytes("Vexalink signed-file record: marker v1.0 ok"));
    AppendAttribute(record, 2, PemCertificateToDer(vxstandin::CertFile(recipe.signer + ".pem")));
    if (!recipe.intermediate.empty())
        AppendAttribute(record, 3, PemCertificateToDer(vxstandin::CertFile(recipe.intermediate + ".pem")));
    AppendAttribute(record, 6, ReadBytes(signatureFile));
    return record;
}

// The signature block of an XML document: the record in Base64 (openssl's), a line feed after
// every 76 characters.
inline std::string XmlBlock(const std::string& scratch, const Bytes& record)
{
    const std::string recordFile = scratch + ".record";
    WriteBytes(recordFile, record);
    std::string base64;
    EXPECT_TRUE(RunOpenssl("base64 -A -in '" + recordFile + "'", base64));
    std::string folded;
    for (std::size_t at = 0; at < base64.size(); at += 76) {
        folded += base64.substr(at, 76);
        if (at + 76 <= base64.size()) folded += '\n';
    }
    return "<!--TOVIK_VX_BASE64_SIGNATURE=" + folded + "-->";
}

// Writes a signed file at path; returns its body.
inline std::string MakeSignedFile(const std::string& path, const SignedFileRecipe& recipe)
{
    const std::string body = SignedBody(recipe);
    const Bytes record = SignedRecord(path, body, recipe);
    Bytes file = TextBytes(body);
    if (recipe.xml) {
        const std::string block = XmlBlock(path, record);
        file.insert(file.end(), block.begin(), block.end());
    } else {
        file.insert(file.end(), record.begin(), record.end());
    }
    WriteBytes(path, file);
    ::chmod(path.c_str(), 0755);
    return body;
}

// A detached CMS signature of the file at path, beside it (path + ".sig"); extra goes to
// `openssl cms -sign` (e.g. "-noattr").
inline void SignProgram(const std::string& path, const std::string& signer = "cs-signer",
                        const std::string& intermediate = "cs-inter", const std::string& extra = "")
{
    std::string output;
    const std::string certfile =
        intermediate.empty() ? std::string() : " -certfile '" + vxstandin::CertFile(intermediate + ".pem") + "'";
    EXPECT_TRUE(RunOpenssl("cms -sign -binary -outform DER -in '" + path + "' -signer '" +
                               vxstandin::CertFile(signer + ".pem") + "' -inkey '" +
                               vxstandin::CertFile(signer + ".key") + "'" + certfile + " " + extra + " -out '" + path +
                               ".sig'",
                           output))
        << output;
}

// A verifier dates a file signed just now about now, and answers missingCode with a timestamp of
// 0 for a file that is not there.
inline void ExpectTimestamps(IVerifyFileSignature& verifier, const std::string& signedFile, const std::string& missing,
                             long missingCode)
{
    std::uint64_t timestamp = 0;
    EXPECT_EQ(verifier.GetTimestamp(signedFile.c_str(), timestamp), 0);
    EXPECT_NEAR(static_cast<double>(timestamp), static_cast<double>(::time(nullptr)), 600.0);
    EXPECT_EQ(verifier.GetTimestamp(missing.c_str(), timestamp), missingCode);
    EXPECT_EQ(timestamp, 0u);
}

}  // namespace vxtest
