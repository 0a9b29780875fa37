// The unpacked bytes held in memory stand for the file they are written to: read, seeked and
// measured, they answer as the file does on the same bytes, across the pieces they lie in; a
// held unpack gives the readers the same entries, faults and bytes before its writes end as
// after; a file larger than the image is read from the file, whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file/IRepReadObserver.h"
#include "file/KRepFile.h"
#include "file/KRepHeader.h"
#include "file/KRepImageFollower.h"
#include "file/KRepUnpackedImage.h"
#include "file/KYQRFile.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ReplayFileBuilder.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

constexpr int kPiece = KRepUnpackedImage::kPieceBytes;

std::vector<uint8_t> Pattern(size_t n) {
    return test::ByteBuilder().Pattern(n, 3).Get();
}

void Fill(KRepUnpackedImage* image, const std::vector<uint8_t>& bytes, int step) {
    size_t at = 0;
    while (at < bytes.size()) {
        int room = std::min<int>(step, static_cast<int>(bytes.size() - at));
        unsigned char* space = image->Space(&room);
        ASSERT_NE(space, nullptr);
        std::copy_n(bytes.begin() + static_cast<long>(at), room, space);
        image->Commit(room);
        at += static_cast<size_t>(room);
    }
}

TEST(UnpackedImage, ReadsSeeksAndEndsAsTheFileOfTheSameBytes) {
    test::ScratchFolder dir;
    const std::vector<uint8_t> bytes = Pattern(2 * kPiece + kPiece / 2 + 11);
    test::WriteFile(dir / "same", bytes);
    KRepFile file;
    ASSERT_EQ(file.Open((dir / "same").c_str(), "rb"), 1);
    KRepUnpackedImage image;
    Fill(&image, bytes, 32768 - 5);
    ASSERT_TRUE(image.Whole());
    image.Seal();
    KRepImageFollower reader(&image);
    EXPECT_EQ(reader.Size(), static_cast<int>(bytes.size()));

    const int end = static_cast<int>(bytes.size());
    const struct {
        int offset;
        int origin;
        int size;  // bytes asked for, as one item
    } steps[] = {
        {0, 0, 16},
        {kPiece - 3, 0, 7},  // across the first boundary
        {0, 1, 2 * kPiece},
        {-10, 1, 10},  // longer than a piece, then back
        {-4, 2, 4},
        {-4, 2, 9},  // up to the end, then past it
        {end + 5, 0, 1},
        {kPiece, 0, 1},  // beyond the end; a piece's start
        {2 * kPiece - 1, 0, kPiece},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message()
                     << step.offset << " from " << step.origin << ", " << step.size << " bytes");
        EXPECT_EQ(reader.Seek(step.offset, step.origin), file.Seek(step.offset, step.origin));
        EXPECT_EQ(reader.Tell(), file.Tell());
        std::vector<uint8_t> fromImage(static_cast<size_t>(step.size), 0xEE);
        std::vector<uint8_t> fromFile(static_cast<size_t>(step.size), 0xEE);
        EXPECT_EQ(reader.Read(fromImage.data(), step.size, 1),
                  file.Read(fromFile.data(), step.size, 1));
        EXPECT_EQ(fromImage, fromFile);
        EXPECT_EQ(reader.Tell(), file.Tell());
        EXPECT_EQ(reader.IsEof(), file.IsEof());
        EXPECT_EQ(reader.Size(), file.Size());
        // Byte counts (size 1) as the unpack loops read.
        reader.Seek(-3, 2);
        file.Seek(-3, 2);
        EXPECT_EQ(reader.Read(fromImage.data(), 1, step.size),
                  file.Read(fromFile.data(), 1, step.size));
        EXPECT_EQ(reader.GetByte(), file.GetByte());
    }
    EXPECT_EQ(reader.Write(bytes.data(), 1, 1), 0);
    // A seek before the start fails (where the file's position is left then differs between C
    // libraries, and the readers never ask for one).
    EXPECT_EQ(reader.Seek(-1, 0), 0);
    EXPECT_EQ(file.Seek(-1, 0), 0);
}

