// CHModuleMgr: the sole owner of one shared library loaded at run time.
// Part of vpn/Common/Utility.
#pragma once

// Holds at most one library handle and unloads it when replaced or destroyed. Used by one
// thread at a time; symbols looked up stay valid only while the library is held.
class CHModuleMgr
{
public:
    CHModuleMgr() = default;
    ~CHModuleMgr();
    CHModuleMgr(const CHModuleMgr&) = delete;
    // Takes over other's handle (unloading its own first); other then holds none.
    CHModuleMgr& operator=(CHModuleMgr& other);

    // Unloads a held library, then dlopen(path, RTLD_LAZY). GLOBAL_ERROR_BAD_PARAMETER for a
    // null path, GLOBAL_ERROR_NOT_INITIALIZED when the load fails (warning unless quiet).
    [[nodiscard]] long STLoadLibrary(const char* path, bool quiet);
    [[nodiscard]] long STLoadLibraryEx(const char* path, unsigned int flags, bool quiet);
    // GLOBAL_ERROR_UNEXPECTED without a library, GLOBAL_ERROR_BAD_PARAMETER for a null name,
    // GLOBAL_ERROR_NULL_POINTER (address null, warning unless quiet) for a missing symbol.
    [[nodiscard]] long STGetProcAddress(void*& address, const char* name, bool quiet);
    // dlclose; the handle is dropped whatever the outcome. GLOBAL_ERROR_UNEXPECTED when it fails.
    long STFreeLibrary();
    void Attach(void* handle);
    // Gives the handle up without unloading it.
    void* Detach();

private:
    void* m_handle = nullptr;
};
