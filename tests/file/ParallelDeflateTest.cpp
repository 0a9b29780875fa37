// Deflating a file's body on helper threads: whatever the number of helpers (none started
// included), the packed bytes are those of the serial whole-file pack; the segments are primed so
// the ratio stays that of one stream; an independent inflater reads the result; every failure
// ends quietly with false.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/KRepParallelDeflate.h"
#include "file/KRepProgress.h"
#include "platform/Thread.h"
#include "tests/support/Files.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/PackedStream.h"
#include "tests/support/SampleBytes.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

constexpr int kHead = KRepProgress::kHeadRunBytes;
constexpr int kSegment = KRepProgress::kSegmentBytes;

using test::MemoryFile;
using test::MixedBytes;

std::vector<uint8_t> SerialPack(const std::vector<uint8_t>& bytes) {
    MemoryFile source(bytes);
    MemoryFile packed;
    KRepProgress progress;
    EXPECT_TRUE(progress.PackStreamChecked(&packed, &source));
    return packed.bytes;
}

std::vector<uint8_t> ParallelPack(const std::vector<uint8_t>& bytes, int helpers) {
    MemoryFile source(bytes);
    MemoryFile packed;
    EXPECT_TRUE(KRepParallelDeflate::PackFile(&source, &packed, helpers));
    return packed.bytes;
}

TEST(ParallelDeflate, AnyHelperCountWritesTheBytesOfTheSerialPack) {
    const std::vector<size_t> sizes = {
        0,
        500,                          // shorter than the header: the head run alone
        kHead,                        // the header alone
        kHead + 1,                    // one body byte
        kHead + kSegment - 1,         // one segment, a byte short
        kHead + kSegment,             // exactly one segment
        kHead + kSegment + 1,         // a second segment of one byte
        kHead + 5 * kSegment + 12345  // more segments than slots for one helper
    };
    for (size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::vector<uint8_t> bytes = MixedBytes(size, static_cast<uint32_t>(size));
        const std::vector<uint8_t> serial = SerialPack(bytes);
        for (int helpers : {0, 1, 2, 4}) {
            SCOPED_TRACE("helpers " + std::to_string(helpers));
            EXPECT_EQ(ParallelPack(bytes, helpers), serial);
        }
        // No helper can be started: the calling thread deflates every segment itself.
        platform::SetThreadStartFailureForTesting(true);
        EXPECT_EQ(ParallelPack(bytes, 4), serial);
        platform::SetThreadStartFailureForTesting(false);
        std::vector<uint8_t> unpacked;
        std::string error;
        EXPECT_TRUE(test::InflatePacked(serial, &unpacked, &error)) << error;
        EXPECT_EQ(unpacked, bytes);
    }
}

TEST(ParallelDeflate, HelpersKeepingOffAProcessorWriteTheSameBytes) {
    // The helpers follow the processor this thread publishes, between their chunks; where the
    // system refuses them the affinity, they deflate on wherever they run.
    const std::vector<uint8_t> bytes = MixedBytes(kHead + 3 * kSegment + 777, 5);
    const std::vector<uint8_t> serial = SerialPack(bytes);
    platform::KAvoidedProcessor avoided;
    avoided.Publish();
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "affinity refused" : "affinity set");
        platform::SetThreadAffinityFailureForTesting(refused);
        MemoryFile source(bytes);
        MemoryFile packed;
        unsigned char head[kHead];
        ASSERT_EQ(source.Read(head, 1, kHead), kHead);
        ASSERT_TRUE(KRepProgress::DeflateHeadRun(head, kHead, &packed));
        EXPECT_TRUE(KRepParallelDeflate::Deflate(&source, kHead, static_cast<int64_t>(bytes.size()),
                                                 &packed, 2, {}, &avoided));
        platform::SetThreadAffinityFailureForTesting(false);
        EXPECT_EQ(packed.bytes, serial);
    }
}

// 20,000 bytes of noise repeated after a zeroed header: every segment after the first starts
// inside a repeat, so only a run primed with the bytes before it finds the match.
std::vector<uint8_t> RepeatedNoise(const std::vector<uint8_t>& noise) {
    std::vector<uint8_t> bytes(kHead, 0);
    while (bytes.size() < static_cast<size_t>(kHead + 4 * kSegment + 777))
        bytes.insert(bytes.end(), noise.begin(), noise.end());
    return bytes;
}

