// The snapshot of state commands: what is kept in which state, the frame group it is emitted
// under at a start and at a resume, the options that steer it, and the capture mark.
#include <algorithm>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"
#include "model/KRepPackedPoint.h"
#include "model/KRepPoint.h"
#include "model/LittleEndian.h"

namespace yq::rectest {
namespace {

// Builds the expected type 17 block: three 32-bit values behind the two-byte size word, 14 bytes
// in all. Fields that a command's format does not name are zero in the block, so recording "x"
// with 5 is compared against Type17(5, 0, 0).
Bytes Type17(int32_t x, int32_t y, int32_t z) {
    return ByteBuilder().I32(x).I32(y).I32(z).Block();
}

// `b` is a single byte here but is widened to 32 bits in the block, so the whole block is 2 + 4 +
// 4 = 10 bytes.
Bytes Type20(int32_t e, uint8_t b) {
    return ByteBuilder().I32(e).I32(b).Block();
}

// The commands are issued in an order that differs from the expected one: the second type 1 comes
// last, at tick 7, yet it must be emitted before types 12, 20 and 21. The two ignored calls also
// check that a rejected command does not move the last tick, which would otherwise change the
// group's key to -1 or 8.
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

    // The options are reset here, but what was already kept stays: the type 12 block gathered
    // under the earlier option is still expected in group 7.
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
    // Grouped by type, not by call order: 17, both type 1 blocks, 12, 20, 21. The type 21 data is
    // padded to a fixed length, so the 2 bytes passed are followed by 18430 zeros, 18432 in all.
    const std::vector<Bytes> expected = {
        Type17(1, 2, 3),
        ByteBuilder().I32(1).I32(0).U16(0).U16(one).Block(),
        ByteBuilder().I32(2).I32(0).U16(0).U16(two).Block(),
        ByteBuilder().U8(1).U8(0).U16(menu).Raw(listBytes).Block(),
        Type20(7, 1),
        ByteBuilder().I32(1).I32(2).U8(0xEE).U8(0xDD).Zeros(18430).Block(),
    };
    EXPECT_EQ(bank.GroupBlocks(7), expected);  // 7, not 6: the snapshot's tick is not rounded
    // The snapshot is copied into a still empty bank, so its six commands take the first six ids.
    EXPECT_EQ(*bank.Group(7), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bank.Group(6), nullptr);
    EXPECT_EQ(bank.groups.front().first, 7);
    // Copying the kept type 20 into the bank does not mark the header.
    EXPECT_EQ(image.captureMark, 0);
}

// Type 17 decides whether there is a snapshot at all, and type 21 goes in only along with type 20.
// Each case keeps its commands at tick 3 before the start, so a snapshot would appear as group 3.
TEST_F(RecorderTest, SnapshotNeedsKeptSeventeenAndKeptTwentyOneNeedsKeptTwenty) {
    struct Case {
        const char* name;
        void (*idle)(IYQReplay*);
        std::vector<Bytes> expected;
    };
    // Static so that the lambdas below can use it without a capture; a lambda with captures would
    // not convert to the plain function pointer in `Case`.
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
        // GroupBlocks returns an empty list for an absent group as well as for an empty one, so
        // the number of groups is checked too: with no type 17 there must be no group at all.
        EXPECT_EQ(image.banks.at(0).groups.size(), c.expected.empty() ? 0u : 1u);
        // A fresh recorder for the next case.
        replay->Release();
        replay = CreateYqReplayInterface();
    }
}

// Follows one file through start, pause and resume. The first snapshot is keyed by tick 2, the
// last one before the start, and the second by tick 8, the last one while paused. Commands
// recorded in between are grouped by their tick rounded down to a multiple of 3, so ticks 3 and 4
// share group 3.
TEST_F(RecorderTest, TypeTwentyIsKeptOutsideRecordingOnlyAndResumeEmitsTheSnapshotAgain) {
    replay->RecordCommand(1, 17, "x", 1);
    replay->RecordCommand(2, 20, "e", 1);
    replay->StartRecord("resume", 0);
    replay->RecordCommand(3, 20, "e", 2);  // listed, not kept
    replay->RecordCommand(4, 17, "x", 5);  // listed and kept
    replay->PauseRecord();
    EXPECT_EQ(replay->GetReplayState(), RS_REC_PAUSED);
    replay->RecordCommand(8, 20, "e", 3);  // paused: kept, not listed
    // Starting from the paused state continues the same file, so the name given here is not used;
    // the header is checked for "resume" at the end.
    replay->StartRecord("ignored", 1);     // resume
    EXPECT_EQ(replay->GetReplayState(), RS_RECORDING);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    // Group 8 reuses id 4: the kept type 17 equals the block already listed at tick 4, so no
    // second copy enters the bank. The type 20 kept during the pause is new and gets id 5.
    const std::vector<std::pair<int32_t, std::vector<uint16_t>>> groups = {
        {2, {1, 2}}, {3, {3, 4}}, {8, {4, 5}}};
    EXPECT_EQ(bank.groups, groups);
    EXPECT_EQ(bank.GroupBlocks(2), (std::vector<Bytes>{Type17(1, 0, 0), Type20(1, 0)}));
    EXPECT_EQ(bank.GroupBlocks(3), (std::vector<Bytes>{Type20(2, 0), Type17(5, 0, 0)}));
    EXPECT_EQ(bank.GroupBlocks(8), (std::vector<Bytes>{Type17(5, 0, 0), Type20(3, 0)}));
    EXPECT_EQ(image.captureMark, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.text.data())), "resume");
}

