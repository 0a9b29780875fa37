// The unpacked replay file: exact bytes of every section, whole files of several banks read back
// table by table, where the header's offsets land, old 818-byte headers, and readers fed damaged
// files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "model/KRepCommand.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

using test::ByteBuilder;

// Interns a command of `type` whose block is the size word followed by `payload`.
uint16_t AddCommand(KRepCommandDict& table, int type, const std::vector<uint8_t>& payload) {
    // The block is two bytes longer than the payload, because its first word holds the block's own
    // size: a payload of {0xAA} gives a block of 3.
    KRepOwnedCommand command =
        KRepOwnedCommand::Adopt(test::CommandBuilder(type).Raw(payload).Build());
    EXPECT_TRUE(command.HasBlock());
    uint16_t id = 0;
    // The table takes the command over by move, so the local one is not used after this call; the
    // id comes back through the pointer.
    table.FindOrAdd(std::move(command), &id);
    return id;
}

uint16_t AddPoint(KRepPointDict& table, int x, int y, int z) {
    KRepPackedPoint point = KRepPackedPoint::Pack(KRepPoint{x, y, z});
    uint16_t id = 0;
    table.FindOrAdd(&point, &id);
    return id;
}

// The entry takes 9 bytes: the value in four, the fixed 1, 2 and 3 in one each, and the name's id
// in two.
uint16_t AddRef(KRepNamedRefDict& table, int32_t value, uint16_t nameId) {
    KRepNamedRef ref = KRepNamedRef::Make(value, 1, 2, 3, nameId);
    uint16_t id = 0;
    table.FindOrAdd(&ref, &id);
    return id;
}

std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
    return ByteBuilder().Pattern(n, seed).Get();
}

// Every command of `written` (forward map) is in `read` (reverse map) under the same id, with
// the same low type byte and the same block.
void ExpectSameCommands(KRepCommandDict& written, KRepCommandDict& read) {
    // The walk below goes over the written table alone, so equal counts are what shows that the
    // read table holds nothing extra. A written table is counted by its forward map, a read one by
    // its reverse map.
    ASSERT_EQ(read.ReverseCount(), written.Count());
    const KRepCommand* key = nullptr;
    uint16_t id = 0;
    // The position of the walk is kept in the table itself, so it must be reset here, and the
    // table cannot be passed as const.
    written.BeginWalk();
    while (written.NextEntry(&key, &id)) {
        KRepCommand* back = read.GetById(id);
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->GetBlock(), nullptr) << "id " << id;
        // The file has one byte for the type, so a command of type 300 comes back as 300 & 0xFF =
        // 44.
        EXPECT_EQ(back->GetType(), key->GetType() & 0xFF);
        // The sizes must agree before memcmp runs, or it could read past the end of the shorter
        // block.
        ASSERT_EQ(back->BlockSize(), key->BlockSize());
        EXPECT_EQ(std::memcmp(back->GetBlock(), key->GetBlock(), key->BlockSize()), 0);
    }
}

// Serves the point and named reference tables, whose entries keep their packed form in an array
// called bytes. It must be an array and not a pointer, since sizeof gives the length to compare.
template <class Table>
void ExpectSameEntries(Table& written, Table& read) {
    ASSERT_EQ(read.ReverseCount(), written.Count());
    // decltype does not run the call; it takes the pointer type that GetById returns, and const
    // auto* adds the const that NextEntry expects of the key. The template thus needs no second
    // parameter for the entry type.
    const auto* key = decltype(written.GetById(0)){nullptr};
    uint16_t id = 0;
    written.BeginWalk();
    while (written.NextEntry(&key, &id)) {
        auto* back = read.GetById(id);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::memcmp(back->bytes, key->bytes, sizeof key->bytes), 0) << "id " << id;
    }
}

void ExpectSameStrings(KRepStringDict& written, KRepStringDict& read) {
    const KRepString* key = nullptr;
    uint16_t id = 0;
    written.BeginWalk();
    while (written.NextEntry(&key, &id)) {
        // The string table hands back plain characters and not an entry, so the length has to be
        // measured up to the terminating zero.
        const char* back = read.GetById(id);
        ASSERT_NE(back, nullptr) << "id " << id;
        ASSERT_EQ(std::strlen(back), key->length);
        EXPECT_EQ(std::memcmp(back, key->bytes, key->length), 0);
    }
}

// A file object on a fresh file holding the cleared header, positioned at its end.
void OpenCleared(KYQRFile& file, const std::string& path) {
    // Mode "w+b" starts from an empty file and allows reading as well, which lets tests read back
    // through the same object. A failing ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_EQ(file.Open(path.c_str(), "w+b"), 1);
    file.Header().Clear();
    file.WriteHeader(nullptr);
    // The header's room is taken up front, so the first section written lands at kSize, which is
    // 1104.
    ASSERT_EQ(file.Size(), KRepHeader::kSize);
}

