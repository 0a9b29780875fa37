// The unpack of a playback writes only what the header's sections need, ends on a stop request,
// on damaged data and on files that could never be loaded; counters never overflow; a failed
// pack leaves an earlier file at the path as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "file/KRepHeader.h"
#include "file/KRepLayoutTracker.h"
#include "file/KRepProgress.h"
#include "file/KYQRFile.h"
#include "model/KRepBudget.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

using test::ByteBuilder;

// A header (version 14) whose sections are named by the offsets given; bank offsets 1..n.
ByteBuilder Header(int32_t refs, int32_t strings, int32_t point0, std::vector<int32_t> banks) {
    KRepHeader header;
    header.SetMagic();
    header.SetVersion(KRepHeader::kCurrentVersion);
    header.SetNamedRefOffset(refs);
    header.SetStringOffset(strings);
    header.SetPointOffset(0, point0);
    header.SetBankCount(static_cast<uint8_t>(banks.size()));
    for (size_t n = 0; n < banks.size(); ++n)
        header.SetBankOffset(static_cast<int>(n + 1), banks[n]);
    ByteBuilder bytes;
    bytes.Raw(header.Data(), KRepHeader::kSize);
    return bytes;
}

// A small complete layout right after the header: one bank (one command, one group of two ids),
// empty point, reference and string sections. Returns where it ends.
ByteBuilder SmallReplay() {
    const int32_t bank = KRepHeader::kSize;
    const int32_t points = bank + 4 + 5 + 4 + 4 + 6 + 4;
    const int32_t refs = points + 4;
    const int32_t strings = refs + 4;
    ByteBuilder bytes = Header(refs, strings, points, {bank});
    bytes.I32(1).U16(1).U8(17).U16(4).U16(4).U16(0x1234);  // command 1: a 4-byte block
    bytes.I32(1).I32(0).U16(2).U16(1).U16(1);              // group 0: ids 1, 1
    bytes.I32(0);                                          // points
    bytes.I32(0);                                          // named references
    bytes.I32(0);                                          // strings
    return bytes;
}

// An IFile that serves `prefix` and then `zeros` zero bytes, without holding them.
class GeneratedFile : public IFile {
  public:
    GeneratedFile(std::vector<uint8_t> prefix, int64_t zeros)
        : prefix_(std::move(prefix)), total_(static_cast<int64_t>(prefix_.size()) + zeros) {}
    int Close() override { return 1; }
    int Read(void* buffer, int size, int count) override {
        const int64_t wanted = int64_t{size} * count;
        const int64_t n = std::min(wanted, total_ - position_);
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = position_ + i;
            out[i] =
                at < static_cast<int64_t>(prefix_.size()) ? prefix_[static_cast<size_t>(at)] : 0;
        }
        position_ += n;
        return static_cast<int>(n / size);
    }
    int Write(const void*, int, int) override { return 0; }
    int Seek(int, int) override { return 0; }
    int Tell() override { return 0; }
    int Size() override { return total_ > INT_MAX ? -1 : static_cast<int>(total_); }
    int Flush() override { return 1; }
    int IsEof() override { return position_ >= total_ ? 1 : 0; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

  private:
    std::vector<uint8_t> prefix_;
    int64_t total_;
    int64_t position_ = 0;
};

// Packs `prefix` followed by `zeros` zero bytes into `path` the way the module packs.
void PackGenerated(const std::string& path, const std::vector<uint8_t>& prefix, int64_t zeros) {
    GeneratedFile source(prefix, zeros);
    KRepFile packed;
    ASSERT_EQ(packed.Open(path.c_str(), "wb"), 1);
    KRepProgress progress;
    ASSERT_TRUE(progress.PackStreamChecked(&packed, &source));
    ASSERT_EQ(packed.Close(), 1);
}

// Unpacks `packed` for playback into a fresh file; returns the end and the unpacked bytes.
KRepUnpackEnd UnpackForPlayback(const test::ScratchFolder& dir, const std::string& packed,
                                std::vector<uint8_t>* out, const std::function<bool()>& stop = {},
                                int* packedRead = nullptr) {
    const std::string target = dir / "unpacked";
    std::remove(target.c_str());
    KYQRFile file;
    EXPECT_EQ(file.Open(target.c_str(), "w+b"), 1);
    const KRepUnpackEnd end = file.UnpackReplay(packed.c_str(), stop);
    if (packedRead != nullptr) *packedRead = file.GetDone();
    EXPECT_EQ(file.Close(), 1);
    if (out != nullptr) *out = test::ReadFile(target);
    return end;
}

