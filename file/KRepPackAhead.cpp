/*
 * Deflates the body of a source that is only appended to into a side file while the source still
 * grows, so that less is left to do at the end. Begin opens the side file and its stream, repeated
 * Advance calls feed whole pieces, and WritePacked deflates the rest and joins head and side file
 * in the target. fed_ is the source offset up to which this object has deflated the body. A failed
 * feed or write goes through End, which drops the stream and side file.
 */
#include "file/KRepPackAhead.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "file/KRepParallelDeflate.h"
#include "file/KRepProgress.h"
#include "platform/System.h"

namespace yq {

// Kept on the heap because zlib's internal state points back at the z_stream, whose address must
// not change once deflation has begun; moving the unique_ptr leaves it in place.
struct KRepPackAhead::Stream {
    z_stream z;
    unsigned char piece[KRepProgress::kPackInputChunk];
};

KRepPackAhead::KRepPackAhead() : helpers_(KRepParallelDeflate::Helpers()) {}

KRepPackAhead::~KRepPackAhead() {
    End();
}

bool KRepPackAhead::Begin(const char* tempPath) {
    End();
    if (tempPath == nullptr || tempPath[0] == '\0') return false;
    const std::string path = std::string(tempPath) + kSuffix;
    if (side_.CreateNew(path.c_str()) != 1) return false;
    // Set only after CreateNew succeeds: End removes the file named here, and must not delete one
    // that this object did not create.
    sidePath_ = path;
    auto stream = std::make_unique<Stream>();
    std::memset(&stream->z, 0, sizeof stream->z);
    if (!KRepProgress::BeginBodyRun(&stream->z)) {
        End();
        return false;
    }
    stream_ = std::move(stream);
    // The head is left out until WriteFront reads it, so it may still change while the body is
    // being deflated.
    fed_ = KRepProgress::kHeadRunBytes;
    backlog_ = 0;
    seenEnd_ = 0;
    return true;
}

// True only when something was deflated; false covers both failure and nothing to do. The source
// must already hold kHeadRunBytes, or the run is ended.
bool KRepPackAhead::Advance(IFile* src, int maxBytes) {
    if (!Usable() || src == nullptr) return false;
    const int end = src->Size();
    if (end < fed_) {
        // The file shrank below what was deflated, or cannot be measured: not appended only.
        End();
        return false;
    }
    // Whole pieces only: the tail waits for more bytes, or for WritePacked.
    constexpr int kPiece = KRepProgress::kPackInputChunk;
    const int64_t whole = (end - fed_) / kPiece * kPiece;
    // maxBytes is rounded down to whole pieces, but to one at least: with 3.5 pieces waiting and a
    // limit of 2.2, two are fed and backlog_ is 1.5 pieces.
    const int64_t size = std::min<int64_t>(whole, std::max(maxBytes, kPiece) / kPiece * kPiece);
    backlog_ = end - fed_ - size;
    seenEnd_ = end;
    if (size == 0) return false;
    return Feed(src, static_cast<int>(size));
}

bool KRepPackAhead::Feed(IFile* src, int size, int64_t fastBefore) {
    // The first segment's stream is begun with the object; nothing deflated yet, it may still
    // take the fast level (deflateParams on a fresh stream only sets the level's parameters).
    if (src->Seek(static_cast<int>(fed_), 0) != 1 ||
        (fed_ == KRepProgress::kHeadRunBytes && fed_ < fastBefore &&
         deflateParams(&stream_->z, KRepProgress::kFastLevel, Z_DEFAULT_STRATEGY) != Z_OK)) {
        End();
        return false;
    }
    while (size > 0) {
        const int n = std::min(size, KRepProgress::kPackInputChunk);
        if (src->Read(stream_->piece, 1, n) != n ||
            !KRepProgress::DeflateChunk(&stream_->z, stream_->piece, n, &side_)) {
            End();
            return false;
        }
        fed_ += n;
        size -= n;
        const int level =
            fed_ < fastBefore ? KRepProgress::kFastLevel : KRepProgress::kDefaultLevel;
        // BeginSegmentRun gets the piece that ends at the boundary, still in the buffer, so a
        // shorter tail piece starts no segment.
        if (n == KRepProgress::kPackInputChunk && KRepProgress::StartsPrimedSegment(fed_) &&
            !KRepProgress::BeginSegmentRun(&stream_->z, stream_->piece, level)) {
            End();
            return false;
        }
    }
    return true;
}

bool KRepPackAhead::WritePacked(IFile* dst, IFile* src) {
    if (!Usable() || dst == nullptr || src == nullptr) return false;
    const int64_t end = src->Size();
    if (end < fed_) {
        End();
        return false;
    }
    const int64_t fastBefore = seenEnd_ - fastBacklog_;
    if (helpers_ == 0) {
        if (end > fed_ && !Feed(src, static_cast<int>(end - fed_), fastBefore)) return false;
        const bool complete = WriteFront(dst, src);
        if (!complete) End();
        return complete;
    }
    // The side file's run goes on to the end of its segment on this thread, while the helpers
    // deflate the segments after it.
    constexpr int64_t kSegment = KRepProgress::kSegmentBytes;
    // Rounds fed_ up to a segment boundary counted from the head's end: 2.5 segments become 3,
    // while exactly 2 stay 2 and the side run gets no more input.
    const int64_t segmentEnd =
        KRepProgress::kHeadRunBytes +
        (fed_ - KRepProgress::kHeadRunBytes + kSegment - 1) / kSegment * kSegment;
    const int64_t sideEnd = std::min(end, segmentEnd);
    const bool complete = KRepParallelDeflate::Deflate(
        src, sideEnd, end, dst, helpers_,
        [this, dst, src, sideEnd] {
            return (sideEnd == fed_ || Feed(src, static_cast<int>(sideEnd - fed_))) &&
                   WriteFront(dst, src);
        },
        avoid_, fastBefore);
    if (!complete) End();
    return complete;
}

bool KRepPackAhead::WriteFront(IFile* dst, IFile* src) {
    unsigned char* head = stream_->piece;
    constexpr int kHead = KRepProgress::kHeadRunBytes;
    bool complete = src->Seek(0, 0) == 1 && src->Read(head, 1, kHead) == kHead &&
                    KRepProgress::DeflateHeadRun(head, kHead, dst);
    complete = complete && side_.Flush() == 1 && side_.Seek(0, 0) == 1;
    while (complete) {
        const int got = side_.Read(stream_->piece, 1, KRepProgress::kPackInputChunk);
        if (got <= 0) break;
        complete = dst->Write(stream_->piece, got, 1) == 1;
    }
    // A read error ends the loop just as the end of the side file does; Error() tells them apart.
    return complete && side_.Error() == 0;
}

void KRepPackAhead::SetHelpers(int helpers) {
    helpers_ = std::clamp(helpers, 0, KRepParallelDeflate::kMaxHelpers);
}

void KRepPackAhead::End() {
    if (stream_ != nullptr) {
        deflateEnd(&stream_->z);
        stream_.reset();
    }
    // Closed before it is removed, since Windows normally refuses to delete an open file.
    side_.Close();
    if (!sidePath_.empty()) platform::RemoveFile(sidePath_.c_str());
    sidePath_.clear();
    fed_ = 0;
    backlog_ = 0;
    seenEnd_ = 0;
}

}  // namespace yq
