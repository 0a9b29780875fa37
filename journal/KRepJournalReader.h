// Reads the framed records of a journal (layout: KRepJournalFormat.h), from its bytes in memory
// or from a stream (a journal can be far larger than what a 32-bit tool may hold). The bytes
// are hostile: a record is handed out only when its whole frame lies inside them, its
// length is allowed and its checksum matches. The first record that fails ends the reading for
// good (Next keeps returning false) and Stop() tells why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace yq {

class KRepJournalReader {
  public:
    enum class Stop {
        kNone,         // still reading
        kEnd,          // every byte read, the last record complete
        kCut,          // the bytes end inside a record (a write cut short)
        kBadLength,    // a length of 0 or above the largest body
        kBadChecksum,  // the body does not match its checksum
    };

    struct Record {
        uint8_t kind = 0;
        const uint8_t* body = nullptr;  // kind byte included; valid until the next Next
        uint32_t size = 0;              // of the body
        size_t offset = 0;              // of the frame in the journal
    };

    KRepJournalReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    // Reads from the stream's position; the stream stays the caller's. A read error counts as
    // the journal ending there (kCut).
    explicit KRepJournalReader(std::FILE* stream) : stream_(stream) {}

    bool Next(Record* record);
    Stop Stopped() const { return stop_; }
    // Offset of the first byte not handed out in a record.
    size_t Offset() const { return at_; }

  private:
    bool NextFromStream(Record* record);
    // The checks and the hand-out both sources share: `head` is the frame's head, `body` its
    // `length` bytes (already known to be there).
    static bool LengthFits(uint32_t length);
    bool Accept(const uint8_t* head, const uint8_t* body, uint32_t length, Record* record);
    bool Fail(Stop why) {
        stop_ = why;
        return false;
    }

    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_ = nullptr;
    std::vector<uint8_t> body_;
    size_t at_ = 0;
    Stop stop_ = Stop::kNone;
};

}  // namespace yq