TEST(UnpackBounds, FilesTheModuleWroteUnpackToTheSameBytes) {
    test::ScratchFolder dir;
    for (const char* name : {"one-bank", "four-banks", "version-13"}) {
        SCOPED_TRACE(name);
        const std::string packed =
            std::string(YQ_SOURCE_DIR "/fuzz/corpus/unpack/") + name + ".yqr";
        KYQRFile whole;
        ASSERT_EQ(whole.Open((dir / "whole").c_str(), "w+b"), 1);
        ASSERT_GT(whole.Unpack(packed.c_str()), 0);
        ASSERT_EQ(whole.Close(), 1);
        std::vector<uint8_t> bounded;
        EXPECT_EQ(UnpackForPlayback(dir, packed, &bounded), KRepUnpackEnd::kComplete);
        EXPECT_EQ(bounded, test::ReadFile(dir / "whole"));
    }
}

TEST(UnpackBounds, NothingAfterTheLastSectionIsWritten) {
    test::ScratchFolder dir;
    const ByteBuilder replay = SmallReplay();
    // 64 MiB of zeros behind a layout that ends at byte ~1,150: the packed file is ~64 KiB.
    PackGenerated(dir / "bomb.yqr", replay.Get(), int64_t{64} << 20);
    std::vector<uint8_t> out;
    EXPECT_EQ(UnpackForPlayback(dir, dir / "bomb.yqr", &out), KRepUnpackEnd::kComplete);
    EXPECT_EQ(out, replay.Get());

    // Sections in another order, one of them inside the header, some named twice: the end is
    // still the furthest end of any of them.
    ByteBuilder shuffled =
        Header(KRepHeader::kSize + 4, 0, KRepHeader::kSize, {KRepHeader::kSize + 8});
    shuffled.I32(0).I32(0);  // points at 1104, named references at 1108
    shuffled.I32(1).U16(9).U8(1).U16(2).U16(2).I32(1).I32(3).U16(0);  // bank 1 at 1112
    // The string section at offset 0 reads the magic as its count (5,394,777 entries) and the
    // header and everything after it as entries: it is never complete, so all of it is kept.
    PackGenerated(dir / "shuffled.yqr", shuffled.Get(), 1 << 20);
    EXPECT_EQ(UnpackForPlayback(dir, dir / "shuffled.yqr", &out), KRepUnpackEnd::kInputEnded);
    EXPECT_EQ(out.size(), shuffled.Size() + (1 << 20));
    shuffled.PutI32At(KRepHeader::kStringOffsetOffset, KRepHeader::kSize);  // strings = points
    PackGenerated(dir / "shuffled.yqr", shuffled.Get(), 1 << 20);
    EXPECT_EQ(UnpackForPlayback(dir, dir / "shuffled.yqr", &out), KRepUnpackEnd::kComplete);
    EXPECT_EQ(out, shuffled.Get());
}

TEST(UnpackBounds, ALayoutThatNeverCompletesUnpacksLikeBefore) {
    test::ScratchFolder dir;
    // The bank's group count promises more groups than arrive: the whole input is unpacked, as
    // the readers may look at all of it.
    ByteBuilder bytes =
        Header(KRepHeader::kSize, KRepHeader::kSize, KRepHeader::kSize, {KRepHeader::kSize});
    bytes.I32(0).I32(50);
    PackGenerated(dir / "short.yqr", bytes.Get(), 60);
    std::vector<uint8_t> out;
    EXPECT_EQ(UnpackForPlayback(dir, dir / "short.yqr", &out), KRepUnpackEnd::kInputEnded);
    EXPECT_EQ(out.size(), bytes.Size() + 60);
}