TEST(UnpackedImage, AClearedImageHoldsOnlyTheNextFile) {
    // Refilled into the pieces it kept, longer and shorter than before, after giving up too.
    KRepUnpackedImage image;
    int fill = 0;
    for (size_t length : {size_t{3 * kPiece + 5}, size_t{kPiece / 3}, size_t{2 * kPiece}}) {
        SCOPED_TRACE(length);
        image.Clear();
        EXPECT_TRUE(image.Whole());
        EXPECT_EQ(image.Bytes(), 0);
        const std::vector<uint8_t> bytes = test::ByteBuilder().Pattern(length, ++fill).Get();
        Fill(&image, bytes, 32768);
        image.Seal();
        KRepImageFollower reader(&image);
        std::vector<uint8_t> back(length + 1);
        EXPECT_EQ(reader.Read(back.data(), 1, static_cast<int>(back.size())),
                  static_cast<int>(length));
        back.pop_back();
        EXPECT_EQ(back, bytes);
        image.GiveUp();
    }
}

TEST(UnpackedImage, GivesUpRatherThanPassItsLimit) {
    KRepUnpackedImage image;
    int64_t held = 0;
    for (;;) {
        int room = 1 << 30;
        unsigned char* space = image.Space(&room);
        if (space == nullptr) break;
        ASSERT_LE(room, kPiece);
        space[room - 1] = 1;
        image.Commit(room);
        held += room;
    }
    EXPECT_EQ(held, KRepUnpackedImage::kMaxBytes);
    EXPECT_FALSE(image.Whole());
    // Nothing more is taken, also when asked again.
    int room = 1;
    EXPECT_EQ(image.Space(&room), nullptr);
    image.Commit(1);
    EXPECT_EQ(image.Bytes(), KRepUnpackedImage::kMaxBytes);
}

// Writes every event of the readers down, in order.
class EventLog : public IRepReadObserver {
  public:
    void OnSection(Section section, int index, int64_t offset) override {
        Add({0, section, index, offset});
    }
    void OnEntry(Section section, int64_t offset, uint16_t id, int type, int size,
                 bool kept) override {
        Add({1, section, id, offset, type, size, kept ? 1 : 0});
    }
    void OnGroup(int64_t offset, int32_t group, int idCount) override {
        Add({2, 0, group, offset, idCount});
    }
    void OnFault(Section section, int64_t offset, Fault fault, int64_t value) override {
        Add({3, section, fault, offset, value});
    }
    std::vector<std::vector<int64_t>> events;

  private:
    void Add(std::vector<int64_t> event) { events.push_back(std::move(event)); }
};

// Everything the readers meet in the file's header and sections, with the result of each read
// and the bytes of every block.
std::vector<std::vector<int64_t>> ReadEverything(KYQRFile* file) {
    EventLog log;
    file->SetReadObserver(&log);
    const KRepHeader header = *file->ReadHeader();
    log.events.push_back({9, file->CheckMagic(), header.BankCount()});
    KRepPointDict points;
    KRepNamedRefDict refs;
    KRepStringDict strings;
    log.events.push_back({10, file->ReadPoints(&points, 0), file->ReadNamedRefs(&refs),
                          file->ReadStrings(&strings)});
    for (int bank = 1; bank <= header.BankCount(); ++bank) {
        KRepCommandDict commands;
        KRepFrameMap frames;
        log.events.push_back({11, file->ReadBank(&commands, &frames, static_cast<uint8_t>(bank))});
    }
    // Blocks by their offsets, as a seek reads them.
    const auto entries = log.events;
    for (const auto& event : entries) {
        if (event[0] != 1 || event[1] != IRepReadObserver::kBankSection || event[5] < 2) continue;
        std::vector<uint8_t> block(static_cast<size_t>(event[5]));
        std::vector<int64_t> read{
            12, file->ReadCommandBlockAt(event[3], static_cast<int>(event[5]), block.data())};
        read.insert(read.end(), block.begin(), block.end());
        log.events.push_back(std::move(read));
    }
    file->SetReadObserver(nullptr);
    return log.events;
}

