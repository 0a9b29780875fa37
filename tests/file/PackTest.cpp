// Packing a whole unpacked file into a never-finished zlib stream and unpacking it again, with
// the progress counters; packing a file as it grows gives the same bytes; an independent
// inflater checks the packed bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/KRepProgress.h"
#include "file/KYQRFile.h"
#include "tests/support/Files.h"
#include "tests/support/MemoryFile.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

// Compressible and incompressible runs, so the deflater's output fills many 4,096-byte buffers
// for some 32,768-byte chunks and few for others.
std::vector<uint8_t> SampleBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] =
            (i / 50000) % 2 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>(i % 97);
    }
    return bytes;
}

// Packs `bytes` through a KYQRFile opened on a file holding them.
int PackBytes(const test::ScratchFolder& dir, const std::vector<uint8_t>& bytes,
              const std::string& packed) {
    const std::string source = dir / "source.rep";
    EXPECT_TRUE(test::WriteFile(source, bytes));
    KYQRFile file;
    EXPECT_EQ(file.Open(source.c_str(), "r+b"), 1);
    // Pack starts from offset 0 wherever the file stands.
    file.Seek(0, 2);
    return file.Pack(packed.c_str());
}

int RunInflateCheck(const std::string& packed, const std::string& unpacked) {
    const std::string command = "python3 '" YQ_SOURCE_DIR "/tests/file/inflate_check.py' '" +
                                packed + "' '" + unpacked + "'";
    return std::system(command.c_str());
}

TEST(Pack, IndependentInflaterGetsTheExactBytesAndNoStreamEnd) {
    test::ScratchFolder dir;
    for (size_t size : {size_t{1}, size_t{1104}, size_t{32768}, size_t{32769}, size_t{300000}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = SampleBytes(size);
        const std::string packed = dir / "packed.yqr";
        const int packedSize = PackBytes(dir, bytes, packed);
        EXPECT_GT(packedSize, 0);
        EXPECT_EQ(packedSize, static_cast<int>(test::ReadFile(packed).size()));
        ASSERT_TRUE(test::WriteFile(dir / "expected", bytes));
        EXPECT_EQ(RunInflateCheck(packed, dir / "expected"), 0);
    }
}

TEST(Pack, UnpackRestoresTheFileAndProgressEndsAtTheTotal) {
    test::ScratchFolder dir;
    const std::vector<uint8_t> first = SampleBytes(250000);
    const std::vector<uint8_t> second = SampleBytes(5000);
    ASSERT_GT(PackBytes(dir, first, dir / "first.yqr"), 0);
    ASSERT_GT(PackBytes(dir, second, dir / "second.yqr"), 0);
    const int firstPacked = static_cast<int>(test::ReadFile(dir / "first.yqr").size());
    const int secondPacked = static_cast<int>(test::ReadFile(dir / "second.yqr").size());

    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "out1").c_str(), "w+b"), 1);
    EXPECT_EQ(file.Unpack((dir / "first.yqr").c_str()), static_cast<int>(first.size()));
    EXPECT_EQ(file.GetTotal(), firstPacked);
    EXPECT_EQ(file.GetDone(), firstPacked);
    ASSERT_EQ(file.Close(), 1);
    EXPECT_EQ(test::ReadFile(dir / "out1"), first);

    // The same object again: the counters start over with the second file.
    ASSERT_EQ(file.Open((dir / "out2").c_str(), "w+b"), 1);
    EXPECT_EQ(file.Unpack((dir / "second.yqr").c_str()), static_cast<int>(second.size()));
    EXPECT_EQ(file.GetTotal(), secondPacked);
    EXPECT_EQ(file.GetDone(), secondPacked);
    ASSERT_EQ(file.Close(), 1);
    EXPECT_EQ(test::ReadFile(dir / "out2"), second);
}

TEST(Pack, EmptyFilePacksToNothingAndUnpacksToNothing) {
    test::ScratchFolder dir;
    EXPECT_EQ(PackBytes(dir, {}, dir / "empty.yqr"), 0);
    EXPECT_TRUE(test::FileExists(dir / "empty.yqr"));
    EXPECT_TRUE(test::ReadFile(dir / "empty.yqr").empty());
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "out").c_str(), "w+b"), 1);
    EXPECT_EQ(file.Unpack((dir / "empty.yqr").c_str()), 0);
    EXPECT_EQ(file.GetTotal(), 0);
    EXPECT_EQ(file.GetDone(), 0);
    EXPECT_EQ(file.Size(), 0);
}