TEST(UnpackBounds, FilesThatCannotLoadEndTheUnpackEarly) {
    test::ScratchFolder dir;
    std::vector<uint8_t> out;
    // Not a replay: ends at the first output.
    ByteBuilder foreign;
    foreign.Fill(16, 'x');
    PackGenerated(dir / "foreign.yqr", foreign.Get(), int64_t{16} << 20);
    EXPECT_EQ(UnpackForPlayback(dir, dir / "foreign.yqr", &out), KRepUnpackEnd::kNotReplay);
    EXPECT_TRUE(out.empty());

    // Counts that cannot load: entries that could not fit below 2 GiB, and 20 million strings,
    // which need at least 660 MB of table before a single one has arrived. Nothing after the
    // count is written. When the bytes their smallest entries take arrive (80 MB for the
    // strings), the file is too large; when the data ends first, the count cannot fit in what
    // the file holds: it ends with its input, as a file cut short does.
    ByteBuilder huge = Header(KRepHeader::kSize, KRepHeader::kSize, KRepHeader::kSize, {});
    huge.I32(0x7FFFFFF0);
    ByteBuilder many = Header(KRepHeader::kSize, KRepHeader::kSize + 4, KRepHeader::kSize, {});
    many.I32(0).I32(20'000'000);
    struct CountCase {
        const char* name;
        const ByteBuilder& bytes;
        int64_t zeros;
        KRepUnpackEnd expected;
    };
    const CountCase counts[] = {
        {"huge count, 1 MB after it", huge, 1 << 20, KRepUnpackEnd::kInputEnded},
        {"many strings, 1 MB after them", many, 1 << 20, KRepUnpackEnd::kInputEnded},
        {"many strings, 80 MB after them", many, int64_t{80'000'000}, KRepUnpackEnd::kTooLarge},
    };
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.name);
        PackGenerated(dir / "count.yqr", c.bytes.Get(), c.zeros);
        EXPECT_EQ(UnpackForPlayback(dir, dir / "count.yqr", &out), c.expected);
        EXPECT_LE(out.size(), size_t{1} << 16);
    }

    // A replay whose packed data breaks after its header: damaged, and what came is kept.
    ByteBuilder far = Header(KRepHeader::kSize, KRepHeader::kSize, KRepHeader::kSize, {900000});
    // The tables at 1104 share one count the readers take (a negative one would be damage of
    // its own), then random bytes.
    far.I32(1);
    uint32_t state = 99;
    while (far.Size() < 200000) {
        state = state * 1103515245u + 12345u;
        far.U8(static_cast<uint8_t>(state >> 24));  // incompressible
    }
    PackGenerated(dir / "far.yqr", far.Get(), 0);
    std::vector<uint8_t> broken = test::ReadFile(dir / "far.yqr");
    ASSERT_GT(broken.size(), 100000u);
    for (size_t i = 50000; i < broken.size(); ++i)
        broken[i] = static_cast<uint8_t>(broken[i] ^ 0xA5);
    ASSERT_TRUE(test::WriteFile(dir / "broken.yqr", broken));
    EXPECT_EQ(UnpackForPlayback(dir, dir / "broken.yqr", &out), KRepUnpackEnd::kDamaged);
    EXPECT_GT(out.size(), size_t{KRepHeader::kSize});
    EXPECT_LT(out.size(), far.Size());

    // Too short for a header: a replay cut short, or nothing at all.
    ByteBuilder stub;
    stub.Raw(KRepHeader::kMagic, 4);
    PackGenerated(dir / "stub.yqr", stub.Get(), 100);
    EXPECT_EQ(UnpackForPlayback(dir, dir / "stub.yqr", &out), KRepUnpackEnd::kDamaged);
    PackGenerated(dir / "empty.yqr", {}, 0);
    EXPECT_EQ(UnpackForPlayback(dir, dir / "empty.yqr", &out), KRepUnpackEnd::kNotReplay);

    // Damaged packed data ends the unpack at the chunk zlib rejects: the rest is not read.
    std::vector<uint8_t> garbage(1 << 20, 0x55);
    garbage[0] = 0x78;
    garbage[1] = 0x9c;
    ASSERT_TRUE(test::WriteFile(dir / "garbage.yqr", garbage));
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "out").c_str(), "w+b"), 1);
    EXPECT_EQ(file.UnpackReplay((dir / "garbage.yqr").c_str(), {}), KRepUnpackEnd::kNotReplay);
    EXPECT_EQ(file.GetTotal(), 1 << 20);
    EXPECT_EQ(file.GetDone(), KRepProgress::kUnpackInputChunk);
}

