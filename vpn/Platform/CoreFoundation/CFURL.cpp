// File URLs, whole-file resources and bundles of the CoreFoundation stand-in.
// Part of vpn/Platform/CoreFoundation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/VxCoreFoundation.h"
#include "PlatformBundle.h"
#include "ReplacementFile.h"

namespace {

// Property lists and other resources are small; a bigger file is refused rather than read.
constexpr off_t MAX_RESOURCE_SIZE = 64 * 1024 * 1024;

// Null unless url is a URL object.
const VxCFURL* urlOf(CFURLRef url) { return VxCFAs<VxCFURL>(url, VX_CF_URL); }

void setError(SInt32* errorCode, int value)
{
    if (errorCode != nullptr) *errorCode = value;
}

}  // namespace

// Only POSIX paths are accepted and an empty path is refused; isDirectory is recorded without
// touching the file system.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style, Boolean isDirectory)
{
    const std::string* text = VxCFStringUTF8(path);
    if (text == nullptr || style != kCFURLPOSIXPathStyle || text->empty()) return nullptr;
    auto* url = new VxCFURL();
    url->m_path = *text;
    url->m_isDirectory = isDirectory;
    return url;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, std::uint8_t* buffer,
                                         CFIndex bufferLength)
{
    const VxCFURL* u = urlOf(url);
    if (u == nullptr || buffer == nullptr || bufferLength <= 0) return false;
    std::string path = u->m_path;
    // A relative path is joined to the working directory without normalising: "a/b" under /home
    // becomes "/home/a/b".
    if (resolveAgainstBase && path[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
        path = std::string(cwd) + "/" + path;
    }
    // The buffer needs room for the terminator: a 10-byte path needs bufferLength 11.
    if (path.size() + 1 > static_cast<std::size_t>(bufferLength)) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle)
{
    const VxCFURL* u = urlOf(url);
    return u != nullptr ? VxCFStringFromUTF8(u->m_path) : nullptr;
}

Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error)
{
    if (error != nullptr) *error = nullptr;
    const VxCFURL* u = urlOf(url);
    struct stat info{};
    // A non-URL argument reports EINVAL; otherwise errno from stat is reported.
    int problem = EINVAL;
    if (u != nullptr) {
        // stat follows symbolic links, so a link to a missing file is unreachable.
        if (::stat(u->m_path.c_str(), &info) == 0) return true;
        problem = errno;
    }
    if (error != nullptr) *error = CFErrorCreate(kCFAllocatorDefault, kCFErrorDomainPOSIX, problem, nullptr);
    return false;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* data,
                                                 CFDictionaryRef* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode)
{
    setError(errorCode, 0);
    if (data != nullptr) *data = nullptr;
    if (properties != nullptr) *properties = nullptr;
    const VxCFURL* u = urlOf(url);
    if (u == nullptr || desiredProperties != nullptr) {
        setError(errorCode, EINVAL);
        return false;
    }
    // With no data pointer only the arguments are checked; the file is not opened.
    if (data == nullptr) return true;
    // O_NONBLOCK: a FIFO at the path must not block the read until a writer comes; it is
    // refused below as not a regular file.
    const int fd = ::open(u->m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(errorCode, errno);
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MAX_RESOURCE_SIZE) {
        // A directory reports EISDIR; a failed fstat, any other non-regular file or an oversized
        // file reports EFBIG.
        const int problem = S_ISDIR(info.st_mode) ? EISDIR : EFBIG;
        ::close(fd);
        setError(errorCode, problem);
        return false;
    }
    auto* result = new VxCFData();
    std::uint8_t block[8192];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        // The limit is checked again while reading, since the file can grow after fstat.
        if (got < 0 || result->m_bytes.size() + static_cast<std::size_t>(got) > MAX_RESOURCE_SIZE) {
            const int problem = got < 0 ? errno : EFBIG;
            ::close(fd);
            CFRelease(result);
            setError(errorCode, problem);
            return false;
        }
        if (got == 0) break;
        result->m_bytes.insert(result->m_bytes.end(), block, block + got);
    }
    ::close(fd);
    *data = result;
    return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data, CFDictionaryRef properties,
                                              SInt32* errorCode)
{
    setError(errorCode, 0);
    const VxCFURL* u = urlOf(url);
    const VxCFData* d = VxCFAs<VxCFData>(data, VX_CF_DATA);
    // Properties are not supported; passing any is EINVAL.
    if (u == nullptr || d == nullptr || properties != nullptr) {
        setError(errorCode, EINVAL);
        return false;
    }
    const int rc = vxplatform::ReplaceFile(u->m_path, d->m_bytes.data(), d->m_bytes.size(), 0600, true);
    // A non-zero result from ReplaceFile is passed on as the error code.
    if (rc != 0) setError(errorCode, rc);
    return rc == 0;
}

CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier)
{
    const std::string* id = VxCFStringUTF8(identifier);
    std::string resources;
    // Without a resources directory for the identifier no bundle is created, and null is returned
    // every time.
    if (id == nullptr || !vxplatform::BundleResourcesDirectory(*id, resources)) return nullptr;
    // Bundles stay loaded for the life of the process, as loaded bundles do: one per identifier.
    static std::mutex lock;
    // Allocated once and never freed, so returned bundles, which are borrowed references, stay
    // valid for the whole process.
    static auto* bundles = new std::vector<VxCFBundle*>();
    // The lock covers both lookup and insertion, so concurrent callers with the same identifier
    // receive the same bundle.
    std::lock_guard<std::mutex> guard(lock);
    for (VxCFBundle* bundle : *bundles) {
        if (bundle->m_identifier == *id) return bundle;
    }
    auto* bundle = new VxCFBundle();
    bundle->m_identifier = *id;
    bundles->push_back(bundle);
    return bundle;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle)
{
    const VxCFBundle* b = VxCFAs<VxCFBundle>(bundle, VX_CF_BUNDLE);
    std::string resources;
    // The resources directory is looked up again on each call rather than stored in the bundle.
    if (b == nullptr || !vxplatform::BundleResourcesDirectory(b->m_identifier, resources)) return nullptr;
    auto* url = new VxCFURL();
    url->m_path = resources;
    url->m_isDirectory = true;
    return url;
}
