#include "RecordTestSupport.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "core/ReplayState.h"
#include "platform/System.h"
#include "platform/Thread.h"

namespace yq::rectest {

// ---------------------------------------------------------------------------------------------
// ByteWriter

ByteWriter& ByteWriter::U8(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
}

ByteWriter& ByteWriter::U16(uint32_t v) {
    U8(v & 0xFF);
    return U8((v >> 8) & 0xFF);
}

ByteWriter& ByteWriter::I32(int64_t v) {
    const auto bits = static_cast<uint32_t>(v);
    U16(bits & 0xFFFF);
    return U16(bits >> 16);
}

ByteWriter& ByteWriter::Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
}

ByteWriter& ByteWriter::Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
}

Bytes ByteWriter::Block() const {
    const size_t size = bytes_.size() + 2;
    Bytes block(size);
    block[0] = static_cast<uint8_t>(size & 0xFF);
    block[1] = static_cast<uint8_t>(size >> 8);
    std::copy(bytes_.begin(), bytes_.end(), block.begin() + 2);
    return block;
}

// ---------------------------------------------------------------------------------------------
// Parsed sections

const CommandEntry* BankSection::ById(uint16_t id) const {
    if (id >= index.size() || index[id] < 0) return nullptr;
    return &commands[static_cast<size_t>(index[id])];
}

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
        blocks.push_back(entry != nullptr ? entry->block : Bytes{});
    }
    return blocks;
}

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

std::vector<std::string> ReplayImage::Layout() const {
    std::vector<std::pair<std::pair<int32_t, int32_t>, std::string>> sections;
    for (size_t n = 0; n < banks.size(); ++n)
        sections.push_back({{banks[n].offset, banks[n].end}, "bank" + std::to_string(n + 1)});
    for (size_t k = 0; k < points.size(); ++k)
        sections.push_back({{points[k].offset, points[k].end}, "points" + std::to_string(k)});
    sections.push_back({{namedRefs.offset, namedRefs.end}, "namedRefs"});
    sections.push_back({{strings.offset, strings.end}, "strings"});
    std::sort(sections.begin(), sections.end());
    std::vector<std::string> names;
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

int32_t HeaderI32(const Bytes& b, size_t offset) {
    Cursor c(b, offset);
    return c.I32();
}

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
        if (c.Ok() && (size < 2 || (entry.block[0] | (entry.block[1] << 8)) != size)) {
            *error = "block size word differs from the entry's size";
            return false;
        }
        if (bank->index.size() <= entry.id) bank->index.resize(entry.id + 1u, -1);
        if (bank->index[entry.id] >= 0) {
            *error = "id " + std::to_string(entry.id) + " appears twice in a bank";
            return false;
        }
        bank->index[entry.id] = static_cast<int32_t>(bank->commands.size());
        bank->commands.push_back(std::move(entry));
    }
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

