// Tests of signed files: the value fields and the body length, the split into body and record,
// the writer against a file laid out independently of it, the canonical block, the kind tests.
// Part of tests/CommonCrypt/CodeSign.
// ctest label: crypto
#include "CodeSign/CSignFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CodeSignFixture.h"
#include "ResultCodes.h"
#include "TestSupport.h"

namespace {

using vxtest::Bytes;
using vxtest::TextBytes;

// GetBinary hands back a pointer and length for the body; a failure maps to an empty string, which
// is also what the cases that fail to open expect.
std::string BodyText(const CSignFile& file)
{
    const unsigned char* body = nullptr;
    std::uint32_t length = 0;
    if (file.GetBinary(body, length) != 0) return {};
    return std::string(reinterpret_cast<const char*>(body), length);
}

// Pads with spaces to the field width, or cuts a longer value down to it, as std::string::resize
// does.
std::string Field(const std::string& value, std::size_t width)
{
    std::string padded = value;
    padded.resize(width, ' ');
    return padded;
}

TEST(CSignFile, BodyLengthFromTheSizeField)
{
    vxtest::TempDir dir;
    const std::string script = "#!/bin/bash\n# BASH_BASE_SIZE=0x00000000\necho hi\n";
    char expectedSize[11];
    // The script is 48 bytes, so expectedSize is 0x00000030: a zero size field means the whole
    // file, and Open writes the real size back into the body's field.
    std::snprintf(expectedSize, sizeof expectedSize, "0x%08x", static_cast<unsigned int>(script.size()));
    std::string thousand = "#!/bin/sh\n# BASH_BASE_SIZE=0x00000400\n";
    thousand.resize(1000, '#');
    // 0X000001F4 is 500, exactly the file's length after the resize, and Open rewrites the field
    // in lower case.
    std::string upper = "#!/bin/sh\n# BASH_BASE_SIZE=0X000001F4\n";
    upper.resize(500, '#');
    // The expected bodies follow the same rule: the shell-prefix script is 13 + 28 = 41 bytes,
    // hence 0x29, and the XML line is 63 bytes, hence 0x3f. A missing size key gives BAD_HANDLE,
    // while a size past the end, a malformed or over-32-bit field, a file of neither kind, or XML
    // behind a byte-order mark gives UNKNOWN; XML looks only for its own key, not the script one.
    struct Case
    {
        const char* name;
        std::string content;
        long result;
        std::string body;  // expected body when opened
    } cases[] = {
        {"zero size: the whole file", script, 0, std::string(script).replace(script.find("0x00000000"), 10, expectedSize)},
        {"exactly N bytes", upper, 0, std::string(upper).replace(upper.find("0X000001F4"), 10, "0x000001f4")},
        {"size past the end", thousand, GLOBAL_ERROR_UNKNOWN, ""},
        {"no size key", "#!/bin/sh\necho hi\n", GLOBAL_ERROR_BAD_HANDLE, ""},
        {"size cut by the end", "#!/bin/sh\n# BASH_BASE_SIZE=0x0000", GLOBAL_ERROR_UNKNOWN, ""},
        {"size not numeric", "#!/bin/sh\n# BASH_BASE_SIZE=0x0000zz00\n", GLOBAL_ERROR_UNKNOWN, ""},
        {"size blank", "#!/bin/sh\n# BASH_BASE_SIZE=          \n", GLOBAL_ERROR_UNKNOWN, ""},
        {"size above 32 bits", "#!/bin/sh\n# BASH_BASE_SIZE=1000000000\n", GLOBAL_ERROR_UNKNOWN, ""},
        {"shell prefix test", "#!/bin/shell\n# BASH_BASE_SIZE=0x00000000\n", 0,
         "#!/bin/shell\n# BASH_BASE_SIZE=0x00000029\n"},
        {"xml", "<?xml version=\"1.0\"?><!-- TOVIK_VX_BASE_SIZE=0x00000000 --><a/>", 0,
         "<?xml version=\"1.0\"?><!-- TOVIK_VX_BASE_SIZE=0x0000003f --><a/>"},
        {"xml after a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- TOVIK_VX_BASE_SIZE=0x00000000 -->",
         GLOBAL_ERROR_UNKNOWN, ""},
        {"script size key in xml", "<?xml version=\"1.0\"?><!-- BASH_BASE_SIZE=0x00000000 -->", GLOBAL_ERROR_BAD_HANDLE, ""},
        {"neither kind", "echo BASH_BASE_SIZE=0x00000000\n", GLOBAL_ERROR_UNKNOWN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("file", c.content);
        CSignFile file;
        EXPECT_EQ(file.Open(dir.file("file").c_str()), c.result);
        EXPECT_EQ(BodyText(file), c.body);
        if (c.result == 0) {
            // Nothing follows the body: the record holds only the marker.
            CCodeSignTlv tlv;
            // The record is given a certificate first, so the test can see that GetTlv replaces
            // its contents rather than adding to them.
            ASSERT_EQ(tlv.SetCert(TextBytes("x").data(), 1), 0);
            ASSERT_EQ(file.GetTlv(tlv), 0);
            std::uint32_t size = 0;
            EXPECT_EQ(tlv.GetCodeSignTlv(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
            // 47 bytes is the marker-only record, since nothing follows the body in these files.
            EXPECT_EQ(size, 47u);
            EXPECT_FALSE(file.HasCanonicalSignatureBlock());
        }
    }
}

TEST(CSignFile, LengthPastTheEndIsLoggedAndLeavesTheObjectEmpty)
{
    vxtest::TempDir dir;
    std::string content = "#!/bin/sh\n# BASH_BASE_SIZE=0x00000400\n";
    content.resize(1000, '#');
    dir.write("file", content);
    vxtest::ScopedLogCapture capture;
    CSignFile file;
    EXPECT_EQ(file.Open(dir.file("file").c_str()), GLOBAL_ERROR_UNKNOWN);
    // 0x00000400 is 1024, more than the 1000 bytes on disk, and the log line carries both numbers.
    EXPECT_TRUE(capture.Contains("Invalid Binary Length.  Binary length: [1024], File buffer length: [1000]"));
    const unsigned char* body = nullptr;
    std::uint32_t length = 0;
    // After the failure the object counts as not opened: it has no body and no object name.
    EXPECT_EQ(file.GetBinary(body, length), GLOBAL_ERROR_NOT_INITIALIZED);
    std::string name;
    EXPECT_EQ(file.GetObjname(name), GLOBAL_ERROR_UNKNOWN);
    // A file that cannot be opened at all gives BAD_HANDLE, unlike a bad length.
    EXPECT_EQ(file.Open(dir.file("missing").c_str()), GLOBAL_ERROR_BAD_HANDLE);
}

// Each timestamp field is 18 characters: 16 hex digits with an optional 0x prefix, trailing blanks
// allowed. Fields with no digits or with a non-hex character fail, and the object name is read up
// to its first blank, so 'two words' gives 'two'.
TEST(CSignFile, ValueFieldsReadAndWritten)
{
    vxtest::TempDir dir;
    struct Case
    {
        const char* name;
        std::string timestampField;
        long timestampResult;
        std::uint64_t timestamp;
        std::string objnameField;
        std::string objname;
    } cases[] = {
        {"plain", "0x0000000065a1b2c3", 0, 0x65a1b2c3ULL, Field("vxupdate.sh", 256), "vxupdate.sh"},
        {"zero, blank padded", "0x00000000        ", 0, 0, Field("two words", 256), "two"},
        {"high half", "0x00000001ffffffff", 0, 0x1ffffffffULL, Field("", 256), ""},
        {"no prefix", "00000000000000ff  ", 0, 0xff, Field("n", 256), "n"},
        {"all blanks", std::string(18, ' '), GLOBAL_ERROR_UNKNOWN, 0, Field("n", 256), "n"},
        {"partly numeric", "0x0000000g00000000", GLOBAL_ERROR_UNKNOWN, 0, Field("n", 256), "n"},
        {"prefix only", "0x                ", GLOBAL_ERROR_UNKNOWN, 0, Field("n", 256), "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first occurrence of a key counts, even with a second copy after it.
        const std::string content = "#!/bin/sh\n# BASH_BASE_SIZE=0x00000000\n# TOVIK_VX_TIMESTAMP=" + c.timestampField +
                                    "\n# TOVIK_VX_OBJNAME=" + c.objnameField +
                                    "\n# TOVIK_VX_TIMESTAMP=0x0000000000000001\n# TOVIK_VX_OBJNAME=late\n";
        dir.write("file", content);
        CSignFile file;
        ASSERT_EQ(file.Open(dir.file("file").c_str()), 0);
        std::uint64_t timestamp = 99;
        EXPECT_EQ(file.GetTimestamp(timestamp), c.timestampResult);
        if (c.timestampResult == 0) {
            EXPECT_EQ(timestamp, c.timestamp);
        }
        std::string name;
        // A bad timestamp field does not stop the object name from being read.
        EXPECT_EQ(file.GetObjname(name), 0);
        EXPECT_EQ(name, c.objname);
    }

    dir.write("file", "#!/bin/sh\n# BASH_BASE_SIZE=0x00000000\n# TOVIK_VX_TIMESTAMP=" + std::string(18, ' ') +
                          "\n# TOVIK_VX_OBJNAME=" + Field("", 256) + "\n");
    CSignFile file;
    ASSERT_EQ(file.Open(dir.file("file").c_str()), 0);
    // SetTimestamp writes 0x plus 16 hex digits into the body, which GetTimestamp reads back and
    // the search below finds verbatim.
    EXPECT_EQ(file.SetTimestamp(0x123456789ULL), 0);
    std::uint64_t timestamp = 0;
    EXPECT_EQ(file.GetTimestamp(timestamp), 0);
    EXPECT_EQ(timestamp, 0x123456789ULL);
    EXPECT_NE(BodyText(file).find("TOVIK_VX_TIMESTAMP=0x0000000123456789\n"), std::string::npos);
    EXPECT_EQ(file.SetObjname(std::string(256, 'n')), 0);
    // 256 characters fill the field exactly; 257 do not fit and are refused.
    EXPECT_EQ(file.SetObjname(std::string(257, 'n')), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(file.SetObjname("short"), 0);
    std::string name;
    EXPECT_EQ(file.GetObjname(name), 0);
    EXPECT_EQ(name, "short");
    // A shorter name is padded with blanks to the full 256, so the field keeps its width.
    EXPECT_NE(BodyText(file).find("OBJNAME=" + Field("short", 256) + "\n"), std::string::npos);
}

// The writer lays out files exactly as the fixture's independent builder (openssl's Base64).
TEST(CSignFile, WriterRebuildsAFileByteForByte)
{
    vxtest::TempDir dir;
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "script");
        vxtest::SignedFileRecipe recipe;
        recipe.xml = xml;
        const std::string source = dir.file(xml ? "signed.xml" : "signed.sh");
        // MakeSignedFile builds a signed file without using CSignFile and returns the body it
        // wrote, for both the script and the XML layouts.
        const std::string body = vxtest::MakeSignedFile(source, recipe);
        CSignFile file;
        ASSERT_EQ(file.Open(source.c_str()), 0);
        EXPECT_EQ(BodyText(file), body);
        EXPECT_TRUE(file.HasCanonicalSignatureBlock());
        CCodeSignTlv tlv;
        ASSERT_EQ(file.GetTlv(tlv), 0);
        EXPECT_TRUE(tlv.IsCanonical());
        // Writing the opened file again must reproduce the source byte for byte.
        ASSERT_EQ(file.Write(dir.file("copy").c_str()), 0);
        EXPECT_EQ(vxtest::ReadBytes(dir.file("copy")), vxtest::ReadBytes(source));
        // A record replaced through SetTlv is what the next Write puts after the body.
        CCodeSignTlv bare;
        // A new record holds only the marker; written after the same body, it reads back as valid
        // but not canonical, since it has no certificate or signature.
        ASSERT_EQ(file.SetTlv(bare), 0);
        ASSERT_EQ(file.Write(dir.file("bare").c_str()), 0);
        CSignFile reread;
        ASSERT_EQ(reread.Open(dir.file("bare").c_str()), 0);
        EXPECT_EQ(BodyText(reread), body);
        ASSERT_EQ(reread.GetTlv(tlv), 0);
        EXPECT_EQ(tlv.IsValid(), 0);
        EXPECT_FALSE(tlv.IsCanonical());
    }
}

TEST(CSignFile, BlocksOtherThanTheWrittenOneAreNotCanonical)
{
    vxtest::TempDir dir;
    // Each change starts from a canonical signed file; whatever Open returns, the file must not
    // pass the full acceptance chain built in accepted.
    struct Case
    {
        const char* name;
        bool xml;
        std::function<void(std::string&)> change;
        long openResult;
    } cases[] = {
        {"script, attribute appended", false,
         [](std::string& f) {
             Bytes extra;
             vxtest::AppendAttribute(extra, 0x65, TextBytes("\necho extra\n"));
             f.append(extra.begin(), extra.end());
         },
         0},
        {"xml, text after the comment", true, [](std::string& f) { f += "\n<more/>\n"; }, 0},
        {"xml, text before the comment", true,
         [](std::string& f) { f.insert(f.find("<!--TOVIK_VX_BASE64"), "<x/>"); }, 0},
        {"xml, lines end in CR LF", true,
         [](std::string& f) {
             const std::size_t start = f.find("SIGNATURE=");
             // Inserts a CR before each LF after the signature tag; once the CR goes in at
             // position at, the LF sits at at + 1, so the search resumes at at + 2.
             for (std::size_t at = f.find('\n', start); at != std::string::npos; at = f.find('\n', at + 2))
                 f.insert(at, "\r");
         },
         -1},
        {"xml, no tag", true, [](std::string& f) { f.replace(f.find("TOVIK_VX_BASE64_SIGNATURE="), 5, "OTHER"); },
         GLOBAL_ERROR_UNEXPECTED},
        {"xml, no end", true, [](std::string& f) { f.resize(f.size() - 3); }, GLOBAL_ERROR_UNEXPECTED},
        {"script, record truncated", false, [](std::string& f) { f.resize(f.size() - 1); }, TLV_ERROR_INVALID_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SignedFileRecipe recipe;
        recipe.xml = c.xml;
        const std::string path = dir.file("signed");
        vxtest::MakeSignedFile(path, recipe);
        std::string content = vxtest::ReadFile(path);
        c.change(content);
        dir.write("signed", content);
        CSignFile file;
        const long rc = file.Open(path.c_str());
        // -1: whatever the reader makes of it (carriage returns decode as six zero bits each).
        if (c.openResult != -1) {
            EXPECT_EQ(rc, c.openResult);
        }
        CCodeSignTlv tlv;
        // Acceptance needs all four checks; short-circuiting skips GetTlv when Open fails.
        const bool accepted = rc == 0 && file.GetTlv(tlv) == 0 && tlv.IsCanonical() && file.HasCanonicalSignatureBlock();
        EXPECT_FALSE(accepted);
    }
}

// The kind tests read the start of the file: a shell script needs more than its shebang line, and
// XML must begin with the declaration itself, with no byte-order mark before it.
TEST(CSignFile, KindTestsOfFilesOnDisk)
{
    vxtest::TempDir dir;
    struct Case
    {
        const char* name;
        const char* content;
        bool bash;
        bool xml;
    } cases[] = {
        {"bash", "#!/bin/bash\necho\n", true, false},
        {"sh", "#!/bin/sh\necho hello\n", true, false},
        {"short sh", "#!/bin/sh\n", false, false},
        {"xml", "<?xml version=\"1.0\"?>", false, true},
        {"python", "#!/usr/bin/python\n", false, false},
        {"bom xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.content);
        EXPECT_EQ(CSignFile::IsBashFile(dir.file(c.name).c_str()), c.bash);
        EXPECT_EQ(CSignFile::IsXmlFile(dir.file(c.name).c_str()), c.xml);
    }
    vxtest::ScopedLogCapture capture;
    // A null path is logged and answered with false.
    EXPECT_FALSE(CSignFile::IsBashFile(nullptr));
    EXPECT_TRUE(capture.Contains("Invalid parameter, pszFilePath set to NULL"));
    EXPECT_FALSE(CSignFile::IsXmlFile(dir.file("missing").c_str()));
    EXPECT_TRUE(capture.Contains("fopen failed: File ["));
    EXPECT_FALSE(CSignFile::isElfFile("/bin/true"));
    CSignFile file;
    std::uint64_t timestamp = 0;
    // The ELF timestamp reader reports NOT_IMPLEMENTED.
    EXPECT_EQ(file.getTimestamp_ELF(timestamp), GLOBAL_ERROR_NOT_IMPLEMENTED);
    // Write on an object that never opened a file refuses with BAD_PARAMETER.
    EXPECT_EQ(file.Write(dir.file("out").c_str()), GLOBAL_ERROR_BAD_PARAMETER);
}

}  // namespace
