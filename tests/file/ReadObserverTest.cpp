// The section readers tell an observer where every section, entry and frame group lies and which
// fault they met where; what they read is the same with an observer or without one. The unpack
// report names the packed offset where zlib stopped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file/IRepReadObserver.h"
#include "file/KRepFile.h"
#include "file/KRepProgress.h"
#include "file/KYQRFile.h"
#include "model/LittleEndian.h"
#include "tests/support/Files.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ReplayFileBuilder.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

using Observer = IRepReadObserver;

// One observer call flattened to a row, so that calls of different shapes can be compared by
// position. The wide a and b hold a 16-bit id, a 32-bit group number and a 64-bit fault value
// alike; kept has a meaning for 'E' rows alone, the others store false.
struct Event {
    char what;  // 'S'ection, 'E'ntry, 'G'roup, 'F'ault
    int section;
    int64_t offset;
    int64_t a;  // index, id, group or fault code
    int64_t b;  // -, size, id count or value
    bool kept;
};

class Recording final : public IRepReadObserver {
  public:
    void OnSection(Section section, int index, int64_t offset) override {
        events.push_back({'S', section, offset, index, 0, false});
    }
    void OnEntry(Section section, int64_t offset, uint16_t id, int, int size, bool kept) override {
        events.push_back({'E', section, offset, id, size, kept});
    }
    // The call carries no section, since frame groups lie inside a bank section; the row is filed
    // under kBankSection to say so.
    void OnGroup(int64_t offset, int32_t group, int idCount) override {
        events.push_back({'G', kBankSection, offset, group, idCount, false});
    }
    void OnFault(Section section, int64_t offset, Fault fault, int64_t value) override {
        events.push_back({'F', section, offset, fault, value, false});
    }
    // Copies the matching rows in the order the calls came. The tests index the result by
    // position, so they depend on the order in which ReadAll reads the sections.
    std::vector<Event> Of(char what) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.what == what) out.push_back(e);
        return out;
    }
    std::vector<Event> events;
};

// One bank of three commands in two groups, two strings, a point and a named reference.
std::vector<uint8_t> SampleFile(const test::ScratchFolder& dir) {
    test::ReplayFileBuilder builder(1);
    // The string's id is needed by the named reference below, so the string has to be interned
    // before it.
    const uint16_t name = builder.String("grunt");
    builder.String("gg");
    builder.Point(0, 1, 2, 3);
    builder.NamedRef(5, 1, 2, 3, name);
    const uint16_t a = builder.Command(1, test::CommandBuilder(17).I32(1).I32(2).I32(3));
    const uint16_t b = builder.Command(1, test::CommandBuilder(23).U16(2));
    const uint16_t c = builder.Command(1, test::CommandBuilder(25));
    builder.Group(1, 0, {a, b});
    // Command a stands twice in this group, so its id count is 3 although it names two different
    // commands.
    builder.Group(1, 3, {a, c, a});
    EXPECT_TRUE(builder.WriteUnpacked(dir / "sample.rep"));
    return test::ReadFile(dir / "sample.rep");
}

// Reads every section of `bytes` with `observer` (may be null); the counts of what the tables
// kept, in read order.
std::vector<int> ReadAll(const test::ScratchFolder& dir, const std::vector<uint8_t>& bytes,
                         IRepReadObserver* observer) {
    EXPECT_TRUE(test::WriteFile(dir / "read.rep", bytes));
    KYQRFile file;
    EXPECT_EQ(file.Open((dir / "read.rep").c_str(), "rb"), 1);
    // The section readers find their sections through the header's offsets, so the header has to
    // be read before the first of them.
    file.ReadHeader();
    file.SetReadObserver(observer);
    KRepPointDict points;
    KRepNamedRefDict refs;
    KRepStringDict strings;
    KRepCommandDict commands;
    KRepFrameMap frames;
    std::vector<int> kept;
    // This order fixes the order of the recorded section events: points are index 0, named
    // references 1, strings 2 and the bank 3. Moving a read changes what sections[n] means in the
    // tests.
    kept.push_back(file.ReadPoints(&points, 0));
    kept.push_back(file.ReadNamedRefs(&refs));
    kept.push_back(file.ReadStrings(&strings));
    kept.push_back(file.ReadBank(&commands, &frames, 1));
    // The table sizes follow the four read results in one vector, so comparing two vectors
    // compares success and content together.
    kept.push_back(points.ReverseCount());
    kept.push_back(refs.ReverseCount());
    kept.push_back(strings.ReverseCount());
    kept.push_back(commands.ReverseCount());
    kept.push_back(frames.GroupCount());
    return kept;
}

