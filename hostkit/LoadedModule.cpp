/*
 * Wraps the platform's loader so that one class can open a shared module and look up its symbols
 * on Windows and on systems with dlopen. The handle carries all the state: a failed load or a
 * Close leaves it null, after which lookups give null and another Close does nothing.
 */
#include "LoadedModule.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace yqhost {

#if defined(_WIN32)
LoadedModule::LoadedModule(const char* path) {
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path));
    if (handle_ == nullptr) error_ = "error " + std::to_string(GetLastError());
}

void* LoadedModule::Find(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void LoadedModule::Close() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}
#else
LoadedModule::LoadedModule(const char* path) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // Reading dlerror also clears it, so it is read once; it may return null, which must not
        // be assigned to a std::string.
        const char* error = dlerror();
        error_ = error != nullptr ? error : "";
    }
}

void* LoadedModule::Find(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

void LoadedModule::Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}
#endif

CreateYqReplayInterfaceFn LoadedModule::Create() const {
    return reinterpret_cast<CreateYqReplayInterfaceFn>(Find("CreateYqReplayInterface"));
}

}  // namespace yqhost
