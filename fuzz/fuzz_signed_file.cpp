// Fuzz target: bytes opened as a signed script or XML document, as a file a gateway delivers
// arrives. When the reader accepts, the body is a prefix of the file (but for the size field it
// rewrites), the value fields read or fail cleanly, and a file whose record and block are
// canonical is written back byte for byte.
// ctest label: crypto

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "CodeSign/CCodeSignTlv.h"
#include "CodeSign/CSignFile.h"
#include "FuzzScratch.h"
#include "FuzzSetup.h"

namespace {

// The input and the written copy, in the process's own folder.
struct Scratch
{
    std::string input = vxfuzz::ScratchDir() + "/signed_file";
    std::string output = input + ".out";
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    if (size > 1 << 20) return 0;
    {
        std::ofstream out(scratch.input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        vxfuzz::RequireSetup(static_cast<bool>(out), "the signed file in the process's folder");
    }
    CSignFile file;
    if (file.Open(scratch.input.c_str()) != 0) {
        const unsigned char* body = nullptr;
        std::uint32_t length = 0;
        if (file.GetBinary(body, length) == 0) std::abort();  // a failed open leaves the object empty
        return 0;
    }
    const unsigned char* body = nullptr;
    std::uint32_t length = 0;
    if (file.GetBinary(body, length) != 0 || length == 0 || length > size) std::abort();
    // Only the ten characters of the size field may differ from the file.
    std::size_t differing = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        if (body[i] != data[i]) ++differing;
    if (differing > CSignFile::BODY_SIZE_WIDTH) std::abort();

    std::uint64_t timestamp = 0;
    std::string name;
    (void)file.GetTimestamp(timestamp);
    if (file.GetObjname(name) == 0 && (name.size() > CSignFile::OBJNAME_WIDTH || name.find(' ') != std::string::npos))
        std::abort();

    CCodeSignTlv tlv;
    if (file.GetTlv(tlv) != 0) std::abort();
    if (tlv.IsCanonical() && file.HasCanonicalSignatureBlock()) {
        if (file.Write(scratch.output.c_str()) != 0) std::abort();
        const std::string written = readAll(scratch.output);
        if (written.size() != size) std::abort();
        // The written body carries the rewritten size field, as the body in memory does.
        if (std::memcmp(written.data(), body, length) != 0 || std::memcmp(written.data() + length, data + length, size - length) != 0)
            std::abort();
    }
    return 0;
}
