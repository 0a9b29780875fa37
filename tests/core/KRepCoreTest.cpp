// The core both the recorder and the player hold: bank resets, the two swap cadences and the
// locked flags.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/KRepCore.h"
#include "core/ReplayState.h"
#include "model/KRepCommand.h"

namespace yq {
namespace {

// The tests drive one core directly through swaps, resets and flag writes, and compare its current
// and other pointers with the addresses of its own A and B tables. The helpers put a single entry
// into a table so that a reset has something to empty or to keep.
void AddOneCommand(KRepCommandDict& table) {
    KRepOwnedCommand command = KRepOwnedCommand::Allocate(5, 0);
    ASSERT_TRUE(command.HasBlock());
    uint16_t id = 0;
    table.FindOrAdd(std::move(command), &id);
}

void AddOnePoint(KRepPointDict& table) {
    KRepPackedPoint point;
    uint16_t id = 0;
    table.FindOrAdd(&point, &id);
}

void ExpectPairsDiffer(const KRepCore& core) {
    EXPECT_NE(core.curCommands, core.otherCommands);
    EXPECT_NE(core.curFrames, core.otherFrames);
    EXPECT_NE(core.curPoints, core.otherPoints);
}

class Core : public ::testing::Test {
  protected:
    // The replay state is module-wide and outlives the fixture, so it is put back to idle for the
    // next test.
    void TearDown() override { SetModuleReplayState(RS_IDLE); }
    KRepCore core;
    int32_t playerBank = 1;
};

TEST_F(Core, ResetPointsEveryPairAtItsTablesAndEmptiesOnlyTheBanks) {
    // Three swaps from bank 1 reach bank 4, where the point tables change places too, so the reset
    // has all three pairs to put back.
    for (int swap = 0; swap < 3; ++swap)
        core.SwapPlayerBanks(playerBank);
    AddOneCommand(core.commandsA);
    AddOneCommand(core.commandsB);
    core.framesA.Append(0, 1);
    core.framesB.Append(3, 1);
    AddOnePoint(core.pointsA);
    ASSERT_NE(core.strings.FindOrAdd("kept", 0), 0);
    core.SetFlagA(1);
    core.SetFlagB(1);

    core.ResetBanks();
    EXPECT_EQ(core.curCommands, &core.commandsA);
    EXPECT_EQ(core.curFrames, &core.framesA);
    EXPECT_EQ(core.curPoints, &core.pointsA);
    EXPECT_EQ(core.otherCommands, &core.commandsB);
    EXPECT_EQ(core.otherFrames, &core.framesB);
    EXPECT_EQ(core.otherPoints, &core.pointsB);
    EXPECT_EQ(core.GetFlagA(), 0);
    EXPECT_EQ(core.GetFlagB(), 0);
    EXPECT_EQ(core.commandsA.Count() + core.commandsB.Count(), 0);
    EXPECT_EQ(core.framesA.GroupCount() + core.framesB.GroupCount(), 0);
    // Points and strings outlast a bank reset; ResetPointTables below then empties the points and
    // still keeps the strings.
    EXPECT_EQ(core.pointsA.Count(), 1);
    EXPECT_EQ(core.strings.Count(), 1);

    core.ResetPointTables();
    EXPECT_EQ(core.pointsA.Count(), 0);
    EXPECT_EQ(core.strings.Count(), 1);
}

TEST_F(Core, PlayerSwapsPointTablesWhenTheBankReachesFourSevenTen) {
    core.ResetBanks();
    int32_t bank = 1;
    std::vector<int32_t> exchangedAt;
    while (bank < 11) {
        KRepPointDict* points = core.curPoints;
        KRepCommandDict* current = core.curCommands;
        // The call advances bank through its reference, which is what ends this loop. Commands
        // trade places on each call, points on every third.
        core.SwapPlayerBanks(bank);
        EXPECT_EQ(core.otherCommands, current);
        if (core.curPoints != points) exchangedAt.push_back(bank);
        ExpectPairsDiffer(core);
    }
    EXPECT_EQ(exchangedAt, (std::vector<int32_t>{4, 7, 10}));
}

TEST_F(Core, FlagsHoldPlainIntegersIndependently) {
    core.SetFlagA(2);
    EXPECT_EQ(core.GetFlagA(), 2);
    EXPECT_EQ(core.GetFlagB(), 0);
    core.SetFlagB(-7);
    EXPECT_EQ(core.GetFlagA(), 2);
    EXPECT_EQ(core.GetFlagB(), -7);
    // Nulling drops the six pointers, not the tables, so ResetBanks can aim them again.
    core.NullPointers();
    EXPECT_EQ(core.curCommands, nullptr);
    EXPECT_EQ(core.otherCommands, nullptr);
    EXPECT_EQ(core.curFrames, nullptr);
    EXPECT_EQ(core.otherFrames, nullptr);
    EXPECT_EQ(core.curPoints, nullptr);
    EXPECT_EQ(core.otherPoints, nullptr);
    core.ResetBanks();
    EXPECT_EQ(core.curCommands, &core.commandsA);
}

}  // namespace
}  // namespace yq
