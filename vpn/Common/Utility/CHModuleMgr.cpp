// CHModuleMgr: loading, symbol lookup and unloading of one shared library.
// Part of vpn/Common/Utility.
#include "Utility/CHModuleMgr.h"

#include <dlfcn.h>

#include <utility>

#include "Logging/CAppLog.h"
#include "Logging/LogSafeText.h"
#include "ResultCodes.h"

namespace {

// dlerror returns null when no error is pending, so the empty string keeps the %s argument of the
// log call non-null.
const char* lastDlError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

// The destructor cannot report a failure, so the result of the unload is dropped.
CHModuleMgr::~CHModuleMgr() { (void)STFreeLibrary(); }

CHModuleMgr& CHModuleMgr::operator=(CHModuleMgr& other)
{
    if (this != &other) {
        (void)STFreeLibrary();
        // This object's own library is unloaded first; other is then left empty, so only this
        // object will dlclose the handle it took.
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

long CHModuleMgr::STLoadLibrary(const char* path, bool quiet) { return STLoadLibraryEx(path, RTLD_LAZY, quiet); }

// Any held library is released before the path is checked, so even a call with a null path leaves
// the object holding none.
long CHModuleMgr::STLoadLibraryEx(const char* path, unsigned int flags, bool quiet)
{
    (void)STFreeLibrary();
    if (path == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    m_handle = ::dlopen(path, static_cast<int>(flags));
    if (m_handle == nullptr) {
        if (!quiet)
            VX_LOG_WARNING("dlopen unable to load '%s': '%s'", LogSafeText::Escape(path).c_str(),
                           LogSafeText::Escape(lastDlError()).c_str());
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    return 0;
}

long CHModuleMgr::STGetProcAddress(void*& address, const char* name, bool quiet)
{
    if (m_handle == nullptr) return GLOBAL_ERROR_UNEXPECTED;
    if (name == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    (void)::dlerror();
    address = ::dlsym(m_handle, name);
    // A symbol that resolves to a null address is reported the same way as a missing one.
    if (address == nullptr) {
        if (!quiet)
            VX_LOG_WARNING("dlsym unable to retrieve '%s': '%s'", LogSafeText::Escape(name).c_str(),
                           LogSafeText::Escape(lastDlError()).c_str());
        return GLOBAL_ERROR_NULL_POINTER;
    }
    return 0;
}

long CHModuleMgr::STFreeLibrary()
{
    if (m_handle == nullptr) return 0;
    // The member is emptied before dlclose, so a failed close still leaves no handle that would be
    // closed a second time.
    void* handle = std::exchange(m_handle, nullptr);
    if (::dlclose(handle) == -1) {
        VX_LOG_RC('E', "dlclose", -1);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// The held library is unloaded first; the new handle is then owned and is dlclosed on replacement
// or destruction.
void CHModuleMgr::Attach(void* handle)
{
    (void)STFreeLibrary();
    m_handle = handle;
}

void* CHModuleMgr::Detach() { return std::exchange(m_handle, nullptr); }