// The costs the tracker charges: a section or the tables a playback starts with that pass the
// budget stop the file without writing them out.
TEST(UnpackBounds, SectionsOverTheBudgetAreRefusedWhileTheyArrive) {
    const int32_t at = KRepHeader::kSize;
    struct Case {
        const char* name;
        ByteBuilder bytes;
        KRepLayoutTracker::State expected;
    };
    std::vector<Case> cases;
    {
        // 16,383 strings of 65,535 zero bytes: 1 GiB of text.
        ByteBuilder b = Header(at, at + 4, at, {});
        b.I32(0).I32(16383);
        cases.push_back({"strings", b, KRepLayoutTracker::State::kTooLarge});
    }
    {
        // 3,000 groups of 65,535 ids in bank 1: 375 MiB of ids, within the budget on its own;
        // with bank 2 naming the same section the tables held at the start pass it.
        ByteBuilder b = Header(at, at, at, {at + 4, at + 4});
        b.I32(0).I32(0).I32(3000);
        cases.push_back({"groups", b, KRepLayoutTracker::State::kTooLarge});
        ByteBuilder single = Header(at, at, at, {at + 4});
        single.I32(0).I32(0).I32(3000);
        cases.push_back({"groups once", single, KRepLayoutTracker::State::kComplete});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        KRepLayoutTracker tracker;
        std::vector<uint8_t> chunk(1 << 16, 0);
        tracker.Feed(c.bytes.Get().data(), c.bytes.Size());
        // Entries of zeros: a string head of id 0 and length 0 would be too small, so each
        // entry is built explicitly.
        int64_t fed = 0;
        ByteBuilder entry;
        if (std::string(c.name) == "strings")
            entry.U16(1).U16(65535).Fill(65535, 0);
        else
            entry.I32(3).U16(65535).Fill(2 * 65535, 0);
        for (int i = 0; i < 16383 && tracker.GetState() == KRepLayoutTracker::State::kReading;
             ++i) {
            tracker.Feed(entry.Get().data(), entry.Size());
            fed += static_cast<int64_t>(entry.Size());
        }
        if (tracker.GetState() == KRepLayoutTracker::State::kReading) {
            ByteBuilder tail;
            tail.I32(0).I32(0);  // whatever sections are still open end here
            tracker.Feed(tail.Get().data(), tail.Size());
        }
        EXPECT_EQ(tracker.GetState(), c.expected);
        if (c.expected == KRepLayoutTracker::State::kTooLarge) {
            EXPECT_LE(fed, KRepBudget::kPlaybackBytes);
        }
    }
}

TEST(UnpackBounds, TheStopCheckEndsTheUnpackWithinAFewChunks) {
    test::ScratchFolder dir;
    // A bank of 60,000 commands of 8,000 zero bytes each never completes before the stop.
    ByteBuilder bytes =
        Header(KRepHeader::kSize, KRepHeader::kSize, KRepHeader::kSize, {KRepHeader::kSize});
    bytes.I32(60000);
    for (int i = 0; i < 2000; ++i)
        bytes.U16(static_cast<uint16_t>(i + 1)).U8(1).U16(8000).U16(8000).Fill(7998, 0);
    PackGenerated(dir / "long.yqr", bytes.Get(), 0);
    int asked = 0;
    int packedRead = 0;
    std::vector<uint8_t> out;
    const KRepUnpackEnd end = UnpackForPlayback(
        dir, dir / "long.yqr", &out, [&asked] { return ++asked > 50; }, &packedRead);
    EXPECT_EQ(end, KRepUnpackEnd::kStopped);
    // Asked at least once per output chunk: at most 50 chunks were written. A stopped unpack
    // gives up what it has not written yet, so the file holds a prefix of them, perhaps none;
    // the unpack was under way all the same.
    EXPECT_LE(out.size(), size_t{50} * KRepProgress::kUnpackOutputChunk);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.Get().begin()));
    EXPECT_GT(packedRead, 0);
}

TEST(UnpackBounds, CountersSaturateInsteadOfOverflowing) {
    KRepProgress progress;
    progress.SetTotal(-1);  // a size beyond an int
    EXPECT_EQ(progress.GetTotal(), INT_MAX);
    progress.AddDone(INT_MAX - 100);
    progress.AddDone(4096);
    progress.AddDone(4096);
    EXPECT_EQ(progress.GetDone(), INT_MAX);
    progress.AddDone(-5);
    EXPECT_EQ(progress.GetDone(), INT_MAX);

    // A source larger than an int: the total saturates rather than reading -1.
    GeneratedFile source({}, int64_t{3} << 30);
    KRepFile sink;
    KRepProgress unpacking;
    unpacking.UnpackReplayStream(&sink, &source, {});
    EXPECT_EQ(unpacking.GetTotal(), INT_MAX);
    EXPECT_GE(unpacking.GetDone(), 0);
}

TEST(UnpackBounds, OnlyRegularFilesAreRead) {
    test::ScratchFolder dir;
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "out").c_str(), "w+b"), 1);
    EXPECT_EQ(file.UnpackReplay(dir.Path().c_str(), {}), KRepUnpackEnd::kNoInput);  // a folder
    EXPECT_EQ(file.UnpackReplay((dir / "missing").c_str(), {}), KRepUnpackEnd::kNoInput);
