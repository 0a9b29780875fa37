// Writes the fuzzers' seed corpus with the module's own writers (through the tests' replay file
// builder):
//   <out>/replay_reader/*.rep  unpacked replay files
//   <out>/unpack/*.yqr         the same files packed
//   <out>/playback/*.rep       unpacked files whose commands play: every host call, draw lists
//                              of every kind, several point tables
//   <out>/journal_recovery/*   recording journals, as record bodies and as framed journals
// usage: fuzz_seed_corpus <out>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "file/KRepHeader.h"
#include "file/KYQRFile.h"
#include "journal/KRepJournalFormat.h"
#include "model/KRepFrameMap.h"
#include "model/LittleEndian.h"
#include "play/KRepDispatch.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/ReplayFileBuilder.h"

namespace {

using namespace yq;
using test::ByteBuilder;
using test::CommandBuilder;
using test::ReplayFileBuilder;

void AddCommands(ReplayFileBuilder& file, int bank, int count) {
    for (int i = 0; i < count; ++i) {
        CommandBuilder command((bank + i) % 26);
        const int size = 2 + (i * 5) % 23;
        for (int b = 2; b < size; ++b)
            command.U8(static_cast<unsigned>(bank * 31 + b));
        file.Group(bank, KRepFrameMap::GroupOf(i), {file.Command(bank, command)});
    }
}

// Writes a recording of `banks` banks the way the writer thread orders it.
bool WriteRecording(const std::string& path, int banks, int perBank, bool oldVersion) {
    ReplayFileBuilder file(banks);
    file.SetHeaderInfo("seed recording", banks);
    for (int bank = 1; bank <= banks; ++bank) {
        AddCommands(file, bank, perBank);
        const std::string name = "name" + std::to_string(bank);
        file.NamedRef(bank * 1000, 1, 2, 3, file.String(name.c_str()));
        file.Point((bank - 1) / 3, bank, -bank, bank * 7);
    }
    if (oldVersion) file.SetVersion(13);
    return file.WriteUnpacked(path);
}

// Interns the first `length` bytes of `body` as a command of `type` and lists it under `group`.
void AddBytes(ReplayFileBuilder& file, int bank, int group, int type, const ByteBuilder& body,
              size_t length) {
    const uint16_t id = file.Command(bank, CommandBuilder(type).Raw(body.Get().data(), length));
    if (id != 0) file.Group(bank, group, {id});
}

// The block, and behind it in the same group the block one byte short: a bound that is off by
// one is then in the seeds already, not a coordinated two-field mutation away.
void AddBlock(ReplayFileBuilder& file, int bank, int group, int type, const ByteBuilder& body) {
    AddBytes(file, bank, group, type, body, body.Size());
    if (body.Size() > 0) AddBytes(file, bank, group, type, body, body.Size() - 1);
}

// `count` encoded records of `kind`; point ids 1..points, reference ids 1..refs (0 for none,
// which stops kinds 3..7 at the first record).
ByteBuilder Records(int kind, int count, int points, int refs) {
    ByteBuilder records;
    for (int i = 0; i < count; ++i) {
        const unsigned p = points > 0 ? 1 + i % points : 0;
        const unsigned q = points > 0 ? 1 + (i + 1) % points : 0;
        const unsigned r = refs > 0 ? 1 + i % refs : 0;
        const unsigned itemByte = static_cast<unsigned>(i);
        switch (kind) {
            case 3:
            case 6:
                records.U16(p).U16(q).U16(r).U8(itemByte).I32(kind == 3 ? i * 1000 : 0);
                break;
            case 4:
            case 5:
                records.U16(p).U16(q).U16(r).U8(itemByte).I32(0).XY(i, -i).XY(-i * 9, i * 9);
                if (kind == 5) records.U16(q).U16(p);
                break;
            case 7:
                records.U16(p).U16(q).U16(r).U8(itemByte).I32(0).XY(i, 2 * i);
                for (int v = 0; v < 5; ++v)
                    records.I32(v * i);
                break;
            default:
                records.Pattern(static_cast<size_t>(KRepDispatch::RecordSize(kind)), itemByte);
                break;
        }
    }
    return records;
}

// One bank of every host call the player makes, its draw lists in every kind (10 and 200 stand
// for kinds without a layout).
void AddEveryCall(ReplayFileBuilder& file, int bank, int names, int points, int refs) {
    int group = 0;
    // names + 1 is unknown
    auto name = [&](int i) { return static_cast<unsigned>(1 + (bank + i) % (names + 1)); };
    const auto b = static_cast<unsigned>(bank);
    AddBlock(file, bank, group, 1, ByteBuilder().I32(640).I32(480).U16(b).U16(name(0)));
    AddBlock(file, bank, group, 4, ByteBuilder().U16(7).U16(name(1)));
    AddBlock(file, bank, group, 17, ByteBuilder().I32(bank).I32(-bank).I32(3));
    group += 3;
    const int kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200};
    for (int kind : kinds) {
        const int count = 1 + (kind + bank) % 4;
        const ByteBuilder records = Records(kind, count, points, refs);
        const auto k = static_cast<unsigned>(kind), n = static_cast<unsigned>(count);
        AddBlock(file, bank, group, 11, ByteBuilder().U8(n).U8(k).U8(b).Raw(records.Get()));
        // The count byte promising more than the block holds.
        AddBlock(file, bank, group + 3, 12,
                 ByteBuilder().U8(n + 3).U8(k).U16(name(kind)).Raw(records.Get()));
        group += 6;
    }
    // Kinds 3..7 with an unresolved reference stop at the first record.
    const auto unknownRef = static_cast<unsigned>(refs + 1);
    AddBlock(file, bank, group, 11,
             ByteBuilder().U8(2).U8(4).U8(0).U16(1).U16(2).U16(unknownRef).U8(0).Pattern(16, 3));
    ByteBuilder params =
        ByteBuilder().U8(5).I32(1).I32(2).I32(3).U8(4).U8(5).I32(6).I32(7).U8(8).U8(9);
    AddBlock(file, bank, group, 13, params.U16(4).U16(5).U16(name(2)));
    AddBlock(
        file, bank, group + 3, 14,
        ByteBuilder().U8(1).U16(5).I32(10).I32(20).I32(30).U16(2).U16(0xFFFE).I32(1).U16(name(3)));
    AddBlock(file, bank, group + 3, 20, ByteBuilder().I32(bank).I32(1));
    AddBlock(file, bank, group + 6, 22, ByteBuilder().U16(name(4)).I32(1).I32(2).U8(3));
    AddBlock(file, bank, group + 6, 23, ByteBuilder().U16(name(5)));
    AddBlock(file, bank, group + 9, 24, ByteBuilder().U16(name(6)).I32(4).I32(5));
    AddBlock(file, bank, group + 9, 25, ByteBuilder());
    // A type the player passes over, and a draw command far below its layout.
    AddBlock(file, bank, group + 9, 9, ByteBuilder().Pattern(6, b));
    AddBlock(file, bank, group + 12, 14, ByteBuilder().Pattern(10, b));
}

