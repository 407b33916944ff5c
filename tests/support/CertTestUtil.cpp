// Helpers of the certificate tests. Part of tests/support.
#include "CertTestUtil.h"

#include <stdlib.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace vxtest {

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;
using ExtensionPtr = vxossl::Owner<X509_EXTENSION, X509_EXTENSION_free>;

// The returned owner closes the file when it goes out of scope; it holds null when fopen fails.
FilePtr OpenFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode), &std::fclose); }

// "/CN=alice/O=Example" as a name of UTF-8 strings; null when a part has no "=".
vxossl::X509NamePtr NameFromText(const std::string& text)
{
    // A leading "/" yields an empty first part, which is skipped. Each part splits at its first
    // "=", so "/CN=alice/O=Example" adds CN "alice" and O "Example", each as a new entry at the
    // end. Any failure resets name, which also ends the loop, so the result is null.
    vxossl::X509NamePtr name(X509_NAME_new());
    std::istringstream parts(text);
    std::string part;
    while (name && std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos ||
            X509_NAME_add_entry_by_txt(name.get(), part.substr(0, equals).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(part.c_str() + equals + 1), -1, -1,
                                       0) != 1)
            name.reset();
    }
    return name;
}

}  // namespace

Bytes PemCertificateToDer(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) return {};
    std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                       &X509_free);
    if (!certificate) return {};
    // Two passes: the call with null gives the encoded size, and the second writes into der and
    // advances the cursor.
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
    // Reads until a read fails, normally at end of file; a certificate that cannot be encoded also
    // ends the list, and the ones before it are kept.
    while (file) {
        const vxossl::X509Ptr certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
        Bytes der;
        if (!certificate || !vxossl::EncodeDer(certificate.get(), i2d_X509, der)) break;
        ders.push_back(std::move(der));
    }
    // The last, failing PEM read leaves an entry on OpenSSL's error queue; clearing it keeps later
    // error checks in the test from seeing it.
    ERR_clear_error();
    return ders;
}

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads raw bytes with no newline translation; a file that cannot be opened yields an empty
    // result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement; a failure is not
    // reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReplaceBytes(Bytes bytes, const std::string& from, const std::string& to)
{
    // Empty or unequal lengths return the bytes unchanged. Otherwise each match is overwritten in
    // place and scanning resumes at the next byte, so "CN" to "XX" turns "CN=CN" into "XX=XX".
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
    // The parentheses make 2>&1 cover the whole command line, such as "a; b" or a pipeline, not
    // only its last command.
    FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    // pclose returns the shell's wait status, which is zero only for a normal exit with code 0.
    // The loop below strips every trailing line break, so "abc\r\n" becomes "abc".
    const int status = ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return status == 0;
}