TEST(Pack, TruncatedPackedFileUnpacksToAPrefix) {
    test::ScratchFolder dir;
    const std::vector<uint8_t> bytes = SampleBytes(200000);
    ASSERT_GT(PackBytes(dir, bytes, dir / "whole.yqr"), 0);
    std::vector<uint8_t> packed = test::ReadFile(dir / "whole.yqr");
    packed.resize(packed.size() / 2);
    ASSERT_TRUE(test::WriteFile(dir / "half.yqr", packed));

    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "out").c_str(), "w+b"), 1);
    const int size = file.Unpack((dir / "half.yqr").c_str());
    EXPECT_GT(size, 0);
    EXPECT_LT(size, static_cast<int>(bytes.size()));
    EXPECT_EQ(file.GetDone(), file.GetTotal());
    ASSERT_EQ(file.Close(), 1);
    const std::vector<uint8_t> out = test::ReadFile(dir / "out");
    ASSERT_EQ(out.size(), static_cast<size_t>(size));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
}

TEST(Pack, GarbageUnpacksQuietlyAndEndsAtTheRejectedChunk) {
    test::ScratchFolder dir;
    std::vector<uint8_t> garbage = SampleBytes(20000);
    garbage[0] = 0x78;
    garbage[1] = 0x9c;
    ASSERT_TRUE(test::WriteFile(dir / "garbage.yqr", garbage));
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "out").c_str(), "w+b"), 1);
    file.Unpack((dir / "garbage.yqr").c_str());
    EXPECT_EQ(file.GetTotal(), 20000);
    // Nothing after a chunk zlib rejects can inflate: it is not read.
    EXPECT_EQ(file.GetDone(), KRepProgress::kUnpackInputChunk);
    file.ReadHeader();
    EXPECT_EQ(file.CheckMagic(), 0);
}

TEST(Pack, FailuresReturnZeroAndLeaveTheOwnFileAlone) {
    test::ScratchFolder dir;
    const std::vector<uint8_t> bytes = SampleBytes(40000);
    ASSERT_TRUE(test::WriteFile(dir / "source", bytes));
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "source").c_str(), "r+b"), 1);
    EXPECT_EQ(file.Pack(nullptr), 0);
    EXPECT_EQ(file.Pack((dir / "no/such/folder.yqr").c_str()), 0);
    EXPECT_EQ(file.Unpack(nullptr), 0);
    EXPECT_EQ(file.Unpack((dir / "missing.yqr").c_str()), 0);
    // A packed file that cannot be written completely is a failure, so the caller keeps the
    // unpacked one.
    if (test::FileExists("/dev/full")) {
        EXPECT_EQ(file.Pack("/dev/full"), 0);
    }
    EXPECT_TRUE(file.HasStream());
    EXPECT_EQ(file.Size(), static_cast<int>(bytes.size()));
    ASSERT_EQ(file.Close(), 1);
    EXPECT_EQ(test::ReadFile(dir / "source"), bytes);
}

TEST(Pack, StreamLoopsReadInTheirChunkSizes) {
    KRepProgress progress;
    test::MemoryFile source(SampleBytes(32768));
    test::MemoryFile packed;
    progress.PackStream(&packed, &source);
    // The header's bytes (the head run), then the body in chunks of 32,768 until a read of
    // nothing ends the loop.
    EXPECT_EQ(source.reads,
              (std::vector<std::pair<int, int>>{{1104, 1104}, {32768, 32768 - 1104}, {32768, 0}}));
    ASSERT_FALSE(packed.writes.empty());
    for (int n : packed.writes)
        EXPECT_LE(n, 4096);
    EXPECT_EQ(progress.GetTotal(), 1);  // packing leaves the counters alone

    test::MemoryFile restored;
    progress.UnpackStream(&restored, &packed);
    EXPECT_EQ(restored.bytes, source.bytes);
    const int steps = static_cast<int>(packed.reads.size());
    ASSERT_GE(steps, 2);
    for (int i = 0; i + 1 < steps; ++i)
        EXPECT_EQ(packed.reads[i].first, 4096);
    EXPECT_EQ(packed.reads.back().second, 0);
    for (int n : restored.writes)
        EXPECT_LE(n, 32768);
    EXPECT_EQ(progress.GetTotal(), static_cast<int>(packed.bytes.size()));
    EXPECT_EQ(progress.GetDone(), progress.GetTotal());

    // Null ends do nothing, not even to the counters.
    progress.UnpackStream(nullptr, &packed);
    progress.UnpackStream(&restored, nullptr);
    progress.PackStream(nullptr, &source);
    EXPECT_EQ(progress.GetDone(), progress.GetTotal());
}

}  // namespace
}  // namespace yq
