// The hash of the interning tables' key -> id index: XXH3 (64 bits) from the system's
// header-only xxHash, compiled into the module (no library to link or ship).
//
// Every process mixes a seed of its own into it, drawn once on first use, so that keys which
// crowd the index (and turn its probes into long walks) cannot be computed from a replay file or
// a journal ahead of time. Only the layout of the in-memory index depends on the seed: what the
// module writes to a file and hands to a host never does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace yq {

inline uint64_t HashSeedOfProcess() {
    static const uint64_t seed = [] {
        uint64_t drawn = 0;
        try {
            std::random_device device;
            drawn = (static_cast<uint64_t>(device()) << 32) ^ device();
        } catch (...) {
            // No source of randomness: the clock and where this process was loaded still
            // differ from one process to the next.
        }
        static const int here = 0;
        drawn ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        drawn ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&here)) << 16;
        return XXH3_64bits(&drawn, sizeof drawn);
    }();
    return seed;
}

inline uint64_t HashBytes(const void* data, size_t size, uint64_t seed = 0) {
    return XXH3_64bits_withSeed(data, size, seed ^ HashSeedOfProcess());
}

// The hash of a key of one 64-bit word (a packed point): the word and the process seed through a
// 64-bit finaliser, in which every output bit depends on every input bit. Capture looks points
// up about once per call; this is a third of the instructions of HashBytes on 8 bytes.
inline uint64_t HashWord(uint64_t word) {
    uint64_t x = word ^ HashSeedOfProcess();
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

}  // namespace yq
