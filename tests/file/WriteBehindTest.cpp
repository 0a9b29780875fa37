// Writing behind the producer: whatever the stream's length and however it is committed, the
// destination receives exactly the committed bytes in order, in writes of at most one slot; the
// writes beyond the first slot happen on a helper thread, which the thread-start hook never sees
// and whose absence changes nothing but the thread; a failed write is reported; an abandoned
// stream leaves a prefix of whole slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "file/KRepProgress.h"
#include "file/KRepWriteBehind.h"
#include "platform/Thread.h"

namespace yq {
namespace {

constexpr int kSlot = KRepWriteBehind::kSlotBytes;

std::vector<uint8_t> Stream(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t state = 99;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        // Runs that deflate well next to runs that do not.
        bytes[i] =
            (i / 5000) % 2 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>(i % 7);
    }
    return bytes;
}

// A destination that keeps what it is given, the size of every write and the thread it came
// from, and fails the write numbered `failAt` (counted from 0; -1 never).
class KeepingFile : public IFile {
  public:
    int Close() override { return 1; }
    int Read(void* buffer, int size, int count) override {
        const size_t n = std::min(static_cast<size_t>(size) * count, bytes.size() - readAt);
        if (n > 0) std::memcpy(buffer, bytes.data() + readAt, n);
        readAt += n;
        return static_cast<int>(n) / size;
    }
    int Write(const void* data, int size, int count) override {
        std::lock_guard<std::mutex> guard(lock);
        const int n = size * count;
        const int index = static_cast<int>(writes.size());
        writes.push_back(n);
        threads.push_back(std::this_thread::get_id());
        if (index == failAt) return 0;
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return count;
    }
    int Seek(int, int) override { return 0; }
    int Tell() override { return 0; }
    int Size() override { return static_cast<int>(bytes.size()); }
    int Flush() override { return 1; }
    int IsEof() override { return readAt >= bytes.size() ? 1 : 0; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

    std::mutex lock;
    std::vector<uint8_t> bytes;
    size_t readAt = 0;
    std::vector<int> writes;
    std::vector<std::thread::id> threads;
    int failAt = -1;
};

// Commits `stream` in pieces of `piece` bytes (less where a slot ends).
void CommitAll(KRepWriteBehind* writer, const std::vector<uint8_t>& stream, int piece) {
    size_t at = 0;
    while (at < stream.size()) {
        int room = std::min<int>(piece, static_cast<int>(stream.size() - at));
        unsigned char* space = writer->Space(&room);
        ASSERT_GE(room, 1);
        std::memcpy(space, stream.data() + at, static_cast<size_t>(room));
        writer->Commit(room);
        at += static_cast<size_t>(room);
    }
}

std::atomic<int> g_hooked{0};
void CountStarted(platform::ThreadHandle*) {
    g_hooked.fetch_add(1);
}

class WriteBehind : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::SetThreadStartFailureForTesting(false);
        platform::SetThreadStartedHookForTesting(nullptr);
    }
};

TEST_F(WriteBehind, EveryLengthArrivesWholeInOrderInSlotSizedWrites) {
    const struct {
        size_t length;
        int piece;
        bool helperWrites;  // some write comes from another thread
    } cases[] = {
        {0, 32768, false},
        {1, 32768, false},
        {kSlot - 1, 32768, false},
        {kSlot, 32768, true},  // the first full slot starts the helper
        {kSlot + 1, 32768, true},
        {3 * kSlot + kSlot / 2, 1000, true},
        {10 * kSlot + 17, 32768, true},  // more slots than the ring holds
    };
    for (bool startFails : {false, true}) {
        platform::SetThreadStartFailureForTesting(startFails);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.length << " bytes, start fails " << startFails);
            const std::vector<uint8_t> stream = Stream(c.length);
            KeepingFile dst;
            KRepWriteBehind writer(&dst);
            CommitAll(&writer, stream, c.piece);
            EXPECT_TRUE(writer.Finish());
            EXPECT_EQ(dst.bytes, stream);
            for (int n : dst.writes)
                EXPECT_LE(n, kSlot);
            const bool fromHelper =
                std::any_of(dst.threads.begin(), dst.threads.end(),
                            [](std::thread::id id) { return id != std::this_thread::get_id(); });
            EXPECT_EQ(fromHelper, c.helperWrites && !startFails);
        }
    }
}

