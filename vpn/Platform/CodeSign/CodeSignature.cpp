// CodeSignature: detached program signatures checked against the maker's pinned anchors.
// Part of vpn/Platform.
#include "CodeSign/CodeSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "Keychain/KeychainX509.h"
#include "PlatformSettings.h"
#include "ProtectedFile.h"
#include "ScopedFd.h"

namespace vxplatform {
namespace {

using keychain::BioPtr;
using keychain::StackPtr;
using keychain::StoreCtxPtr;
using keychain::StorePtr;
using keychain::X509Ptr;

// Owns the parsed signature; readSignature fills it, and CheckCodeSignature then verifies content,
// signer and time through it.
struct CmsFree { void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); } };
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// A signature is small: a signer, a few certificates, attributes.
constexpr off_t MAX_SIGNATURE_SIZE = 1024 * 1024;
// Applied to each anchor file by ReadProtectedFile; a larger file is skipped like any other
// unreadable anchor.
constexpr std::size_t MAX_ANCHOR_FILE_SIZE = 1024 * 1024;

// Only builds with VX_TEST_SEAMS read the setting; every other build returns 0 (root) without
// looking at it.
uid_t requiredOwner()
{
#ifdef VX_TEST_SEAMS
    const std::string value = GetSetting(SETTING_CODE_SIGN_ANCHOR_UID, "0");
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value.c_str(), &end, 10);
    // Accepted only when the whole setting is decimal digits: "1000" gives uid 1000, while "10x"
    // or an empty value falls through to root.
    if (end != value.c_str() && *end == '\0') return static_cast<uid_t>(uid);
#endif
    return 0;
}

// Takes the oldest queued OpenSSL error and clears the rest, so a later failure does not report a
// stale reason.
std::string openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The anchors of the pinned folder; CODESIGN_NO_ANCHORS when none can be had.
int loadAnchors(X509_STORE* store, std::string& detail)
{
    const std::string folder = CodeSignAnchorFolder();
    // A single permitted owner, shared by the folder check and every file read below.
    const std::vector<unsigned int> owners{static_cast<unsigned int>(requiredOwner())};
    ScopedFd checked;
    // The folder is opened and checked once; its descriptor then serves for listing and reading,
    // so a swap of the path afterwards has no effect.
    if (std::string why; !OpenProtectedFolder(folder, owners, checked, why)) {
        detail = "anchor folder " + folder + ": " + why;
        return CODESIGN_NO_ANCHORS;
    }
    // Listed and read through the folder that was checked, not again by its path.
    std::vector<std::string> names;
    if (!ListFolder(checked.get(), names)) {
        detail = "cannot list " + folder;
        return CODESIGN_NO_ANCHORS;
    }
    int count = 0;
    for (const std::string& name : names) {
        // Skips hidden entries, including "." and "..".
        if (name[0] == '.') continue;
        // Only regular files of the owner that no one else may change: a writable anchor would
        // let its writer vouch for any program.
        std::string text;
        std::string why;
        if (!ReadProtectedFile(checked.get(), name, owners, MAX_ANCHOR_FILE_SIZE, text, why)) continue;
        BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        // A file may hold several PEM certificates; each is read in turn until PEM_read_bio_X509
        // finds no more, and only those the store accepts are counted.
        while (bio) {
            X509Ptr anchor(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (!anchor) break;
            if (X509_STORE_add_cert(store, anchor.get()) == 1) ++count;
        }
        // Reaching the end of the PEM text leaves an error queued; it is dropped so it cannot
        // surface as the reason for a later failure.
        ERR_clear_error();
    }
    // Files that exist but hold no usable certificate leave count at 0, which fails exactly like a
    // missing folder.
    if (count == 0) {
        detail = "no code-signing anchor in " + folder;
        return CODESIGN_NO_ANCHORS;
    }
    return CODESIGN_OK;
}

// Returns the first subject entry of nid as UTF-8, or empty when it is absent or cannot be
// converted; empty never matches a required name.
std::string nameEntry(X509* certificate, int nid)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    // The conversion allocates utf8, which must be freed with OPENSSL_free once copied.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    // A name with a NUL inside would compare equal to its prefix.
    if (text.find('\0') != std::string::npos) return {};
    return text;
}

