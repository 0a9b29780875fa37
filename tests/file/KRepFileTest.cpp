// The stdio stream classes: ownership of the stream, the fixed answers without a stream, and
// the progress counters' starting values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "file/KRepFile.h"
#include "file/KRepProgress.h"
#include "file/KYQRFile.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

// The tests take the stream class through its three situations: holding a borrowed stream given to
// the constructor, holding one it opened itself, and holding none. A borrowed stream stays open
// through Close and the destructor, while an opened one is let go by Close. Later tests cover the
// interface's default PutByte and the progress counters.
TEST(KRepFile, BorrowedStreamSurvivesCloseAndBlocksOpen) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    {
        KRepFile file(stream);
        EXPECT_EQ(file.Write("abc", 3, 1), 1);
        EXPECT_EQ(file.Close(), 1);
        // Still held and usable through the object.
        EXPECT_TRUE(file.HasStream());
        EXPECT_EQ(file.Open("/dev/null", "rb"), 0);
        // C requires a seek or flush between writing and reading on the same stream; this also
        // goes back to the first byte.
        EXPECT_EQ(file.Seek(0, 0), 1);
        char back[3] = {};
        EXPECT_EQ(file.Read(back, 3, 1), 1);
        EXPECT_EQ(std::memcmp(back, "abc", 3), 0);
    }
    // The destructor left it open too.
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(stream), 'a');
    std::fclose(stream);
}

TEST(KRepFile, OpenRefusesWhileHoldingAndKeepsTheHeldStream) {
    test::ScratchFolder dir;
    KRepFile file;
    ASSERT_EQ(file.Open((dir / "a").c_str(), "w+b"), 1);
    EXPECT_EQ(file.PutByte('x'), 1);
    // Mode "w+b" would create the file, so its absence shows that the refusal comes before
    // anything is opened.
    EXPECT_EQ(file.Open((dir / "b").c_str(), "w+b"), 0);
    EXPECT_FALSE(test::FileExists(dir / "b"));
    EXPECT_EQ(file.Size(), 1);
    EXPECT_EQ(file.Close(), 1);
    EXPECT_FALSE(file.HasStream());
    // Nothing is held any more, so this Open is really tried and fails because the folder does not
    // exist.
    EXPECT_EQ(file.Open((dir / "missing/c").c_str(), "rb"), 0);
    EXPECT_FALSE(file.HasStream());
}

TEST(KRepFile, WithoutStreamEveryOperationGivesItsFixedAnswer) {
    KRepFile file;
    char buffer[4] = {};
    EXPECT_EQ(file.Close(), 1);
    EXPECT_EQ(file.Read(buffer, 4, 1), 0);
    EXPECT_EQ(file.Write(buffer, 4, 1), 0);
    EXPECT_EQ(file.Seek(0, 0), 0);
    EXPECT_EQ(file.Tell(), 0);
    // -1 tells a missing stream from an empty file, whose size is 0.
    EXPECT_EQ(file.Size(), -1);
    EXPECT_EQ(file.Flush(), 0);
    // Reporting the end lets a loop that reads until the end stop at once.
    EXPECT_EQ(file.IsEof(), 1);
    EXPECT_EQ(file.Error(), -1);
    EXPECT_EQ(file.PutByte(1), 0);
    EXPECT_EQ(file.GetByte(), -1);
}

TEST(KRepFile, SizeKeepsThePositionAndByteOperationsUseTheLowByte) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    KRepFile file(stream);
    // Just the low byte 0xFF is stored. Read back below it must be 255, distinct from the -1 that
    // GetByte returns at the end.
    EXPECT_EQ(file.PutByte(0x1FF), 1);
    EXPECT_EQ(file.Write("BCDE", 4, 1), 1);
    EXPECT_EQ(file.Seek(2, 0), 1);
    EXPECT_EQ(file.Size(), 5);
    EXPECT_EQ(file.Tell(), 2);
    EXPECT_EQ(file.GetByte(), 'C');
    EXPECT_EQ(file.Seek(0, 0), 1);
    EXPECT_EQ(file.GetByte(), 0xFF);
    // Size and count as fread takes them: 2 items of 2 bytes from "BCDE".
    char pairs[4] = {};
    EXPECT_EQ(file.Read(pairs, 2, 2), 2);
    // The read before took the last four bytes without trying to go further; this one runs into
    // the end and sets the flag.
    EXPECT_EQ(file.Read(pairs, 1, 4), 0);
    EXPECT_EQ(file.IsEof(), 1);
    EXPECT_EQ(file.GetByte(), -1);
    std::fclose(stream);
}

// The interface's own PutByte goes through Write.
class RecordingFile : public IFile {
  public:
    int Close() override { return 1; }
    int Read(void*, int, int) override { return 0; }
    int Write(const void* data, int size, int count) override {
        const auto* p = static_cast<const uint8_t*>(data);
        // Stored before accept is consulted, so refused bytes show up in written as well.
        written.insert(written.end(), p, p + size * count);
        return accept ? count : 0;
    }
    int Seek(int, int) override { return 0; }
    int Tell() override { return 0; }
    int Size() override { return 0; }
    int Flush() override { return 0; }
    int IsEof() override { return 0; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

    std::vector<uint8_t> written;
    bool accept = true;
};

TEST(IFile, DefaultPutByteWritesOneLowByteThroughWrite) {
    RecordingFile file;
    // 0x1AB is cut to 0xAB, and the result is whatever Write reports for one item.
    EXPECT_EQ(file.PutByte(0x1AB), 1);
    file.accept = false;
    EXPECT_EQ(file.PutByte(0x02), 0);
    EXPECT_EQ(file.written, (std::vector<uint8_t>{0xAB, 0x02}));
}

TEST(KRepProgress, StartsAtTotalOneDoneZero) {
    KRepProgress progress;
    EXPECT_EQ(progress.GetTotal(), 1);
    EXPECT_EQ(progress.GetDone(), 0);
    progress.SetTotal(50);
    // AddDone accumulates, 20 + 30 = 50, while SetTotal replaces the starting 1.
    progress.AddDone(20);
    progress.AddDone(30);
    EXPECT_EQ(progress.GetTotal(), 50);
    EXPECT_EQ(progress.GetDone(), 50);
    KYQRFile file;
    EXPECT_EQ(file.GetTotal(), 1);
    EXPECT_EQ(file.GetDone(), 0);
}

}  // namespace
}  // namespace yq