TEST(ReplayFormat, SmallFileHasExactlyTheseBytes) {
    test::ScratchFolder dir;
    KRepCommandDict commands;
    KRepFrameMap frames;
    KRepNamedRefDict refs;
    KRepPointDict points;
    KRepStringDict strings;

    // Type 4 sorts before type 300 (stored as its low byte, 44).
    const uint16_t late = AddCommand(commands, 300, {0xAA});
    const uint16_t early = AddCommand(commands, 4, {1, 2, 3, 4});
    // Group 3 is appended before group 0, yet the expected bytes have group 0 first: groups are
    // written in ascending order, not in order of appending.
    frames.Append(3, late);
    frames.Append(0, early);
    frames.Append(0, early);
    // Strings walk in key order: shorter first, then bytewise; "b", "a", "cc", "" get 1..4.
    ASSERT_EQ(strings.FindOrAdd("b", 0), 1);
    // Ids follow the order of adding, while the file follows key order, so the section lists the
    // ids as 4, 2, 1, 3. A length argument of 0 has the text measured up to its zero: "b" is
    // stored with length 1.
    ASSERT_EQ(strings.FindOrAdd("a", 0), 2);
    ASSERT_EQ(strings.FindOrAdd("cc", 0), 3);
    ASSERT_EQ(strings.FindOrAdd("", 0), 4);
    // The name id 3 belongs to "cc", added above.
    ASSERT_EQ(AddRef(refs, 256, 3), 1);
    ASSERT_EQ(AddPoint(points, -1, 5, -2), 1);

    KYQRFile file;
    OpenCleared(file, dir / "small.rep");
    // This has to come after OpenCleared, which clears the header and would wipe the text and the
    // value.
    file.SetHeaderInfo("hello", -2);
    EXPECT_EQ(file.WriteBank(&commands, &frames), 1);
    EXPECT_EQ(file.WriteNamedRefs(&refs), 1);
    EXPECT_EQ(file.WritePoints(&points), 1);
    EXPECT_EQ(file.WriteStrings(&strings), 1);
    // Writing a section puts its offset into the header in memory. The header goes to disk again
    // at the end, or the file would keep the cleared one.
    EXPECT_EQ(file.WriteHeader(nullptr), 1);
    ASSERT_EQ(file.Close(), 1);

    ByteBuilder body;
    // A command's size appears twice in a row: once in the entry's head and once as the first word
    // of the block, which counts itself. Four payload bytes therefore give 6 and 6.
    body.I32(2)  // commands
        .U16(early)
        .U8(4)
        .U16(6)
        .U16(6)
        .Raw({1, 2, 3, 4})  // type 4, block of 6
        .U16(late)
        .U8(44)
        .U16(3)
        .U16(3)
        .U8(0xAA)  // type 300 & 0xFF
        .I32(2)    // groups
        .I32(0)
        .U16(2)
        .U16(early)
        .U16(early)
        .I32(3)
        .U16(1)
        .U16(late);
    // The bank section takes 4 + (5 + 6) + (5 + 3) + 4 + (6 + 4) + (6 + 2) = 45 bytes, so the
    // named references start at 1104 + 45 = 1149.
    const int32_t refsAt = KRepHeader::kSize + static_cast<int32_t>(body.Size());
    // The value 256 is stored low byte first as 00 01 00 00, followed by 1, 2, 3 and the name id 3
    // in two bytes. With count and entry id the section takes 15 bytes, so the points start at
    // 1164.
    body.I32(1).U16(1).Raw({0x00, 0x01, 0x00, 0x00, 1, 2, 3, 0x03, 0x00});
    const int32_t pointsAt = KRepHeader::kSize + static_cast<int32_t>(body.Size());
    // A point takes 8 bytes: -1 fills the first three, -2 the last two. The 5 stands at index 4,
    // between two zeros, so the middle coordinate is not stored plainly low byte first.
    body.I32(1).U16(1).Raw({0xFF, 0xFF, 0xFF, 0x00, 0x05, 0x00, 0xFE, 0xFF});
    const int32_t stringsAt = KRepHeader::kSize + static_cast<int32_t>(body.Size());
    body.I32(4).U16(4).U16(0).U16(2).U16(1).U8('a').U16(1).U16(1).U8('b').U16(3).U16(2).U8('c').U8(
        'c');

    ByteBuilder expected;
    // The text is padded to its 32 bytes, which puts the value at 37 and the bank count at 41.
    expected.Raw({'Y', 'Q', 'R', 0, 14}).Raw({'h', 'e', 'l', 'l', 'o'}).Fill(27, 0).I32(-2);
    expected.U8(1).I32(refsAt).I32(pointsAt).Fill(63 * 4, 0).I32(stringsAt);
    // Slot 0 of the bank offsets stays 0 and bank 1 uses slot 1, which leaves 126 empty slots of
    // the 128. The array starts at 306 and ends at 306 + 512 = 818, the size of an old header.
    expected.I32(0).I32(KRepHeader::kSize).Fill(126 * 4, 0);
    ASSERT_EQ(expected.Size(), static_cast<size_t>(KRepHeader::kOldSize));
    expected.Fill(KRepHeader::kSize - KRepHeader::kOldSize, 0).Raw(body.Get());

    EXPECT_EQ(test::ReadFile(dir / "small.rep"), expected.Get());
}

// Section sizes as the format defines them, to check where the header's offsets land.
int BankSectionSize(KRepCommandDict& commands, const KRepFrameMap& frames) {
    // The two counts, of commands and of groups, are there even when the bank is empty, so the
    // smallest section has 8 bytes.
    int size = 4 + 4;
    const KRepCommand* key = nullptr;
    uint16_t id = 0;
    commands.BeginWalk();
    while (commands.NextEntry(&key, &id))
        size += 5 + key->BlockSize();
    // Six bytes of group number and id count, then two per id; a repeated id takes its two bytes
    // again.
    for (const auto& [group, ids] : frames.Groups())
        size += 6 + 2 * static_cast<int>(ids.size());
    return size;
}

struct Bank {
    KRepCommandDict commands;
    KRepFrameMap frames;
};