TEST(ReadObserver, SeesEverySectionEntryAndGroupWhereTheBytesLieAndChangesNothing) {
    test::ScratchFolder dir;
    const std::vector<uint8_t> bytes = SampleFile(dir);
    Recording seen;
    // C++ leaves open which of the two reads runs first. It makes no difference, because both
    // write the same bytes to the same path before reading them.
    EXPECT_EQ(ReadAll(dir, bytes, &seen), ReadAll(dir, bytes, nullptr));
    EXPECT_TRUE(seen.Of('F').empty());

    const auto sections = seen.Of('S');
    ASSERT_EQ(sections.size(), 4u);
    // The header positions follow from its layout: named reference offset at 42, 64 point offsets
    // from 46, string offset at 46 + 64 * 4 = 302, bank offsets from 306. Bank slot 0 stays
    // unused, which puts bank 1 at 306 + 4 = 310.
    EXPECT_EQ(sections[0].offset, DecodeI32(bytes.data() + 46));   // point table 0
    EXPECT_EQ(sections[1].offset, DecodeI32(bytes.data() + 42));   // named references
    EXPECT_EQ(sections[2].offset, DecodeI32(bytes.data() + 302));  // strings
    EXPECT_EQ(sections[3].offset, DecodeI32(bytes.data() + 310));  // bank 1
    EXPECT_EQ(sections[3].a, 1);

    // Every entry's id stands at its offset; the command entries follow each other.
    int64_t next = sections[3].offset + 4;
    int commands = 0;
    for (const Event& e : seen.Of('E')) {
        EXPECT_TRUE(e.kept);
        EXPECT_EQ(DecodeU16(bytes.data() + e.offset), e.a) << "entry at " << e.offset;
        // Entries of the other tables have been checked for their id by now; the chain of offsets
        // below holds for commands, whose entries vary in length.
        if (e.section != Observer::kBankSection) continue;
        EXPECT_EQ(e.offset, next);
        // A command entry is a 2-byte id, a 1-byte type and a 2-byte size, then the block. The
        // size is therefore at +3, the block at +5, and the next entry at +5 plus the size.
        EXPECT_EQ(DecodeU16(bytes.data() + e.offset + 3), e.b);
        next = e.offset + 5 + e.b;
        ++commands;
    }
    EXPECT_EQ(commands, 3);
    const auto groups = seen.Of('G');
    ASSERT_EQ(groups.size(), 2u);
    // After the third command next points at the end of the last block, where the 4-byte group
    // count lies.
    EXPECT_EQ(groups[0].offset, next + 4);  // after the group count
    EXPECT_EQ(groups[0].a, 0);
    // A group is a 4-byte number, a 2-byte id count and 2 bytes per id, so group 0 with its two
    // ids takes 10 bytes.
    EXPECT_EQ(groups[1].offset, groups[0].offset + 6 + 2 * 2);
    EXPECT_EQ(groups[1].a, 3);
    EXPECT_EQ(groups[1].b, 3);
}