// A recording of `banks` banks whose commands all play, laid out as the recorder lays it out;
// `minimap` adds a type-21 block to bank 1.
bool WritePlayable(const std::string& path, int banks, bool minimap) {
    ReplayFileBuilder file(banks);
    file.SetHeaderInfo("playable seed", banks);
    const int names = 6;
    for (int i = 1; i <= names; ++i) {
        const std::string text = (i == 3 ? std::string(140, 'n') : "name") + std::to_string(i);
        file.String(text.c_str());
    }
    const int refCount = 3;
    for (int i = 1; i <= refCount; ++i)
        file.NamedRef(i * 100, 1, 2, 3, static_cast<uint16_t>(i));
    for (int bank = 1; bank <= banks; ++bank) {
        // Each point table is filled when its first bank comes.
        const int table = (bank - 1) / 3;
        const int tablePoints = 2 + table;
        if ((bank - 1) % 3 == 0) {
            for (int i = 0; i < tablePoints; ++i)
                file.Point(table, i, -i, bank * 10 + i);
        }
        AddEveryCall(file, bank, names, tablePoints, refCount);
        if (minimap && bank == 1)
            AddBlock(file, bank, 900, 21, ByteBuilder().I32(3).I32(4).Pattern(18432, 1));
    }
    return file.WriteUnpacked(path);
}

