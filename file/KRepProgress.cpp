#include "file/KRepProgress.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <optional>

#include "file/KRepLayoutTracker.h"
#include "file/KRepUnpackedImage.h"
#include "file/KRepWriteBehind.h"
#include "platform/KLockGuard.h"

namespace yq {

KRepProgress::KRepProgress() : total_(1), done_(0) {}

void KRepProgress::SetTotal(int n) {
    platform::KLockGuard guard(totalLock_);
    total_ = n < 0 ? INT_MAX : n;
}

void KRepProgress::AddDone(int n) {
    platform::KLockGuard guard(doneLock_);
    if (n <= 0) return;
    done_ = n > INT_MAX - done_ ? INT_MAX : done_ + n;
}

int KRepProgress::GetTotal() {
    platform::KLockGuard guard(totalLock_);
    return total_;
}

int KRepProgress::GetDone() {
    platform::KLockGuard guard(doneLock_);
    return done_;
}

void KRepProgress::PackStream(IFile* dst, IFile* src) {
    PackStreamChecked(dst, src);
}

void KRepProgress::UnpackStream(IFile* dst, IFile* src) {
    UnpackStreamChecked(dst, src);
}

bool KRepProgress::PackStreamChecked(IFile* dst, IFile* src) {
    if (dst == nullptr || src == nullptr) return false;
    unsigned char in[kPackInputChunk];
    int got = src->Read(in, 1, kHeadRunBytes);
    if (got <= 0) return src->Error() == 0;
    bool complete = DeflateHeadRun(in, got, dst);
    if (got == kHeadRunBytes) {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        if (!BeginBodyRun(&stream)) return false;
        int64_t at = kHeadRunBytes;
        for (;;) {
            got = src->Read(in, 1, kPackInputChunk);
            if (got <= 0) break;
            if (!DeflateChunk(&stream, in, got, dst)) complete = false;
            at += got;
            if (got == kPackInputChunk && StartsPrimedSegment(at) && !BeginSegmentRun(&stream, in))
                complete = false;
        }
        deflateEnd(&stream);
    }
    if (src->Error() != 0) complete = false;
    return complete;
}

bool KRepProgress::DeflateHeadRun(const unsigned char* in, int size, IFile* dst) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit_(&stream, Z_DEFAULT_COMPRESSION, kZlibVersion,
                     static_cast<int>(sizeof(z_stream))) != Z_OK)
        return false;
    const bool complete = DeflateChunk(&stream, in, size, dst);
    deflateEnd(&stream);
    return complete;
}

bool KRepProgress::BeginBodyRun(z_stream_s* stream) {
    // zlib's defaults, as deflateInit sets them: a 32 KiB window (15 bits) and memory level 8;
    // the negative window size asks for raw deflate, which writes no zlib header.
    constexpr int kWindowBits = 15;
    constexpr int kMemLevel = 8;
    return deflateInit2_(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel,
                         Z_DEFAULT_STRATEGY, kZlibVersion,
                         static_cast<int>(sizeof(z_stream))) == Z_OK;
}

bool KRepProgress::BeginSegmentRun(z_stream_s* stream, const unsigned char* dictionary) {
    return deflateReset(stream) == Z_OK &&
           deflateSetDictionary(stream, dictionary, static_cast<uInt>(kPackInputChunk)) == Z_OK;
}

bool KRepProgress::DeflateChunk(z_stream_s* stream, const unsigned char* in, int size, IFile* dst) {
    unsigned char out[kPackOutputChunk];
    bool complete = true;
    // zlib does not write through next_in.
    stream->next_in = const_cast<unsigned char*>(in);
    stream->avail_in = static_cast<uInt>(size);
    for (;;) {
        stream->next_out = out;
        stream->avail_out = kPackOutputChunk;
        const int result = deflate(stream, Z_SYNC_FLUSH);
        const int produced = kPackOutputChunk - static_cast<int>(stream->avail_out);
        // Z_BUF_ERROR after an exactly filled buffer only says that nothing was left to do.
        if (result != Z_OK) {
            if (!(result == Z_BUF_ERROR && produced == 0 && stream->avail_in == 0))
                complete = false;
            break;
        }
        if (produced == 0) break;
        if (dst->Write(out, produced, 1) != 1) complete = false;
        if (stream->avail_out != 0) break;
    }
    if (stream->avail_in != 0) complete = false;
    return complete;
}

