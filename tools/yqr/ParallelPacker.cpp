/*
 * Deflates a file in pieces on several threads and writes the results in file order. Pack reads
 * the source and writes the output on the calling thread alone; the helper threads only turn bytes
 * in memory into packed bytes in memory, so neither file needs a lock. A queue of futures keeps
 * the order, however the threads finish.
 */
#include "ParallelPacker.h"

#include <zlib.h>

#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "MemoryFile.h"
#include "file/KRepProgress.h"

namespace yqr {

namespace {

using yq::KRepProgress;

// One body run of the bytes of `segment`; empty with `ok` false when zlib refused.
struct PackedSegment {
    bool ok = false;
    MemoryFile packed;
};

// Takes the bytes by value, so the thread owns its input and the caller can go on to read the next
// segment.
PackedSegment DeflateSegment(std::vector<uint8_t> segment) {
    PackedSegment out;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (!KRepProgress::BeginBodyRun(&stream)) return out;
    out.ok = true;
    const int size = static_cast<int>(segment.size());
    for (int at = 0; at < size && out.ok; at += KRepProgress::kPackInputChunk) {
        const int chunk =
            size - at < KRepProgress::kPackInputChunk ? size - at : KRepProgress::kPackInputChunk;
        out.ok = KRepProgress::DeflateChunk(&stream, segment.data() + at, chunk, &out.packed);
    }
    // Reached after a refused chunk too, so zlib's state is freed whenever the run was begun.
    deflateEnd(&stream);
    return out;
}

}  // namespace

int ParallelPacker::Threads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    // The library returns 0 when it cannot tell the number. Otherwise 2 stays 2 and 16 becomes 4.
    if (hardware == 0) return 1;
    return hardware < kMaxThreads ? static_cast<int>(hardware) : kMaxThreads;
}

bool ParallelPacker::Pack(yq::KYQRFile& source, yq::IFile* dst, int threads) {
    const int size = source.Size();
    if (size < 0 || source.Seek(0, 0) != 1) return false;
    if (size == 0) return true;
    std::vector<uint8_t> head(static_cast<size_t>(
        size < KRepProgress::kHeadRunBytes ? size : KRepProgress::kHeadRunBytes));
    if (source.Read(head.data(), static_cast<int>(head.size()), 1) != 1) return false;
    if (!KRepProgress::DeflateHeadRun(head.data(), static_cast<int>(head.size()), dst))
        return false;
    // Up to `threads` segments deflate at once; the oldest is written out first, so the runs
    // reach `dst` in order and at most threads + 1 segments are held.
    std::deque<std::future<PackedSegment>> running;
    bool complete = true;
    // Blocks until the oldest segment is done, even if later ones finished earlier.
    auto writeOldest = [&] {
        PackedSegment done = running.front().get();
        running.pop_front();
        const auto& bytes = done.packed.Bytes();
        complete &= done.ok && (bytes.empty() ||
                                dst->Write(bytes.data(), static_cast<int>(bytes.size()), 1) == 1);
    };
    // With 10 MiB after the head this makes segments of 4, 4 and 2 MiB.
    for (int at = static_cast<int>(head.size()); at < size && complete; at += kSegmentBytes) {
        std::vector<uint8_t> segment(
            static_cast<size_t>(size - at < kSegmentBytes ? size - at : kSegmentBytes));
        if (source.Read(segment.data(), static_cast<int>(segment.size()), 1) != 1) {
            complete = false;
            break;
        }
        running.push_back(std::async(std::launch::async, DeflateSegment, std::move(segment)));
        if (static_cast<int>(running.size()) >= threads) writeOldest();
    }
    // Also runs after a failure, so `dst` may hold part of the output when the result is false.
    while (!running.empty())
        writeOldest();
    return complete;
}

}  // namespace yqr
