/*
 * Turns a finished recording back into sections that tests can compare byte for byte, and drives
 * the recorder through its start, stop and release. StopAndRead() stops the recording, waits for
 * the idle state, inflates the packed file and passes the bytes to ParseUnpacked(). That reads the
 * fixed header first and then follows its offsets to the banks, point tables, named references and
 * strings. A failure on the way comes back as an image whose ok flag is unset, with the reason in
 * its error text, so a test should check ok before using the sections.
 */
#include "RecordTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/ReplayState.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "record/KRepRecordWriter.h"
#include "tests/support/Files.h"
#include "tests/support/PackedStream.h"

namespace yq::rectest {

// ---------------------------------------------------------------------------------------------
// Parsed sections

const CommandEntry* BankSection::ById(uint16_t id) const {
    // The index maps an id to its position in commands and holds -1 for ids in the gaps, so both
    // an id past the end and an unused one give null. The pointer leads into the bank's own vector
    // and lasts no longer than that.
    if (id >= index.size() || index[id] < 0) return nullptr;
    return &commands[static_cast<size_t>(index[id])];
}

// Null means the bank has no such group, which differs from a group with an empty id list. With a
// repeated key, the first one in file order is returned.
const std::vector<uint16_t>* BankSection::Group(int32_t group) const {
    for (const auto& [key, ids] : groups)
        if (key == group) return &ids;
    return nullptr;
}

std::vector<Bytes> BankSection::GroupBlocks(int32_t group) const {
    std::vector<Bytes> blocks;
    const std::vector<uint16_t>* ids = Group(group);
    if (ids == nullptr) return blocks;
    for (uint16_t id : *ids) {
        const CommandEntry* entry = ById(id);
        // An id without a command yields an empty block, so the other blocks keep their positions
        // and the comparison fails visibly. No parsed command has an empty block, because
        // ParseBank() demands at least two bytes.
        blocks.push_back(entry != nullptr ? entry->block : Bytes{});
    }
    return blocks;
}

// Returns 0 when the text is not in the table; tests compare against 0 to see whether a string was
// recorded.
uint16_t ReplayImage::StringId(const std::string& wanted) const {
    for (const auto& [id, entry] : strings.entries)
        if (entry == wanted) return id;
    return 0;
}

std::string ReplayImage::StringById(uint16_t id) const {
    for (const auto& [entryId, entry] : strings.entries)
        if (entryId == id) return entry;
    return "<none>";
}

// Names the sections in file order, but only if they fill the file exactly. A gap, an overlap or
// bytes after the last section give an empty list, so one comparison checks both order and
// coverage.
std::vector<std::string> ReplayImage::Layout() const {
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::string>> sections;
    for (size_t n = 0; n < banks.size(); ++n)
        sections.push_back({{banks[n].offset, banks[n].end}, "bank" + std::to_string(n + 1)});
    for (size_t k = 0; k < points.size(); ++k)
        sections.push_back({{points[k].offset, points[k].end}, "points" + std::to_string(k)});
    sections.push_back({{namedRefs.offset, namedRefs.end}, "namedRefs"});
    sections.push_back({{strings.offset, strings.end}, "strings"});
    // Pairs compare by offset first, which puts the sections in the order they have in the file.
    std::sort(sections.begin(), sections.end());
    std::vector<std::string> names;
    // The first section must start right after the 1104-byte header, and each later one where the
    // previous one ended.
    int32_t expected = 1104;
    for (const auto& [range, name] : sections) {
        if (range.first != expected) return {};
        expected = range.second;
        names.push_back(name);
    }
    if (static_cast<size_t>(expected) != bytes.size()) return {};
    return names;
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace {

// Reads little-endian values in sequence. Once a read would pass the end, the cursor stays failed:
// later reads return 0 or no bytes and do not move it, so callers can read several fields and test
// Ok() afterwards. It keeps a reference to the bytes, which must outlive it.
class Cursor {
  public:
    Cursor(const Bytes& bytes, size_t pos) : bytes_(bytes), pos_(pos) {}
    bool Ok() const { return ok_; }
    size_t Pos() const { return pos_; }
    uint8_t U8() {
        if (!Need(1)) return 0;
        return bytes_[pos_++];
    }
    uint16_t U16() {
        if (!Need(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    int32_t I32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        // Goes from the highest byte down to the lowest: 50 04 00 00 becomes 0x450, which is 1104.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | bytes_[pos_ + static_cast<size_t>(i)];
        pos_ += 4;
        return static_cast<int32_t>(v);
    }
    Bytes Take(size_t n) {
        if (!Need(n)) return {};
        Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return out;
    }

  private:
    bool Need(size_t n) {
        if (!ok_ || pos_ + n > bytes_.size()) ok_ = false;
        return ok_;
    }
    const Bytes& bytes_;
    size_t pos_;
    bool ok_ = true;
};

// The failure flag is lost with the temporary cursor, so the caller must have checked the length
// first, as ParseUnpacked() does.
int32_t HeaderI32(const Bytes& b, size_t offset) {
    Cursor c(b, offset);
    return c.I32();
}

// Reads the commands and then the groups that list their ids. On failure the bank may be partly
// filled and is not to be used.
bool ParseBank(const Bytes& bytes, int32_t offset, BankSection* bank, std::string* error) {
    Cursor c(bytes, static_cast<size_t>(offset));
    bank->offset = offset;
    const int32_t count = c.I32();
    for (int32_t i = 0; c.Ok() && i < count; ++i) {
        CommandEntry entry;
        entry.id = c.U16();
        entry.type = c.U8();
        const uint16_t size = c.U16();
        entry.block = c.Take(size);
        // A block repeats its own size in its first two bytes. The tests before the comparison
        // must come first, since a failed read or a size below 2 leaves no two bytes to look at.
        if (c.Ok() && (size < 2 || (entry.block[0] | (entry.block[1] << 8)) != size)) {
            *error = "block size word differs from the entry's size";
            return false;
        }
        // Grows the index up to this id and marks the gaps with -1: a first id of 3 gives four
        // slots, of which 0 to 2 are unused. The sum is computed wider than 16 bits, so id 65535
        // does not wrap to 0.
        if (bank->index.size() <= entry.id) bank->index.resize(entry.id + 1u, -1);
        if (bank->index[entry.id] >= 0) {
            *error = "id " + std::to_string(entry.id) + " appears twice in a bank";
            return false;
        }
        // Must be set before the push, while the vector's size is still the position the entry
        // will take.
        bank->index[entry.id] = static_cast<int32_t>(bank->commands.size());
        bank->commands.push_back(std::move(entry));
    }
    // If the commands ran past the end, this reads 0 and the group loop is skipped; the check
    // below then reports the failure.
    const int32_t groups = c.I32();
    for (int32_t g = 0; c.Ok() && g < groups; ++g) {
        const int32_t group = c.I32();
        const uint16_t n = c.U16();
        std::vector<uint16_t> ids;
        for (uint16_t k = 0; c.Ok() && k < n; ++k)
            ids.push_back(c.U16());
        bank->groups.push_back({group, std::move(ids)});
    }
    if (!c.Ok()) {
        *error = "bank section runs past the end of the file";
        return false;
    }
    bank->end = static_cast<int32_t>(c.Pos());
    return true;
}

// Entries stay in file order with their ids, so a test can check the order in which the table was
// written as well as its contents.
template <size_t N>
bool ParseTable(const Bytes& bytes, int32_t offset, TableSection<N>* table, std::string* error) {
    Cursor c(bytes, static_cast<size_t>(offset));
    table->offset = offset;
    const int32_t count = c.I32();
    for (int32_t i = 0; c.Ok() && i < count; ++i) {
        const uint16_t id = c.U16();
        const Bytes raw = c.Take(N);
        // A failed read returns no bytes; without this exit an all-zero entry would be added.
        if (!c.Ok()) break;
        std::array<uint8_t, N> entry{};
        std::copy(raw.begin(), raw.end(), entry.begin());
        table->entries.push_back({id, entry});
    }
    if (!c.Ok()) {
        *error = "table section runs past the end of the file";
        return false;
    }
    table->end = static_cast<int32_t>(c.Pos());
    return true;
}

// Each text is stored by length with no terminator, so zero bytes inside it would be kept.
bool ParseStrings(const Bytes& bytes, int32_t offset, StringSection* table, std::string* error) {
    Cursor c(bytes, static_cast<size_t>(offset));
    table->offset = offset;
    const int32_t count = c.I32();
    for (int32_t i = 0; c.Ok() && i < count; ++i) {
        const uint16_t id = c.U16();
        const uint16_t length = c.U16();
        const Bytes text = c.Take(length);
        if (!c.Ok()) break;
        table->entries.push_back({id, std::string(text.begin(), text.end())});
    }
    if (!c.Ok()) {
        *error = "string section runs past the end of the file";
        return false;
    }
    table->end = static_cast<int32_t>(c.Pos());
    return true;
}

}  // namespace

// The ok flag is set only on the last step. An earlier return leaves it unset and keeps the
// sections parsed so far. A wrong magic or version does not stop the parsing; the test has to look
// at those fields itself.
ReplayImage ParseUnpacked(Bytes bytes) {
    ReplayImage image;
    image.bytes = std::move(bytes);
    const Bytes& b = image.bytes;
    if (b.size() < 1104) {
        image.error = "file shorter than the header: " + std::to_string(b.size());
        return image;
    }
    image.magicOk = b[0] == 'Y' && b[1] == 'Q' && b[2] == 'R' && b[3] == 0;
    image.version = b[4];
    image.text.assign(b.begin() + 5, b.begin() + 37);
    image.value = HeaderI32(b, 37);
    image.bankCount = b[41];
    image.namedRefOffset = HeaderI32(b, 42);
    // 64 offsets of four bytes fill 46 to 301, and the string offset follows at 302.
    for (int k = 0; k < 64; ++k)
        image.pointOffsets[k] = HeaderI32(b, 46 + 4 * static_cast<size_t>(k));
    image.stringOffset = HeaderI32(b, 302);
    for (int n = 0; n < 128; ++n)
        image.bankOffsets[n] = HeaderI32(b, 306 + 4 * static_cast<size_t>(n));
    image.captureMark = b[823];
    image.v14AreaClean = true;
    // From 818 to the end of the header only the capture mark at 823 may be nonzero.
    for (size_t i = 818; i < 1104; ++i)
        if (i != 823 && b[i] != 0) image.v14AreaClean = false;

    // Banks are numbered from 1 in the offset table but stored from 0: banks[0] comes from
    // bankOffsets[1].
    for (int n = 1; n <= image.bankCount; ++n) {
        BankSection bank;
        if (!ParseBank(b, image.bankOffsets[n], &bank, &image.error)) return image;
        image.banks.push_back(std::move(bank));
    }
    // Three banks share a point table: 1 to 3 banks give one, 4 give two. Without banks there is
    // still one to read.
    const int tables = image.bankCount == 0 ? 1 : (image.bankCount - 1) / 3 + 1;
    for (int k = 0; k < tables; ++k) {
        TableSection<8> table;
        if (!ParseTable(b, image.pointOffsets[k], &table, &image.error)) return image;
        image.points.push_back(std::move(table));
    }
    if (!ParseTable(b, image.namedRefOffset, &image.namedRefs, &image.error)) return image;
    if (!ParseStrings(b, image.stringOffset, &image.strings, &image.error)) return image;
    image.ok = true;
    return image;
}

// ---------------------------------------------------------------------------------------------
// Fixture

void RecorderTest::SetUp() {
    ASSERT_FALSE(folder_.Path().empty());
    // Puts the executable path inside the test's own folder; TempFiles() looks for UserData/Temp
    // beside it.
    platform::SetExecutablePathForTesting(PathIn("game").c_str());
    replay = CreateYqReplayInterface();
    ASSERT_NE(replay, nullptr);
    ASSERT_EQ(replay->GetReplayState(), RS_IDLE);
}

std::string RecorderTest::PathIn(std::string name) const {
    return folder_ / std::move(name);
}

void RecorderTest::TearDown() {
    // Null if SetUp() stopped early. A test that releases the object itself must store a new one
    // or null here, or it would be released twice.
    if (replay != nullptr) {
        // A test that fails mid-recording still lets its writer end before the release.
        if (replay->GetReplayState() == RS_REC_STOPPING) WaitForIdle();
        replay->Release();
        replay = nullptr;
    }
    // Both settings belong to the platform layer rather than to the fixture, so they are reset for
    // the next test.
    platform::SetThreadStartFailureForTesting(false);
    platform::SetExecutablePathForTesting(nullptr);
}

K2DREC* RecorderTest::Recorder() const {
    return static_cast<K2DREC*>(GetRecorder());
}

// Polls every millisecond and returns false on a timeout. Idle is not yet the end of the writer: a
// test that expects the temporary files to be gone also calls WaitForWriterEnd().
bool RecorderTest::WaitForIdle(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (replay->GetReplayState() != RS_IDLE) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RecorderTest::WaitForWriterEnd() {
    KRepRecordWriter::WaitAndClose();
}

ReplayImage RecorderTest::ReadPacked(const std::string& path) {
    ReplayImage image;
    Bytes packed;
    if (!test::ReadFile(path, &packed)) {
        image.error = "cannot read " + path;
        return image;
    }
    Bytes unpacked;
    if (!test::InflatePacked(packed, &unpacked, &image.error)) return image;
    return ParseUnpacked(std::move(unpacked));
}

ReplayImage RecorderTest::StopAndRead(const std::string& name) {
    const std::string path = PathIn(name);
    // A refused stop is recorded as a failure but does not end the function; the caller still gets
    // an image.
    EXPECT_EQ(replay->StopRecord(path.c_str()), 1);
    if (!WaitForIdle()) {
        ReplayImage image;
        image.error = "the writer did not finish";
        return image;
    }
    return ReadPacked(path);
}

std::vector<std::string> RecorderTest::TempFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::path(folder_.Path()) / "UserData" / "Temp";
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        files.push_back(entry.path().string());
    // Directory order is unspecified. Sorting puts a recording before its journal, whose name is
    // the same with ".jnl" added, so tests can take the first entry as the recording.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace yq::rectest
