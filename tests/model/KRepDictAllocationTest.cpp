// A key that a table already holds is found without touching the heap: capture runs once per
// host command and must not allocate for a command the bank already has.
//
// Every heap allocation of this program is counted, malloc and operator new alike: under a
// sanitizer through its allocation hook, otherwise by standing in for the C allocator (which
// operator new also goes through). The counts of adding a new key show the counter works.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "model/KRepDict.h"
#include "model/LittleEndian.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define YQ_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YQ_TEST_SANITIZED 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void CountAllocation() {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef YQ_TEST_SANITIZED
// The sanitizer runtimes' allocation hook (declared here; not every toolchain ships the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

void OnMalloc(const volatile void*, size_t) {
    CountAllocation();
}
void OnFree(const volatile void*) {}

bool InstallHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    return installed;
}

}  // namespace
#else
// glibc's own entry points; ours forward to them and count.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) noexcept {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
    CountAllocation();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    CountAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
}

namespace {
bool InstallHooks() {
    return true;
}
}  // namespace
#endif

namespace yq {
namespace {

// Counts the heap allocations made while it lives.
class AllocationCount {
  public:
    AllocationCount() {
        g_allocations = 0;
        g_counting = true;
    }
    int Stop() {
        g_counting = false;
        return g_allocations.load();
    }

  private:
    AllocationCount(const AllocationCount&) = delete;
};

class PresentKeyLookup : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InstallHooks()); }
};

TEST_F(PresentKeyLookup, StringTableAllocatesNothing) {
    KRepStringDict dict;
    for (const char* text : {"alpha", "beta", "gamma", "delta", "a much longer text of a command"})
        dict.FindOrAdd(text, 0);
    char scratch[] = "gamma and more";

    AllocationCount count;
    const uint16_t bySize0 = dict.FindOrAdd("beta", 0);
    const uint16_t bySize = dict.FindOrAdd(scratch, 5);
    uint16_t found = 0;
    const bool findOk = dict.Find("delta", &found);
    EXPECT_EQ(count.Stop(), 0);
    EXPECT_EQ(bySize0, 2);
    EXPECT_EQ(bySize, 3);
    EXPECT_TRUE(findOk);
    EXPECT_EQ(found, 4);

    // A new key costs at least its copy (the index may grow too).
    AllocationCount added;
    const uint16_t id = dict.FindOrAdd("epsilon", 0);
    EXPECT_GE(added.Stop(), 1);
    EXPECT_EQ(id, 6);
}

