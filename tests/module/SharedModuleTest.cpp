// The shared module as a host sees it: loaded at run time, reached only through its export.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "IYQReplay.h"

namespace {

TEST(SharedModule, LoadsAndHandsOutOneObject) {
    void* module = dlopen(YQ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto create =
        reinterpret_cast<CreateYqReplayInterfaceFn>(dlsym(module, "CreateYqReplayInterface"));
    ASSERT_NE(create, nullptr);
    // Internals stay hidden: the facade's get-or-create is not reachable by name.
    EXPECT_EQ(dlsym(module, "_ZN2yq9GetReplayEv"), nullptr);
    IYQReplay* replay = create();
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(create(), replay);
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_IDLE);
    replay->SetReplayState(YQ_STATE_REC_PAUSED);
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_REC_PAUSED);
    replay->SetReplayState(YQ_STATE_IDLE);
    replay->Release();
    IYQReplay* again = create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetReplayState(), YQ_STATE_IDLE);
    again->Release();
    dlclose(module);
}

}  // namespace