// Compares addresses to show that an equal command leaves the kept block in place instead of
// replacing it.
TEST_F(RecorderTest, AnEqualStateCommandKeepsTheKeptBlock) {
    replay->RecordCommand(0, 17, "xyz", 1, 2, 3);
    const uint8_t* first = Recorder()->kept17.GetBlock();
    ASSERT_NE(first, nullptr);
    replay->RecordCommand(1, 17, "xyz", 1, 2, 3);
    EXPECT_EQ(Recorder()->kept17.GetBlock(), first);
    replay->RecordCommand(2, 17, "xyz", 1, 2, 4);
    // The address is not compared with `first` after a real change, because a new block could be
    // allocated at the old address. The contents are checked instead, over the 14 bytes of a type
    // 17 block.
    ASSERT_NE(Recorder()->kept17.GetBlock(), nullptr);
    EXPECT_EQ(Bytes(Recorder()->kept17.GetBlock(), Recorder()->kept17.GetBlock() + 14),
              Type17(1, 2, 4));
}

// Walks the two keep options through idle, recording and paused. The size of each kept list shows
// whether a command was kept, and the option fields show whether a call to SetRecordOption took
// effect.
TEST_F(RecorderTest, KeepOptionsApplyInIdleOnly) {
    static const uint8_t list[16] = {};
    K2DREC* rec = Recorder();
    replay->SetRecordOption(12, 1);
    replay->RecordCommand(0, 12, "nup", 1, 0, list);
    replay->RecordCommand(0, 12, "nup", 1, 0, list);
    EXPECT_EQ(rec->kept12List.size(), 2u);  // every call appends, equal or not
    replay->SetRecordOption(12, 0);
    // Setting zero does not discard what was kept before; the two blocks remain until a non-zero
    // value is set.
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
    // Zero because the start reset the option, not because of the value 2 set earlier; the attempt
    // to set it to 1 must not change that.
    EXPECT_EQ(rec->keepType12, 0);
    replay->RecordCommand(0, 1, "w", 2);  // recorded and kept
    EXPECT_EQ(rec->kept1List.size(), 2u);
    replay->PauseRecord();
    replay->SetRecordOption(1, 0);  // not idle either
    EXPECT_EQ(rec->keepType1, 1);
    // Resumes so that the recording can be stopped in the ordinary way; the file itself is not
    // examined.
    replay->StartRecord("options", 0);
    StopAndRead();
}

// The mark is either 0 or 3. All cases run on the same recorder, and the last one expects 0 right
// after three that expect 3, so this also checks that a new file does not inherit the mark of the
// one before.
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
             // Without a kept type 17 the snapshot would be empty, and the case would not show
             // that a type 20 inside it leaves the mark at 0.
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