// A replay of `banks` banks of `commands` commands of `blockSize` bytes each (distinct bytes),
// one group per command, and small tables, as the recorder lays it out: some megabytes that lie
// across several pieces.
std::vector<uint8_t> Replay(const test::ScratchFolder& dir, int banks, int commands,
                            int blockSize) {
    test::ReplayFileBuilder builder(banks);
    builder.String("abc");
    builder.NamedRef(5, 1, 2, 3, 1);
    builder.Point(0, 1, 2, 3);
    int32_t group = 0;
    for (int bank = 1; bank <= banks; ++bank) {
        for (int i = 0; i < commands; ++i) {
            test::CommandBuilder block(21);
            block.Pattern(static_cast<size_t>(blockSize - 2), static_cast<unsigned>(i + bank));
            // Distinct blocks: the first bytes count them.
            block.PutI32At(0, i);
            builder.Group(bank, group++, {builder.Command(bank, block)});
        }
    }
    const std::string path = dir / "replay.unpacked";
    EXPECT_TRUE(builder.WriteUnpacked(path));
    return test::ReadFile(path);
}

// Empty tables right after the header, then one bank of `commands` blocks of 65,535 bytes: a
// layout whose every section starts in the first piece, in a file that may be far longer.
std::vector<uint8_t> TablesFirst(int commands) {
    test::ByteBuilder file;
    file.Raw(test::OneBankAfterEmptyTables());
    file.I32(commands);
    for (int i = 1; i <= commands; ++i)
        file.U16(static_cast<unsigned>(i)).U8(21).U16(65535).U16(65535).Pattern(65533, i);
    file.I32(commands);
    for (int i = 1; i <= commands; ++i)
        file.I32(i - 1).U16(1).U16(static_cast<unsigned>(i));
    return file.Get();
}

// Files for a held unpack, and whether the image holds each whole.
struct ImageCase {
    const char* name;
    std::vector<uint8_t> unpacked;
    bool held;
};

std::vector<ImageCase> ImageCases(const test::ScratchFolder& dir) {
    std::vector<ImageCase> cases;
    cases.push_back({"three pieces", Replay(dir, 2, 300, 4000), true});
    // Tables named past the image's limit: given up at the header.
    cases.push_back({"tables past the image", Replay(dir, 1, 300, 65535), false});
    // Blocks across every piece boundary of an image filled to its limit, and past it.
    cases.push_back({"a bank past the image", TablesFirst(300), false});
    cases.push_back({"a bank up to the image's limit", TablesFirst(250), true});
    return cases;
}

TEST(UnpackedImage, AHeldUnpackReadsWhatItsFileHoldsOnceWritten) {
    test::ScratchFolder dir;
    for (const ImageCase& c : ImageCases(dir)) {
        SCOPED_TRACE(c.name);
        const std::string packed = dir / "packed";
        test::WriteFile(packed, test::PackSyncFlushed(c.unpacked));
        const std::string target = dir / "unpacked";
        std::remove(target.c_str());
        KYQRFile file;
        ASSERT_EQ(file.Open(target.c_str(), "w+b"), 1);
        EXPECT_EQ(file.UnpackReplayHeld(packed.c_str(), {}), KRepUnpackEnd::kComplete);
        EXPECT_EQ(file.ReadsUnpackedImage(), c.held);
        const auto whileHeld = ReadEverything(&file);
        EXPECT_TRUE(file.FinishUnpackWrites());
        EXPECT_FALSE(file.ReadsUnpackedImage());
        EXPECT_FALSE(file.WriteFailed());
        const auto fromFile = ReadEverything(&file);
        EXPECT_EQ(whileHeld, fromFile);
        // Every read succeeded, every block came back.
        EXPECT_EQ(fromFile[0][1], static_cast<int64_t>(c.unpacked.size()));
        EXPECT_GT(std::count_if(fromFile.begin(), fromFile.end(),
                                [](const auto& event) { return event[0] == 12 && event[1] == 1; }),
                  249);
        EXPECT_EQ(file.Close(), 1);
        EXPECT_EQ(test::ReadFile(target), c.unpacked);
    }
}

