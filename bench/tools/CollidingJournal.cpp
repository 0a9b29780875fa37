// Leaves a recording journal whose texts all fall on one slot of an interning table's index when
// that index is hashed with unseeded XXH3 (as the tables were before each process drew a seed of
// its own), or a journal of as many ordinary texts of the same length: the input for measuring
// `yqr recover` against keys crafted offline (scripts/measure-recover-collisions.sh).
//
//   yq_colliding_journal DIR crafted|ordinary [TEXTS]
//
// TEXTS (65,535 by default, the string table's limit) texts of 20 characters, one per sampled
// tick (type 14 is kept every third tick), recorded through the module with its temporary files
// below DIR. The crafted texts are found by brute force on up to six cores: each has the low
// kCollidingBits bits of its unseeded XXH3 equal to zero, so they share one slot of any index of
// up to 2^kCollidingBits slots. Once the texts are recorded and the journal has had time to
// reach the disk, the program ends without stopping the recording, as a game that crashed: the
// temporary file and its journal stay for `yqr recover`. Prints the temporary file's path.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "platform/System.h"

#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace {

constexpr int kCollidingBits = 18;
constexpr int kTextLength = 20;

// The text of counter value `n`: "k" and 19 hex digits.
void TextOf(uint64_t n, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    out[0] = 'k';
    for (int i = kTextLength - 1; i >= 1; --i) {
        out[i] = kDigits[n & 15];
        n >>= 4;
    }
    out[kTextLength] = '\0';
}

bool Collides(uint64_t n) {
    char text[kTextLength + 1];
    TextOf(n, text);
    return (XXH3_64bits(text, kTextLength) & ((uint64_t{1} << kCollidingBits) - 1)) == 0;
}

// Counter values whose texts collide: each thread searches its own stride of the counter.
std::vector<uint64_t> CraftedCounters(int wanted) {
    // At most six threads: the machines this runs on are shared.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
    std::vector<std::vector<uint64_t>> found(threads);
    std::atomic<int> total{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (uint64_t n = t; total.load(std::memory_order_relaxed) < wanted; n += threads)
                if (Collides(n)) {
                    found[t].push_back(n);
                    total.fetch_add(1, std::memory_order_relaxed);
                }
        });
    for (std::thread& worker : workers)
        worker.join();
    std::vector<uint64_t> all;
    for (const auto& some : found)
        all.insert(all.end(), some.begin(), some.end());
    all.resize(static_cast<size_t>(wanted));
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 ||
        (std::string(argv[2]) != "crafted" && std::string(argv[2]) != "ordinary")) {
        std::fprintf(stderr, "usage: yq_colliding_journal DIR crafted|ordinary [TEXTS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool crafted = std::string(argv[2]) == "crafted";
    const int texts = argc == 4 ? std::atoi(argv[3]) : 65535;
    if (texts < 1 || texts > 65535) {
        std::fprintf(stderr, "yq_colliding_journal: TEXTS must be 1..65535\n");
        return 2;
    }
    std::vector<uint64_t> counters;
    const auto began = std::chrono::steady_clock::now();
    if (crafted) {
        counters = CraftedCounters(texts);
    } else {
        for (int i = 0; i < texts; ++i)
            counters.push_back(static_cast<uint64_t>(i));
    }
    const double searched =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "%d %s texts (%.1f s to find)\n", texts, argv[2], searched);

    yq::platform::SetExecutablePathForTesting(
        (dir + yq::platform::kPathSeparator + "host").c_str());
    IYQReplay* replay = CreateYqReplayInterface();
    replay->StartRecord("colliding texts", 1);
    char text[kTextLength + 1];
    for (int i = 0; i < texts; ++i) {
        TextOf(counters[static_cast<size_t>(i)], text);
        const int tick = 3 * i;
        replay->RecordCommand(tick, 17, "xyz", i, 0, 1);
        replay->RecordCommand(tick, 14, "pxy", text, i % 640, i % 480);
    }
    // The journal reaches the disk at least every 500 ms.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(dir) / "UserData" / "Temp", error))
        if (entry.path().extension() == ".yqr") std::printf("%s\n", entry.path().c_str());
    std::fflush(stdout);
    // A crash: no stop, no release.
    std::_Exit(0);
}