void FillBank(Bank& bank, int seed) {
    // The payload grows by three bytes a step, so no two of these commands are equal and each gets
    // its own id. The first payload is empty, which leaves a block of just its size word. Each id
    // is appended twice to show that repeats inside a group survive.
    for (int i = 0; i < 20 + seed; ++i) {
        const uint16_t id =
            AddCommand(bank.commands, (seed + i) % 26, Payload(static_cast<size_t>(i * 3), seed));
        bank.frames.Append(KRepFrameMap::GroupOf(i * 2), id);
        bank.frames.Append(KRepFrameMap::GroupOf(i * 2), id);
    }
    // One large block, as a type-21 command carries.
    bank.frames.Append(999, AddCommand(bank.commands, 21, Payload(18440, 9)));
}

TEST(ReplayFormat, FourBankRecordingReadsBackWithOffsetsWhereTheyBelong) {
    test::ScratchFolder dir;
    // The seed makes the banks hold 21, 22, 23 and 24 commands, so reading a wrong bank shows up
    // in the counts at once.
    Bank banks[4];
    for (int b = 0; b < 4; ++b)
        FillBank(banks[b], b);
    KRepPointDict points[2];
    for (int i = 0; i < 30; ++i) {
        // These values reach the limits of the packed form: -8388608 and 8388607 are the ends of a
        // signed 24-bit number, -32768 is the lowest signed 16-bit one.
        AddPoint(points[0], i * 1000 - 8388608, -i, i * 13);
        AddPoint(points[1], i, 8388607 - i, -32768 + i);
    }
    KRepNamedRefDict refs;
    KRepStringDict strings;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "name-" + std::to_string(i * 37);
        AddRef(refs, i * 0x01010101, strings.FindOrAdd(name.c_str(), 0));
    }
    // 65535 is the longest text whose length fits the 16-bit length word. Its length is passed
    // explicitly, unlike that of the names above, and an id of 0 would mean it was not taken.
    const std::string longText(65535, 'z');
    ASSERT_NE(strings.FindOrAdd(longText.data(), 65535), 0);

    const std::string path = dir / "four.rep";
    KYQRFile writer;
    OpenCleared(writer, path);
    writer.SetHeaderInfo("four banks", 4);
    // The recorder's order: banks 1-3, point table 0, then at the end bank 4, the named
    // references, point table 1 and the strings.
    int expectedBank[5] = {};
    int at = KRepHeader::kSize;
    for (int b = 0; b < 3; ++b) {
        // Banks are numbered from 1, so expectedBank[0] stays 0 and doubles as the expected value
        // of the unused slot 0.
        expectedBank[b + 1] = at;
        at += BankSectionSize(banks[b].commands, banks[b].frames);
        ASSERT_EQ(writer.WriteBank(&banks[b].commands, &banks[b].frames), 1);
    }
    const int point0 = at;
    // WritePoints takes no table number; it follows from the banks written so far. After three
    // banks it is (3 - 1) / 3 = 0, after the fourth (4 - 1) / 3 = 1, so moving this call behind
    // the fourth bank would send both tables to slot 1.
    ASSERT_EQ(writer.WritePoints(&points[0]), 1);
    // A point entry is a 2-byte id and 8 packed bytes, a named reference entry a 2-byte id and 9.
    at += 4 + 10 * points[0].Count();
    expectedBank[4] = at;
    ASSERT_EQ(writer.WriteBank(&banks[3].commands, &banks[3].frames), 1);
    at += BankSectionSize(banks[3].commands, banks[3].frames);
    const int refsAt = at;
    ASSERT_EQ(writer.WriteNamedRefs(&refs), 1);
    at += 4 + 11 * refs.Count();
    const int point1 = at;
    ASSERT_EQ(writer.WritePoints(&points[1]), 1);
    at += 4 + 10 * points[1].Count();
    const int stringsAt = at;
    ASSERT_EQ(writer.WriteStrings(&strings), 1);
    writer.WriteHeader(nullptr);
    ASSERT_EQ(writer.Close(), 1);

    KYQRFile reader;
    ASSERT_EQ(reader.Open(path.c_str(), "rb"), 1);
    const KRepHeader& header = *reader.ReadHeader();
    // For an accepted header CheckMagic returns the size of the file, which must lie beyond the
    // start of the last section.
    EXPECT_GT(reader.CheckMagic(), stringsAt);
    EXPECT_EQ(header.BankCount(), 4);
    // Going over all slots also proves that no write has strayed into a slot that belongs to no
    // bank.
    for (int n = 0; n < KRepHeader::kBankSlots; ++n)
        EXPECT_EQ(header.BankOffset(n), n <= 4 ? expectedBank[n] : 0) << "bank " << n;
    for (int k = 0; k < KRepHeader::kPointTableSlots; ++k)
        EXPECT_EQ(header.PointOffset(k), k == 0 ? point0 : k == 1 ? point1 : 0) << "table " << k;
    EXPECT_EQ(header.NamedRefOffset(), refsAt);
    EXPECT_EQ(header.StringOffset(), stringsAt);
    // The text is shorter than its field and followed by zeros, so building the string up to the
    // first zero is enough here; a text of 32 bytes would have no zero to stop at.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Text())), "four banks");
    EXPECT_EQ(header.Value(), 4);

    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE("bank " + std::to_string(b + 1));
        // Fresh tables per bank, because a reader adds to what it is given and ids start again at
        // 1 in each bank.
        Bank back;
        ASSERT_EQ(reader.ReadBank(&back.commands, &back.frames, static_cast<uint8_t>(b + 1)), 1);
        ExpectSameCommands(banks[b].commands, back.commands);
        EXPECT_EQ(back.frames.ToMap(), banks[b].frames.ToMap());
    }
    Bank beyond;
    // Four banks make 1 to 4 the valid numbers. Both 5 and 0 must be refused, the latter because
    // slot 0 never holds a bank.
    EXPECT_EQ(reader.ReadBank(&beyond.commands, &beyond.frames, 5), 0);
    EXPECT_EQ(reader.ReadBank(&beyond.commands, &beyond.frames, 0), 0);
    for (int k = 0; k < 2; ++k) {
        KRepPointDict back;
        ASSERT_EQ(reader.ReadPoints(&back, static_cast<uint8_t>(k)), 1);
        ExpectSameEntries(points[k], back);
    }
    KRepPointDict noTable;
    // Table 2 would come into use with the seventh bank, as (7 - 1) / 3 = 2.
    EXPECT_EQ(reader.ReadPoints(&noTable, 2), 0);
    KRepNamedRefDict refsBack;
    ASSERT_EQ(reader.ReadNamedRefs(&refsBack), 1);
    ExpectSameEntries(refs, refsBack);
    KRepStringDict stringsBack;
    ASSERT_EQ(reader.ReadStrings(&stringsBack), 1);
    ExpectSameStrings(strings, stringsBack);
}