std::string ValueAfterEquals(const std::string& line)
{
    // Splits at the first "=", so "a=b=c" gives "b=c", and a line with no "=" gives an empty
    // string.
    const std::size_t at = line.find('=');
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

std::string HexDigits(const std::string& text)
{
    // Keeps only hexadecimal digits and upper-cases them, so "ab:cd" gives "ABCD".
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits;
}

vxossl::PKeyPtr PrivateKeyFromPemFile(const std::string& path)
{
    const FilePtr file = OpenFile(path, "r");
    vxossl::PKeyPtr key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    // A cache miss is expected, so the error from a missing or unreadable file is cleared.
    ERR_clear_error();
    return key;
}

bool WritePemFile(const std::string& path, X509* certificate)
{
    const FilePtr file = OpenFile(path, "w");
    return file && PEM_write_X509(file.get(), certificate) == 1;
}

bool WritePemFile(const std::string& path, EVP_PKEY* key)
{
    const FilePtr file = OpenFile(path, "w");
    return file && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

vxossl::PKeyPtr CachedPrivateKey(const std::string& cacheDir, const std::string& name, const std::string& keyKind)
{
    const std::string path = cacheDir + "/" + name + "-" + keyKind + ".key";
    if (vxossl::PKeyPtr cached = PrivateKeyFromPemFile(path)) return cached;
    vxossl::PKeyPtr key;
    // Any other keyKind leaves key null, and null is returned.
    if (keyKind == "rsa2048")
        key.reset(EVP_RSA_gen(2048));
    else if (keyKind == "ecP-256")
        key.reset(EVP_EC_gen("P-256"));
    if (!key) return key;
    // Tests running at the same time may make the same key: each writes a file of its own and
    // renames it into place, so no reader ever sees half a key.
    std::error_code ignored;
    std::filesystem::create_directories(cacheDir, ignored);
    // mkstemp creates a uniquely named file in the same folder, so the rename replaces the target
    // in one step. The descriptor is closed at once because WritePemFile reopens the file by path.
    // If the write or the rename fails, the temporary is removed and the key is still returned;
    // only the caching is lost.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd >= 0) {
        ::close(fd);
        if (!WritePemFile(temporary, key.get()) || std::rename(temporary.c_str(), path.c_str()) != 0)
            std::remove(temporary.c_str());
    }
    return key;
}

vxossl::X509Ptr IssueClientCertificate(X509* caCert, EVP_PKEY* caKey, EVP_PKEY* key, const std::string& subject,
                                       long long notBefore, long long notAfter)
{
    vxossl::X509Ptr certificate(X509_new());
    const vxossl::X509NamePtr name = NameFromText(subject);
    // Version value 2 encodes X.509 v3. The public key is set before the extensions because "hash"
    // derives the subject key identifier from it.
    if (!certificate || !name || X509_set_version(certificate.get(), 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 0x1000) != 1 ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(caCert)) != 1 ||
        X509_set_subject_name(certificate.get(), name.get()) != 1 ||
        ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<std::time_t>(notBefore)) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<std::time_t>(notAfter)) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1)
        return nullptr;
    X509V3_CTX context;
    // Naming caCert as issuer lets "keyid" copy the CA's subject key identifier into the authority
    // key identifier.
    X509V3_set_ctx(&context, caCert, certificate.get(), nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:false"},
        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        {NID_ext_key_usage, "clientAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid"},
    };
    for (const auto& [nid, value] : extensions) {
        const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension || X509_add_ext(certificate.get(), extension.get(), -1) != 1) return nullptr;
    }
    // Signing comes last because any change to the certificate after it would invalidate the
    // signature.
    if (X509_sign(certificate.get(), caKey, EVP_sha256()) <= 0) return nullptr;
    return certificate;
}

std::string Sha1Thumbprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha1(), digest, &length) != 1) return {};
    // Each digest byte becomes two digits, high nibble first, so 0x0A gives "0A" and a 20-byte
    // SHA-1 digest gives 40 characters.
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += DIGITS[digest[i] >> 4];
        text += DIGITS[digest[i] & 0xF];
    }
    return text;
}

Bytes Pkcs12FromPemFiles(const std::string& certPath, const std::string& keyPath, const std::string& extraPemFile,
                         const std::string& password)
{
    const vxossl::X509Ptr certificate = X509FromPemFile(certPath);
    const vxossl::PKeyPtr key = PrivateKeyFromPemFile(keyPath);
    vxossl::X509StackPtr extra(sk_X509_new_null());
    // The extra stack is created even when extraPemFile is empty; an empty stack adds no
    // certificates.
    if (!certificate || !key || !extra) return {};
    if (!extraPemFile.empty())
        for (const Bytes& der : PemCertificatesToDer(extraPemFile))
        {
            vxossl::X509Ptr other = X509FromDer(der);
            // If the push fails, other still owns the certificate and frees it; after a successful
            // push, release hands ownership to the stack so it is not freed twice.
            if (!other || sk_X509_push(extra.get(), other.get()) <= 0) return {};
            (void)other.release();  // the stack owns it now
        }
    // Zero for every algorithm and count: the defaults the openssl command's export takes too.
    const vxossl::Pkcs12Ptr container(
        PKCS12_create(password.c_str(), nullptr, key.get(), certificate.get(), extra.get(), 0, 0, 0, 0, 0));
    Bytes der;
    if (!container || !vxossl::EncodeDer(container.get(), i2d_PKCS12, der)) return {};
    return der;
}

}  // namespace vxtest