// Converts an ASN.1 time to seconds since 1970; false for a null or unparsable time and for any
// moment before 1970.
bool timeOf(const ASN1_TIME* time, std::uint64_t& seconds)
{
    struct tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return false;
    // ASN1_TIME_to_tm yields UTC fields, so timegm rather than mktime turns them into seconds
    // without applying the local zone.
    const time_t value = ::timegm(&parts);
    if (value < 0) return false;
    seconds = static_cast<std::uint64_t>(value);
    return true;
}

// The file to read and where its signature lies: a descriptor path is followed to its name.
int signaturePathOf(const std::string& path, std::string& signaturePath, std::string& fileName, std::string& detail)
{
    std::string name = path;
    // rfind(prefix, 0) is a starts-with test; both forms are resolved through /proc/self/fd, so
    // "/dev/fd/5" reads the link "/proc/self/fd/5".
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.rfind(prefix, 0) != 0) continue;
        char target[PATH_MAX + 1];
        const std::string link = "/proc/self/fd/" + path.substr(std::strlen(prefix));
        const ssize_t length = ::readlink(link.c_str(), target, PATH_MAX);
        // readlink does not terminate target, so only length bytes are used; a link text without a
        // leading '/' (a pipe or socket, for instance) names no file beside which a signature
        // could lie.
        if (length <= 0 || target[0] != '/') {
            detail = "the descriptor " + path + " names no file";
            return CODESIGN_NO_SIGNATURE;
        }
        name.assign(target, static_cast<std::size_t>(length));
        break;
    }
    // For "/opt/app/bin/tool" this gives signature "/opt/app/bin/tool.sig" and fileName "tool",
    // which is the identifier compared later.
    signaturePath = name + CODE_SIGNATURE_SUFFIX;
    const std::size_t slash = name.rfind('/');
    fileName = slash == std::string::npos ? name : name.substr(slash + 1);
    return CODESIGN_OK;
}

// The signature's SignedData with exactly one signer and no content of its own.
int readSignature(const std::string& signaturePath, CmsPtr& cms, std::string& detail)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; the S_ISREG test below then rejects it.
    ScopedFd fd(::open(signaturePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    // An empty file or one over 1 MiB fails before any memory is allocated for it.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MAX_SIGNATURE_SIZE ||
        info.st_size == 0) {
        detail = "no readable signature " + signaturePath;
        return CODESIGN_NO_SIGNATURE;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    // A single pread must return every byte; a short read counts as unreadable instead of parsing
    // a truncated signature.
    if (::pread(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        detail = "cannot read " + signaturePath;
        return CODESIGN_NO_SIGNATURE;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    cms.reset(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(bytes.size())));
    // The cursor must have consumed every byte: trailing data after the DER structure makes the
    // signature malformed.
    if (!cms || cursor != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) {
        ERR_clear_error();
        detail = "the signature is no DER CMS structure";
        return CODESIGN_BAD_SIGNATURE;
    }
    // Only SignedData without embedded content and with exactly one SignerInfo passes, which lets
    // signingTimeOf and CheckCodeSignature take signer 0 without further checks.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1 ||
        sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        detail = "the signature is not one signer's detached signed data";
        return CODESIGN_BAD_SIGNATURE;
    }
    return CODESIGN_OK;
}

int signingTimeOf(CMS_ContentInfo* cms, std::uint64_t& signingTime, std::string& detail)
{
    // Index 0 is the only signer, as readSignature has ensured.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    X509_ATTRIBUTE* attribute = index >= 0 ? CMS_signed_get_attr(signer, index) : nullptr;
    // The attribute must carry exactly one value; zero or several values are treated as no
    // timestamp.
    const ASN1_TYPE* value = attribute != nullptr && X509_ATTRIBUTE_count(attribute) == 1
                                 ? X509_ATTRIBUTE_get0_type(attribute, 0)
                                 : nullptr;
    // Both ASN.1 time forms are accepted; for them value.asn1_string points to the ASN1_TIME that
    // timeOf reads.
    const bool isTime = value != nullptr && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME);
    if (!isTime || !timeOf(reinterpret_cast<const ASN1_TIME*>(value->value.asn1_string), signingTime)) {
        detail = "Failed to find the timestamp in the signature";
        return CODESIGN_NO_TIMESTAMP;
    }
    return CODESIGN_OK;
}

}  // namespace