TEST(ReplayFormat, SingleBankRecordingUsesBankOneAndPointTableZero) {
    test::ScratchFolder dir;
    Bank bank;
    FillBank(bank, 1);
    KRepPointDict points;
    AddPoint(points, 1, 2, 3);
    // The references and strings stay empty, so their sections consist of the 4-byte count alone.
    // That count is the + 4 in the expected point offset below.
    KRepNamedRefDict refs;
    KRepStringDict strings;
    KYQRFile file;
    OpenCleared(file, dir / "one.rep");
    ASSERT_EQ(file.WriteBank(&bank.commands, &bank.frames), 1);
    ASSERT_EQ(file.WriteNamedRefs(&refs), 1);
    ASSERT_EQ(file.WritePoints(&points), 1);
    ASSERT_EQ(file.WriteStrings(&strings), 1);
    // This is the live header of the open file, so it shows the offsets as the writes left them,
    // without a ReadHeader in between.
    const KRepHeader& header = file.Header();
    EXPECT_EQ(header.BankCount(), 1);
    EXPECT_EQ(header.BankOffset(1), KRepHeader::kSize);
    EXPECT_EQ(header.PointOffset(0),
              KRepHeader::kSize + BankSectionSize(bank.commands, bank.frames) + 4);
    for (int n = 2; n < KRepHeader::kBankSlots; ++n)
        EXPECT_EQ(header.BankOffset(n), 0);
    for (int k = 1; k < KRepHeader::kPointTableSlots; ++k)
        EXPECT_EQ(header.PointOffset(k), 0);
    // Point tables a file of one bank may hold: only 0.
    KRepPointDict back;
    EXPECT_EQ(file.ReadPoints(&back, 0), 1);
    EXPECT_EQ(file.ReadPoints(&back, 1), 0);
}