template <size_t N>
bool ParseTable(const Bytes& bytes, int32_t offset, TableSection<N>* table, std::string* error) {
    Cursor c(bytes, static_cast<size_t>(offset));
    table->offset = offset;
    const int32_t count = c.I32();
    for (int32_t i = 0; c.Ok() && i < count; ++i) {
        const uint16_t id = c.U16();
        const Bytes raw = c.Take(N);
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
    for (int k = 0; k < 64; ++k)
        image.pointOffsets[k] = HeaderI32(b, 46 + 4 * static_cast<size_t>(k));
    image.stringOffset = HeaderI32(b, 302);
    for (int n = 0; n < 128; ++n)
        image.bankOffsets[n] = HeaderI32(b, 306 + 4 * static_cast<size_t>(n));
    image.captureMark = b[823];
    image.v14AreaClean = true;
    for (size_t i = 818; i < 1104; ++i)
        if (i != 823 && b[i] != 0) image.v14AreaClean = false;

    for (int n = 1; n <= image.bankCount; ++n) {
        BankSection bank;
        if (!ParseBank(b, image.bankOffsets[n], &bank, &image.error)) return image;
        image.banks.push_back(std::move(bank));
    }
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

bool InflatePacked(const Bytes& packed, Bytes* out, std::string* error) {
    out->clear();
    if (packed.empty()) return true;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        *error = "inflateInit failed";
        return false;
    }
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    uint8_t chunk[65536];
    int rc = Z_OK;
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_SYNC_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (rc == Z_STREAM_END) {
            *error = "the packed stream is finished (it should only be sync-flushed)";
            inflateEnd(&stream);
            return false;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            *error = "inflate failed: " + std::to_string(rc);
            inflateEnd(&stream);
            return false;
        }
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    inflateEnd(&stream);
    return true;
}

bool ReadWholeFile(const std::string& path, Bytes* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Host items

int HostItem::HostSize(int kind) {
    switch (kind) {
        case 3:
        case 6:
            return 172;
        case 4:
            return 188;
        case 5:
            return 212;
        case 7:
            return 200;
        default:
            return 0;
    }
}

HostItem::HostItem(int kind) : bytes_(static_cast<size_t>(HostSize(kind)), 0) {
    // The fields the encoder must not read hold noise.
    for (size_t i = 160; i < 166 && i < bytes_.size(); ++i)
        bytes_[i] = 0xA5;
}

void HostItem::Put32(size_t offset, int32_t v) {
    const auto bits = static_cast<uint32_t>(v);
    for (size_t i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

HostItem& HostItem::Point(int which, int32_t x, int32_t y, int32_t z) {
    static const size_t kOffsets[] = {0, 0, 12, 188, 200};
    const size_t at = kOffsets[which];
    Put32(at, x);
    Put32(at + 4, y);
    Put32(at + 8, z);
    return *this;
}

HostItem& HostItem::Ref(int32_t value, uint8_t byte1, uint8_t byte2, uint16_t field3) {
    Put32(24, value);
    bytes_[28] = byte1;
    bytes_[29] = byte2;
    bytes_[30] = static_cast<uint8_t>(field3);
    bytes_[31] = static_cast<uint8_t>(field3 >> 8);
    return *this;
}

HostItem& HostItem::Name(const std::string& name) {
    std::fill(bytes_.begin() + 32, bytes_.begin() + 160, 0);
    std::memcpy(bytes_.data() + 32, name.data(), std::min<size_t>(name.size(), 128));
    return *this;
}

HostItem& HostItem::ItemByte(uint16_t value) {
    bytes_[166] = static_cast<uint8_t>(value);
    bytes_[167] = static_cast<uint8_t>(value >> 8);
    return *this;
}

HostItem& HostItem::Kind3Value(int32_t value) {
    Put32(168, value);
    return *this;
}

HostItem& HostItem::XY(int which, int32_t x, int32_t y) {
    const size_t at = which == 1 ? 172 : 180;
    Put32(at, x);
    Put32(at + 4, y);
    return *this;
}

HostItem& HostItem::Value(int which, int32_t value) {
    Put32(180 + 4 * static_cast<size_t>(which - 1), value);
    return *this;
}

Bytes Concat(const std::vector<HostItem>& items) {
    Bytes all;
    for (const HostItem& item : items)
        all.insert(all.end(), item.Get().begin(), item.Get().end());
    return all;
}

// ---------------------------------------------------------------------------------------------
// Fixture

void RecorderTest::SetUp() {
#if defined(_WIN32)
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int n = 0; n < 1000 && dir_.empty() && !error; ++n) {
        const std::filesystem::path candidate =
            base / ("yqrec-" + std::to_string(getpid()) + "-" + std::to_string(n));
        if (std::filesystem::create_directory(candidate, error)) dir_ = candidate.string();
    }
    ASSERT_FALSE(dir_.empty());
#else
    char pattern[] = "/tmp/yqrec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
#endif
    platform::SetExecutablePathForTesting(PathIn("game").c_str());
    replay = CreateYqReplayInterface();
    ASSERT_NE(replay, nullptr);
    ASSERT_EQ(replay->GetReplayState(), RS_IDLE);
}

std::string RecorderTest::PathIn(std::string name) const {
    std::replace(name.begin(), name.end(), '/', platform::kPathSeparator);
    return dir_ + platform::kPathSeparator + name;
}

void RecorderTest::TearDown() {
    if (replay != nullptr) {
        // A test that fails mid-recording still lets its writer end before the release.
        if (replay->GetReplayState() == RS_REC_STOPPING) WaitForIdle();
        replay->Release();
        replay = nullptr;
    }
    platform::SetThreadStartFailureForTesting(false);
    platform::SetExecutablePathForTesting(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

K2DREC* RecorderTest::Recorder() const {
    return static_cast<K2DREC*>(GetRecorder());
}

bool RecorderTest::WaitForIdle(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (replay->GetReplayState() != RS_IDLE) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

ReplayImage RecorderTest::ReadPacked(const std::string& path) {
    ReplayImage image;
    Bytes packed;
    if (!ReadWholeFile(path, &packed)) {
        image.error = "cannot read " + path;
        return image;
    }
    Bytes unpacked;
    if (!InflatePacked(packed, &unpacked, &image.error)) return image;
    return ParseUnpacked(std::move(unpacked));
}

ReplayImage RecorderTest::StopAndRead(const std::string& name) {
    const std::string path = PathIn(name);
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
    const std::filesystem::path folder = std::filesystem::path(dir_) / "UserData" / "Temp";
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace yq::rectest
