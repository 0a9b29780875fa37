// Helpers of the benchmark programs: the process's resident memory, zlib passes shaped as the
// module's own (the floors of packing and loading, through the tests' packed-stream helper), the
// copy-and-hash floor of capture and percentiles. Scratch folders and whole-file reads are the
// tests' (tests/support).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IYQReplay;

namespace yq::bench {

// Resident set size of this process in bytes (from /proc/self/statm).
size_t ResidentBytes();

// Inflates a packed replay file's bytes as the module's unpacker does (4 KB in, 32 KB out,
// sync flushes); returns the unpacked bytes.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed);
// Reads the file at `path` in 4 KB pieces and inflates it into a discarded 32 KB buffer, as
// the module's unpacker does; returns the unpacked size.
size_t InflateFileDiscarding(const std::string& path);
// Deflates `bytes` as the module's packer does (32 KB in, 4 KB out, default level, a sync
// flush per piece) into a discarded buffer; returns the packed size.
size_t DeflateDiscarding(const std::vector<uint8_t>& bytes);

// The hash of the copy-and-hash floor: XXH3 of the `size` bytes seeded with `hash`, the hash
// the module's own tables use (model/KRepHash.h). A hand-written serial multiply chain would be
// several times slower and flatter every capture ratio measured against it.
uint64_t HashBytes(const uint8_t* data, size_t size, uint64_t hash);

// The value below which `fraction` of the values lie (nearest rank); sorts `values`.
double Percentile(std::vector<uint32_t>& values, double fraction);

// Nanoseconds of a steady clock.
int64_t NowNs();

// The integer in the environment variable `name`, or `fallback` when it is unset or empty.
int EnvInt(const char* name, int fallback);

// Polls the module's state every millisecond until it reads `state`; false after `seconds`.
bool WaitForState(IYQReplay* replay, int state, int seconds);

}  // namespace yq::bench
