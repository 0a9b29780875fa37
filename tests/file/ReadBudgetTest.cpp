// The section readers charge every entry to a budget before allocating it and stop at a refused
// charge or at a stop request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file/KYQRFile.h"
#include "model/KRepBudget.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

// A file with one bank (`commands` commands of `blockSize` bytes, `groups` groups of `ids`
// ids), a string table of `strings` texts of `textLength` bytes, empty points and references.
struct Sizes {
    int commands = 0;
    int blockSize = 0;
    int groups = 0;
    int ids = 0;
    int strings = 0;
    int textLength = 0;
};

void WriteReplay(const std::string& path, const Sizes& sizes) {
    KRepCommandDict commands;
    for (int i = 0; i < sizes.commands; ++i) {
        KRepOwnedCommand command = KRepOwnedCommand::Allocate(1, sizes.blockSize);
        ASSERT_TRUE(command.HasBlock());
        std::memset(command.Block() + 2, 0, static_cast<size_t>(sizes.blockSize - 2));
        std::memcpy(command.Block() + 2, &i, sizeof i);  // distinct blocks
        uint16_t id = 0;
        ASSERT_TRUE(commands.FindOrAdd(std::move(command), &id));
    }
    KRepFrameMap frames;
    for (int g = 0; g < sizes.groups; ++g)
        for (int k = 0; k < sizes.ids; ++k)
            ASSERT_TRUE(frames.Append(3 * g, 1));
    KRepStringDict strings;
    for (int i = 0; i < sizes.strings; ++i) {
        std::string text(static_cast<size_t>(sizes.textLength), 'a');
        std::memcpy(text.data(), &i, std::min<size_t>(sizeof i, text.size()));
        ASSERT_NE(strings.FindOrAdd(text.data(), static_cast<int>(text.size())), 0);
    }
    KRepPointDict points;
    KRepNamedRefDict refs;
    KYQRFile file;
    ASSERT_EQ(file.Open(path.c_str(), "w+b"), 1);
    file.SetHeaderInfo("budget", 1);
    file.WriteHeader(nullptr);
    ASSERT_EQ(file.WriteBank(&commands, &frames), 1);
    ASSERT_EQ(file.WriteNamedRefs(&refs), 1);
    ASSERT_EQ(file.WritePoints(&points), 1);
    ASSERT_EQ(file.WriteStrings(&strings), 1);
    file.WriteHeader(nullptr);
    ASSERT_EQ(file.Close(), 1);
}

TEST(ReadBudget, EachTableIsChargedBeforeItIsHeldAndARefusedChargeFailsTheRead) {
    test::ScratchFolder dir;
    const Sizes sizes{200, 1000, 300, 50, 100, 500};
    WriteReplay(dir / "replay", sizes);
    const int64_t bankCost = sizes.commands * KRepBudget::CommandCost(sizes.blockSize) +
                             sizes.groups * KRepBudget::GroupCost(sizes.ids);
    const int64_t stringCost = sizes.strings * KRepBudget::StringCost(sizes.textLength);

    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "replay").c_str(), "rb"), 1);
    file.ReadHeader();
    {
        KRepBudget budget;
        KRepCommandDict commands;
        KRepFrameMap frames;
        KRepStringDict strings;
        EXPECT_EQ(file.ReadBank(&commands, &frames, 1, &budget), 1);
        EXPECT_EQ(budget.Used(), bankCost);
        EXPECT_EQ(file.ReadStrings(&strings, &budget), 1);
        EXPECT_EQ(budget.Used(), bankCost + stringCost);
        EXPECT_FALSE(budget.Exceeded());
    }
    // Budgets of exactly what the tables cost: everything is held, nothing is left.
    const struct {
        const char* what;
        int64_t limit;
        bool bank;
        bool strings;
    } exact[] = {
        {"the bank", bankCost, true, false},
        {"the strings", stringCost, false, true},
        {"both", bankCost + stringCost, true, true},
    };
    for (const auto& c : exact) {
        SCOPED_TRACE(c.what);
        KRepBudget budget(c.limit);
        KRepCommandDict commands;
        KRepFrameMap frames;
        KRepStringDict strings;
        if (c.bank) {
            EXPECT_EQ(file.ReadBank(&commands, &frames, 1, &budget), 1);
            EXPECT_EQ(commands.ReverseCount(), sizes.commands);
        }
        if (c.strings) {
            EXPECT_EQ(file.ReadStrings(&strings, &budget), 1);
            EXPECT_EQ(strings.ReverseCount(), sizes.strings);
        }
        EXPECT_EQ(budget.Used(), c.limit);
        EXPECT_FALSE(budget.Exceeded());
        EXPECT_FALSE(budget.Take(1));
    }
    // Budgets just short of each table: the read fails, the budget says why, and the table
    // holds no more than the budget allowed.
    {
        KRepBudget budget(bankCost - 1);
        KRepCommandDict commands;
        KRepFrameMap frames;
        EXPECT_EQ(file.ReadBank(&commands, &frames, 1, &budget), 0);
        EXPECT_TRUE(budget.Exceeded());
        EXPECT_LE(budget.Used(), bankCost - 1);
    }
    {
        KRepBudget budget(stringCost / 2);
        KRepStringDict strings;
        EXPECT_EQ(file.ReadStrings(&strings, &budget), 0);
        EXPECT_TRUE(budget.Exceeded());
        EXPECT_LE(strings.ReverseCount(), sizes.strings / 2);
    }
    {
        // The groups' entries are charged together before the map reserves them.
        KRepBudget budget(sizes.commands * KRepBudget::CommandCost(sizes.blockSize) +
                          sizes.groups * KRepBudget::GroupCost(0) - 1);
        KRepCommandDict commands;
        KRepFrameMap frames;
        EXPECT_EQ(file.ReadBank(&commands, &frames, 1, &budget), 0);
        EXPECT_EQ(frames.GroupCount(), 0);
        EXPECT_EQ(frames.HeapBytes(), 0u);
    }
}

TEST(ReadBudget, AStopRequestFailsAReadWithinSixtyFourKilobytes) {
    test::ScratchFolder dir;
    const Sizes sizes{300, 4000, 2000, 100, 0, 0};  // a 1.6 MB bank
    WriteReplay(dir / "replay", sizes);
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "replay").c_str(), "rb"), 1);
    file.ReadHeader();
    int asked = 0;
    file.SetStopCheck([&asked] { return ++asked >= 3; });
    KRepCommandDict commands;
    KRepFrameMap frames;
    EXPECT_EQ(file.ReadBank(&commands, &frames, 1), 0);
    EXPECT_EQ(asked, 3);
    // At most three times 64 KiB were read: about 50 of the 4,000-byte commands.
    EXPECT_LE(commands.ReverseCount(), 3 * 65536 / 4000 + 1);
    EXPECT_EQ(frames.GroupCount(), 0);

    file.SetStopCheck({});
    commands.Clear();
    EXPECT_EQ(file.ReadBank(&commands, &frames, 1), 1);
    EXPECT_EQ(commands.ReverseCount(), sizes.commands);
}

}  // namespace
}  // namespace yq
