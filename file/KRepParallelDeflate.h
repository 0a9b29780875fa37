// Deflates the body of a file on helper threads into the body runs of the packed form
// (KRepProgress.h), for packers that have more bytes left than one thread deflates in good time:
// the stop of a recording whose writer fell behind (KRepPackAhead), and yqr's packing.
//
// Each segment of the stream form is a run of its own (primed with the end of the segment before
// it), so segments deflate independently, and the runs written in order are byte for byte what
// a packer on one thread writes for them.
//
// Threads: the calling thread reads the segments from the source and writes the runs to the
// destination, in order; up to `helpers` helper threads (platform::StartHelperThread) deflate
// them. At most helpers + 2 segments are held at a time (one being read, one being written), each
// with its input and its run: about 2.2 MiB each. A helper that cannot be started leaves the work
// to the others, and with none the calling thread deflates every segment itself. Every helper
// has ended before Deflate returns, whatever happened.
#pragma once

#include <cstdint>
#include <functional>

#include "file/IFile.h"
#include "platform/KAvoidedProcessor.h"

namespace yq {

class KRepParallelDeflate {
  public:
    static constexpr int kMaxHelpers = 4;

    // The helpers a packer may use: the processors the process may run on, at most kMaxHelpers
    // (the calling thread mostly waits for them); 0 on a single processor, where a helper would
    // only take turns with the caller.
    static int Helpers();

    // Deflates the bytes of `src` from offset `from` up to `to` into `dst`, as the runs of the
    // segments there; `from` is where a segment starts (KRepProgress::kHeadRunBytes or a
    // primed segment's start), else nothing is done and the result is false. `helpers` (0 to
    // kMaxHelpers; outside, clamped) threads deflate. True when every byte was read, deflated
    // and written; false on a read, a deflate, an allocation or a write that failed, after which
    // dst holds a part of the runs. src's position is left anywhere.
    //
    // A non-empty `writeFirst` writes what precedes the runs in dst (the start of the stream);
    // it is called on the calling thread once the first segments are handed to the helpers, so
    // that it overlaps their deflating, and before the first run is written. Its false fails
    // the whole. It may move src's position.
    //
    // A non-null `avoid` is followed by every helper between the input chunks it deflates
    // (platform::KAvoidedProcessor::KeepCurrentThreadOff): the stop of a recording keeps the
    // helpers off the processor of the host's thread that captured.
    static bool Deflate(IFile* src, int64_t from, int64_t to, IFile* dst, int helpers,
                        const std::function<bool()>& writeFirst = {},
                        const platform::KAvoidedProcessor* avoid = nullptr);

    // The whole packed form of `src` (the head run, then the body as above) into dst.
    static bool PackFile(IFile* src, IFile* dst, int helpers);
};

}  // namespace yq