bool KRepProgress::UnpackStreamChecked(IFile* dst, IFile* src) {
    return UnpackStreamChecked(dst, src, nullptr);
}

bool KRepProgress::UnpackStreamChecked(IFile* dst, IFile* src, UnpackReport* report) {
    if (report != nullptr) *report = UnpackReport{};
    if (dst == nullptr || src == nullptr) return false;
    const KRepUnpackEnd end = Inflate(dst, src, nullptr, nullptr, report);
    return end == KRepUnpackEnd::kInputEnded;
}

KRepUnpackEnd KRepProgress::UnpackReplayStream(IFile* dst, IFile* src,
                                               const std::function<bool()>& stopRequested) {
    return UnpackReplayStream(dst, src, stopRequested, nullptr, nullptr);
}

KRepUnpackEnd KRepProgress::UnpackReplayStream(IFile* dst, IFile* src,
                                               const std::function<bool()>& stopRequested,
                                               KRepWriteBehind* writer, KRepUnpackedImage* image) {
    if (dst == nullptr || src == nullptr) return KRepUnpackEnd::kNoInput;
    KRepLayoutTracker tracker;
    KRepUnpackEnd end = Inflate(dst, src, &tracker, &stopRequested, nullptr, writer, image);
    // Nothing inflated at all: not even a packed file.
    if (end == KRepUnpackEnd::kDamaged && tracker.Position() == 0) end = KRepUnpackEnd::kNotReplay;
    // A file too short for its header: a replay cut short when it starts with the magic (the
    // tracker has checked that much), else none at all.
    if (end == KRepUnpackEnd::kInputEnded && tracker.Position() < KRepHeader::kOldSize)
        end = tracker.Position() >= KRepHeader::kMagicSize ? KRepUnpackEnd::kDamaged
                                                           : KRepUnpackEnd::kNotReplay;
    return end;
}