TEST(ParallelDeflate, PrimedSegmentsKeepTheRatioOfOneStream) {
    const std::vector<uint8_t> noise = MixedBytes(20000, 99);
    const std::vector<uint8_t> bytes = RepeatedNoise(noise);
    // Against one stream of the whole file, made with zlib alone: unprimed segments would store
    // the noise anew, once for each of the four after the first.
    const std::vector<uint8_t> oneStream = test::PackSyncFlushed(bytes);
    EXPECT_LT(ParallelPack(bytes, 4).size(), oneStream.size() + noise.size() / 4);
}

TEST(ParallelDeflate, IndependentInflaterReadsThePrimedSegments) {
    const std::vector<uint8_t> bytes = RepeatedNoise(MixedBytes(20000, 99));
    test::ScratchFolder dir;
    ASSERT_TRUE(test::WriteFile(dir / "packed", ParallelPack(bytes, 4)));
    ASSERT_TRUE(test::WriteFile(dir / "unpacked", bytes));
    const std::string command = "python3 '" YQ_SOURCE_DIR "/tests/file/inflate_check.py' '" +
                                (dir / "packed") + "' '" + (dir / "unpacked") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ParallelDeflate, FailuresEndWithFalseAndEveryHelperEnded) {
    const std::vector<uint8_t> bytes = MixedBytes(kHead + 7 * kSegment + 5, 3);
    const int64_t size = static_cast<int64_t>(bytes.size());
    struct Case {
        const char* name;
        size_t readLimit;  // the source reads nothing past this
        int writesLeft;    // writes of the destination that succeed
        bool writeFirstFails;
    };
    const Case cases[] = {
        {"the first segment cannot be read", kHead + 100, -1, false},
        {"a later segment cannot be read", kHead + 4 * kSegment + 1, -1, false},
        {"the first run cannot be written", static_cast<size_t>(-1), 0, false},
        {"a later run cannot be written", static_cast<size_t>(-1), 3, false},
        {"the start of the stream cannot be written", static_cast<size_t>(-1), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int helpers : {0, 4}) {
            SCOPED_TRACE("helpers " + std::to_string(helpers));
            MemoryFile source(bytes);
            source.readLimit = c.readLimit;
            MemoryFile packed;
            packed.writesLeft = c.writesLeft;
            bool wroteFirst = false;
            EXPECT_FALSE(KRepParallelDeflate::Deflate(&source, kHead, size, &packed, helpers, [&] {
                wroteFirst = true;
                return !c.writeFirstFails;
            }));
            // The start of the stream is never written after a failure of what it precedes.
            if (c.readLimit < static_cast<size_t>(kHead + kSegment)) {
                EXPECT_FALSE(wroteFirst);
            }
            if (c.writeFirstFails) {
                EXPECT_TRUE(packed.bytes.empty());
            }
        }
    }
    // Nothing to read from, nowhere to write, a range backwards or starting inside a segment.
    MemoryFile source(bytes);
    MemoryFile packed;
    EXPECT_FALSE(KRepParallelDeflate::Deflate(nullptr, kHead, size, &packed, 2));
    EXPECT_FALSE(KRepParallelDeflate::Deflate(&source, kHead, size, nullptr, 2));
    EXPECT_FALSE(KRepParallelDeflate::Deflate(&source, size, kHead, &packed, 2));
    EXPECT_FALSE(KRepParallelDeflate::Deflate(&source, kHead + 32768, size, &packed, 2));
    EXPECT_TRUE(packed.bytes.empty());
    // An empty range writes only what goes first.
    EXPECT_TRUE(KRepParallelDeflate::Deflate(&source, kHead + kSegment, kHead + kSegment, &packed,
                                             2, [&] { return packed.Write("x", 1, 1) == 1; }));
    EXPECT_EQ(packed.bytes, std::vector<uint8_t>{'x'});
}

}  // namespace
}  // namespace yq
