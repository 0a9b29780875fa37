/*
 * Supplies the benchmark programs with readings of memory and time, and with zlib passes to
 * measure against. The passes share the tests' stream helpers and take their piece sizes from
 * KRepProgress, so they follow the module's constants when those change. They differ in where
 * bytes come from and go to: Inflate keeps its output, while the two discarding passes only add up
 * sizes and so spend nothing on storing a result. No state is kept here between calls.
 */
#include "bench/BenchSupport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "IYQReplay.h"
#include "file/KRepProgress.h"
#include "model/KRepHash.h"
#include "tests/support/PackedStream.h"

namespace yq::bench {

size_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int got = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    // The second field of statm counts resident pages, hence the page size: 2560 pages of 4096
    // bytes are 10485760 bytes. A line that does not parse gives 0, like a file that does not
    // open.
    return got == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE))
                    : 0;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) {
    std::vector<uint8_t> unpacked;
    std::string error;
    test::InflateStream(
        test::MemorySource(packed),
        test::StreamPieces{KRepProgress::kUnpackInputChunk, KRepProgress::kUnpackOutputChunk},
        [&unpacked](const uint8_t* piece, size_t n) {
            unpacked.insert(unpacked.end(), piece, piece + n);
        },
        &error);
    return unpacked;
}

size_t InflateFileDiscarding(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    size_t unpacked = 0;
    std::string error;
    // The source reads from the file on demand, so the disk reads are part of what a caller times.
    test::InflateStream(
        [file](uint8_t* into, size_t capacity) { return std::fread(into, 1, capacity, file); },
        test::StreamPieces{KRepProgress::kUnpackInputChunk, KRepProgress::kUnpackOutputChunk},
        [&unpacked](const uint8_t*, size_t n) { unpacked += n; }, &error);
    std::fclose(file);
    return unpacked;
}

size_t DeflateDiscarding(const std::vector<uint8_t>& bytes) {
    size_t packed = 0;
    // Copied into a piece as the packer reads its file into one.
    test::DeflateStream(
        test::MemorySource(bytes),
        test::StreamPieces{KRepProgress::kPackInputChunk, KRepProgress::kPackOutputChunk},
        [&packed](const uint8_t*, size_t n) { packed += n; });
    return packed;
}

uint64_t HashBytes(const uint8_t* data, size_t size, uint64_t hash) {
    // The yq:: qualifier is needed: without it the name would resolve to this very function and
    // recurse.
    return yq::HashBytes(data, size, hash);
}

double Percentile(std::vector<uint32_t>& values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The product is truncated to a zero-based index: 10 values at 0.5 give index 5, the sixth
    // smallest. A fraction of 1 would give index 10, one past the end, so it is clamped to 9.
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()));
    if (rank >= values.size()) rank = values.size() - 1;
    return values[rank];
}

int64_t NowNs() {
    // The clock has an arbitrary starting point, so only the difference of two readings has a
    // meaning.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    // Text that is not a number reads as 0 rather than as the fallback.
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

bool WaitForState(IYQReplay* replay, int state, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The state is checked before the deadline, so a state already reached succeeds even with 0
    // seconds.
    while (replay->GetReplayState() != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace yq::bench
