// The capture-to-writer queue: records come out whole and in order across the ring's wrap, a
// record that does not fit is refused without disturbing what is queued, and two threads can
// use it at once (run under ThreadSanitizer).
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "journal/KRepJournalQueue.h"

namespace yq {
namespace {

std::vector<uint8_t> Pattern(uint32_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 131 + i * 7);
    return bytes;
}

TEST(JournalQueue, RecordsComeOutWholeAndInOrderAcrossTheWrap) {
    KRepJournalQueue queue(256);
    ASSERT_EQ(queue.Capacity(), 256u);
    std::vector<uint8_t> out;
    uint32_t pushed = 0;
    uint32_t popped = 0;
    // Sizes that do not divide the ring, so records and their length words straddle its end.
    for (int round = 0; round < 2000; ++round) {
        const size_t size = 1 + (round * 37) % 90;
        const auto head = Pattern(pushed, size / 3);
        const auto tail = Pattern(pushed + 1000, size - size / 3);
        if (queue.Push(head.data(), static_cast<uint32_t>(head.size()), tail.data(),
                       static_cast<uint32_t>(tail.size()))) {
            ++pushed;
        } else {
            // Full: take one out, which must make room for this one.
            ASSERT_TRUE(queue.Pop(&out));
            ++popped;
            --round;
            continue;
        }
        if (round % 3 == 0) {
            ASSERT_TRUE(queue.Pop(&out));
            ++popped;
        }
    }
    while (queue.Pop(&out))
        ++popped;
    EXPECT_EQ(pushed, popped);
    EXPECT_TRUE(queue.Empty());
}

TEST(JournalQueue, ContentSurvivesTheWrap) {
    KRepJournalQueue queue(128);
    std::vector<uint8_t> out;
    for (uint32_t n = 0; n < 500; ++n) {
        const auto head = Pattern(n, 5);
        const auto tail = Pattern(n + 7, 40 + n % 23);
        ASSERT_TRUE(queue.Push(head.data(), 5, tail.data(), static_cast<uint32_t>(tail.size())));
        ASSERT_TRUE(queue.Pop(&out));
        std::vector<uint8_t> expected = head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        ASSERT_EQ(out, expected) << n;
    }
}

TEST(JournalQueue, AFullRingRefusesAndKeepsWhatItHolds) {
    KRepJournalQueue queue(64);
    const auto a = Pattern(1, 28);
    const auto b = Pattern(2, 28);
    ASSERT_TRUE(queue.Push(a.data(), 28));  // 32 bytes with its length
    ASSERT_TRUE(queue.Push(b.data(), 28));  // ring full
    EXPECT_FALSE(queue.Push(a.data(), 1));
    const auto big = Pattern(3, 61);
    EXPECT_FALSE(queue.Push(big.data(), 61));  // larger than the ring can ever hold
    std::vector<uint8_t> out;
    ASSERT_TRUE(queue.Pop(&out));
    EXPECT_EQ(out, a);
    ASSERT_TRUE(queue.Push(a.data(), 28));
    ASSERT_TRUE(queue.Pop(&out));
    EXPECT_EQ(out, b);
    ASSERT_TRUE(queue.Pop(&out));
    EXPECT_EQ(out, a);
    EXPECT_FALSE(queue.Pop(&out));
    // An empty record is a record too.
    ASSERT_TRUE(queue.Push(nullptr, 0));
    ASSERT_TRUE(queue.Pop(&out));
    EXPECT_TRUE(out.empty());
}

// A record written in place takes the same room and comes out as a pushed one would. Where it
// would straddle the ring's end or the room is not known to be there, Reserve gives nothing and
// queues nothing, and Push (which wraps) takes the record instead.
TEST(JournalQueue, RecordsWrittenInPlaceMixWithPushedOnes) {
    KRepJournalQueue queue(128);
    std::vector<uint8_t> out;
    int inPlace = 0;
    int refused = 0;
    for (uint32_t n = 0; n < 600; ++n) {
        const auto bytes = Pattern(n, 3 + n % 29);
        const auto size = static_cast<uint32_t>(bytes.size());
        if (n % 2 == 0) {
            if (uint8_t* at = queue.Reserve(size)) {
                std::copy(bytes.begin(), bytes.end(), at);
                queue.Publish(size);
                ++inPlace;
            } else {
                ++refused;
                EXPECT_TRUE(queue.Empty()) << n;  // refused with nothing queued
                ASSERT_TRUE(queue.Push(bytes.data(), size)) << n;
            }
        } else {
            ASSERT_TRUE(queue.Push(bytes.data(), size)) << n;
        }
        ASSERT_TRUE(queue.Pop(&out));
        ASSERT_EQ(out, bytes) << n;
    }
    // Both ways were taken: some records fitted before the end, some had to wrap.
    EXPECT_GT(inPlace, 100);
    EXPECT_GT(refused, 5);
    // A full ring reserves nothing.
    const auto filler = Pattern(9, 60);
    ASSERT_TRUE(queue.Push(filler.data(), 60));
    ASSERT_TRUE(queue.Push(filler.data(), 60));
    EXPECT_EQ(queue.Reserve(1), nullptr);
    EXPECT_EQ(queue.Reserve(200), nullptr);
}

// Passes `records` records (record n: Pattern(n, sizeOf(n))) from this thread to a consumer
// thread, which checks each as it comes out and, when `populateWindow` is not 0, makes pages
// resident ahead of the producer before each pop.
void PassBetweenTwoThreads(KRepJournalQueue& queue, uint32_t records, size_t (*sizeOf)(uint32_t),
                           uint32_t populateWindow) {
    std::thread consumer([&queue, records, sizeOf, populateWindow] {
        std::vector<uint8_t> out;
        uint32_t next = 0;
        while (next < records) {
            if (populateWindow != 0) queue.PopulateAhead(populateWindow);
            if (!queue.Pop(&out)) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(out, Pattern(next, sizeOf(next))) << next;
            ++next;
        }
    });
    for (uint32_t n = 0; n < records;) {
        const auto bytes = Pattern(n, sizeOf(n));
        if (queue.Push(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
            ++n;
        } else {
            std::this_thread::yield();
        }
    }
    consumer.join();
    EXPECT_TRUE(queue.Empty());
}

TEST(JournalQueue, OneProducerOneConsumerThread) {
    KRepJournalQueue queue(4096);
    PassBetweenTwoThreads(
        queue, 200000, [](uint32_t n) { return size_t{1} + n % 61; }, 0);
}

#if defined(__linux__)
long MinorFaultsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Fills a fresh ring once with records of a 4 KB source; the producer's page faults meanwhile.
// `populate`: a consumer thread makes the ring resident ahead of it first.
long ProducerFaultsFillingAFreshRing(uint32_t capacity, bool populate) {
    // Above the largest size the allocator serves from its heap: the ring is fresh pages.
    KRepJournalQueue queue(capacity);
    if (populate) std::thread([&queue, capacity] { queue.PopulateAhead(capacity); }).join();
    const auto bytes = Pattern(1, 4000);
    const long before = MinorFaultsOfThisThread();
    while (queue.Push(bytes.data(), 7, bytes.data() + 7, static_cast<uint32_t>(bytes.size() - 7))) {
    }
    return MinorFaultsOfThisThread() - before;
}

// A fresh ring's pages fault on whichever thread first writes them; made resident ahead by the
// consumer, they cost the producer no fault of its own (what faults remain are a sanitizer's
// shadow memory, the same with or without).
TEST(JournalQueue, PopulatingAheadTakesTheRingsFaultsOffTheProducer) {
    constexpr uint32_t kCapacity = 64u << 20;
    const long pages = static_cast<long>(kCapacity / static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
    const long unpopulated = ProducerFaultsFillingAFreshRing(kCapacity, false);
    const long populated = ProducerFaultsFillingAFreshRing(kCapacity, true);
    EXPECT_GE(unpopulated, pages * 9 / 10);
    EXPECT_LE(populated, unpopulated - pages * 9 / 10);
}
#endif

// The consumer making pages resident while the producer writes them changes no record.
TEST(JournalQueue, PopulatingAheadBesideAProducerChangesNoRecord) {
    KRepJournalQueue queue(1u << 20);
    PassBetweenTwoThreads(
        queue, 30000, [](uint32_t n) { return size_t{1} + (n * 31) % 700; }, 64u << 10);
}

}  // namespace
}  // namespace yq
