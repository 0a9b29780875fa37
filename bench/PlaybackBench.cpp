// Playback cost.
//   PlayFrameWithDrawLists: one PlayFrame per iteration, each frame group holding a camera, a
//     kind-5 list of 30 sprites, a kind-7 list of 2 effects, a copied kind-9 list of 8 items
//     and a text, decoded afresh at every call, into a host that only counts.
//   DecodedBytesCopyFloor: the same decoded bytes per frame group copied with memcpy, the floor
//     that decoding into the host's layouts cannot beat.
//   LoadLargeReplay: OpenReplay until RS_PLAYING (inflate into the temporary file, header,
//     tables, bank 1, lead-in) for a replay of about 8 MB unpacked.
//   InflateAlone: inflating the same packed bytes from memory into a discarded buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "bench/BenchSupport.h"
#include "core/HostCallbacks.h"
#include "core/ReplayState.h"
#include "facade/KYqReplay.h"
#include "platform/System.h"
#include "tests/support/CommandBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/PackedStream.h"
#include "tests/support/ReplayFileBuilder.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yq::bench::WaitForState;
using yq::test::CommandBuilder;
using yq::test::ReplayFileBuilder;

class CountingHost : public IRepDrawHost, public IRepAuxHost {
  public:
    long long calls = 0;
    long long firstBytes = 0;
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        ++calls;
    }
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) override {
        ++calls;
    }
    void OnCommand1(const char*, int, int, unsigned short) override { ++calls; }
    void OnCommand11(unsigned char, void* items, unsigned char, unsigned char) override {
        ++calls;
        firstBytes += *static_cast<unsigned char*>(items);
    }
    void OnCommand12(unsigned char, void* items, unsigned char, const char*, int, int*) override {
        ++calls;
        firstBytes += *static_cast<unsigned char*>(items);
    }
    void OnCommand4(const char*, int, unsigned short) override { ++calls; }
    void OnCommand17(int, int, int) override { ++calls; }
    void OnCommand21(int, int, const void*) override { ++calls; }
    void OnCommand20(int, bool) override { ++calls; }
    void OnCommand22(const char*, int, int, unsigned char) override { ++calls; }
    void OnCommand23(const char*) override { ++calls; }
    void OnCommand24(const char*, int, int) override { ++calls; }
    void OnCommand25() override { ++calls; }
};

constexpr int kGroupsPerBank = 20000;
constexpr int kDrawBanks = 3;
// Decoded bytes of one frame group: 30 x 212 + 2 x 200 + 8 x 44.
constexpr size_t kDecodedBytesPerGroup = 30 * 212 + 2 * 200 + 8 * 44;

// Removed at exit with the replays in it.
const yq::test::ScratchFolder& BenchFolder() {
    static const yq::test::ScratchFolder folder("yq-playback-bench");
    static const bool hostSet = [] {
        // Temporary replay files go below this folder.
        yq::platform::SetExecutablePathForTesting((folder / "host").c_str());
        return true;
    }();
    (void)hostSet;
    return folder;
}

const std::string& DrawListReplay() {
    static std::string path = [] {
        std::string p = BenchFolder() / "drawlists.yqr";
        ReplayFileBuilder file(kDrawBanks);
        uint16_t name = file.String("sprite");
        uint16_t ref = file.NamedRef(1, 2, 3, 4, name);
        for (int table = 0; table < 1; ++table)
            for (int point = 0; point < 64; ++point)
                file.Point(table, point, point * 3, 0);
        for (int bank = 1; bank <= kDrawBanks; ++bank) {
            for (int group = 0; group < kGroupsPerBank; ++group) {
                int tick = 3 * (bank * kGroupsPerBank + group);
                std::vector<uint16_t> ids;
                ids.push_back(file.Command(bank, CommandBuilder(17).I32(tick).I32(1).I32(2)));
                CommandBuilder sprites = CommandBuilder(11).U8(30).U8(5).U8(0);
                for (int i = 0; i < 30; ++i)
                    sprites.U16(1 + (i + group) % 64)
                        .U16(1 + i)
                        .U16(ref)
                        .U8(i)
                        .Zeros(16)
                        .U16(2)
                        .U16(3);
                ids.push_back(file.Command(bank, sprites));
                CommandBuilder effects = CommandBuilder(12).U8(2).U8(7).U16(name);
                for (int i = 0; i < 2; ++i)
                    effects.U16(1).U16(2).U16(ref).U8(0).Zeros(30);
                ids.push_back(file.Command(bank, effects));
                ids.push_back(
                    file.Command(bank, CommandBuilder(11).U8(8).U8(9).U8(0).Zeros(8 * 44)));
                ids.push_back(
                    file.Command(bank, CommandBuilder(14).U8(1).U16(6).Zeros(20).U16(name)));
                file.Group(bank, tick, ids);
            }
        }
        file.Write(p);
        return p;
    }();
    return path;
}

