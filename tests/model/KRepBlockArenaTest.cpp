// The player's block arena: blocks are distinct, aligned and writable whole; a reset bank cuts
// its blocks from the same chunks again; a trim keeps only what the next playback may reuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "model/KRepBlockArena.h"
#include "model/KRepDict.h"
#include "model/LittleEndian.h"

namespace yq {
namespace {

// The chunks the arena handed to its fresh-chunk call, in order.
std::vector<std::pair<void*, size_t>> g_freshChunks;
bool NoteFreshChunk(void* chunk, size_t size) {
    g_freshChunks.emplace_back(chunk, size);
    return true;
}

TEST(KRepBlockArena, BlocksDoNotOverlapAndChunksAreReusedAfterAReset) {
    g_freshChunks.clear();
    KRepBlockArena arena;
    arena.SetFreshChunk(&NoteFreshChunk);
    EXPECT_EQ(arena.Allocate(0), nullptr);
    EXPECT_EQ(arena.Allocate(65536), nullptr);

    // Sizes that do not fill a chunk evenly, so blocks also move on to new chunks.
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    for (size_t i = 0; i < 400; ++i) {
        const size_t size = 1 + (i * 7919) % 65535;
        uint8_t* block = arena.Allocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
        std::memset(block, static_cast<int>(i), size);
        blocks.emplace_back(block, size);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto [block, size] = blocks[i];
        for (size_t at = 0; at < size; at += 97)
            ASSERT_EQ(block[at], static_cast<uint8_t>(i)) << "block " << i << " overwritten";
        ASSERT_EQ(block[size - 1], static_cast<uint8_t>(i));
    }
    const size_t chunks = arena.ChunkCount();
    EXPECT_GT(chunks, 1u);
    // Every chunk was handed over once, whole, before a block was cut from it.
    ASSERT_EQ(g_freshChunks.size(), chunks);
    for (const auto& [block, size] : blocks) {
        size_t holders = 0;
        for (const auto& [chunk, chunkSize] : g_freshChunks) {
            EXPECT_EQ(chunkSize, KRepBlockArena::kChunkSize);
            const auto* start = static_cast<const uint8_t*>(chunk);
            if (block >= start && block + size <= start + chunkSize) ++holders;
        }
        EXPECT_EQ(holders, 1u);
    }

    arena.Reset();
    EXPECT_EQ(arena.Allocate(100), blocks[0].first) << "a reset bank starts at the first chunk";
    for (size_t i = 1; i < blocks.size(); ++i)
        ASSERT_NE(arena.Allocate(blocks[i].second), nullptr);
    EXPECT_EQ(arena.ChunkCount(), chunks) << "the same blocks fit the chunks already there";
    EXPECT_EQ(g_freshChunks.size(), chunks) << "a chunk used again is not handed over again";
}

TEST(KRepBlockArena, TrimKeepsAtMostTheKeptBytes) {
    KRepBlockArena arena;
    const size_t chunks = 2 * KRepBlockArena::kKeptBytes / KRepBlockArena::kChunkSize;
    for (size_t i = 0; i < chunks * 16; ++i)
        ASSERT_NE(arena.Allocate(65535), nullptr);
    EXPECT_GE(arena.ChunkCount(), chunks);
    arena.Trim();
    EXPECT_EQ(arena.ChunkCount(), KRepBlockArena::kKeptBytes / KRepBlockArena::kChunkSize);
    arena.Release();
    EXPECT_EQ(arena.ChunkCount(), 0u);
    EXPECT_NE(arena.Allocate(10), nullptr);
}

// A table holding arena blocks never frees them (the sanitizer builds would report a free of a
// pointer inside a chunk), and serves them as it serves owned ones.
TEST(KRepBlockArena, TablesBorrowArenaBlocks) {
    KRepBlockArena arena;
    KRepCommandDict table;
    for (uint16_t id = 1; id <= 50; ++id) {
        uint8_t* block = arena.Allocate(6);
        ASSERT_NE(block, nullptr);
        EncodeU16(block, 6);
        EncodeI32(block + 2, id * 3);
        ASSERT_TRUE(table.AddBorrowedById(id, KRepCommand(4, block)));
    }
    uint8_t* tooSmall = arena.Allocate(2);
    EncodeU16(tooSmall, 1);
    EXPECT_FALSE(table.AddBorrowedById(51, KRepCommand(4, tooSmall)));
    EXPECT_FALSE(table.AddBorrowedById(7, KRepCommand(4, arena.Allocate(6)))) << "present id";
    ASSERT_NE(table.GetById(7), nullptr);
    EXPECT_EQ(DecodeI32(table.GetById(7)->GetBlock() + 2), 21);
    EXPECT_EQ(table.ReverseCount(), 50);

    // Owned and borrowed entries side by side: Clear frees only the owned one.
    KRepOwnedCommand owned = KRepOwnedCommand::Allocate(4, 6);
    ASSERT_TRUE(owned.HasBlock());
    EncodeI32(owned.Block() + 2, -1);
    ASSERT_TRUE(table.AddById(60, std::move(owned)));
    table.Clear();
    EXPECT_EQ(table.ReverseCount(), 0);
    arena.Reset();
}

// A command table keeping its keys in an arena stores copies there: the caller's bytes stay its
// own (a scratch block reused for the next command, a holder that frees its block), the table's
// copy keeps the command after the caller's bytes change, and Clear gives every copy back without
// a free of a pointer inside a chunk (the sanitizer builds would report one).
TEST(KRepBlockArena, CommandTableCopiesItsKeysIntoItsArena) {
    KRepCommandDict table;
    ASSERT_TRUE(table.KeepKeysInArena());
    uint8_t scratch[8] = {};
    EncodeU16(scratch, 8);
    for (int round = 0; round < 2; ++round) {
        for (int32_t value = 0; value < 40; ++value) {
            EncodeI32(scratch + 2, value);
            uint16_t id = 0;
            ASSERT_TRUE(table.FindOrTake(
                KRepCommand(5, scratch), [] { return KRepOwnedCommand(); }, 100, &id));
            ASSERT_EQ(id, value + 1);
        }
        // A holder handed in keeps its block, which it frees; the table found or copied it.
        KRepOwnedCommand owned = KRepOwnedCommand::CopyOf(KRepCommand(5, scratch));
        uint16_t id = 0;
        EXPECT_FALSE(table.FindOrAdd(std::move(owned), &id)) << "present";
        EXPECT_EQ(id, 40);
        KRepOwnedCommand fresh = KRepOwnedCommand::CopyOf(KRepCommand(6, scratch));
        EXPECT_TRUE(table.FindOrAdd(std::move(fresh), &id));
        EXPECT_EQ(id, 41);
        EncodeI32(scratch + 2, -7);
        for (uint16_t at = 1; at <= 40; ++at) {
            const KRepCommand* key = table.KeyById(at);
            ASSERT_NE(key, nullptr);
            EXPECT_NE(key->GetBlock(), scratch);
            EXPECT_EQ(DecodeI32(key->GetBlock() + 2), at - 1) << "round " << round;
        }
        EXPECT_FALSE(table.KeepKeysInArena()) << "only while empty";
        table.Clear();
        EXPECT_EQ(table.Count(), 0);
    }
    uint8_t tooSmall[2] = {1, 0};
    uint16_t id = 7;
    EXPECT_FALSE(table.FindOrTake(
        KRepCommand(5, tooSmall), [] { return KRepOwnedCommand(); }, 100, &id));
    EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace yq
