// Helpers of the certificate tests. Part of tests/support.
#include "CertTestUtil.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace vxtest {

Bytes PemCertificateToDer(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) return {};
    std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                       &X509_free);
    if (!certificate) return {};
    const int length = i2d_X509(certificate.get(), nullptr);
    if (length <= 0) return {};
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(certificate.get(), &cursor);
    return der;
}

vxossl::X509Ptr X509FromDer(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    return vxossl::X509Ptr(der.empty() ? nullptr : d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

vxossl::X509Ptr X509FromPemFile(const std::string& path) { return X509FromDer(PemCertificateToDer(path)); }

std::list<Bytes> PemCertificatesToDer(const std::string& path)
{
    std::list<Bytes> ders;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    while (file) {
        const vxossl::X509Ptr certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
        Bytes der;
        if (!certificate || !vxossl::EncodeDer(certificate.get(), i2d_X509, der)) break;
        ders.push_back(std::move(der));
    }
    ERR_clear_error();
    return ders;
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReplaceBytes(Bytes bytes, const std::string& from, const std::string& to)
{
    if (from.empty() || from.size() != to.size()) return bytes;
    for (std::size_t i = 0; i + from.size() <= bytes.size(); ++i)
        if (std::equal(from.begin(), from.end(), bytes.begin() + static_cast<long>(i),
                       [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
            std::copy(to.begin(), to.end(), bytes.begin() + static_cast<long>(i));
    return bytes;
}

bool RunOpenssl(const std::string& arguments, std::string& output) { return RunCommand("openssl " + arguments, output); }

bool RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return status == 0;
}

std::string ValueAfterEquals(const std::string& line)
{
    const std::size_t at = line.find('=');
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

std::string HexDigits(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits;
}

}  // namespace vxtest