TEST(ReplayFormat, PointTableNumbersFollowTheBankCount) {
    test::ScratchFolder dir;
    KYQRFile file;
    OpenCleared(file, dir / "nine.rep");
    KRepCommandDict commands;
    KRepFrameMap frames;
    KRepPointDict points;
    // With 0 banks the table is 0 too; then tables go to (bankCount - 1) / 3.
    const int expectedTable[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
    for (int banks = 0; banks <= 9; ++banks) {
        // The first pass writes a point table before there is a bank, to cover the count of 0, for
        // which the formula would have to divide a negative number.
        if (banks > 0) {
            ASSERT_EQ(file.WriteBank(&commands, &frames), 1);
        }
        // Sections are appended, so the size before the write is the offset the table must get.
        // Later tables with the same number replace the offset: with 1, 2 and 3 banks slot 0 is
        // set anew each time.
        const int before = file.Size();
        ASSERT_EQ(file.WritePoints(&points), 1);
        EXPECT_EQ(file.Header().PointOffset(expectedTable[banks]), before) << banks;
    }
    for (int k = 0; k <= 2; ++k)
        EXPECT_EQ(file.ReadPoints(&points, static_cast<uint8_t>(k)), 1) << k;
    // Nine banks allow tables up to (9 - 1) / 3 = 2, which makes 3 the first number refused.
    EXPECT_EQ(file.ReadPoints(&points, 3), 0);
}

TEST(ReplayFormat, WriteBankRefusesBank128AndWritesNothing) {
    test::ScratchFolder dir;
    KYQRFile file;
    OpenCleared(file, dir / "full.rep");
    KRepCommandDict commands;
    KRepFrameMap frames;
    // There are 128 offset slots and slot 0 is unused, so 127 banks fill the array. One more would
    // land on the bytes behind it.
    for (int n = 1; n <= KRepHeader::kMaxBanks; ++n)
        ASSERT_EQ(file.WriteBank(&commands, &frames), 1) << n;
    const int size = file.Size();
    EXPECT_EQ(file.WriteBank(&commands, &frames), 0);
    EXPECT_EQ(file.Size(), size);
    EXPECT_EQ(file.Header().BankCount(), KRepHeader::kMaxBanks);
    // An empty bank is two zero counts of 4 bytes, so the last bank starts 8 bytes before the end.
    EXPECT_EQ(file.Header().BankOffset(127), size - 8);
    // The string offset right after the offsets array is untouched.
    EXPECT_EQ(file.Header().StringOffset(), 0);
    EXPECT_EQ(file.WriteBank(nullptr, &frames), 0);
    EXPECT_EQ(file.WriteBank(&commands, nullptr), 0);
    EXPECT_EQ(file.Size(), size);
}

TEST(ReplayFormat, GroupsThatCannotBeWrittenFaithfullyAreLeftOutWithMatchingCounts) {
    test::ScratchFolder dir;
    KRepCommandDict commands;
    const uint16_t id = AddCommand(commands, 5, {});
    KRepFrameMap frames;
    frames.Append(-3, id);  // negative group
    frames.Append(0, id);
    frames.Append(0, 0);  // id 0
    frames.Append(0, id);
    // The id count is a 16-bit word, so a list of 65535 ids is the longest that can be stored
    // whole.
    ASSERT_TRUE(frames.AddGroup(6, KRepFrameMap::IdList(65535, id)));  // the most a count holds
    frames.Append(9, id);

    KYQRFile file;
    OpenCleared(file, dir / "groups.rep");
    // The result is 0 because the negative group and the id 0 were left out, yet the bank is in
    // the file and counted. Unlike the refusal of bank 128, a 0 here does not mean that nothing
    // was written.
    EXPECT_EQ(file.WriteBank(&commands, &frames), 0);

    KRepCommandDict commandsBack;
    KRepFrameMap framesBack;
    // The read succeeding shows that the counts match what was really written; a count that still
    // included the dropped group would send the reader past the end.
    ASSERT_EQ(file.ReadBank(&commandsBack, &framesBack, 1), 1);
    KRepFrameMap::Map expected;
    expected[0] = {id, id};
    expected[6] = KRepFrameMap::IdList(65535, id);
    expected[9] = {id};
    EXPECT_EQ(framesBack.ToMap(), expected);
    // The section ends exactly at the end of the file: nothing was written beyond the counts.
    EXPECT_EQ(file.Size(),
              KRepHeader::kSize + 4 + (5 + 2) + 4 + (6 + 4) + (6 + 2 * 65535) + (6 + 2));
}

TEST(ReplayFormat, SetHeaderInfoCutsTheTextToItsField) {
    // A text of exactly 32 characters fills the field and leaves no room for a zero; longer ones
    // are cut to that length. Readers of the field must therefore not count on a terminator.
    const struct {
        std::string text;
        std::string stored;  // the 32 bytes of the field, up to the first zero
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {std::string(32, 'b'), std::string(32, 'b')},
        {std::string(200, 'c'), std::string(32, 'c')},
    };
    for (const auto& c : cases) {
        // No file is opened: the header lives in the object and can be set up before there is a
        // stream.
        KYQRFile file;
        file.Header().SetValue(99);
        // The field is filled with 'x' first, so that the check below can tell bytes that were
        // written from bytes left alone.
        file.Header().SetText(std::string(32, 'x').c_str());
        file.SetHeaderInfo(c.text.c_str(), 77);
        const KRepHeader header = file.HeaderCopy();
        EXPECT_TRUE(header.HasMagic());
        EXPECT_EQ(header.Version(), 14);
        EXPECT_EQ(header.Value(), 77);
        EXPECT_EQ(header.TextLength(), static_cast<int>(c.stored.size()));
        // The length is given explicitly because a full field has no zero at its end, and reading
        // on would run into the value behind it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Text()), c.stored.size()),
                  c.stored);
        // One zero byte ends a shorter text; what the field held behind it stays, as after a
        // copy of the text with its terminator.
        for (int i = static_cast<int>(c.stored.size()) + 1; i < KRepHeader::kTextSize; ++i)
            EXPECT_EQ(header.Text()[i], 'x') << i;
    }
    KYQRFile untouched;
    untouched.Header().SetValue(5);
    // A null text makes the whole call do nothing: value, magic and version stay as they were, not
    // the text alone.
    untouched.SetHeaderInfo(nullptr, 6);
    EXPECT_FALSE(untouched.HeaderCopy().HasMagic());
    EXPECT_EQ(untouched.HeaderCopy().Value(), 5);
    EXPECT_EQ(untouched.HeaderCopy().Version(), 0);
}

TEST(ReplayFormat, OldHeaderReads818BytesAndLeavesTheRestOfTheBlock) {
    test::ScratchFolder dir;
    // Both files have the full 1104 bytes but different fill, so each header byte shows which of
    // the two files it came from.
    ByteBuilder fresh;
    fresh.Raw({'Y', 'Q', 'R', 0, 14}).Fill(KRepHeader::kSize - 5, 0x11);
    ByteBuilder old;
    old.Raw({'Y', 'Q', 'R', 0, 13}).Fill(KRepHeader::kSize - 5, 0x22);
    ASSERT_TRUE(test::WriteFile(dir / "v14", fresh.Get()));
    ASSERT_TRUE(test::WriteFile(dir / "v13", old.Get()));

    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "v14").c_str(), "rb"), 1);
    file.ReadHeader();
    // The mark still reads 0x11 after the old header is loaded further down, so it lies behind the
    // first 818 bytes.
    EXPECT_EQ(file.CaptureMark(), 0x11);
    ASSERT_EQ(file.Close(), 1);
    // The same object is used again on purpose: the header of the first file is still in memory,
    // and an old header replaces just its first 818 bytes.
    ASSERT_EQ(file.Open((dir / "v13").c_str(), "rb"), 1);
    const KRepHeader& header = *file.ReadHeader();
    EXPECT_EQ(header.Version(), 13);
    // The loop starts at 5 because the magic and the version byte come before the fill.
    for (int i = 5; i < KRepHeader::kSize; ++i)
        ASSERT_EQ(header.Data()[i], i < KRepHeader::kOldSize ? 0x22 : 0x11) << i;
    EXPECT_EQ(file.CaptureMark(), 0x11);
    EXPECT_EQ(file.CheckMagic(), KRepHeader::kSize);
}