bool PackInto(const std::string& unpacked, const std::string& packed) {
    KYQRFile file;
    if (file.Open(unpacked.c_str(), "rb") != 1) return false;
    return file.Pack(packed.c_str()) > 0;
}

// Journal seeds: a recording of a few frame groups with every kind of record, `swaps` bank
// swaps (so handed banks and a point table), and the host's stop when `stopped`. With `runs`,
// each group's appends go as one append run behind its commands, the way the pump writes
// appends it drained together.
std::vector<std::vector<uint8_t>> JournalBodies(int swaps, bool stopped, bool runs) {
    namespace jf = journal_format;
    std::vector<std::vector<uint8_t>> bodies;
    auto body = [&bodies](uint8_t kind, size_t size) -> uint8_t* {
        bodies.emplace_back(size, 0);
        bodies.back()[0] = kind;
        return bodies.back().data();
    };
    uint8_t* begin = body(jf::kBegin, jf::kBeginNameOffset + 18);
    std::memcpy(begin + jf::kBeginMagicOffset, jf::kMagic, sizeof jf::kMagic);
    EncodeU16(begin + jf::kBeginVersionOffset, jf::kVersion);
    KRepHeader header;
    header.SetMagic();
    header.SetVersion(KRepHeader::kCurrentVersion);
    header.SetText("seed");
    header.SetValue(7);
    std::memcpy(begin + jf::kBeginHeaderOffset, header.Data(), jf::kBeginHeaderSize);
    EncodeU16(begin + jf::kBeginNameLengthOffset, 18);
    std::memcpy(begin + jf::kBeginNameOffset, "20260101000000.yqr", 18);
    for (uint16_t id = 1; id <= 2; ++id) {
        uint8_t* text = body(jf::kString, jf::kStringTextOffset + 4);
        EncodeU16(text + jf::kIdOffset, id);
        std::memcpy(text + jf::kStringTextOffset, id == 1 ? "name" : "text", 4);
    }
    uint8_t* ref = body(jf::kNamedRef, jf::kNamedRefSize);
    EncodeU16(ref + jf::kIdOffset, 1);
    ref[jf::kNamedRefBytesOffset + 7] = 1;
    int32_t tick = 0;
    for (int bank = 0; bank <= swaps; ++bank) {
        for (uint16_t id = 1; id <= 2; ++id) {
            uint8_t* point = body(jf::kPoint, jf::kPointSize);
            EncodeU16(point + jf::kIdOffset, id);
            point[jf::kPointBytesOffset] = static_cast<uint8_t>(bank * 2 + id);
        }
        for (int group = 0; group < 2; ++group, tick += 3) {
            uint8_t* start = body(jf::kGroupStart, jf::kGroupStartSize);
            EncodeI32(start + jf::kGroupStartTickOffset, tick);
            EncodeI32(start + jf::kGroupStartGroupOffset, tick);
            for (uint16_t id = 1; id <= 2; ++id) {
                const uint16_t commandId = static_cast<uint16_t>(group * 2 + id);
                uint8_t* command = body(jf::kCommand, jf::kCommandBlockOffset + 4);
                EncodeU16(command + jf::kIdOffset, commandId);
                EncodeI32(command + jf::kCommandTypeOffset, 23);
                EncodeU16(command + jf::kCommandBlockOffset, 4);
                EncodeU16(command + jf::kCommandBlockOffset + 2, id);
                if (runs) continue;
                uint8_t* append = body(jf::kAppend, jf::kAppendSize);
                EncodeI32(append + jf::kAppendGroupOffset, tick);
                EncodeU16(append + jf::kAppendIdOffset, commandId);
            }
            if (runs) {
                uint8_t* run = body(jf::kAppendRun, jf::kRunIdsOffset + 2 * jf::kRunIdSize);
                EncodeI32(run + jf::kRunGroupOffset, tick);
                EncodeU16(run + jf::kRunCountOffset, 2);
                for (uint16_t id = 1; id <= 2; ++id)
                    EncodeU16(run + jf::kRunIdsOffset + (id - 1) * jf::kRunIdSize,
                              static_cast<uint16_t>(group * 2 + id));
            }
        }
        if (bank == 0) body(jf::kCaptureMark, jf::kMarkSize)[jf::kMarkOffset] = 3;
        if (bank < swaps) {
            uint8_t* swap = body(jf::kBankSwap, jf::kBankSwapSize);
            EncodeI32(swap + jf::kSwapCountOffset, bank + 1);
            swap[jf::kSwapPointsOffset] = (bank + 1) % 3 == 0 ? 1 : 0;
        }
    }
    uint8_t* start = body(jf::kGroupStart, jf::kGroupStartSize);
    EncodeI32(start + jf::kGroupStartTickOffset, tick);
    EncodeI32(start + jf::kGroupStartGroupOffset, tick);
    if (stopped) EncodeI32(body(jf::kStop, jf::kStopSize) + jf::kStopTickOffset, tick);
    return bodies;
}

