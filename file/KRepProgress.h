// Two progress counters, each behind a lock of its own, and the zlib stream loops that pack and
// unpack a whole replay file.
//
// total: the size in bytes of the packed file being unpacked (1 until the first unpack); a file
//        whose size an int cannot hold counts as INT_MAX.
// done:  the packed bytes consumed so far (0 at construction and at the start of every unpack),
//        saturating at INT_MAX. Neither counter is ever negative.
// The unpacking thread updates them while another thread reads them; each lock is held for one
// read or one update and never together with the other.
//
// The packed form is one zlib stream of the whole unpacked file at the default window, made of
// runs that meet on byte boundaries, each at the default level unless a packer chose kFastLevel
// for a body run (a recording's stop does for a long backlog, KRepPackAhead.h):
//   the head run:  the zlib header, then the first kHeadRunBytes bytes (the replay header)
//                  deflated as one chunk;
//   the body runs: raw deflate (no header of their own) of everything after them, one run per
//                  segment of kSegmentBytes (the last one shorter), segment k covering the file
//                  from kHeadRunBytes + k * kSegmentBytes on; each run after the first is primed
//                  with the last kPackInputChunk bytes of the segment before as its dictionary
//                  (deflateSetDictionary), so its back-references reach as far as one stream's;
//                  each run is deflated in chunks of kPackInputChunk bytes;
// each chunk followed by a Z_SYNC_FLUSH, which ends it with an empty stored block on a byte
// boundary, and the stream is never finished: no final block, no Adler-32 trailer. Each run
// therefore continues the stream of the runs before it; the first body run never reaches into
// the head, and a primed run's references into its dictionary land on the bytes the stream has
// produced just before it. Because the cuts lie at fixed offsets of the file, the runs can be
// made in any order and on any thread: the header's at the end of a recording (KRepPackAhead.h),
// segments one after the other while the file grows, the rest on helper threads at the stop or
// in yqr (KRepParallelDeflate.h). Every packer of the module writes the same bytes for the same
// file and the same runs at kFastLevel. A file of at most kHeadRunBytes bytes is the head run
// alone; an empty input gives an empty output. Every chunk of such a stream inflates with Z_OK and
// the output comes out whole. A finished stream of the same file (what any zlib tool writes)
// unpacks to the same bytes: its end is the end of the data, and bytes after it are damage.
#pragma once

#include <cstdint>
#include <functional>

struct z_stream_s;

#include "file/IFile.h"
#include "file/KRepHeader.h"
#include "platform/KCriticalSection.h"

namespace yq {

// How an unpack of a replay file ended.
enum class KRepUnpackEnd {
    kComplete,     // every section the header names has arrived; nothing after them was written
    kInputEnded,   // the packed input, or a finished stream, ended first (a file cut short)
    kNotReplay,    // the unpacked bytes do not start with a replay header
    kDamaged,      // zlib rejected the packed data, bytes follow a finished stream, or a
                   // section holds what the readers give up on (KRepLayoutTracker)
    kTooLarge,     // a section needs more memory than a playback may use, or lies past 2 GiB
    kWriteFailed,  // the unpacked file could not be written
    kStopped,      // the stop check asked for it
    kNoInput,      // the packed file could not be opened, or is no regular file
};

class KRepProgress {
  public:
    KRepProgress();
    ~KRepProgress() = default;
    KRepProgress(const KRepProgress&) = delete;
    KRepProgress& operator=(const KRepProgress&) = delete;

    // A negative n (a size that did not fit an int) sets INT_MAX.
    void SetTotal(int n);
    // Saturates at INT_MAX; a negative n adds nothing.
    void AddDone(int n);
    int GetTotal();
    int GetDone();

    // Deflates everything from src's position to its end into dst. Does not touch the counters.
    // Nothing happens when either is null.
    void PackStream(IFile* dst, IFile* src);
    // Inflates everything from src's position to its end into dst at dst's position. Sets total
    // to src's size and done to 0 first, then adds every chunk read to done, so done ends equal
    // to total when the whole input inflated. The first chunk zlib rejects (damaged data) ends
    // the unpack: a damaged file unpacks shortened, and done stays at the bytes read up to
    // there. Nothing happens when either is null.
    void UnpackStream(IFile* dst, IFile* src);

    // PackStream that reports whether the packed stream is complete: every chunk read was
    // deflated and every output byte written, and src reported no read error.
    bool PackStreamChecked(IFile* dst, IFile* src);
    // UnpackStream that reports whether every chunk inflated and every output byte was written.
    // The first chunk zlib rejects ends the unpack: nothing after it could inflate.
    bool UnpackStreamChecked(IFile* dst, IFile* src);

    // Where and why an unpack went wrong, for tools that explain a damaged file.
    struct UnpackReport {
        long long failedAt = -1;      // offset in the packed input where zlib stopped the unpack
        int zlibResult = 0;           // zlib's result there (Z_DATA_ERROR, Z_STREAM_END, ...)
        bool capped = false;          // the output reached kMaxUnpackedBytes
        bool writeFailed = false;     // writing to dst failed
        bool readFailed = false;      // reading src failed
        long long unpackedBytes = 0;  // bytes written to dst
    };
    // UnpackStreamChecked that also fills `report` (when not null).
    bool UnpackStreamChecked(IFile* dst, IFile* src, UnpackReport* report);