KRepUnpackEnd KRepProgress::Inflate(IFile* dst, IFile* src, KRepLayoutTracker* tracker,
                                    const std::function<bool()>* stopRequested,
                                    UnpackReport* report, KRepWriteBehind* writer,
                                    KRepUnpackedImage* image) {
    UnpackReport ignored;
    if (report == nullptr) report = &ignored;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // The module's packed stream is never finished, so its Adler-32 is never compared with a
    // trailer: zlib is told not to compute it (a good part of inflate's time otherwise). A
    // finished stream (what zlib tools write) is read whole all the same; its trailer is not
    // checked, the layout of what it holds is.
    const bool initialised =
        inflateInit_(&stream, kZlibVersion, static_cast<int>(sizeof(z_stream))) == Z_OK;
    if (initialised) inflateValidate(&stream, 0);
    SetTotal(src->Size());
    {
        platform::KLockGuard guard(doneLock_);
        done_ = 0;
    }
    if (!initialised) return KRepUnpackEnd::kDamaged;
    auto stopped = [stopRequested] {
        return stopRequested != nullptr && *stopRequested && (*stopRequested)();
    };
    unsigned char in[kUnpackInputChunk];
    // The output is written on a helper thread: from the image's pieces once the inflate has
    // ended (or the image has given up), and bytes the image does not hold from the writer's own
    // slots while the next ones inflate.
    std::optional<KRepWriteBehind> ownWriter;
    if (writer == nullptr) writer = &ownWriter.emplace(dst);
    auto handImage = [writer, image] {
        int size = 0;
        while (const unsigned char* piece = image->TakeUnhanded(&size))
            writer->WriteBorrowed(piece, size);
    };
    KRepUnpackEnd end = KRepUnpackEnd::kInputEnded;
    bool writeFailed = false;
    long long written = 0;
    long long consumed = 0;  // packed bytes read before the current chunk
    bool running = true;
    while (running) {
        if (stopped()) {
            end = KRepUnpackEnd::kStopped;
            break;
        }
        const int got = src->Read(in, 1, kUnpackInputChunk);
        if (got <= 0) break;
        AddDone(got);
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(got);
        for (;;) {
            int room = kUnpackOutputChunk;
            unsigned char* out = nullptr;
            if (image != nullptr && image->Whole()) {
                out = image->Space(&room);
                // Given up: what it took is written from its pieces, the rest from the slots.
                if (out == nullptr) handImage();
            }
            const bool intoImage = out != nullptr;
            if (!intoImage) {
                room = kUnpackOutputChunk;
                out = writer->Space(&room);
            }
            stream.next_out = out;
            stream.avail_out = static_cast<uInt>(room);
            const int result = inflate(&stream, Z_SYNC_FLUSH);
            const int produced = room - static_cast<int>(stream.avail_out);
            // A finished stream hands over its last bytes with its end: they are kept like any
            // others, and the stream's end is the end of the data.
            const bool finished = result == Z_STREAM_END;
            if (result != Z_OK && !finished) {
                // Z_BUF_ERROR with nothing produced and nothing left only says the chunk is used
                // up. Anything else (damaged data) ends the unpack: nothing after it inflates.
                if (!(result == Z_BUF_ERROR && produced == 0 && stream.avail_in == 0)) {
                    end = KRepUnpackEnd::kDamaged;
                    running = false;
                    report->failedAt = consumed + (got - static_cast<long long>(stream.avail_in));
                    report->zlibResult = result;
                }
                break;
            }
            if (produced == 0 && !finished) break;
            size_t keep = static_cast<size_t>(produced);
            if (tracker != nullptr) {
                keep = tracker->Feed(out, keep);
                switch (tracker->GetState()) {
                    case KRepLayoutTracker::State::kReading:
                    case KRepLayoutTracker::State::kComplete:
                    case KRepLayoutTracker::State::kCounting:
                        break;
                    case KRepLayoutTracker::State::kNotReplay:
                        end = KRepUnpackEnd::kNotReplay;
                        running = false;
                        break;
                    case KRepLayoutTracker::State::kTooLarge:
                        end = KRepUnpackEnd::kTooLarge;
                        running = false;
                        break;
                    case KRepLayoutTracker::State::kDamaged:
                        end = KRepUnpackEnd::kDamaged;
                        running = false;
                        break;
                }
                if (!running) break;
            }
            if (written + static_cast<long long>(keep) > kMaxUnpackedBytes) {
                end = KRepUnpackEnd::kTooLarge;
                report->capped = true;
                running = false;
                break;
            }
            if (intoImage) {
                // The pieces go to the writer when the inflate has ended (below): the file is read
                // only after that, and its writes would take a core and memory bandwidth from the
                // inflate and from the early reader meanwhile.
                image->Commit(static_cast<int>(keep));
                // A layout that reaches past what the image holds is never read from it: it
                // gives up at once, before it has touched more than its first piece.
                if (tracker != nullptr &&
                    tracker->FurthestSectionStart() >= KRepUnpackedImage::kMaxBytes) {
                    handImage();
                    image->GiveUp();
                }
            } else {
                writer->Commit(static_cast<int>(keep));
            }
            written += static_cast<long long>(keep);
            if (tracker != nullptr && tracker->GetState() == KRepLayoutTracker::State::kComplete) {
                end = KRepUnpackEnd::kComplete;
                running = false;
                break;
            }
            if (finished) {
                // Bytes after the end of the stream belong to no stream: damage.
                running = false;
                uint8_t extra = 0;
                if (stream.avail_in != 0 || src->Read(&extra, 1, 1) == 1) {
                    end = KRepUnpackEnd::kDamaged;
                    report->failedAt = consumed + (got - static_cast<long long>(stream.avail_in));
                    report->zlibResult = result;
                }
                break;
            }
            if (stopped()) {
                end = KRepUnpackEnd::kStopped;
                running = false;
                break;
            }
            if (stream.avail_out != 0) break;
        }
        consumed += got;
    }
    if (image != nullptr) handImage();
    // A complete unpack whose every byte the image holds can be read from it at once: its file
    // is written on while the caller reads.
    const bool leftWriting = !ownWriter.has_value() && image != nullptr && image->Whole() &&
                             end == KRepUnpackEnd::kComplete;
    // A stopped unpack gives its file up: what is still waiting is not written.
    if (end == KRepUnpackEnd::kStopped)
        writer->Abandon();
    else if (!leftWriting && !writer->Finish())
        writeFailed = true;
    if (end == KRepUnpackEnd::kInputEnded && src->Error() != 0) {
        end = KRepUnpackEnd::kDamaged;
        report->readFailed = true;
    }
    if (writeFailed && end != KRepUnpackEnd::kStopped) end = KRepUnpackEnd::kWriteFailed;
    report->writeFailed = writeFailed;
    report->unpackedBytes = written;
    inflateEnd(&stream);
    return end;
}

}  // namespace yq
