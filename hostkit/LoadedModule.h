// The shared module as a host loads it at run time: LoadLibraryA/GetProcAddress on Windows,
// dlopen/dlsym elsewhere. Like a game, the holder keeps the module loaded until it calls Close;
// the object going away unloads nothing, since a writer or loader thread of the module may
// still be running then.
#pragma once

#include <string>

#include "IYQReplay.h"

namespace yqhost {

class LoadedModule {
  public:
    explicit LoadedModule(const char* path);
    ~LoadedModule() = default;
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // The loader's reason when the load failed.
    const std::string& Error() const { return error_; }
    // The address of an exported symbol; null when not loaded or not exported.
    void* Find(const char* name) const;
    // The module's one export; null when it is missing.
    CreateYqReplayInterfaceFn Create() const;
    // Unloads the module; every object it handed out must have been released.
    void Close();

  private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace yqhost