TEST_F(WriteBehind, BorrowedBytesArriveBetweenTheSlotsInTheOrderGiven) {
    // Borrowed runs before, between and after committed bytes (a partial slot is handed over
    // before a borrowed run that follows it), also longer than a slot.
    const std::vector<uint8_t> stream = Stream(9 * kSlot + 77);
    const struct {
        bool borrowed;
        size_t length;
    } runs[] = {{true, 3 * kSlot / 2}, {false, kSlot + 5}, {true, 10},   {false, 3},
                {true, kSlot},         {false, 4 * kSlot}, {true, 1000}, {false, 0}};
    for (bool startFails : {false, true}) {
        platform::SetThreadStartFailureForTesting(startFails);
        SCOPED_TRACE(startFails);
        KeepingFile dst;
        KRepWriteBehind writer(&dst);
        size_t at = 0;
        for (const auto& run : runs) {
            const std::vector<uint8_t> piece(stream.begin() + static_cast<long>(at),
                                             stream.begin() + static_cast<long>(at + run.length));
            if (run.borrowed) {
                writer.WriteBorrowed(stream.data() + at, static_cast<int>(run.length));
            } else {
                CommitAll(&writer, piece, 32768);
            }
            at += run.length;
        }
        EXPECT_TRUE(writer.Finish());
        EXPECT_EQ(dst.bytes,
                  std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(at)));
        for (int n : dst.writes)
            EXPECT_LE(n, kSlot);
    }
}

TEST_F(WriteBehind, AFailedWriteIsReportedByFinish) {
    // Four whole slots and a partial one: five writes, the failing one first, among them or
    // last (the partial slot, handed over by Finish).
    for (bool startFails : {false, true}) {
        platform::SetThreadStartFailureForTesting(startFails);
        for (int failAt : {0, 2, 4}) {
            SCOPED_TRACE(::testing::Message()
                         << "write " << failAt << ", start fails " << startFails);
            KeepingFile dst;
            dst.failAt = failAt;
            KRepWriteBehind writer(&dst);
            CommitAll(&writer, Stream(4 * kSlot + 5), 32768);
            EXPECT_FALSE(writer.Finish());
            EXPECT_EQ(dst.writes.size(), 5u);
            EXPECT_EQ(dst.bytes.size(), 4u * kSlot + 5 - dst.writes[failAt]);
        }
    }
}

TEST_F(WriteBehind, AnAbandonedStreamLeavesAPrefixOfWholeSlots) {
    const std::vector<uint8_t> stream = Stream(3 * kSlot + 100);
    KeepingFile dst;
    {
        KRepWriteBehind writer(&dst);
        CommitAll(&writer, stream, 32768);
        writer.Abandon();
        // Once abandoned, nothing more reaches the file.
        const size_t kept = dst.bytes.size();
        EXPECT_TRUE(writer.Finish());
        EXPECT_EQ(dst.bytes.size(), kept);
    }
    EXPECT_EQ(dst.bytes.size() % kSlot, 0u);
    EXPECT_LE(dst.bytes.size(), 3u * kSlot);
    EXPECT_TRUE(std::equal(dst.bytes.begin(), dst.bytes.end(), stream.begin()));
}

TEST_F(WriteBehind, AnUnpackWritesBehindUnseenByTheStartHook) {
    // A packed stream long enough for the helper, unpacked with the start hook set: the hook is
    // for the module's owner threads, so it is not called, and the bytes come out whole.
    KeepingFile source;
    const std::vector<uint8_t> unpacked = Stream(6 * kSlot + 333);
    source.bytes = unpacked;
    KeepingFile packed;
    KRepProgress progress;
    ASSERT_TRUE(progress.PackStreamChecked(&packed, &source));
    for (bool startFails : {false, true}) {
        SCOPED_TRACE(startFails);
        platform::SetThreadStartFailureForTesting(startFails);
        g_hooked.store(0);
        platform::SetThreadStartedHookForTesting(&CountStarted);
        packed.readAt = 0;
        KeepingFile restored;
        KRepProgress::UnpackReport report;
        EXPECT_TRUE(progress.UnpackStreamChecked(&restored, &packed, &report));
        platform::SetThreadStartedHookForTesting(nullptr);
        EXPECT_EQ(g_hooked.load(), 0);
        EXPECT_EQ(restored.bytes, unpacked);
        EXPECT_EQ(report.unpackedBytes, static_cast<long long>(unpacked.size()));

        // A destination that refuses a write makes the unpack say so.
        packed.readAt = 0;
        KeepingFile refusing;
        refusing.failAt = 1;
        EXPECT_FALSE(progress.UnpackStreamChecked(&refusing, &packed, &report));
        EXPECT_TRUE(report.writeFailed);
    }
}

}  // namespace
}  // namespace yq
