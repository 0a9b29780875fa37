// Packing a recording while it is written, so that packing it at the stop costs only its end.
//
// The recorder's unpacked file grows by appending only: every byte after the header is final
// once written, and only the header is written again at the end. The packed form
// (KRepProgress.h) deflates the header and the rest as runs of one stream, so the writer
// deflates the body runs as the file grows, in idle time between banks, into a side file beside
// the temporary file. The stop finishes the side file's segment, deflates the segments after it
// on helper threads (KRepParallelDeflate) meanwhile, and writes the head run, the side file's
// bytes and the helpers' runs. The cuts between the runs are the stream form's fixed ones, so
// the packed bytes are those of a whole-file pack however much was deflated ahead, as long as
// the writer keeps up.
//
// A writer that falls behind (a match recorded faster than one thread deflates it on the
// processors left to it) leaves the stop a backlog that grows with the match. So the stop
// deflates at KRepProgress::kFastLevel every segment that starts more than the fast backlog
// (SetFastBacklog) before the end of the match's bytes (MatchEnded; else the file's end at the
// last Advance): of what the match left undeflated, all but the last fast backlog's worth. What
// was written after that (at the stop: the last bank, the tables) and the fast backlog before it
// are deflated at the default level, so a writer that kept up writes the packed bytes of a
// whole-file pack, and one that fell behind a somewhat larger file (about a sixth larger for
// the part at the fast level) that any inflater reads the same way. While the match runs every
// segment is deflated at the default level.
//
// Used by one thread (the recorder's writer). The side file is removed by End() and by the
// destructor; a failure anywhere makes the object unusable, and the caller then packs the whole
// file instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "file/IFile.h"
#include "file/KRepFile.h"
#include "platform/KAvoidedProcessor.h"

namespace yq {

class KRepPackAhead {
  public:
    // Appended to the temporary file's path for the side file.
    static constexpr const char* kSuffix = ".z";

    KRepPackAhead();
    ~KRepPackAhead();
    KRepPackAhead(const KRepPackAhead&) = delete;
    KRepPackAhead& operator=(const KRepPackAhead&) = delete;

    // Starts for the unpacked file at `tempPath`: creates "<tempPath>.z" (exclusively; an
    // existing file of that name is never touched) and a raw deflate stream. False, unusable,
    // when either fails.
    bool Begin(const char* tempPath);
    bool Usable() const { return stream_ != nullptr; }

    // Deflates the next bytes of `src` (the unpacked file, from where the last call stopped up
    // to its current end), at most `maxBytes` of them; src's position is left anywhere. True
    // when it deflated something; false when nothing was left or the object is unusable (a
    // failure makes it so).
    bool Advance(IFile* src, int maxBytes);
    // Bytes of src that the last Advance left to deflate (0 before the first).
    int64_t Backlog() const { return backlog_; }
    // The offset in src of the first byte not deflated yet (0 when unusable).
    int64_t DeflatedTo() const { return fed_; }

    // Writes the whole packed file of `src` to `dst`: the header deflated as the start of the
    // stream, the side file's bytes, then the runs of the body bytes not deflated yet. False
    // when anything failed; dst then holds an incomplete stream, and the object is unusable.
    // End() follows.
    bool WritePacked(IFile* dst, IFile* src);

    // The helper threads WritePacked deflates on (0 to KRepParallelDeflate::kMaxHelpers; 0: all
    // of it into the side file on the calling thread); KRepParallelDeflate::Helpers() until set.
    void SetHelpers(int helpers);
    // The file's size where the match's bytes end, before the stop writes its last bank and
    // the tables; a size below what an Advance saw changes nothing.
    void MatchEnded(int64_t size) { seenEnd_ = std::max(seenEnd_, size); }

    // What the stop deflates at the default level of the backlog the match left (above); the
    // rest of it at the fast level. kFastBacklogBytes until set; at least 0.
    void SetFastBacklog(int64_t bytes) { fastBacklog_ = bytes < 0 ? 0 : bytes; }
    static constexpr int64_t kFastBacklogBytes = int64_t{16} << 20;

    // The processor WritePacked's helpers keep off (KRepParallelDeflate::Deflate); null (the
    // default): none. The object must outlive the packing.
    void SetAvoidedProcessor(const platform::KAvoidedProcessor* avoid) { avoid_ = avoid; }

    // Ends the stream and removes the side file; the object is unusable afterwards.
    void End();

  private:
    struct Stream;

    // Deflates `size` bytes of src from offset `fed_` into the side file; a segment begun on the
    // way that starts before `fastBefore` is deflated at the fast level.
    bool Feed(IFile* src, int size, int64_t fastBefore = 0);
    // The head run of src's header, then the side file's bytes, into dst.
    bool WriteFront(IFile* dst, IFile* src);

    std::unique_ptr<Stream> stream_;
    KRepFile side_;
    std::string sidePath_;
    int64_t fed_ = 0;  // offset in src of the first byte not deflated yet
    int64_t backlog_ = 0;
    int64_t seenEnd_ = 0;  // src's size at the last Advance, or MatchEnded's when larger
    int helpers_;
    int64_t fastBacklog_ = kFastBacklogBytes;
    const platform::KAvoidedProcessor* avoid_ = nullptr;
};

}  // namespace yq
