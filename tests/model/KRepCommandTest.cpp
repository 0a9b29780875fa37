// The command record: allocation by size or type default, the table order and equality, the
// deep copy, and the plain-value ownership rules (only Release frees).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/KRepCommand.h"
#include "model/LittleEndian.h"

namespace yq {
namespace {

// A record of the given type whose block has the given size word and fields.
KRepCommand MakeCommand(int32_t type, const std::vector<uint8_t>& fields) {
    KRepCommand command;
    const int size = static_cast<int>(fields.size()) + 2;
    EXPECT_TRUE(command.Allocate(type, size));
    if (!fields.empty()) std::memcpy(command.GetBlock() + 2, fields.data(), fields.size());
    return command;
}

TEST(KRepCommand, AllocateWritesTheSizeWordOrFails) {
    struct Case {
        int32_t type;
        int size;
        int expected;  // 0: no block
    };
    const Case cases[] = {
        {21, 0, 18442},                    // largest default
        {11, 0, 6},                        // default of a draw-list type
        {12, 200, 200},                    // explicit size wins over the default
        {5, 2, 2},                         // smallest block: the size word alone
        {5, 65535, 65535}, {3, 0, 0},      // no default size
        {26, 0, 0},                        // beyond the defined types
        {-1, 0, 0},                        // negative type
        {5, 1, 0},                         // too small for the size word
        {5, -4, 0},        {5, 65536, 0},  // does not fit the size word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        KRepCommand command;
        const bool ok = command.Allocate(c.type, c.size);
        EXPECT_EQ(command.GetType(), c.type);
        if (c.expected == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(command.GetBlock(), nullptr);
            EXPECT_EQ(command.BlockSize(), 0);
        } else {
            ASSERT_TRUE(ok);
            ASSERT_NE(command.GetBlock(), nullptr);
            EXPECT_EQ(DecodeU16(command.GetBlock()), c.expected);
            EXPECT_EQ(command.BlockSize(), c.expected);
            // The whole block is addressable (ASan checks the last byte).
            command.GetBlock()[c.expected - 1] = 0xAB;
            command.Release();
        }
    }
}

TEST(KRepCommand, DefaultSizesByType) {
    const int expected[26] = {14, 14, 9,  0,  6,  2,  4, 4,  4,     14, 10, 6,  7,
                              33, 27, 21, 14, 14, 19, 8, 10, 18442, 13, 4,  12, 2};
    for (int32_t type = 0; type < 26; ++type)
        EXPECT_EQ(KRepCommand::DefaultSize(type), expected[type]) << "type " << type;
    EXPECT_EQ(KRepCommand::DefaultSize(-1), 0);
    EXPECT_EQ(KRepCommand::DefaultSize(26), 0);
    EXPECT_EQ(KRepCommand::DefaultSize(INT32_MIN), 0);
    EXPECT_EQ(KRepCommand::DefaultSize(INT32_MAX), 0);
}

TEST(KRepCommand, OrderIsTypeThenSizeThenUnsignedBytes) {
    struct Case {
        const char* what;
        int32_t typeA;
        std::vector<uint8_t> fieldsA;
        int32_t typeB;
        std::vector<uint8_t> fieldsB;
    };
    // In every case a comes strictly before b.
    const Case cases[] = {
        {"type decides over size and bytes", 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 22, {0x00}},
        {"types are signed", -1, {0xFF}, 0, {0x00}},
        {"shorter block first whatever the bytes", 12, std::vector<uint8_t>(28, 0xFF), 12,
         std::vector<uint8_t>(38, 0x00)},
        {"bytes are unsigned", 5, {0x01, 0x7F}, 5, {0x01, 0x80}},
        {"first differing byte decides", 5, {0x00, 0xFF, 0xFF}, 5, {0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRepCommand a = MakeCommand(c.typeA, c.fieldsA);
        KRepCommand b = MakeCommand(c.typeB, c.fieldsB);
        EXPECT_TRUE(KRepCommand::Less(a, b));
        EXPECT_FALSE(KRepCommand::Less(b, a));
        EXPECT_FALSE(KRepCommand::Equals(a, b));
        EXPECT_FALSE(KRepCommand::Equals(b, a));
        a.Release();
        b.Release();
    }
}

TEST(KRepCommand, EqualRecordsAreNeitherLessNorMissingBlocksEqual) {
    KRepCommand a = MakeCommand(5, {});
    KRepCommand b = MakeCommand(5, {});
    EXPECT_TRUE(KRepCommand::Equals(a, b));
    EXPECT_FALSE(KRepCommand::Less(a, b));
    EXPECT_FALSE(KRepCommand::Less(b, a));

    KRepCommand c = MakeCommand(7, {1, 2, 3, 4});
    KRepCommand d = MakeCommand(7, {1, 2, 3, 4});
    EXPECT_TRUE(KRepCommand::Equals(c, d));

    // Same type and bytes, one without a block, or both without: never equal.
    KRepCommand empty(5, nullptr);
    KRepCommand otherEmpty(5, nullptr);
    EXPECT_FALSE(KRepCommand::Equals(a, empty));
    EXPECT_FALSE(KRepCommand::Equals(empty, a));
    EXPECT_FALSE(KRepCommand::Equals(empty, otherEmpty));
    a.Release();
    b.Release();
    c.Release();
    d.Release();
}

TEST(KRepCommand, CopyFromMakesAnIndependentBlock) {
    KRepCommand original = MakeCommand(9, {1, 2, 3});
    KRepCommand copy;
    ASSERT_TRUE(copy.CopyFrom(&original));
    EXPECT_EQ(copy.GetType(), 9);
    ASSERT_NE(copy.GetBlock(), original.GetBlock());
    EXPECT_TRUE(KRepCommand::Equals(copy, original));

    original.GetBlock()[3] = 0x55;
    EXPECT_FALSE(KRepCommand::Equals(copy, original));
    EXPECT_EQ(copy.GetBlock()[3], 2);
    original.Release();
    copy.Release();
}

TEST(KRepCommand, CopyFromWithoutSourceBlockTakesOnlyTheType) {
    KRepCommand source(17, nullptr);
    KRepCommand record;
    ASSERT_TRUE(record.Allocate(2, 0));
    uint8_t* previous = record.GetBlock();
    EXPECT_FALSE(record.CopyFrom(&source));
    EXPECT_EQ(record.GetType(), 17);
    EXPECT_EQ(record.GetBlock(), nullptr);
    std::free(previous);  // a record never frees what it pointed at before

    KRepCommand untouched(3, nullptr);
    EXPECT_FALSE(untouched.CopyFrom(nullptr));
    EXPECT_EQ(untouched.GetType(), 3);
}

TEST(KRepCommand, OnlyReleaseFreesTheBlock) {
    KRepCommand record;
    ASSERT_TRUE(record.Allocate(8, 0));
    uint8_t* block = record.GetBlock();

    KRepCommand shared = record;  // a copy shares the block
    EXPECT_EQ(shared.GetBlock(), block);
    record.Clear();
    EXPECT_EQ(record.GetType(), 0);
    EXPECT_EQ(record.GetBlock(), nullptr);
    // Clear released nothing: the block is still usable through the copy.
    shared.GetBlock()[3] = 7;

    shared.Release();
    EXPECT_EQ(shared.GetBlock(), nullptr);
    EXPECT_EQ(shared.GetType(), 8);
    shared.Release();  // a second Release has no block to free

    KRepCommand adopted;
    auto* built = static_cast<uint8_t*>(std::malloc(4));
    ASSERT_NE(built, nullptr);
    EncodeU16(built, 4);
    adopted.SetType(6);
    adopted.SetBlock(built);
    EXPECT_EQ(adopted.BlockSize(), 4);
    adopted.Release();
}

}  // namespace
}  // namespace yq
