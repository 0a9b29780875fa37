// Packs an unpacked replay file on several threads into the packed form the module reads
// (file/KRepProgress.h): the head run (the zlib header and the replay header), then the rest in
// segments of kSegmentBytes, each deflated on its own thread as a body run of its own, in
// chunks of KRepProgress::kPackInputChunk each ended by a Z_SYNC_FLUSH. Every run ends on a
// byte boundary, so the runs joined in order are one zlib stream of the whole file that the
// module's unpack inflates as it inflates its own; a run's back-references never reach into the
// runs before it. The bytes are not those of the module's serial packer (KYQRFile::Pack), whose
// body is one run: a segment loses the previous segment's 32 KiB as dictionary, about 0.1% of
// the packed size.
#pragma once

#include "file/IFile.h"
#include "file/KYQRFile.h"

namespace yqr {

class ParallelPacker {
  public:
    static constexpr int kSegmentBytes = 4 << 20;

    // Threads to deflate on: the hardware's, at most kMaxThreads, at least 1.
    static int Threads();
    static constexpr int kMaxThreads = 4;

    // Writes the packed form of all of `source` into `dst`; true when every byte was read,
    // deflated and written.
    static bool Pack(yq::KYQRFile& source, yq::IFile* dst, int threads);
};

}  // namespace yqr