// No trailing slash is added, so the result is "<install dir>/codesign".
std::string CodeSignAnchorFolder()
{
    return InstallDir() + "/" + CODE_SIGN_ANCHOR_FOLDER;
}

// The setting wins when present; otherwise the built-in default is used.
std::string MakerTeamIdentifier()
{
    return GetSetting(SETTING_CODE_SIGN_TEAM_ID, DEFAULT_CODE_SIGN_TEAM_ID);
}

std::string MakerSignerName()
{
    return GetSetting(SETTING_CODE_SIGN_SIGNER_NAME, DEFAULT_CODE_SIGN_SIGNER_NAME);
}

int VerifyCodeSigningChain(const CodeSignChain& chain, std::uint64_t atTime, std::string& detail)
{
    if (chain.empty()) {
        detail = "no signer certificate";
        return CODESIGN_BAD_PARAMETER;
    }
    // chain[0] is the leaf; the later entries only help build a path to an anchor and are never
    // trusted on their own.
    X509Ptr leaf = keychain::X509Of(chain[0]);
    StackPtr helpers(sk_X509_new_null());
    if (!leaf || !helpers) {
        detail = "the signer certificate does not decode";
        return CODESIGN_BAD_PARAMETER;
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        X509Ptr helper = keychain::X509Of(chain[i]);
        if (!helper) {
            detail = "a chain certificate does not decode";
            return CODESIGN_BAD_PARAMETER;
        }
        // After a successful push the stack holds the certificate, so the local owner lets go of
        // it; when the push fails, helper still frees it.
        if (sk_X509_push(helpers.get(), helper.get()) <= 0) return CODESIGN_INTERNAL;
        (void)helper.release();
    }
    // These leaf checks run before anchors are loaded, so a leaf unfit for code signing fails even
    // when no anchor folder exists.
    const std::uint32_t flags = X509_get_extension_flags(leaf.get());
    if ((flags & EXFLAG_SS) != 0) {
        detail = "the signer certificate is self-signed";
        return CODESIGN_UNTRUSTED;
    }
    if ((flags & EXFLAG_CA) != 0) {
        detail = "the signer certificate is a CA";
        return CODESIGN_UNTRUSTED;
    }
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(leaf.get()) & XKU_CODE_SIGN) == 0) {
        detail = "the signer certificate is not for code signing";
        return CODESIGN_UNTRUSTED;
    }
    // A key-usage extension is optional; only when present must it allow digital signatures.
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf.get()) & KU_DIGITAL_SIGNATURE) == 0) {
        detail = "the signer certificate may not sign";
        return CODESIGN_UNTRUSTED;
    }

    StorePtr store(X509_STORE_new());
    StoreCtxPtr context(X509_STORE_CTX_new());
    if (!store || !context) return CODESIGN_INTERNAL;
    // A fresh store per call holds the pinned anchors only, so changes to the anchor folder take
    // effect at the next check.
    if (const int rc = loadAnchors(store.get(), detail); rc != CODESIGN_OK) return rc;
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), helpers.get()) != 1) {
        detail = "X509_STORE_CTX_init: " + openSslError();
        return CODESIGN_INTERNAL;
    }
    if (atTime != 0) {
        // time_t is signed; a value above INT64_MAX would turn negative on conversion and is
        // refused.
        if (atTime > static_cast<std::uint64_t>(INT64_MAX)) {
            detail = "signing time out of range";
            return CODESIGN_UNTRUSTED;
        }
        // Verification then judges validity at the signing time: a signer that expired after
        // signing still passes, one not yet valid then fails.
        X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(atTime));
    }
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        detail = std::string("the signer chain fails: ") + X509_verify_cert_error_string(error);
        ERR_clear_error();
        return CODESIGN_UNTRUSTED;
    }
    STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(context.get());
    // Index 0 is the leaf, checked above; each issuer up to the anchor that lists extended key
    // usages must include code signing or any usage.
    for (int i = 1; i < sk_X509_num(verified); ++i) {
        X509* ca = sk_X509_value(verified, i);
        if ((X509_get_extension_flags(ca) & EXFLAG_XKUSAGE) != 0 &&
            (X509_get_extended_key_usage(ca) & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
            detail = "an issuer of the signer is restricted to other uses than code signing";
            return CODESIGN_UNTRUSTED;
        }
    }
    return CODESIGN_OK;
}