#if !defined(_WIN32)
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(file.UnpackReplay(device, {}), KRepUnpackEnd::kNoInput);
        EXPECT_EQ(file.Unpack(device), 0);
    }
    // A FIFO without a writer would block a plain open; with a writer, every read.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(file.UnpackReplay(fifo.c_str(), {}), KRepUnpackEnd::kNoInput);
#endif
    EXPECT_EQ(file.Size(), 0);
}

#if !defined(_WIN32)
#endif

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PackReplace, AFailedPackLeavesTheEarlierFileAndNothingElse) {
    test::ScratchFolder dir;
    std::vector<uint8_t> source(400000);
    uint32_t state = 7;
    for (uint8_t& byte : source) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);  // incompressible: the packed file is large
    }
    ASSERT_TRUE(test::WriteFile(dir / "source", source));
    const std::vector<uint8_t> earlier(5000, 0xAB);  // "last match", already there
    ASSERT_TRUE(test::WriteFile(dir / "last.yqr", earlier));
    const std::string sourcePath = dir / "source";
    const std::string finalPath = dir / "last.yqr";

#if !defined(_WIN32)
    const int status = test::WithFileSizeLimit(64 * 1024, [&] {
        KYQRFile file;
        if (file.Open(sourcePath.c_str(), "rb") != 1) return 2;
        return file.Pack(finalPath.c_str()) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "Pack reported success on a full disk";
    EXPECT_EQ(test::ReadFile(finalPath), earlier);
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"last.yqr", "source"}));
#endif

    // Without a limit the same pack replaces the earlier file and leaves nothing beside it.
    KYQRFile file;
    ASSERT_EQ(file.Open(sourcePath.c_str(), "rb"), 1);
    const int size = file.Pack(finalPath.c_str());
    EXPECT_GT(size, 64 * 1024);
    EXPECT_EQ(static_cast<int>(test::ReadFile(finalPath).size()), size);
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"last.yqr", "source"}));

    // A final path of the longest length a host may give packs through a short name in its
    // folder, so the name written first is no longer than the final one.
    const size_t room = KYQRFile::kPathCapacity - 1 - dir.Path().size() - 1;
    const std::string longName(room, 'f');
    ASSERT_EQ((dir / longName).size(), size_t{KYQRFile::kPathCapacity - 1});
    EXPECT_EQ(file.Pack((dir / longName).c_str()), size);
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{longName, "last.yqr", "source"}));
    ASSERT_TRUE(std::filesystem::remove(dir / longName));

    // What is not a regular file is never replaced.
    EXPECT_EQ(file.Pack(dir.Path().c_str()), 0);
#if !defined(_WIN32)
    const std::string fifo = dir / "fifo.yqr";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(file.Pack(fifo.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::vector<std::string>{"fifo.yqr", "last.yqr", "source"}));
#else
    EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"last.yqr", "source"}));
#endif
}

#if !defined(_WIN32)
// A section that does not fit on the disk marks the file: the writer can tell a recording that
// was written from one that was not, even where the write's result was dropped.
TEST(WriteFailed, AWriteThatDoesNotFitIsRemembered) {
    test::ScratchFolder dir;
    const std::string path = dir / "sections.rep";
    const int status = test::WithFileSizeLimit(16 * 1024, [&] {
        KYQRFile file;
        if (file.Open(path.c_str(), "w+b") != 1) return 2;
        file.WriteHeader(nullptr);
        KRepStringDict strings;
        for (int i = 0; i < 200; ++i) {
            std::string text(300, static_cast<char>('a' + i % 26));
            text += std::to_string(i);
            strings.FindOrAdd(text.c_str(), static_cast<int>(text.size()));
        }
        const bool before = file.WriteFailed();
        file.WriteStrings(&strings);  // 60 KB into a file that may hold 16 KB
        file.FlushWrites();
        return !before && file.WriteFailed() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // Without the limit nothing fails.
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "fits.rep").c_str(), "w+b"), 1);
    file.WriteHeader(nullptr);
    KRepStringDict strings;
    strings.FindOrAdd("fits", 4);
    file.WriteStrings(&strings);
    EXPECT_TRUE(file.FlushWrites());
    EXPECT_FALSE(file.WriteFailed());
}
#endif

}  // namespace
}  // namespace yq
