#include "bench/BenchSupport.h"

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file/KRepProgress.h"
#include "platform/System.h"

namespace yq::bench {

std::string MakeScratchFolder(const char* tag) {
    std::string pattern = std::string("/tmp/yqbench-") + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    platform::SetExecutablePathForTesting((pattern + "/host").c_str());
    return pattern;
}

void RemoveScratchFolder(const std::string& folder) {
    platform::SetExecutablePathForTesting(nullptr);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

size_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int got = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return got == 2 ? static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE))
                    : 0;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

namespace {

// Inflates chunk by chunk; `sink` receives each produced piece.
template <class Source, class Sink>
void InflatePieces(Source&& next, Sink&& sink) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK) return;
    unsigned char in[KRepProgress::kUnpackInputChunk];
    unsigned char out[KRepProgress::kUnpackOutputChunk];
    for (;;) {
        const size_t got = next(in, sizeof in);
        if (got == 0) break;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(got);
        for (;;) {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            const int result = inflate(&stream, Z_SYNC_FLUSH);
            const size_t produced = sizeof out - stream.avail_out;
            if (produced > 0) sink(out, produced);
            if (result != Z_OK || produced == 0 || stream.avail_out != 0) break;
        }
    }
    inflateEnd(&stream);
}

}  // namespace

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) {
    std::vector<uint8_t> unpacked;
    size_t at = 0;
    InflatePieces(
        [&](unsigned char* in, size_t capacity) {
            const size_t got = std::min(capacity, packed.size() - at);
            std::memcpy(in, packed.data() + at, got);
            at += got;
            return got;
        },
        [&](const unsigned char* out, size_t size) {
            unpacked.insert(unpacked.end(), out, out + size);
        });
    return unpacked;
}

size_t InflateFileDiscarding(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    size_t unpacked = 0;
    InflatePieces(
        [&](unsigned char* in, size_t capacity) { return std::fread(in, 1, capacity, file); },
        [&](const unsigned char*, size_t size) { unpacked += size; });
    std::fclose(file);
    return unpacked;
}

size_t DeflateDiscarding(const std::vector<uint8_t>& bytes) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
    unsigned char in[KRepProgress::kPackInputChunk];
    unsigned char out[KRepProgress::kPackOutputChunk];
    size_t packed = 0;
    for (size_t at = 0; at < bytes.size(); at += sizeof in) {
        // Copied into a piece as the packer reads its file into one.
        const size_t got = std::min(sizeof in, bytes.size() - at);
        std::memcpy(in, bytes.data() + at, got);
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(got);
        for (;;) {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            const int result = deflate(&stream, Z_SYNC_FLUSH);
            const size_t produced = sizeof out - stream.avail_out;
            packed += produced;
            if (result != Z_OK || produced == 0 || stream.avail_out != 0) break;
        }
    }
    deflateEnd(&stream);
    return packed;
}

uint64_t HashBytes(const uint8_t* data, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data + i, size - i < 8 ? size - i : 8);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    }
    return hash;
}

double Percentile(std::vector<uint32_t>& values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()));
    if (rank >= values.size()) rank = values.size() - 1;
    return values[rank];
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace yq::bench