    // The unpack of a replay for playback: as UnpackStreamChecked, but it writes only what the
    // header's sections need (KRepLayoutTracker) and ends as soon as that has arrived, when the
    // layout shows the file cannot be loaded, or when `stopRequested` (asked at least once per
    // 32 KiB written and per 4 KiB read) returns true.
    KRepUnpackEnd UnpackReplayStream(IFile* dst, IFile* src,
                                     const std::function<bool()>& stopRequested);
    // UnpackReplayStream with the unpacked bytes inflated into `image` while it can hold them
    // (KRepUnpackedImage) and written to dst by `writer` (made on dst) from there. When the
    // unpack is complete and the image whole, the writer is left writing: the caller finishes
    // it (or abandons it) before it frees the image or touches dst. Otherwise the writer is
    // finished, or abandoned after a stop, before this returns, as UnpackReplayStream does.
    KRepUnpackEnd UnpackReplayStream(IFile* dst, IFile* src,
                                     const std::function<bool()>& stopRequested,
                                     class KRepWriteBehind* writer, class KRepUnpackedImage* image);

    // Unpacking stops writing once the output would pass this many bytes: an offset in the
    // replay file is an int32, so nothing beyond it can be read, and a small hostile packed file
    // must not fill the disk without limit. The rest of the input is still counted as done.
    static constexpr long long kMaxUnpackedBytes = 0x7FFFFFFF;

    // Deflates the `size` bytes at `in` as one chunk of the packed form: a Z_SYNC_FLUSH, the
    // output written to dst in pieces of kPackOutputChunk. True when zlib took every byte and
    // every output byte was written.
    static bool DeflateChunk(z_stream_s* stream, const unsigned char* in, int size, IFile* dst);
    // Writes the head run of the `size` (at most kHeadRunBytes) bytes at `in` to dst.
    static bool DeflateHeadRun(const unsigned char* in, int size, IFile* dst);
    // Initialises a zeroed `stream` for the first body run, at zlib level `level` (the default
    // level unless given); deflateEnd ends it.
    static bool BeginBodyRun(z_stream_s* stream, int level = kDefaultLevel);
    // Makes `stream` (begun by BeginBodyRun) the run of the segment that starts where the
    // kPackInputChunk bytes at `dictionary` end: a fresh raw deflate at zlib level `level`,
    // primed with them. The same bytes come out whatever level the stream had before.
    static bool BeginSegmentRun(z_stream_s* stream, const unsigned char* dictionary,
                                int level = kDefaultLevel);
    // Whether offset `at` of the unpacked file starts a segment after the first: where a body
    // run ends and the next, primed one begins.
    static constexpr bool StartsPrimedSegment(int64_t at) {
        return at > kHeadRunBytes && (at - kHeadRunBytes) % kSegmentBytes == 0;
    }

    // zlib's levels of the runs: its default (Z_DEFAULT_COMPRESSION, level 6) for every run
    // unless a packer asks for the fast one, which deflates the 20-bank session about twice as
    // fast as the default on one core (120 against 57 MB/s) for a larger output (a ratio of
    // 0.175 against 0.151; 48,000 realistic ticks: 222 against 105 MB/s, 0.087 against 0.060).
    // Level 1 gains 4-6% in speed for 3-8% more output and was not chosen.
    static constexpr int kDefaultLevel = -1;
    static constexpr int kFastLevel = 2;

    // Bytes in the head run: the replay header.
    static constexpr int kHeadRunBytes = KRepHeader::kSize;
    // Bytes of the file in one body run (the last may be shorter): whole input chunks.
    static constexpr int kSegmentBytes = 1 << 20;

    // The version string handed to zlib's initialisers. zlib accepts any string whose first
    // character matches its own major version, so this works with every 1.x library.
    static constexpr const char* kZlibVersion = "1.1.4";

    // Chunk sizes of the two loops, in bytes. A pack's input chunk is also a deflate window:
    // the dictionary of a primed segment.
    static constexpr int kPackInputChunk = 32768;
    static constexpr int kPackOutputChunk = 4096;
    static constexpr int kUnpackInputChunk = 4096;
    static constexpr int kUnpackOutputChunk = 32768;
    static_assert(kSegmentBytes % kPackInputChunk == 0, "a segment is whole input chunks");

  private:
    // The zlib loop every unpack shares; `tracker` may be null (no layout bound). Without a
    // `writer` it makes its own; `image` may be null (see the UnpackReplayStream above).
    KRepUnpackEnd Inflate(IFile* dst, IFile* src, class KRepLayoutTracker* tracker,
                          const std::function<bool()>* stopRequested, UnpackReport* report,
                          class KRepWriteBehind* writer = nullptr,
                          class KRepUnpackedImage* image = nullptr);

    int total_;
    platform::KCriticalSection totalLock_;
    int done_;
    platform::KCriticalSection doneLock_;
};

}  // namespace yq