// The fuzzer's two forms: 0 then u16-length-prefixed bodies; 1 then the framed journal.
bool WriteJournalSeed(const std::string& path, const std::vector<std::vector<uint8_t>>& bodies,
                      bool framed) {
    std::vector<uint8_t> bytes(1, framed ? 1 : 0);
    for (const auto& body : bodies) {
        uint8_t head[journal_format::kFrameHeadSize];
        if (framed) {
            EncodeU32(head, static_cast<uint32_t>(body.size()));
            EncodeU32(head + 4, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), body.data(),
                                                            static_cast<uInt>(body.size()))));
            bytes.insert(bytes.end(), head, head + 8);
        } else {
            EncodeU16(head, static_cast<uint16_t>(body.size()));
            bytes.insert(bytes.end(), head, head + 2);
        }
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const struct {
        const char* name;
        int banks;
        int perBank;
        bool oldVersion;
    } seeds[] = {
        {"empty", 0, 0, false},
        {"one-bank", 1, 12, false},
        {"four-banks", 4, 6, false},
        {"version-13", 2, 4, true},
    };
    for (const auto& seed : seeds) {
        const std::string unpacked = out + "/replay_reader/" + seed.name + ".rep";
        const std::string packed = out + "/unpack/" + seed.name + ".yqr";
        if (!WriteRecording(unpacked, seed.banks, seed.perBank, seed.oldVersion) ||
            !PackInto(unpacked, packed)) {
            std::fprintf(stderr, "could not write %s\n", seed.name);
            return 1;
        }
    }
    const struct {
        const char* name;
        int banks;
        bool minimap;
    } playable[] = {
        {"every-call", 1, false},
        {"three-point-tables", 7, false},
        {"minimap", 2, true},
    };
    for (const auto& seed : playable) {
        if (!WritePlayable(out + "/playback/" + seed.name + ".rep", seed.banks, seed.minimap)) {
            std::fprintf(stderr, "could not write %s\n", seed.name);
            return 1;
        }
    }
    const struct {
        const char* name;
        int swaps;
        bool stopped;
        bool runs;
    } journals[] = {
        {"cut", 0, false, false},
        {"stopped", 1, true, false},
        {"point-table", 3, false, false},
        {"append-runs", 2, true, true},
    };
    for (const auto& seed : journals) {
        const auto bodies = JournalBodies(seed.swaps, seed.stopped, seed.runs);
        const std::string base = out + "/journal_recovery/" + seed.name;
        if (!WriteJournalSeed(base + ".bodies", bodies, false) ||
            !WriteJournalSeed(base + ".jnl", bodies, true)) {
            std::fprintf(stderr, "could not write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
