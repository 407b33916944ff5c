// Fuzz target of the XML property-list reader: any bytes in, a value or a refusal out.
// ctest label: runtime
#include <cstddef>
#include <cstdint>

#include "CoreFoundation/VxCoreFoundation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFDataRef bytes = CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size));
    CFStringRef problem = nullptr;
    CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, bytes, 0, &problem);
    if (list != nullptr) {
        // What was read must be writable again (or refused cleanly).
        CFDataRef written = CFPropertyListCreateXMLData(kCFAllocatorDefault, list);
        if (written != nullptr) CFRelease(written);
        CFRelease(list);
    }
    if (problem != nullptr) CFRelease(problem);
    if (bytes != nullptr) CFRelease(bytes);
    return 0;
}