TEST(ReadObserver, NamesEachFaultWithItsOffsetAndValue) {
    test::ScratchFolder dir;
    const std::vector<uint8_t> sound = SampleFile(dir);
    // A read of the undamaged file supplies the offsets that the cases below damage and expect to
    // see reported, so no offset is written down by hand.
    Recording clean;
    ReadAll(dir, sound, &clean);
    const auto entries = clean.Of('E');
    std::vector<Event> commands;
    for (const Event& e : entries)
        if (e.section == Observer::kBankSection) commands.push_back(e);
    const auto groups = clean.Of('G');
    const int64_t bank = clean.Of('S')[3].offset;
    const int64_t strings = clean.Of('S')[2].offset;
    ASSERT_EQ(commands.size(), 3u);
    ASSERT_EQ(groups.size(), 2u);

    // The damage function gets the whole file by reference because one case shortens it instead of
    // changing a value. Offset and value are what the observer must be told, which need not be the
    // place that was damaged.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        Observer::Fault fault;
        int64_t offset;
        int64_t value;
    };
    auto put16 = [](std::vector<uint8_t>& b, int64_t at, uint16_t v) {
        EncodeU16(b.data() + at, v);
    };
    auto put32 = [](std::vector<uint8_t>& b, int64_t at, int32_t v) {
        EncodeI32(b.data() + at, v);
    };
    // Most faults in an entry are reported at the start of the entry: the size word is damaged at
    // +5, the block's first word, yet the offset expected is the entry's own. A zero id inside a
    // group is reported at the id itself, here 6 bytes of group head plus one id further on. An
    // offset outside the file appears as both offset and value.
    const Case cases[] = {
        {"size word", [&](auto& b) { put16(b, commands[1].offset + 5, 9); },
         Observer::kSizeWordDiffers, commands[1].offset, 9},
        {"repeated id", [&](auto& b) { put16(b, commands[2].offset, commands[0].a); },
         Observer::kIdRepeated, commands[2].offset, commands[0].a},
        {"id zero", [&](auto& b) { put16(b, commands[1].offset, 0); }, Observer::kIdZero,
         commands[1].offset, 0},
        {"negative group", [&](auto& b) { put32(b, groups[1].offset, -6); },
         Observer::kNegativeGroup, groups[1].offset, -6},
        {"repeated group", [&](auto& b) { put32(b, groups[1].offset, 0); },
         Observer::kGroupRepeated, groups[1].offset, 0},
        {"id zero in a group", [&](auto& b) { put16(b, groups[1].offset + 6 + 2, 0); },
         Observer::kGroupIdZero, groups[1].offset + 8, 0},
        {"count", [&](auto& b) { put32(b, bank, 100000); }, Observer::kCountTooLarge, bank, 100000},
        {"outside", [&](auto& b) { put32(b, 302, 1 << 20); }, Observer::kOffsetOutsideFile, 1 << 20,
         1 << 20},
        // The strings come shortest first: "gg" (6 bytes) is read whole, "grunt" is cut.
        {"string cut", [&](auto& b) { b.resize(static_cast<size_t>(strings) + 4 + 6 + 3); },
         Observer::kEndsEarly, strings + 4 + 6, 0},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps the damage of one case out of the next.
        std::vector<uint8_t> bytes = sound;
        c.damage(bytes);
        Recording seen;
        ReadAll(dir, bytes, &seen);
        const auto faults = seen.Of('F');
        // Calling front() on an empty vector is undefined, so a case that reports nothing has to
        // end the test here. After that the first fault alone is compared; a case may raise more
        // behind it.
        ASSERT_FALSE(faults.empty()) << c.name;
        EXPECT_EQ(faults.front().a, c.fault) << c.name;
        EXPECT_EQ(faults.front().offset, c.offset) << c.name;
        EXPECT_EQ(faults.front().b, c.value) << c.name;
    }
}