// About 250,000 distinct text commands over four banks.
const std::string& LargeReplay() {
    static std::string path = [] {
        std::string p = BenchFolder() / "large.yqr";
        constexpr int kBanks = 4;
        constexpr int kPerBank = 62000;
        ReplayFileBuilder file(kBanks);
        uint16_t name = file.String("label");
        for (int bank = 1; bank <= kBanks; ++bank) {
            std::vector<uint16_t> ids;
            for (int i = 0; i < kPerBank; ++i) {
                ids.push_back(file.Command(
                    bank, CommandBuilder(14).U8(1).U16(5).I32(i).I32(bank).I32(i * 7).Zeros(8).U16(
                              name)));
                if (ids.size() == 30) {
                    file.Group(bank, 3 * i, ids);
                    ids.clear();
                }
            }
        }
        file.Write(p);
        return p;
    }();
    return path;
}

void PlayFrameWithDrawLists(benchmark::State& state) {
    const std::string& path = DrawListReplay();
    CountingHost host;
    IYQReplay* replay = yq::GetReplay();
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    auto open = [&] {
        if (!replay->OpenReplay(path.c_str()) || !WaitForState(replay, yq::RS_PLAYING, 30))
            state.SkipWithError("the replay did not load");
    };
    open();
    long long groups = 0;
    for (auto _ : state) {
        if (!replay->PlayFrame()) {
            state.PauseTiming();
            open();
            state.ResumeTiming();
        }
        ++groups;
    }
    state.SetItemsProcessed(groups);
    state.SetBytesProcessed(groups * static_cast<long long>(kDecodedBytesPerGroup));
    benchmark::DoNotOptimize(host.firstBytes);
    replay->Release();
    yq::StoreDrawHost(nullptr);
}

void DecodedBytesCopyFloor(benchmark::State& state) {
    std::vector<uint8_t> source(kDecodedBytesPerGroup * 64);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> buffer(255 * 212);
    size_t group = 0;
    for (auto _ : state) {
        // The three lists of one group, copied one after the other into the one buffer.
        const uint8_t* from = source.data() + (group++ % 64) * kDecodedBytesPerGroup;
        std::memcpy(buffer.data(), from, 30 * 212);
        benchmark::ClobberMemory();
        std::memcpy(buffer.data(), from + 30 * 212, 2 * 200);
        benchmark::ClobberMemory();
        std::memcpy(buffer.data(), from + 30 * 212 + 2 * 200, 8 * 44);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()));
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * kDecodedBytesPerGroup));
}

void LoadLargeReplay(benchmark::State& state) {
    const std::string& path = LargeReplay();
    IYQReplay* replay = yq::GetReplay();
    for (auto _ : state) {
        if (!replay->OpenReplay(path.c_str()) || !WaitForState(replay, yq::RS_PLAYING, 30)) {
            state.SkipWithError("the replay did not load");
            break;
        }
        state.PauseTiming();
        replay->Release();  // stops the loader and waits for it
        replay = yq::GetReplay();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(
        static_cast<long long>(state.iterations() * std::filesystem::file_size(path)));
    replay->Release();
}

void InflateAlone(benchmark::State& state) {
    const std::vector<uint8_t> packed = yq::test::ReadFile(LargeReplay());
    size_t unpacked = 0;
    std::string error;
    for (auto _ : state) {
        unpacked = 0;
        // 4 KB in, 32 KB out, as the module's unpacker goes.
        if (!yq::test::InflateStream(
                yq::test::MemorySource(packed), yq::test::StreamPieces{4096, 32768},
                [&unpacked](const uint8_t* piece, size_t n) {
                    benchmark::DoNotOptimize(piece);
                    unpacked += n;
                },
                &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(unpacked);
    }
    // A label, not a counter: every benchmark of a program must report the same counters for
    // the csv format.
    state.SetLabel("unpacked " + std::to_string(unpacked) + " bytes");
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * packed.size()));
}

BENCHMARK(PlayFrameWithDrawLists);
BENCHMARK(DecodedBytesCopyFloor);
BENCHMARK(LoadLargeReplay)->Unit(benchmark::kMillisecond);
BENCHMARK(InflateAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