TEST_F(PresentKeyLookup, CommandTableAllocatesNothing) {
    KRepCommandDict dict;
    for (int i = 0; i < 100; ++i) {
        KRepOwnedCommand command = KRepOwnedCommand::Allocate(10, 0);
        ASSERT_TRUE(command.HasBlock());
        std::memset(command.Block() + 2, 0, 8);
        yq::EncodeI32(command.Block() + 2, i);
        uint16_t id = 0;
        ASSERT_TRUE(dict.FindOrAdd(std::move(command), &id));
    }
    // The recorder builds a command in a scratch area and allocates only for a new one.
    uint8_t scratch[10] = {};
    yq::EncodeU16(scratch, 10);
    yq::EncodeI32(scratch + 2, 42);
    KRepCommand probe(10, scratch);

    // A present key handed in by move: found, and its block freed (freeing is not counted).
    KRepOwnedCommand present = KRepOwnedCommand::CopyOf(probe);
    ASSERT_TRUE(present.HasBlock());
    AllocationCount count;
    uint16_t foundId = 0;
    const bool found = dict.Find(probe, &foundId);
    uint16_t addId = 0;
    const bool added = dict.FindOrAdd(std::move(present), &addId);
    EXPECT_EQ(count.Stop(), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(foundId, 43);
    EXPECT_FALSE(added);
    EXPECT_EQ(addId, 43);
    EXPECT_EQ(probe.GetBlock(), scratch);

    // A new command costs at least the block the table takes over.
    AllocationCount insert;
    KRepOwnedCommand fresh = KRepOwnedCommand::CopyOf(probe);
    ASSERT_TRUE(fresh.HasBlock());
    yq::EncodeI32(fresh.Block() + 2, 1000);
    uint16_t id = 0;
    EXPECT_TRUE(dict.FindOrAdd(std::move(fresh), &id));
    EXPECT_GE(insert.Stop(), 1);
    EXPECT_EQ(id, 101);
}

// The recorder's banks keep their keys in an arena: a new command is copied there, so after the
// first bank has grown the arena, refilling the table after Clear allocates nothing at all, new
// commands included (Reserve has made room for the index and the key storage).
TEST_F(PresentKeyLookup, ArenaTableAddsNewCommandsWithoutAllocatingOnceItsChunksExist) {
    KRepCommandDict dict;
    dict.Reserve(3000);
    ASSERT_TRUE(dict.KeepKeysInArena());
    uint8_t scratch[200] = {};
    yq::EncodeU16(scratch, sizeof scratch);
    const auto fill = [&](int base) {
        for (int i = 0; i < 3000; ++i) {
            yq::EncodeI32(scratch + 2, base + i);
            uint16_t id = 0;
            bool taken = false;
            const bool added = dict.FindOrTake(
                KRepCommand(10, scratch),
                [&] {
                    taken = true;
                    return KRepOwnedCommand();
                },
                KRepCommandDict::kMaxKeys, &id);
            ASSERT_TRUE(added);
            ASSERT_FALSE(taken) << "the table copies the key itself";
            ASSERT_EQ(id, i + 1);
        }
    };
    fill(0);
    dict.Clear();
    AllocationCount count;
    fill(5000);
    EXPECT_EQ(count.Stop(), 0);
}

TEST_F(PresentKeyLookup, PointAndNamedRefTablesAllocateNothing) {
    KRepPointDict points;
    KRepNamedRefDict refs;
    for (int i = 0; i < 50; ++i) {
        KRepPoint point;
        point.x = i;
        const KRepPackedPoint packed = KRepPackedPoint::Pack(point);
        const KRepNamedRef ref = KRepNamedRef::Make(i, 0, 0, 0, 1);
        uint16_t id = 0;
        ASSERT_TRUE(points.FindOrAdd(&packed, &id));
        ASSERT_TRUE(refs.FindOrAdd(&ref, &id));
    }
    KRepPoint point;
    point.x = 17;
    const KRepPackedPoint packed = KRepPackedPoint::Pack(point);
    const KRepNamedRef ref = KRepNamedRef::Make(33, 0, 0, 0, 1);

    AllocationCount count;
    uint16_t pointId = 0;
    uint16_t refId = 0;
    const bool pointAdded = points.FindOrAdd(&packed, &pointId);
    const bool refAdded = refs.FindOrAdd(&ref, &refId);
    EXPECT_EQ(count.Stop(), 0);
    EXPECT_FALSE(pointAdded);
    EXPECT_FALSE(refAdded);
    EXPECT_EQ(pointId, 18);
    EXPECT_EQ(refId, 34);
}

// The player looks entries up by id for every command and draw item it plays. That never
// allocates, not even for a gap in the ids a (hostile) file held, where an empty entry is stored.
TEST_F(PresentKeyLookup, LookupsByIdAllocateNothingEvenForGaps) {
    KRepCommandDict commands;
    KRepPointDict points;
    for (uint16_t id : {1, 2, 5, 7}) {
        KRepOwnedCommand command = KRepOwnedCommand::Allocate(25, 0);
        ASSERT_TRUE(command.HasBlock());
        ASSERT_TRUE(commands.AddById(id, std::move(command)));
        KRepPackedPoint point;
        point.bytes[0] = static_cast<uint8_t>(id);
        ASSERT_TRUE(points.AddById(id, &point));
    }

    AllocationCount count;
    KRepCommand* hidden = commands.GetById(5);  // above the four entries read: unresolved
    KRepCommand* gap = commands.GetById(3);     // stores an empty entry: five entries now
    KRepCommand* present = commands.GetById(5);
    KRepCommand* beyond = commands.GetById(6);
    KRepPackedPoint* pointGap = points.GetById(4);
    KRepPackedPoint* pointPresent = points.GetById(2);
    EXPECT_EQ(count.Stop(), 0);

    EXPECT_EQ(hidden, nullptr);
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->GetType(), 25);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->GetBlock(), nullptr);
    EXPECT_EQ(beyond, nullptr);
    ASSERT_NE(pointGap, nullptr);
    EXPECT_EQ(pointGap->bytes[0], 0);
    ASSERT_NE(pointPresent, nullptr);
    EXPECT_EQ(pointPresent->bytes[0], 2);
    EXPECT_EQ(commands.ReverseCount(), 5);  // the gap's empty entry counts from now on
}

// A reserved table takes new keys up to its room without allocating (the recorder reserves its
// banks at the start, so capture never rebuilds an index), ids and lookups as without room.
TEST_F(PresentKeyLookup, ReservedRoomTakesNewKeysWithoutAllocating) {
    KRepPointDict points;
    KRepPointDict unreserved;
    constexpr int kKeys = 40000;
    points.Reserve(kKeys);
    std::vector<KRepPackedPoint> keys;
    for (int i = 0; i < kKeys; ++i) {
        KRepPoint point;
        point.x = i * 3;
        point.y = -i;
        keys.push_back(KRepPackedPoint::Pack(point));
    }

    AllocationCount count;
    for (const KRepPackedPoint& key : keys) {
        uint16_t id = 0;
        points.FindOrAdd(&key, &id);
    }
    EXPECT_EQ(count.Stop(), 0);

    for (int i = 0; i < kKeys; ++i) {
        uint16_t id = 0;
        ASSERT_TRUE(unreserved.FindOrAdd(&keys[static_cast<size_t>(i)], &id));
        uint16_t reservedId = 0;
        ASSERT_FALSE(points.FindOrAdd(&keys[static_cast<size_t>(i)], &reservedId));
        ASSERT_EQ(reservedId, id);
    }
    // The room stays across Clear.
    points.Clear();
    AllocationCount again;
    for (const KRepPackedPoint& key : keys) {
        uint16_t id = 0;
        points.FindOrAdd(&key, &id);
    }
    EXPECT_EQ(again.Stop(), 0);
    EXPECT_EQ(points.Count(), kKeys);
}

}  // namespace
}  // namespace yq