TEST(UnpackedImage, HeldWritesEndWithTheFile) {
    // Closed or destroyed while its writes run, the file ends them: closed, it is whole; given
    // up, it holds a prefix of what the unpack made.
    test::ScratchFolder dir;
    const std::vector<uint8_t> unpacked = Replay(dir, 3, 300, 4000);
    const std::string packed = dir / "packed";
    test::WriteFile(packed, test::PackSyncFlushed(unpacked));
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        const std::string target = dir / ("unpacked" + std::to_string(way));
        {
            KYQRFile file;
            ASSERT_EQ(file.Open(target.c_str(), "w+b"), 1);
            ASSERT_EQ(file.UnpackReplayHeld(packed.c_str(), {}), KRepUnpackEnd::kComplete);
            ASSERT_TRUE(file.ReadsUnpackedImage());
            if (way == 0) {
                EXPECT_EQ(file.Close(), 1);
            } else if (way == 1) {
                file.AbandonUnpackWrites();
            }
            // way 2: the destructor.
        }
        const std::vector<uint8_t> written = test::ReadFile(target);
        if (way == 0) {
            EXPECT_EQ(written, unpacked);
        }
        ASSERT_LE(written.size(), unpacked.size());
        EXPECT_TRUE(std::equal(written.begin(), written.end(), unpacked.begin()));
    }
}

// The header and bank 1 as the player reads them first, with every event of the readers.
std::vector<std::vector<int64_t>> ReadFirstBank(KYQRFile* file) {
    EventLog log;
    file->SetReadObserver(&log);
    const KRepHeader header = *file->ReadHeader();
    KRepCommandDict commands;
    KRepFrameMap frames;
    const bool read = file->CheckMagic() > 0 && file->ReadBank(&commands, &frames, 1);
    log.events.push_back(
        {9, header.BankCount(), read ? 1 : 0, commands.ReverseCount(), frames.GroupCount()});
    file->SetReadObserver(nullptr);
    return log.events;
}

TEST(UnpackedImage, AReadThatSucceedsAsTheBytesArriveReadsWhatTheFileHolds) {
    // Read on the helper while the file inflates: whole files read as they do from the written
    // file; a file cut short or damaged ends the reads too (no wait outlives the unpack), and
    // whatever read succeeded there saw the bytes of the whole file.
    test::ScratchFolder dir;
    for (const ImageCase& c : ImageCases(dir)) {
        const std::vector<uint8_t> whole = test::PackSyncFlushed(c.unpacked);
        std::vector<uint8_t> damaged = whole;
        damaged[damaged.size() * 2 / 3] ^= 0x5A;
        const struct {
            const char* name;
            std::vector<uint8_t> packed;
        } inputs[] = {
            {"whole", whole},
            {"cut after a third",
             std::vector<uint8_t>(whole.begin(),
                                  whole.begin() + static_cast<long>(whole.size() / 3))},
            {"cut within the header", std::vector<uint8_t>(whole.begin(), whole.begin() + 40)},
            {"damaged at two thirds", damaged},
        };
        for (const auto& input : inputs) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << input.name);
            const std::string packed = dir / "packed";
            test::WriteFile(packed, input.packed);
            const std::string target = dir / "unpacked";
            std::remove(target.c_str());
            KYQRFile file;
            ASSERT_EQ(file.Open(target.c_str(), "w+b"), 1);
            std::vector<std::vector<int64_t>> alongside;
            const KRepUnpackEnd end =
                file.UnpackReplayHeld(packed.c_str(), {}, [&](IFile* arriving) {
                    KYQRFile early;
                    early.SetReadSource(arriving);
                    alongside = ReadFirstBank(&early);
                });
            ASSERT_FALSE(alongside.empty());
            const bool wholeInput = input.packed == whole;
            if (wholeInput || input.packed.size() < whole.size()) {
                EXPECT_EQ(end == KRepUnpackEnd::kComplete, wholeInput);
            }
            const bool readWhole = alongside.back()[2] == 1;
            if (wholeInput) {
                EXPECT_EQ(file.ReadsUnpackedImage(), c.held);
                // Bank 1 of these files lies in the image: it reads whole as it arrives.
                if (c.held) {
                    EXPECT_TRUE(readWhole);
                }
            }
            EXPECT_TRUE(file.FinishUnpackWrites());
            EXPECT_FALSE(file.ReadsUnpackedImage());
            // Against the same reads of the bytes the unpack wrote, read back from the file.
            if (readWhole) {
                EXPECT_EQ(alongside, ReadFirstBank(&file));
            }
        }
    }
}

}  // namespace
}  // namespace yq