// Searches the raw bytes of the unpacked file, so a text is found wherever it was written, even if
// no table entry refers to it. `text` must not be empty, since an empty one matches any file that
// has bytes.
bool Holds(const Bytes& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

// Makes two recordings with one recorder. What was kept while idle must appear in the second file
// with fresh ids, while texts, references and points that belonged to the first recording must be
// gone. The ids inside the type 12 block are then followed through the second file's own tables
// back to the host's names and points.
TEST_F(RecorderTest, ASecondRecordingCarriesOnlyItsOwnTextsAndTheSnapshotInternedAnew) {
    // A static background kept while idle (option 12), with four points per item.
    const std::vector<HostItem> items = {HostItem(5)
                                             .Point(1, 10, 20, 1)
                                             .Point(2, 30, 40, 2)
                                             .Point(3, 50, 60, 3)
                                             .Point(4, 70, 80, 4)
                                             .Ref(7, 1, 2, 3)
                                             .Name("castle wall"),
                                         HostItem(5)
                                             .Point(1, -5, 6, 0)
                                             .Point(2, 8, -9, 1)
                                             .Point(3, 0, 0, 0)
                                             .Point(4, 1000, -1000, 5)
                                             .Ref(8, 0, 0, 0)
                                             .Name("moat")};
    const Bytes background = Concat(items);
    const Bytes scouts = Concat(
        {HostItem(3).Point(1, 1, 1, 1).Point(2, 2, 2, 2).Ref(1, 2, 3, 4).Name("enemy scout")});
    // Set before the first start, which resets it. The list kept under it must nevertheless last
    // through both recordings.
    replay->SetRecordOption(12, 1);
    replay->RecordCommand(0, 17, "xyz", 1, 2, 3);
    replay->RecordCommand(0, 1, "wp", 640, "main window");
    replay->RecordCommand(0, 12, "nups", 2, 5, background.data(), "background");

    replay->StartRecord("first", 0);
    replay->RecordCommand(3, 23, "", "meet me at the bridge");
    replay->RecordCommand(3, 11, "nupb", 1, 3, scouts.data(), 0);
    const ReplayImage first = StopAndRead("first.yqr");
    ASSERT_TRUE(first.ok) << first.error;
    // Both texts are first required to be in the first file; otherwise their absence from the
    // second would prove nothing.
    const std::vector<std::string> ofTheFirst = {"meet me at the bridge", "enemy scout"};
    for (const std::string& text : ofTheFirst)
        ASSERT_TRUE(Holds(first.bytes, text)) << text;

    replay->StartRecord("second", 0);
    replay->RecordCommand(6, 23, "", "gg");
    const ReplayImage second = StopAndRead("second.yqr");
    ASSERT_TRUE(second.ok) << second.error;
    for (const std::string& text : ofTheFirst)
        EXPECT_FALSE(Holds(second.bytes, text)) << text;
    // The snapshot's texts interned anew in listing order (the kept type 1, then the list's
    // names before its own text), then the recording's own.
    const std::vector<std::pair<std::string, uint16_t>> ids = {
        {"main window", 1}, {"castle wall", 2}, {"moat", 3}, {"background", 4}, {"gg", 5}};
    for (const auto& [text, id] : ids)
        EXPECT_EQ(second.StringId(text), id) << text;
    // Together with the ids above, the count shows that nothing else was interned: five texts, ids
    // 1 to 5.
    EXPECT_EQ(second.strings.entries.size(), ids.size());
    // One reference for each background item; the scout's reference from the first recording would
    // make it three.
    ASSERT_EQ(second.namedRefs.entries.size(), 2u);

    // The background's records name references to its own names, and points of this file
    // that are the host's points: it plays where it was drawn.
    ASSERT_EQ(second.points.size(), 1u);
    const CommandEntry* list = nullptr;
    for (const CommandEntry& entry : second.banks.at(0).commands)
        if (entry.type == 12) list = &entry;
    ASSERT_NE(list, nullptr);
    constexpr int kRecord = 27;
    // The block has 6 bytes before the records: size word, item count, kind and the text id at
    // offset 4. With two items it is 6 + 27 * 2 = 60 bytes. This must hold before the raw offsets
    // below are read.
    ASSERT_EQ(list->block.size(), 6u + kRecord * items.size());
    EXPECT_EQ(second.StringById(DecodeU16(list->block.data() + 4)), "background");
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        const uint8_t* record = list->block.data() + 6 + kRecord * i;
        const auto* ref = second.namedRefs.ById(DecodeU16(record + 4));
        ASSERT_NE(ref, nullptr);
        // The last two of a named reference's nine bytes are the string id of its name.
        EXPECT_EQ(second.StringById(DecodeU16(ref->data() + 7)), i == 0 ? "castle wall" : "moat");
        // Host points 1..4 at 0, 12, 188, 200; their ids at 0, 2, 23, 25 of the record.
        const int hostAt[4] = {0, 12, 188, 200};
        const int idAt[4] = {0, 2, 23, 25};
        for (int p = 0; p < 4; ++p) {
            // The expected value is packed from the host's own bytes, so the comparison covers the
            // whole path from host item through the kept list to the point table.
            const KRepPackedPoint want =
                KRepPackedPoint::Pack(KRepPoint::FromBytes(items[i].Get().data() + hostAt[p]));
            const auto* got = second.points[0].ById(DecodeU16(record + idAt[p]));
            ASSERT_NE(got, nullptr) << "point " << p + 1;
            EXPECT_EQ(Bytes(got->begin(), got->end()), Bytes(want.bytes, want.bytes + 8))
                << "point " << p + 1;
        }
    }
}

// Kept commands and interned texts last from one recording to the next, but not beyond Release.
// The type 17 kept here would otherwise give the second recorder a snapshot, and "old" would still
// hold id 1.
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
    // "new" gets id 1 and is the sole entry, so the string table started empty.
    EXPECT_EQ(image.strings.entries, (std::vector<std::pair<uint16_t, std::string>>{{1, "new"}}));
    EXPECT_EQ(image.banks.at(0).groups.size(), 1u);  // no snapshot group
}

}  // namespace
}  // namespace yq::rectest
