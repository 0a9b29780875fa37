// Banks: the swap at a full command table, the order of the sections for one, three and four
// banks with the point tables rotating every third bank, no bank lost or written twice, and the
// limits of the last bank a file can hold and of one frame group.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "core/ReplayState.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"

namespace yq::rectest {
namespace {

constexpr int kBankIds = 65534;

// Records distinct type-24 commands (n = 0, 1, 2, ...), 1000 to a tick.
class DistinctCommands {
  public:
    explicit DistinctCommands(IYQReplay* replay) : replay_(replay) {}
    void Next() {
        replay_->RecordCommand(Tick(), 24, "n", next_);
        ++next_;
    }
    int Tick() const { return next_ / 1000; }
    int32_t Count() const { return next_; }

  private:
    IYQReplay* replay_;
    int32_t next_ = 0;
};

std::array<uint8_t, 8> PackedPoint(int32_t x, int32_t y, int32_t z) {
    Bytes b = ByteBuilder()
                  .U8(static_cast<uint32_t>(x) >> 16)
                  .U16(static_cast<uint32_t>(x))
                  .U8(static_cast<uint32_t>(y) >> 16)
                  .U16(static_cast<uint32_t>(y))
                  .U16(static_cast<uint32_t>(z))
                  .Get();
    std::array<uint8_t, 8> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

TEST_F(RecorderTest, SectionOrderForOneThreeAndFourBanksWithRotatingPointTables) {
    struct Case {
        int banks;
        std::vector<std::string> layout;
    };
    const std::vector<Case> cases = {
        {1, {"bank1", "namedRefs", "points0", "strings"}},
        {3, {"bank1", "bank2", "bank3", "namedRefs", "points0", "strings"}},
        {4, {"bank1", "bank2", "bank3", "points0", "bank4", "namedRefs", "points1", "strings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.banks << " banks");
        K2DREC* rec = Recorder();
        replay->StartRecord("banks", c.banks);
        DistinctCommands commands(replay);
        for (int bank = 1; bank <= c.banks; ++bank) {
            // Each bank opens with a draw list of two points of its own.
            const HostItem item = HostItem(3)
                                      .Noise()
                                      .Point(1, bank * 10, bank, -bank)
                                      .Point(2, bank * 10 + 1, bank, -bank)
                                      .Name("sprite");
            replay->RecordCommand(commands.Tick(), 12, "nup", 1, 3, item.Get().data());
            if (bank == c.banks) {
                for (int i = 0; i < 5; ++i)
                    commands.Next();
                break;
            }
            // The command that gets the bank's last id hands the bank over; the next new
            // command gets id 1 in the fresh table.
            while (rec->curCommands->Count() < kBankIds - 1)
                commands.Next();
            ASSERT_EQ(rec->swapCount, bank - 1);
            commands.Next();
            ASSERT_EQ(rec->swapCount, bank);
            ASSERT_EQ(rec->curCommands->Count(), 0);
        }
        const ReplayImage image = StopAndRead("banks" + std::to_string(c.banks) + ".yqr");
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.bankCount, c.banks);
        EXPECT_EQ(image.Layout(), c.layout);

        // Every command recorded lands in exactly one bank, and every bank is written once.
        std::set<int32_t> seen;
        size_t listed = 0;
        for (int n = 1; n <= c.banks; ++n) {
            SCOPED_TRACE(::testing::Message() << "bank " << n);
            const BankSection& bank = image.banks[static_cast<size_t>(n - 1)];
            if (n < c.banks) {
                EXPECT_EQ(bank.commands.size(), static_cast<size_t>(kBankIds));
            }
            const CommandEntry* list = nullptr;
            for (const CommandEntry& entry : bank.commands) {
                if (entry.type == 12) {
                    EXPECT_EQ(list, nullptr);
                    list = &entry;
                } else {
                    ASSERT_EQ(entry.type, 24);
                    EXPECT_TRUE(seen.insert(DecodeI32(entry.block.data() + 4)).second);
                }
            }
            for (const auto& [group, ids] : bank.groups) {
                listed += ids.size();
                for (uint16_t id : ids)
                    ASSERT_NE(bank.ById(id), nullptr) << id;
            }
            // The list's point ids refer to the point table of its group of three banks.
            ASSERT_NE(list, nullptr);
            const auto& points = image.points.at(static_cast<size_t>((n - 1) / 3));
            const uint16_t p1 = DecodeU16(list->block.data() + 6);
            const uint16_t p2 = DecodeU16(list->block.data() + 8);
            ASSERT_NE(points.ById(p1), nullptr);
            ASSERT_NE(points.ById(p2), nullptr);
            EXPECT_EQ(*points.ById(p1), PackedPoint(n * 10, n, -n));
            EXPECT_EQ(*points.ById(p2), PackedPoint(n * 10 + 1, n, -n));
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(commands.Count()));
        EXPECT_EQ(*seen.rbegin(), commands.Count() - 1);
        EXPECT_EQ(listed, static_cast<size_t>(commands.Count() + c.banks));
        // Point table k holds the points of banks 3k+1..3k+3, ids from 1 again.
        ASSERT_EQ(image.points.size(), static_cast<size_t>((c.banks - 1) / 3 + 1));
        EXPECT_EQ(image.points[0].entries.size(), 2u * static_cast<size_t>(std::min(c.banks, 3)));
        if (c.banks == 4) {
            EXPECT_EQ(image.points[1].entries.size(), 2u);
            EXPECT_EQ(*image.points[1].ById(1), PackedPoint(41, 4, -4));  // point 2 first
        }
    }
}

TEST_F(RecorderTest, LastBankOfAFileTakesNoNewCommandsOnceFull) {
    K2DREC* rec = Recorder();
    replay->StartRecord("last bank", 0);
    // Stands for 126 banks handed over already: bank 127, the last a file holds, is current.
    rec->swapCount = 126;
    DistinctCommands commands(replay);
    while (commands.Count() < kBankIds)
        commands.Next();
    EXPECT_EQ(rec->swapCount, 126);  // no swap: Stop hands this bank over
    EXPECT_EQ(rec->curCommands->Count(), kBankIds);
    replay->RecordCommand(300000, 24, "n", -1);  // would need a new id: dropped
    replay->RecordCommand(300003, 24, "n", 0);   // held already: listed
    EXPECT_EQ(rec->curCommands->Count(), kBankIds);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(rec->swapCount, 127);
    ASSERT_EQ(image.bankCount, 1);
    const BankSection& bank = image.banks[0];
    EXPECT_EQ(bank.commands.size(), static_cast<size_t>(kBankIds));
    EXPECT_EQ(bank.Group(300000), nullptr);
    ASSERT_NE(bank.Group(300003), nullptr);
    EXPECT_EQ(*bank.Group(300003), (std::vector<uint16_t>{1}));
    for (const CommandEntry& entry : bank.commands)
        EXPECT_NE(DecodeI32(entry.block.data() + 4), -1);
}

// A draw list whose command takes the bank's last id hands the bank over in the same call: the
// id it got belongs to the bank handed over. The same list passed again by the same pointer must
// be recorded in the new bank, not answered with that id.
TEST_F(RecorderTest, AListThatFillsTheBankIsRecordedAnewInTheNextBank) {
    replay->StartRecord("hand-over", 0);
    DistinctCommands commands(replay);
    while (commands.Count() < kBankIds - 1)
        commands.Next();
    uint8_t items[2][172] = {};
    for (int i = 0; i < 2; ++i) {
        for (int v = 0; v < 3; ++v) {
            EncodeI32(items[i] + draw_list::kItemPoint1 + 4 * v, 10 * i + v);
            EncodeI32(items[i] + draw_list::kItemPoint2 + 4 * v, 20 * i - v);
        }
        EncodeI32(items[i] + draw_list::kItemRefValue, i);
        std::snprintf(reinterpret_cast<char*>(items[i] + draw_list::kItemName),
                      draw_list::kItemNameSize, "unit %d", i);
    }
    const int tick = (commands.Tick() / 3 + 1) * 3;
    // The list's command is the bank's last id, then the same call twice more in bank 2.
    for (int again = 0; again < 3; ++again)
        replay->RecordCommand(tick + 3 * again, 12, "numips", 2, 3, 0, 0, items, "layer");
    EXPECT_EQ(Recorder()->swapCount, 1);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    ASSERT_EQ(image.bankCount, 2);
    const std::vector<Bytes> filled = image.banks[0].GroupBlocks(tick);
    ASSERT_EQ(filled.size(), 1u);
    ASSERT_EQ(image.banks[0].commands.size(), static_cast<size_t>(kBankIds));
    for (int again = 1; again < 3; ++again) {
        SCOPED_TRACE(again);
        const std::vector<uint16_t>* ids = image.banks[1].Group(tick + 3 * again);
        ASSERT_NE(ids, nullptr);
        EXPECT_EQ(*ids, (std::vector<uint16_t>{1}));
        EXPECT_EQ(image.banks[1].GroupBlocks(tick + 3 * again), filled);
    }
}

TEST_F(RecorderTest, FullFrameGroupDropsFurtherCommandsEntirely) {
    replay->StartRecord("group", 0);
    for (int i = 0; i < 65535; ++i)
        replay->RecordCommand(3, 25, "");
    replay->RecordCommand(4, 24, "n", 1);  // group 3 is full: not interned, not listed
    replay->RecordCommand(5, 25, "");
    replay->RecordCommand(6, 24, "n", 2);
    const ReplayImage image = StopAndRead();
    ASSERT_TRUE(image.ok) << image.error;
    const BankSection& bank = image.banks.at(0);
    ASSERT_EQ(bank.commands.size(), 2u);
    ASSERT_NE(bank.Group(3), nullptr);
    EXPECT_EQ(bank.Group(3)->size(), 65535u);
    EXPECT_EQ(std::set<uint16_t>(bank.Group(3)->begin(), bank.Group(3)->end()),
              std::set<uint16_t>{1});
    EXPECT_EQ(bank.GroupBlocks(6),
              (std::vector<Bytes>{ByteBuilder().U16(0).I32(2).I32(0).Block()}));
    EXPECT_EQ(*bank.Group(6), (std::vector<uint16_t>{2}));
}

}  // namespace
}  // namespace yq::rectest
