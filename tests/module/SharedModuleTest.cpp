// The shared module as a host sees it: loaded at run time, reached only through its export.
#include <gtest/gtest.h>

#include <string>

#include "IYQReplay.h"
#include "hostkit/LoadedModule.h"

namespace {

TEST(SharedModule, LoadsAndHandsOutOneObject) {
    yqhost::LoadedModule module(YQ_MODULE_PATH);
    ASSERT_TRUE(module.Loaded()) << module.Error();
    auto create =
        reinterpret_cast<CreateYqReplayInterfaceFn>(module.Find("CreateYqReplayInterface"));
    ASSERT_NE(create, nullptr);
    // Internals stay hidden: the facade's get-or-create is not reachable by name.
    EXPECT_EQ(module.Find("_ZN2yq9GetReplayEv"), nullptr);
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
    module.Close();
}

}  // namespace
