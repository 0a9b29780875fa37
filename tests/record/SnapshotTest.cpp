// The snapshot of state commands: what is kept in which state, the frame group it is emitted
// under at a start and at a resume, the options that steer it, and the capture mark.
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"

namespace yq::rectest {
namespace {

Bytes Type17(int32_t x, int32_t y, int32_t z) {
    return ByteBuilder().I32(x).I32(y).I32(z).Block();
}

Bytes Type20(int32_t e, uint8_t b) {
    return ByteBuilder().I32(e).I32(b).Block();
}

TEST_F(RecorderTest, SnapshotIsTheFirstGroupKeyedByTheLastTickInItsFixedOrder) {
    static const uint8_t list[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    static const uint8_t data[2] = {0xEE, 0xDD};
    replay->SetRecordOption(12, 1);
    replay->RecordCommand(3, 17, "xyz", 1, 2, 3);
    replay->RecordCommand(4, 1, "wp", 1, "one");
    replay->RecordCommand(5, 12, "nups", 1, 0, list, "menu");
    replay->RecordCommand(5, 20, "eb", 7, 1);
    replay->RecordCommand(6, 21, "xylp", 1, 2, 2, data);
    replay->RecordCommand(7, 1, "wp", 2, "two");
    replay->RecordCommand(-1, 17, "xyz", 9, 9, 9);  // ignored: the last tick stays 7
    replay->RecordCommand(8, 26, "xyz", 9, 9, 9);   // ignored: type 26

    replay->StartRecord("snapshot", 0);
    // A start resets the options: type 12 is no longer kept, type 1 is.
    EXPECT_EQ(Recorder()->keepType12, 0);
    EXPECT_EQ(Recorder()->keepType1, 1);
    EXPECT_EQ(Recorder()->captureType11, 1);
    replay->RecordCommand(9, 25, "");
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    const uint16_t one = image.StringId("one");
    const uint16_t two = image.StringId("two");
    const uint16_t menu = image.StringId("menu");
    const Bytes listBytes(list, list + 16);
    const std::vector<Bytes> expected = {
        Type17(1, 2, 3),
        ByteBuilder().I32(1).I32(0).U16(0).U16(one).Block(),
        ByteBuilder().I32(2).I32(0).U16(0).U16(two).Block(),
        ByteBuilder().U8(1).U8(0).U16(menu).Raw(listBytes).Block(),
        Type20(7, 1),
        ByteBuilder().I32(1).I32(2).U8(0xEE).U8(0xDD).Zeros(18430).Block(),
    };
    EXPECT_EQ(bank.GroupBlocks(7), expected);  // 7, not 6: the snapshot's tick is not rounded
    EXPECT_EQ(*bank.Group(7), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bank.Group(6), nullptr);
    EXPECT_EQ(bank.groups.front().first, 7);
    // Copying the kept type 20 into the bank does not mark the header.
    EXPECT_EQ(image.captureMark, 0);
}

TEST_F(RecorderTest, SnapshotNeedsKeptSeventeenAndKeptTwentyOneNeedsKeptTwenty) {
    struct Case {
        const char* name;
        void (*idle)(IYQReplay*);
        std::vector<Bytes> expected;
    };
    static const uint8_t data[1] = {1};
    const std::vector<Case> cases = {
        {"type 1 and type 20 kept but no type 17: nothing",
         [](IYQReplay* r) {
             r->RecordCommand(3, 1, "w", 5);
             r->RecordCommand(3, 20, "e", 5);
         },
         {}},
        {"type 21 without type 20 is left out",
         [](IYQReplay* r) {
             r->RecordCommand(3, 17, "x", 5);
             r->RecordCommand(3, 21, "xylp", 1, 1, 1, data);
         },
         {Type17(5, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.idle(replay);
        replay->StartRecord("case", 0);
        const ReplayImage image = StopAndRead();
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.banks.at(0).GroupBlocks(3), c.expected);
        EXPECT_EQ(image.banks.at(0).groups.size(), c.expected.empty() ? 0u : 1u);
        // A fresh recorder for the next case.
        replay->Release();
        replay = CreateYqReplayInterface();
    }
}

TEST_F(RecorderTest, TypeTwentyIsKeptOutsideRecordingOnlyAndResumeEmitsTheSnapshotAgain) {
    replay->RecordCommand(1, 17, "x", 1);
    replay->RecordCommand(2, 20, "e", 1);
    replay->StartRecord("resume", 0);
    replay->RecordCommand(3, 20, "e", 2);  // listed, not kept
    replay->RecordCommand(4, 17, "x", 5);  // listed and kept
    replay->PauseRecord();
    EXPECT_EQ(replay->GetReplayState(), RS_REC_PAUSED);
    replay->RecordCommand(8, 20, "e", 3);  // paused: kept, not listed
    replay->StartRecord("ignored", 1);     // resume
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    const std::vector<std::pair<int32_t, std::vector<uint16_t>>> groups = {
        {2, {1, 2}}, {3, {3, 4}}, {8, {4, 5}}};
    EXPECT_EQ(bank.groups, groups);
    EXPECT_EQ(bank.GroupBlocks(2), (std::vector<Bytes>{Type17(1, 0, 0), Type20(1, 0)}));
    EXPECT_EQ(bank.GroupBlocks(3), (std::vector<Bytes>{Type20(2, 0), Type17(5, 0, 0)}));
    EXPECT_EQ(bank.GroupBlocks(8), (std::vector<Bytes>{Type17(5, 0, 0), Type20(3, 0)}));
    EXPECT_EQ(image.captureMark, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.text.data())), "resume");
}

TEST_F(RecorderTest, AnEqualStateCommandKeepsTheKeptBlock) {
    replay->RecordCommand(0, 17, "xyz", 1, 2, 3);
    const uint8_t* first = Recorder()->kept17.GetBlock();
    ASSERT_NE(first, nullptr);
    replay->RecordCommand(1, 17, "xyz", 1, 2, 3);
    EXPECT_EQ(Recorder()->kept17.GetBlock(), first);
    replay->RecordCommand(2, 17, "xyz", 1, 2, 4);
    ASSERT_NE(Recorder()->kept17.GetBlock(), nullptr);
    EXPECT_EQ(Bytes(Recorder()->kept17.GetBlock(), Recorder()->kept17.GetBlock() + 14),
              Type17(1, 2, 4));
}

TEST_F(RecorderTest, KeepOptionsApplyInIdleOnly) {
    static const uint8_t list[16] = {};
    K2DREC* rec = Recorder();
    replay->SetRecordOption(12, 1);
    replay->RecordCommand(0, 12, "nup", 1, 0, list);
    replay->RecordCommand(0, 12, "nup", 1, 0, list);
    EXPECT_EQ(rec->kept12List.size(), 2u);  // every call appends, equal or not
    replay->SetRecordOption(12, 0);
    EXPECT_EQ(rec->kept12List.size(), 2u);
    replay->SetRecordOption(12, 2);  // a non-zero value empties the list first
    EXPECT_EQ(rec->kept12List.size(), 0u);
    EXPECT_EQ(rec->keepType12, 2);

    replay->SetRecordOption(1, 0);
    replay->RecordCommand(0, 1, "w", 1);
    EXPECT_EQ(rec->kept1List.size(), 0u);
    replay->SetRecordOption(1, 1);
    replay->RecordCommand(0, 1, "w", 1);
    EXPECT_EQ(rec->kept1List.size(), 1u);
    replay->SetRecordOption(99, 0);  // unknown: nothing

    replay->StartRecord("options", 0);
    replay->SetRecordOption(1, 0);  // ignored while recording
    EXPECT_EQ(rec->keepType1, 1);
    replay->SetRecordOption(12, 1);  // ignored while recording
    EXPECT_EQ(rec->keepType12, 0);
    replay->RecordCommand(0, 1, "w", 2);  // recorded and kept
    EXPECT_EQ(rec->kept1List.size(), 2u);
    replay->PauseRecord();
    replay->SetRecordOption(1, 0);  // not idle either
    EXPECT_EQ(rec->keepType1, 1);
    replay->StartRecord("options", 0);
    StopAndRead();
}

TEST_F(RecorderTest, CaptureMarkCountsTypeTwentySinceTheFileWasCreated) {
    struct Case {
        const char* name;
        void (*run)(IYQReplay*);
        uint8_t mark;
    };
    const std::vector<Case> cases = {
        {"no type 20", [](IYQReplay* r) { r->StartRecord("m", 0); }, 0},
        {"type 20 before the start only (it is in the snapshot)",
         [](IYQReplay* r) {
             r->RecordCommand(0, 17, "x", 1);
             r->RecordCommand(0, 20, "e", 1);
             r->StartRecord("m", 0);
         },
         0},
        {"type 20 while paused",
         [](IYQReplay* r) {
             r->StartRecord("m", 0);
             r->PauseRecord();
             r->RecordCommand(0, 20, "e", 1);
             r->StartRecord("m", 0);
         },
         3},
        {"type 20 while recording",
         [](IYQReplay* r) {
             r->StartRecord("m", 0);
             r->RecordCommand(0, 20, "e", 1);
         },
         3},
        // The recording handler marks before it looks at the format, so a call it then drops
        // for want of a format still counts; the snapshot path refuses a null format first.
        {"type 20 without a format while recording",
         [](IYQReplay* r) {
             r->StartRecord("m", 0);
             r->RecordCommand(0, 20, nullptr);
         },
         3},
        {"type 20 without a format while paused",
         [](IYQReplay* r) {
             r->StartRecord("m", 0);
             r->PauseRecord();
             r->RecordCommand(0, 20, nullptr);
             r->StartRecord("m", 0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(replay);
        const ReplayImage image = StopAndRead();
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.captureMark, c.mark);
        EXPECT_TRUE(image.v14AreaClean);
    }
}

TEST_F(RecorderTest, SecondRecordingContinuesStringIdsAndCarriesEarlierStrings) {
    replay->StartRecord("first", 0);
    replay->RecordCommand(0, 23, "", "alpha");
    replay->RecordCommand(0, 23, "", "beta");
    const ReplayImage first = StopAndRead("first.yqr");
    ASSERT_TRUE(first.ok) << first.error;

    replay->StartRecord("second", 0);
    replay->RecordCommand(0, 23, "", "gamma");
    replay->RecordCommand(0, 23, "", "alpha");
    const ReplayImage second = StopAndRead("second.yqr");
    ASSERT_TRUE(second.ok) << second.error;
    const std::vector<std::pair<uint16_t, std::string>> strings = {
        {2, "beta"}, {1, "alpha"}, {3, "gamma"}};
    EXPECT_EQ(second.strings.entries, strings);
    EXPECT_EQ(second.banks.at(0).GroupBlocks(0),
              (std::vector<Bytes>{ByteBuilder().U16(3).Block(), ByteBuilder().U16(1).Block()}));
    // The bank itself starts afresh: ids 1 and 2.
    EXPECT_EQ(*second.banks.at(0).Group(0), (std::vector<uint16_t>{1, 2}));
}

TEST_F(RecorderTest, ReleaseGivesTheNextRecorderEmptyTablesAndSnapshot) {
    replay->RecordCommand(0, 17, "x", 1);
    replay->StartRecord("before", 0);
    replay->RecordCommand(0, 23, "", "old");
    StopAndRead("before.yqr");
    replay->Release();

    replay = CreateYqReplayInterface();
    ASSERT_NE(replay, nullptr);
    EXPECT_EQ(Recorder()->kept17.GetBlock(), nullptr);
    replay->StartRecord("after", 0);
    replay->RecordCommand(0, 23, "", "new");
    const ReplayImage image = StopAndRead("after.yqr");
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.strings.entries, (std::vector<std::pair<uint16_t, std::string>>{{1, "new"}}));
    EXPECT_EQ(image.banks.at(0).groups.size(), 1u);  // no snapshot group
}

}  // namespace
}  // namespace yq::rectest