TEST(UnpackReport, NamesWhereZlibStoppedAndHowMuchCameOut) {
    test::ScratchFolder dir;
    std::vector<uint8_t> unpacked(200000);
    // Sixteen letters at random: Huffman-coded blocks (which damage breaks) of about half the
    // input's size.
    uint32_t state = 12345;
    for (uint8_t& byte : unpacked) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every run and
        // platform.
        state = state * 1103515245u + 12345u;
        // The top four bits give 0 to 15, thus the letters 'a' to 'p'. The low bits of such a
        // generator repeat after short periods and would pack too well.
        byte = static_cast<uint8_t>('a' + (state >> 28));
    }
    const std::vector<uint8_t> packed = test::PackSyncFlushed(unpacked);
    // The damage below begins at packed byte 9000, so the packed stream has to reach past it.
    ASSERT_GT(packed.size(), 9000u);

    // When complete is true, earliest is not looked at and stands at -1. Complete and whole are
    // separate: with bytes after a finished stream the unpacking counts as failed although all the
    // data came out.
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        bool complete;
        int zlib;
        long long earliest;  // zlib stops at or after this packed byte
        bool whole;          // every unpacked byte came out
    };
    std::vector<uint8_t> damaged = packed;
    // XOR with a nonzero value changes each of the forty bytes, whatever it held.
    for (size_t k = 9000; k < 9040; ++k)
        damaged[k] ^= 0x5A;
    // compressBound gives the largest size the result can have; compress replaces it with the real
    // size, to which the vector is cut before use.
    uLongf finishedSize = compressBound(static_cast<uLong>(unpacked.size()));
    std::vector<uint8_t> finished(finishedSize);
    ASSERT_EQ(compress(finished.data(), &finishedSize, unpacked.data(),
                       static_cast<uLong>(unpacked.size())),
              Z_OK);
    finished.resize(finishedSize);
    std::vector<uint8_t> trailed = finished;
    trailed.insert(trailed.end(), {1, 2, 3});
    // Damaged Huffman codes can still decode to wrong symbols for a while, so zlib may notice the
    // damage later than byte 9000. That is why the failing offset is checked against a range and
    // not one value.
    const Case cases[] = {
        {"sound", packed, true, 0, -1, true},
        {"damaged", damaged, false, Z_DATA_ERROR, 9000, false},
        {"finished", finished, true, 0, -1, true},
        {"bytes after a finished stream", trailed, false, Z_STREAM_END,
         static_cast<long long>(finished.size()), true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::WriteFile(dir / "in.yqr", c.input));
        KRepFile in;
        ASSERT_EQ(in.Open((dir / "in.yqr").c_str(), "rb"), 1);
        KYQRFile out;
        // Mode "w+b" empties the file, so no output of the case before is left when its size and
        // bytes are compared.
        ASSERT_EQ(out.Open((dir / "out.rep").c_str(), "w+b"), 1);
        KRepProgress::UnpackReport report;
        KRepProgress progress;
        EXPECT_EQ(progress.UnpackStreamChecked(&out, &in, &report), c.complete) << c.name;
        // Output may still sit in the stream's buffer; it has to reach the disk before ReadFile
        // opens the same path separately.
        out.Flush();
        EXPECT_EQ(report.zlibResult, c.zlib) << c.name;
        EXPECT_EQ(report.unpackedBytes, out.Size()) << c.name;
        if (c.complete) {
            EXPECT_EQ(report.failedAt, -1);
        } else {
            EXPECT_GE(report.failedAt, c.earliest) << c.name;
            EXPECT_LE(report.failedAt, static_cast<long long>(c.input.size())) << c.name;
        }
        if (c.whole) {
            EXPECT_EQ(report.unpackedBytes, static_cast<long long>(unpacked.size())) << c.name;
            EXPECT_EQ(test::ReadFile(dir / "out.rep"), unpacked) << c.name;
        } else {
            EXPECT_LT(report.unpackedBytes, static_cast<long long>(unpacked.size())) << c.name;
        }
        // With the other three causes ruled out, a failed case is put down to what zlib returned.
        EXPECT_FALSE(report.capped || report.writeFailed || report.readFailed) << c.name;
    }
}

}  // namespace
}  // namespace yq
