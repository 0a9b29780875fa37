/*
 * Hands out a journal's framed records one by one, from memory or from a stream. Each source has
 * its own bounds checks; both then meet in Accept, which verifies the checksum, fills the record
 * and moves the offset. The first failure is kept in stop_, and Next then returns false without
 * reading on.
 */
#include "journal/KRepJournalReader.h"

#include "journal/KRepJournalFormat.h"
#include "model/LittleEndian.h"

namespace yq {

namespace jf = journal_format;

bool KRepJournalReader::LengthFits(uint32_t length) {
    return length != 0 && length <= jf::kMaxBodySize;
}

bool KRepJournalReader::Accept(const uint8_t* head, const uint8_t* body, uint32_t length,
                               Record* record) {
    if (jf::FrameChecksum(body, length) != DecodeU32(head + jf::kFrameChecksumOffset))
        return Fail(Stop::kBadChecksum);
    record->kind = body[jf::kKindOffset];
    record->body = body;
    record->size = length;
    record->offset = at_;
    // Moved on only for an accepted record, so after a failure Offset() is the start of the frame
    // that failed.
    at_ += jf::kFrameHeadSize + length;
    return true;
}

bool KRepJournalReader::Next(Record* record) {
    if (stop_ != Stop::kNone) return false;
    if (stream_ != nullptr) return NextFromStream(record);
    if (bytes_ == nullptr || at_ == size_) return Fail(Stop::kEnd);
    const size_t left = size_ - at_;
    if (left < static_cast<size_t>(jf::kFrameHeadSize)) return Fail(Stop::kCut);
    const uint8_t* frame = bytes_ + at_;
    const uint32_t length = DecodeU32(frame + jf::kFrameLengthOffset);
    if (!LengthFits(length)) return Fail(Stop::kBadLength);
    if (left - jf::kFrameHeadSize < length) return Fail(Stop::kCut);
    return Accept(frame, frame + jf::kFrameHeadSize, length, record);
}

bool KRepJournalReader::NextFromStream(Record* record) {
    uint8_t head[jf::kFrameHeadSize];
    const size_t got = std::fread(head, 1, sizeof head, stream_);
    // Zero bytes at a frame boundary is the regular end; 1 to 7 bytes, or a read error, counts as
    // cut.
    if (got == 0 && std::feof(stream_) != 0 && std::ferror(stream_) == 0) return Fail(Stop::kEnd);
    if (got < sizeof head) return Fail(Stop::kCut);
    const uint32_t length = DecodeU32(head + jf::kFrameLengthOffset);
    if (!LengthFits(length)) return Fail(Stop::kBadLength);
    // The length is already bounded here; reusing the buffer invalidates the previous record's
    // body.
    body_.resize(length);
    if (std::fread(body_.data(), 1, length, stream_) != length) return Fail(Stop::kCut);
    return Accept(head, body_.data(), length, record);
}

}  // namespace yq
