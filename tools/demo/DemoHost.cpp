// Demo host: loads the replay module the way a game client does (at run time, by file name,
// next to the executable unless a path is given) and talks to it through include/ only.
#include <cstdio>
#include <string>

#include "IYQReplay.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

std::string ModulePathNextToExe(const char* argv0) {
    std::string path(argv0 != nullptr ? argv0 : "");
    size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return dir + kSeparator + YQ_MODULE_FILE;
}

CreateYqReplayInterfaceFn LoadModule(const std::string& path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CreateYqReplayInterfaceFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateYqReplayInterface")));
#else
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    return reinterpret_cast<CreateYqReplayInterfaceFn>(dlsym(module, "CreateYqReplayInterface"));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string modulePath = argc > 1 ? argv[1] : ModulePathNextToExe(argv[0]);
    CreateYqReplayInterfaceFn create = LoadModule(modulePath);
    if (create == nullptr) {
        std::fprintf(stderr, "demo: the module or its export is missing (%s)\n",
                     modulePath.c_str());
        return 2;
    }
    IYQReplay* replay = create();
    if (replay == nullptr) {
        std::fprintf(stderr, "demo: CreateYqReplayInterface returned null\n");
        return 2;
    }
    std::printf("demo: module loaded from %s\n", modulePath.c_str());
    std::printf("demo: replay state %d\n", replay->GetReplayState());
    replay->Release();
    return 0;
}