TEST(ReplayFormat, CheckMagicNeedsTheMagicAndAWholeHeader) {
    test::ScratchFolder dir;
    // The version decides how much is needed: 14 takes 5 + 1099 = 1104 bytes, 9 takes 5 + 813 =
    // 818. The short cases have 1005 and 805 bytes, each below the size for its version.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"empty", {}, false},
        {"wrong magic", ByteBuilder().Raw({'Y', 'Q', 'X', 0, 14}).Fill(1099, 0).Get(), false},
        {"magic without zero", ByteBuilder().Raw({'Y', 'Q', 'R', 'S', 14}).Fill(1099, 0).Get(),
         false},
        {"short new header", ByteBuilder().Raw({'Y', 'Q', 'R', 0, 14}).Fill(1000, 0).Get(), false},
        {"short old header", ByteBuilder().Raw({'Y', 'Q', 'R', 0, 9}).Fill(800, 0).Get(), false},
        {"old header", ByteBuilder().Raw({'Y', 'Q', 'R', 0, 9}).Fill(813, 0).Get(), true},
        {"new header", ByteBuilder().Raw({'Y', 'Q', 'R', 0, 14}).Fill(1099, 0).Get(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::WriteFile(dir / "h", c.bytes));
        KYQRFile file;
        // A header left over from an earlier file must not count.
        file.SetHeaderInfo("stale", 1);
        file.Header().SetBankCount(3);
        ASSERT_EQ(file.Open((dir / "h").c_str(), "rb"), 1);
        const KRepHeader& header = *file.ReadHeader();
        EXPECT_EQ(file.CheckMagic(), c.accepted ? static_cast<int>(c.bytes.size()) : 0);
        // Byte 41 is the bank count. Where the file is too short to have one, the 3 set above must
        // have given way to 0.
        EXPECT_EQ(header.BankCount(), c.bytes.size() > 41 ? c.bytes[41] : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged files. Each file is a header whose every offset points at 1104, followed by one
// section, so every reader reads the same bytes.

std::vector<uint8_t> FileWithSection(const std::vector<uint8_t>& section, uint8_t bankCount = 1) {
    ByteBuilder file;
    // Magic, version and 36 zero bytes lead up to the bank count at 41; the offset after it is
    // that of the named references.
    file.Raw({'Y', 'Q', 'R', 0, 14}).Fill(36, 0).U8(bankCount).I32(KRepHeader::kSize);
    for (int k = 0; k < 64; ++k)
        file.I32(KRepHeader::kSize);
    // The string offset, then bank slot 0, which stays 0 as in a file the writer made.
    file.I32(KRepHeader::kSize).I32(0);
    for (int n = 1; n < 128; ++n)
        file.I32(KRepHeader::kSize);
    file.Fill(KRepHeader::kSize - KRepHeader::kOldSize, 0).Raw(section);
    return file.Get();
}

// Reads one section of an in-memory file through a borrowed stream.
class MemoryReplay {
  public:
    // The parameter is emptied by the move, so the stream is opened on the member. That member has
    // to live, unchanged, as long as the stream reads from it.
    explicit MemoryReplay(std::vector<uint8_t> fileBytes) : bytes(std::move(fileBytes)) {
        stream = test::OpenMemory(bytes);
        file = std::make_unique<KYQRFile>(stream);
        // The header is loaded right here, so a test can call a section reader on a new object
        // without further steps.
        file->ReadHeader();
    }
    ~MemoryReplay() {
        // The file object goes first because it works on the stream it borrowed; closing the
        // stream before would leave it with a dead pointer. The null test is needed since fclose
        // must not be given null.
        file.reset();
        if (stream != nullptr) std::fclose(stream);
    }
    KYQRFile& operator*() { return *file; }
    KYQRFile* operator->() { return file.get(); }

  private:
    std::vector<uint8_t> bytes;
    std::FILE* stream = nullptr;
    // The unique_ptr rules out copying and the written destructor suppresses the implicit move, so
    // no two objects can close the same stream.
    std::unique_ptr<KYQRFile> file;
};

// Small, but with each shape a bank can have: a block with a payload, a block of just its size
// word, a group with a repeated id and a group without ids. A cut can therefore fall into any kind
// of field.
std::vector<uint8_t> SoundBankSection() {
    return ByteBuilder()
        .I32(2)
        .U16(1)
        .U8(7)
        .U16(4)
        .U16(4)
        .U16(0xBEEF)
        .U16(2)
        .U8(9)
        .U16(2)
        .U16(2)
        .I32(2)
        .I32(0)
        .U16(3)
        .U16(1)
        .U16(2)
        .U16(1)
        .I32(3)
        .U16(0)
        .Get();
}

TEST(ReplayReader, EverySectionThatEndsEarlyFailsItsRead) {
    const struct {
        const char* name;
        std::vector<uint8_t> section;
        // Lambdas without captures convert to this plain function pointer, so each one makes its
        // own tables and starts from empty ones at every call.
        bool (*read)(KYQRFile&);
    } sections[] = {
        {"bank", SoundBankSection(),
         [](KYQRFile& f) {
             KRepCommandDict c;
             KRepFrameMap m;
             return f.ReadBank(&c, &m, 1);
         }},
        {"named references", ByteBuilder().I32(2).U16(1).Fill(9, 1).U16(2).Fill(9, 2).Get(),
         [](KYQRFile& f) {
             KRepNamedRefDict t;
             return f.ReadNamedRefs(&t);
         }},
        {"points", ByteBuilder().I32(2).U16(1).Fill(8, 1).U16(2).Fill(8, 2).Get(),
         [](KYQRFile& f) {
             KRepPointDict t;
             return f.ReadPoints(&t, 0);
         }},
        {"strings", ByteBuilder().I32(2).U16(1).U16(3).Raw({'a', 'b', 'c'}).U16(2).U16(0).Get(),
         [](KYQRFile& f) {
             KRepStringDict t;
             return f.ReadStrings(&t);
         }},
    };
    for (const auto& s : sections) {
        SCOPED_TRACE(s.name);
        MemoryReplay whole(FileWithSection(s.section));
        // The uncut section must succeed first; otherwise the failures below could have another
        // cause than the cut.
        EXPECT_EQ(s.read(*whole), 1);
        // Tries every proper prefix, from no byte at all to all but the last. With no byte left
        // the section's offset equals the file size, and even its count is missing.
        for (size_t cut = 0; cut < s.section.size(); ++cut) {
            std::vector<uint8_t> part(s.section.begin(), s.section.begin() + cut);
            MemoryReplay file(FileWithSection(part));
            EXPECT_EQ(s.read(*file), 0) << "cut after " << cut << " bytes";
        }
    }
}

TEST(ReplayReader, BankEntriesThatCannotBeKeptAreDroppedAndTheReadGoesOn) {
    // The size in an entry's head decides how many bytes are passed over, not the word inside the
    // block. The entry for id 2 says 4 and its block says 9: the reader drops it, moves on by 4
    // and finds the entry for id 3 in its place.
    const std::vector<uint8_t> section = ByteBuilder()
                                             .I32(7)
                                             .U16(1)
                                             .U8(5)
                                             .U16(4)
                                             .U16(4)
                                             .U16(0x1111)  // kept
                                             .U16(2)
                                             .U8(5)
                                             .U16(4)
                                             .U16(9)
                                             .U16(0x2222)  // first word disagrees: dropped
                                             .U16(3)
                                             .U8(5)
                                             .U16(0)  // size 0: dropped, no bytes follow
                                             .U16(4)
                                             .U8(5)
                                             .U16(1)
                                             .U8(0xEE)  // size 1: dropped, its byte skipped
                                             .U16(0)
                                             .U8(5)
                                             .U16(2)
                                             .U16(2)  // id 0: refused
                                             .U16(1)
                                             .U8(6)
                                             .U16(2)
                                             .U16(2)  // duplicate id: the first stays
                                             .U16(5)
                                             .U8(8)
                                             .U16(3)
                                             .U16(3)
                                             .U8(0x55)  // kept
                                             .I32(4)
                                             .I32(6)
                                             .U16(3)
                                             .U16(0)
                                             .U16(5)
                                             .U16(0)  // ids 0 dropped
                                             .I32(0)
                                             .U16(1)
                                             .U16(1)
                                             .I32(6)
                                             .U16(1)
                                             .U16(1)  // duplicate group: the first stays
                                             .I32(3)
                                             .U16(0)
                                             .Get();
    MemoryReplay file(FileWithSection(section));
    KRepCommandDict commands;
    KRepFrameMap frames;
    // Dropped entries do not make the read fail; a result of 0 is kept for sections that cannot be
    // read through.
    ASSERT_EQ(file->ReadBank(&commands, &frames, 1), 1);
    // Ids 1 and 5 are stored; 2..4 are gaps that the table fills with empty entries when they
    // are looked up, which makes 5 reachable.
    EXPECT_EQ(commands.ReverseCount(), 2);
    KRepCommand* first = commands.GetById(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetType(), 5);
    ASSERT_EQ(first->BlockSize(), 4);
    // The first two bytes of a block are its size, so the payload starts at +2.
    EXPECT_EQ(DecodeU16(first->GetBlock() + 2), 0x1111);
    // A gap gives an entry and not null, which is why the result is used without a check; its
    // missing block is what marks it as empty.
    for (uint16_t gap : {2, 3, 4})
        EXPECT_EQ(commands.GetById(gap)->GetBlock(), nullptr) << gap;
    KRepCommand* fifth = commands.GetById(5);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->GetType(), 8);
    EXPECT_EQ(fifth->GetBlock()[2], 0x55);
    // Group 6 held the ids 0, 5, 0 and keeps the 5; its second appearance with id 1 is ignored.
    // Group 3 has no ids but still exists.
    KRepFrameMap::Map expected;
    expected[0] = {1};
    expected[3] = {};
    expected[6] = {5};
    EXPECT_EQ(frames.ToMap(), expected);
}

TEST(ReplayReader, CountsAndOffsetsBeyondTheFileReadNothing) {
    // Each count or size promises more than the file holds. For example, 65535 ids would need
    // 131070 bytes where 2 follow, and a block of 65535 bytes has 6 bytes behind its head.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"huge command count", FileWithSection(ByteBuilder().I32(0x7FFFFFFF).I32(0).Get())},
        {"negative command count", FileWithSection(ByteBuilder().I32(-1).I32(0).Get())},
        {"huge group count", FileWithSection(ByteBuilder().I32(0).I32(0x7FFFFFFF).Get())},
        {"negative group count", FileWithSection(ByteBuilder().I32(0).I32(-5).Get())},
        {"huge id count",
         FileWithSection(ByteBuilder().I32(0).I32(1).I32(0).U16(0xFFFF).U16(1).Get())},
        {"huge block size",
         FileWithSection(ByteBuilder().I32(1).U16(1).U8(1).U16(0xFFFF).U16(0xFFFF).I32(0).Get())},
        {"bank count above the offsets array", FileWithSection(SoundBankSection(), 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryReplay file(c.file);
        KRepCommandDict commands;
        KRepFrameMap frames;
        // The number is taken from the header, so the last case asks for bank 200, which the count
        // would allow but the 128 offset slots do not. The other cases read bank 1.
        const uint8_t bank = file->Header().BankCount();
        EXPECT_EQ(file->ReadBank(&commands, &frames, bank), 0);
        EXPECT_EQ(frames.GroupCount(), 0);
    }
    // Huge counts in the other sections.
    MemoryReplay huge(FileWithSection(ByteBuilder().I32(0x7FFFFFFF).Fill(40, 1).Get()));
    KRepNamedRefDict refs;
    KRepPointDict points;
    KRepStringDict strings;
    EXPECT_EQ(huge->ReadNamedRefs(&refs), 0);
    EXPECT_EQ(huge->ReadPoints(&points, 0), 0);
    EXPECT_EQ(huge->ReadStrings(&strings), 0);
    EXPECT_EQ(refs.ReverseCount() + points.ReverseCount(), 0);

    // Offsets before the start or past the end of the file.
    for (int32_t offset : {-1, -1000000, 1105, 0x7FFFFFFF}) {
        // Without a section the file is exactly 1104 bytes long, which makes 1105 the smallest
        // offset past its end.
        std::vector<uint8_t> bytes = FileWithSection({});
        // The 4 skips slot 0, so this is the offset of bank 1, the bank read below.
        EncodeI32(bytes.data() + KRepHeader::kBankOffsetsOffset + 4, offset);
        EncodeI32(bytes.data() + KRepHeader::kNamedRefOffsetOffset, offset);
        EncodeI32(bytes.data() + KRepHeader::kPointOffsetsOffset, offset);
        EncodeI32(bytes.data() + KRepHeader::kStringOffsetOffset, offset);
        MemoryReplay file(bytes);
        KRepCommandDict commands;
        KRepFrameMap frames;
        EXPECT_EQ(file->ReadBank(&commands, &frames, 1), 0) << offset;
        EXPECT_EQ(file->ReadNamedRefs(&refs), 0) << offset;
        EXPECT_EQ(file->ReadPoints(&points, 0), 0) << offset;
        EXPECT_EQ(file->ReadStrings(&strings), 0) << offset;
    }
}

TEST(ReplayReader, NegativeFrameGroupFailsAndClosesTheFile) {
    test::ScratchFolder dir;
    // The section has no commands and two groups: group 0 without ids, which is sound, then group
    // -3.
    ASSERT_TRUE(test::WriteFile(
        dir / "neg.rep",
        FileWithSection(ByteBuilder().I32(0).I32(2).I32(0).U16(0).I32(-3).U16(0).Get())));
    KYQRFile file;
    ASSERT_EQ(file.Open((dir / "neg.rep").c_str(), "rb"), 1);
    file.ReadHeader();
    KRepCommandDict commands;
    KRepFrameMap frames;
    EXPECT_EQ(file.ReadBank(&commands, &frames, 1), 0);
    // The failed read has also closed the stream, so nothing more can be read through this object
    // until a file is opened again.
    EXPECT_FALSE(file.HasStream());
    EXPECT_EQ(frames.GroupCount(), 1);  // the group read before it stays
}

TEST(ReplayReader, OtherTablesDropIdZeroAndDuplicatesAndKeepReading) {
    // The fill byte tells the entries apart: 1 for the one with id 0, then 2 and 3 for the two
    // with id 1. Finding 2 below shows that the first of a repeated id stays.
    MemoryReplay refsFile(FileWithSection(
        ByteBuilder().I32(3).U16(0).Fill(9, 1).U16(1).Fill(9, 2).U16(1).Fill(9, 3).Get()));
    KRepNamedRefDict refs;
    ASSERT_EQ(refsFile->ReadNamedRefs(&refs), 1);
    EXPECT_EQ(refs.ReverseCount(), 1);
    ASSERT_NE(refs.GetById(1), nullptr);
    EXPECT_EQ(refs.GetById(1)->bytes[0], 2);

    // Here the id 0 stands between the two entries with id 1, so the reader has to go on correctly
    // after dropping it. The last byte of the packed point is checked, which must be 7 from the
    // first entry.
    MemoryReplay pointsFile(FileWithSection(
        ByteBuilder().I32(3).U16(1).Fill(8, 7).U16(0).Fill(8, 1).U16(1).Fill(8, 2).Get()));
    KRepPointDict points;
    ASSERT_EQ(pointsFile->ReadPoints(&points, 0), 1);
    EXPECT_EQ(points.ReverseCount(), 1);
    ASSERT_NE(points.GetById(1), nullptr);
    EXPECT_EQ(points.GetById(1)->bytes[7], 7);

    MemoryReplay stringsFile(FileWithSection(ByteBuilder()
                                                 .I32(4)
                                                 .U16(0)
                                                 .U16(1)
                                                 .U8('x')
                                                 .U16(1)
                                                 .U16(2)
                                                 .Raw({'h', 'i'})
                                                 .U16(1)
                                                 .U16(1)
                                                 .U8('y')
                                                 .U16(2)
                                                 .U16(0)
                                                 .Get()));
    KRepStringDict strings;
    ASSERT_EQ(stringsFile->ReadStrings(&strings), 1);
    EXPECT_STREQ(strings.GetById(1), "hi");
    // An empty string is an entry of its own: id 2 gives a pointer to "", while id 3, past the
    // last one stored, gives null.
    ASSERT_NE(strings.GetById(2), nullptr);
    EXPECT_STREQ(strings.GetById(2), "");
    EXPECT_EQ(strings.GetById(3), nullptr);
}

}  // namespace
}  // namespace yq
