// The shared module as a host sees it: loaded at run time, reached only through its export.
#include <gtest/gtest.h>

#include <string>

#include "IYQReplay.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// The host's view of a loaded module: LoadLibraryA/GetProcAddress or dlopen/dlsym.
#if defined(_WIN32)
using Module = HMODULE;
Module OpenModule(const char* path) {
    return LoadLibraryA(path);
}
void* FindExport(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
void CloseModule(Module module) {
    FreeLibrary(module);
}
std::string LastLoadError() {
    return "error " + std::to_string(GetLastError());
}
#else
using Module = void*;
Module OpenModule(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* FindExport(Module module, const char* name) {
    return dlsym(module, name);
}
void CloseModule(Module module) {
    dlclose(module);
}
std::string LastLoadError() {
    const char* error = dlerror();
    return error != nullptr ? error : "";
}
#endif

TEST(SharedModule, LoadsAndHandsOutOneObject) {
    Module module = OpenModule(YQ_MODULE_PATH);
    ASSERT_NE(module, nullptr) << LastLoadError();
    auto create =
        reinterpret_cast<CreateYqReplayInterfaceFn>(FindExport(module, "CreateYqReplayInterface"));
    ASSERT_NE(create, nullptr);
    // Internals stay hidden: the facade's get-or-create is not reachable by name.
    EXPECT_EQ(FindExport(module, "_ZN2yq9GetReplayEv"), nullptr);
    IYQReplay* replay = create();
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(create(), replay);
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_IDLE);
    replay->SetReplayState(YQ_STATE_REC_PAUSED);
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_REC_PAUSED);
    replay->SetReplayState(YQ_STATE_IDLE);
    // The slots after slot 18 answer through the same table.
    EXPECT_EQ(replay->GetRecordResult(), YQ_RECORD_NONE);
    EXPECT_EQ(replay->GetPlayResult(), YQ_PLAY_NONE);
    char kept[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(replay->GetKeptTempPath(kept, sizeof kept), 0);
    EXPECT_EQ(kept[0], '\0');
    replay->Release();
    IYQReplay* again = create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetReplayState(), YQ_STATE_IDLE);
    again->Release();
    CloseModule(module);
}

}  // namespace