int CheckCodeSignature(const std::string& path, const char* teamIdentifier, const char* identifier, CodeSignInfo& info)
{
    // Cleared first so that no field from an earlier call survives a failure.
    info = CodeSignInfo();
    if (path.empty()) {
        info.detail = "no path";
        return CODESIGN_BAD_PARAMETER;
    }
    std::string signaturePath;
    std::string fileName;
    if (const int rc = signaturePathOf(path, signaturePath, fileName, info.detail); rc != CODESIGN_OK) return rc;

    // The content is read once, through the path the caller gave.
    ScopedFd content(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat contentInfo{};
    // A descriptor path is opened as given, so the content read is that of the descriptor even
    // though the signature was found by the link's name.
    if (content.get() < 0 || ::fstat(content.get(), &contentInfo) != 0 || !S_ISREG(contentInfo.st_mode)) {
        info.detail = "cannot read " + path + " as a regular file";
        return CODESIGN_BAD_PARAMETER;
    }
    CmsPtr cms;
    if (const int rc = readSignature(signaturePath, cms, info.detail); rc != CODESIGN_OK) return rc;
    // BIO_NOCLOSE leaves the descriptor to content, which closes it when the function returns.
    BioPtr data(BIO_new_fd(content.get(), BIO_NOCLOSE));
    if (!data) return CODESIGN_INTERNAL;
    // The signer's chain is judged below against the pinned anchors only, never a default store.
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        info.detail = "the signature does not verify: " + openSslError();
        return CODESIGN_BAD_SIGNATURE;
    }
    // The returned stack is freed but not its certificates, which the CMS structure still owns, so
    // signer stays valid while cms lives.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    X509* signer = signers != nullptr && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (signer == nullptr) {
        info.detail = "no signer certificate";
        return CODESIGN_BAD_SIGNATURE;
    }
    // The signing time is read before the chain check because the chain is judged at that time.
    if (const int rc = signingTimeOf(cms.get(), info.signingTime, info.detail); rc != CODESIGN_OK) return rc;

    // The signer goes first and every other embedded certificate follows, skipping copies of the
    // signer, as VerifyCodeSigningChain expects.
    CodeSignChain chain(1);
    if (!keychain::DerOf(signer, chain[0])) return CODESIGN_INTERNAL;
    StackPtr certificates(CMS_get1_certs(cms.get()));
    for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i) {
        X509* other = sk_X509_value(certificates.get(), i);
        if (X509_cmp(other, signer) == 0) continue;
        chain.emplace_back();
        if (!keychain::DerOf(other, chain.back())) return CODESIGN_INTERNAL;
    }
    if (const int rc = VerifyCodeSigningChain(chain, info.signingTime, info.detail); rc != CODESIGN_OK) return rc;

    info.commonName = nameEntry(signer, NID_commonName);
    info.organizationalUnit = nameEntry(signer, NID_organizationalUnitName);
    // An empty organisational unit never satisfies a required team, even when teamIdentifier
    // itself is empty.
    if (teamIdentifier != nullptr && (info.organizationalUnit.empty() || info.organizationalUnit != teamIdentifier)) {
        info.detail = "the signer's organisational unit is not the one required";
        return CODESIGN_REQUIREMENT_FAILED;
    }
    // fileName comes from signaturePathOf, so for a descriptor path it is the name of the file the
    // descriptor resolves to.
    if (identifier != nullptr && fileName != identifier) {
        info.detail = "the file's identifier is not the one required";
        return CODESIGN_REQUIREMENT_FAILED;
    }
    return CODESIGN_OK;
}

int ReadCodeSigningTime(const std::string& path, std::uint64_t& signingTime, std::string& detail)
{
    // Zeroed so that any failure reports 0 rather than a leftover value.
    signingTime = 0;
    std::string signaturePath;
    std::string fileName;
    if (const int rc = signaturePathOf(path, signaturePath, fileName, detail); rc != CODESIGN_OK) return rc;
    CmsPtr cms;
    if (const int rc = readSignature(signaturePath, cms, detail); rc != CODESIGN_OK) return rc;
    // The signature's structure is checked but neither its cryptography nor its chain, so this
    // time must not be relied on for trust.
    return signingTimeOf(cms.get(), signingTime, detail);
}

}  // namespace vxplatform
