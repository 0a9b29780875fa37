// Packed replay files far larger than memory would like, generated piece by piece and packed
// the way the module packs, for the tests of hostile and huge inputs: one bank of `commands`
// commands of `blockSize` bytes (type `type`, zero fields), `groups` frame groups of `ids` ids
// each (ids cycling through the commands), empty point, reference and string sections, and
// `trailingZeros` zero bytes after the last section.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file/IFile.h"
#include "file/KRepFile.h"
#include "file/KRepHeader.h"
#include "file/KRepProgress.h"
#include "model/LittleEndian.h"

namespace yq::test {

struct GeneratedBank {
    int commands = 1;
    int type = 17;
    int blockSize = 14;
    int groups = 1;
    int ids = 1;
    int64_t trailingZeros = 0;

    int64_t CommandsBytes() const { return 4 + int64_t{commands} * (5 + blockSize); }
    int64_t GroupsBytes() const { return 4 + int64_t{groups} * (6 + 2 * int64_t{ids}); }
    int64_t LayoutBytes() const { return KRepHeader::kSize + CommandsBytes() + GroupsBytes() + 12; }
};

// An IFile that produces the unpacked file of a GeneratedBank on the fly.
class GeneratedReplaySource : public IFile {
  public:
    explicit GeneratedReplaySource(const GeneratedBank& bank) : bank_(bank) {
        KRepHeader header;
        header.SetMagic();
        header.SetVersion(KRepHeader::kCurrentVersion);
        header.SetBankCount(1);
        const int32_t bankAt = KRepHeader::kSize;
        const int32_t after =
            static_cast<int32_t>(bankAt + bank.CommandsBytes() + bank.GroupsBytes());
        header.SetBankOffset(1, bankAt);
        header.SetPointOffset(0, after);
        header.SetNamedRefOffset(after + 4);
        header.SetStringOffset(after + 8);
        Put(header.Data(), KRepHeader::kSize);
        PutI32(bank.commands);
    }
    int Close() override { return 1; }
    int Read(void* buffer, int size, int count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        const size_t wanted = static_cast<size_t>(size) * static_cast<size_t>(count);
        size_t given = 0;
        while (given < wanted) {
            if (at_ == pending_.size()) {
                pending_.clear();
                at_ = 0;
                if (!Refill()) break;
            }
            const size_t n = std::min(wanted - given, pending_.size() - at_);
            std::memcpy(out + given, pending_.data() + at_, n);
            at_ += n;
            given += n;
        }
        return static_cast<int>(given / static_cast<size_t>(size));
    }
    int Write(const void*, int, int) override { return 0; }
    int Seek(int, int) override { return 0; }
    int Tell() override { return 0; }
    int Size() override { return -1; }
    int Flush() override { return 1; }
    int IsEof() override { return 0; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

  private:
    void Put(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        pending_.insert(pending_.end(), p, p + n);
    }
    void PutI32(int32_t v) {
        uint8_t raw[4];
        EncodeI32(raw, v);
        Put(raw, 4);
    }
    void PutU16(uint16_t v) {
        uint8_t raw[2];
        EncodeU16(raw, v);
        Put(raw, 2);
    }
    // Appends the next piece; false when everything was produced.
    bool Refill() {
        if (command_ < bank_.commands) {
            // Up to 64 commands per piece.
            for (int k = 0; k < 64 && command_ < bank_.commands; ++k, ++command_) {
                PutU16(static_cast<uint16_t>(command_ + 1));
                pending_.push_back(static_cast<uint8_t>(bank_.type));
                PutU16(static_cast<uint16_t>(bank_.blockSize));
                PutU16(static_cast<uint16_t>(bank_.blockSize));
                pending_.resize(pending_.size() + static_cast<size_t>(bank_.blockSize - 2), 0);
            }
            if (command_ == bank_.commands) PutI32(bank_.groups);
            return true;
        }
        if (group_ < bank_.groups) {
            PutI32(3 * group_);
            PutU16(static_cast<uint16_t>(bank_.ids));
            for (int k = 0; k < bank_.ids; ++k)
                PutU16(static_cast<uint16_t>((k + group_) % bank_.commands + 1));
            ++group_;
            if (group_ == bank_.groups) {
                PutI32(0);  // points
                PutI32(0);  // named references
                PutI32(0);  // strings
            }
            return true;
        }
        if (zerosLeft_ > 0) {
            const int64_t n = std::min<int64_t>(zerosLeft_, 1 << 20);
            pending_.assign(static_cast<size_t>(n), 0);
            zerosLeft_ -= n;
            return true;
        }
        return false;
    }

    GeneratedBank bank_;
    std::vector<uint8_t> pending_;
    size_t at_ = 0;
    int command_ = 0;
    int group_ = 0;
    int64_t zerosLeft_ = bank_.trailingZeros;
};

// Packs the generated file into `path`; true on success.
inline bool WriteGeneratedReplay(const std::string& path, const GeneratedBank& bank) {
    GeneratedReplaySource source(bank);
    KRepFile packed;
    if (packed.Open(path.c_str(), "wb") != 1) return false;
    KRepProgress progress;
    const bool complete = progress.PackStreamChecked(&packed, &source);
    return packed.Close() == 1 && complete;
}

}  // namespace yq::test
