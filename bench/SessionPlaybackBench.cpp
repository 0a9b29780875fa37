// Playback of the realistic session (bench/RealisticSession.h), recorded once by the module:
//   - load: OpenReplay until the state is RS_PLAYING (unpack, header, tables, bank 1, lead-in),
//     right after the previous playback of the same file ended, against reading and inflating
//     the same file alone;
//   - PlayFrame per frame group, into a host that takes each call's pointers and reads one
//     byte, against copying, group by group, every byte the module hands the host (draw-list
//     items, texts, the minimap, parameter blocks) with memcpy.
// YQ_BENCH_SAVE_RECORDING=path keeps a copy of the recording there, YQ_BENCH_SAVE_HOST_BYTES=path
// the bytes handed to the host in one playback. The closing table (stderr)
// gives the median of every figure with its floor and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IRepAuxHost.h"
#include "IRepDrawHost.h"
#include "IYQReplay.h"
#include "bench/BenchFigures.h"
#include "bench/BenchSupport.h"
#include "bench/RealisticSession.h"
#include "core/ReplayState.h"
#include "model/KRepDrawList.h"
#include "platform/System.h"
#include "play/K2DPlay.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yq::bench::BenchFigures;
using yq::bench::NowNs;
using yq::bench::RealisticSession;

// Takes every call; when `copying`, keeps the bytes handed over, group by group.
class SessionHost : public IRepDrawHost, public IRepAuxHost {
  public:
    bool copying = false;
    long long calls = 0;
    unsigned seen = 0;
    std::vector<uint8_t> bytes;     // every span handed over, in call order
    std::vector<size_t> spans;      // their sizes
    std::vector<size_t> groupEnds;  // spans.size() after each group

    void Take(const void* data, size_t size) {
        ++calls;
        if (data != nullptr && size > 0) seen += *static_cast<const uint8_t*>(data);
        if (!copying || data == nullptr || size == 0) return;
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
        spans.push_back(size);
    }
    void TakeText(const char* text) { Take(text, text != nullptr ? std::strlen(text) + 1 : 0); }

    void OnCommand14(unsigned char, const char* text, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        TakeText(text);
    }
    void OnCommand13(unsigned char, const YQRepParams13* params, const char* text, unsigned short,
                     unsigned short) override {
        Take(params, sizeof *params);
        TakeText(text);
    }
    void OnCommand1(const char* name, int, int, unsigned short) override { TakeText(name); }
    void OnCommand11(unsigned char count, void* items, unsigned char kind, unsigned char) override {
        Take(items, static_cast<size_t>(count) * yq::draw_list::ItemSize(kind));
    }
    void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name, int,
                     int*) override {
        Take(items, static_cast<size_t>(count) * yq::draw_list::ItemSize(kind));
        TakeText(name);
    }
    void OnCommand4(const char* name, int, unsigned short) override { TakeText(name); }
    void OnCommand17(int, int, int) override { Take(nullptr, 0); }
    void OnCommand21(int, int, const void* data) override { Take(data, 18432); }
    void OnCommand20(int, bool) override { Take(nullptr, 0); }
    void OnCommand22(const char* name, int, int, unsigned char) override { TakeText(name); }
    void OnCommand23(const char* name) override { TakeText(name); }
    void OnCommand24(const char* name, int, int) override { TakeText(name); }
    void OnCommand25() override { Take(nullptr, 0); }
};

struct Recording {
    // Removed at exit with the recording in it.
    std::shared_ptr<yq::test::ScratchFolder> folder;
    std::string path;
};

// The realistic session recorded once.
const Recording& SessionFile() {
    static Recording recording = [] {
        Recording r;
        r.folder = std::make_shared<yq::test::ScratchFolder>("yqbench-playback");
        // The module's temporary files go below the folder.
        yq::platform::SetExecutablePathForTesting((*r.folder / "host").c_str());
        r.path = *r.folder / "session.yqr";
        RealisticSession session(RealisticSession::Realistic());
        IYQReplay* replay = CreateYqReplayInterface();
        replay->StartRecord("realistic session", 1);
        for (int t = 0; t < session.Ticks(); ++t)
            for (const auto& call : session.Tick(t))
                RealisticSession::Issue(replay, call);
        replay->StopRecord(r.path.c_str());
        while (replay->GetReplayState() != yq::RS_IDLE)
            std::this_thread::yield();
        replay->Release();
        const std::vector<uint8_t> packed = yq::test::ReadFile(r.path);
        if (packed.empty()) r.path.clear();
        // A copy of the recording, to compare the files of two builds byte for byte.
        if (const char* keep = std::getenv("YQ_BENCH_SAVE_RECORDING");
            keep != nullptr && !packed.empty()) {
            yq::test::WriteFile(keep, packed);
        }
        return r;
    }();
    return recording;
}

// The state stays RS_IDLE until the loader thread has started, so idle counts as a failed load
// only after loading was seen (or after 30 seconds).
bool OpenAndWait(IYQReplay* replay, const std::string& path) {
    if (path.empty() || !replay->OpenReplay(path.c_str())) return false;
    const int64_t deadline = NowNs() + 30'000'000'000;
    bool loading = false;
    for (;;) {
        const int state = replay->GetReplayState();
        if (state == yq::RS_PLAYING) return true;
        if (state == yq::RS_PLAY_LOADING) loading = true;
        if ((state == yq::RS_IDLE && loading) || NowNs() > deadline) return false;
        std::this_thread::yield();
    }
}

// A module playing to `host`, with `path` opened and playing; null, the benchmark skipped, when
// the replay did not load.
IYQReplay* StartPlaying(benchmark::State& state, SessionHost& host, const std::string& path) {
    IYQReplay* replay = CreateYqReplayInterface();
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    if (OpenAndWait(replay, path)) return replay;
    state.SkipWithError("the replay did not load");
    replay->Release();
    return nullptr;
}

void BM_LoadRealisticSession(benchmark::State& state) {
    const std::string& path = SessionFile().path;
    SessionHost host;
    // A first playback, so that every timed load follows the end of one as a host sees it.
    IYQReplay* replay = StartPlaying(state, host, path);
    if (replay == nullptr) return;
    while (replay->PlayFrame() != 0) {
    }
    double loadNs = 0;
    double inflateNs = 0;
    for (auto _ : state) {
        int64_t start = NowNs();
        if (!OpenAndWait(replay, path)) {
            state.SkipWithError("the replay did not load");
            break;
        }
        const int64_t load = NowNs() - start;
        state.SetIterationTime(static_cast<double>(load) / 1e9);
        loadNs += static_cast<double>(load);
        while (replay->PlayFrame() != 0) {
        }
        // The loader of the playback that just ended empties its tables and removes its
        // temporary file on its own thread: the floor runs once it is done, undisturbed.
        while (yq::K2DPlay::IsLoaderRunning())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        start = NowNs();
        benchmark::DoNotOptimize(yq::bench::InflateFileDiscarding(path));
        inflateNs += static_cast<double>(NowNs() - start);
    }
    const double n = static_cast<double>(state.iterations());
    BenchFigures::Add(state, "load (open to playing) vs inflate alone", "ms", loadNs / n / 1e6,
                      inflateNs / n / 1e6);
    replay->Release();
}

void BM_PlayFrameRealisticSession(benchmark::State& state) {
    const std::string& path = SessionFile().path;
    SessionHost host;
    // What the host is handed, group by group (the lead-in before the first group aside).
    IYQReplay* replay = StartPlaying(state, host, path);
    if (replay == nullptr) return;
    host.copying = true;
    while (replay->PlayFrame() != 0)
        host.groupEnds.push_back(host.spans.size());
    host.copying = false;
    // YQ_BENCH_SAVE_HOST_BYTES=path keeps every byte handed to the host, to compare two builds.
    if (const char* keep = std::getenv("YQ_BENCH_SAVE_HOST_BYTES"); keep != nullptr) {
        yq::test::WriteFile(keep, host.bytes);
    }

    double playNs = 0;
    double floorNs = 0;
    size_t groups = 0;
    std::vector<uint8_t> destination(65536);
    for (auto _ : state) {
        if (!OpenAndWait(replay, path)) {
            state.SkipWithError("the replay did not load");
            break;
        }
        int64_t total = 0;
        for (;;) {
            const int64_t start = NowNs();
            const int more = replay->PlayFrame();
            total += NowNs() - start;
            ++groups;
            if (more == 0) break;
        }
        state.SetIterationTime(static_cast<double>(total) / 1e9);
        playNs += static_cast<double>(total);

        // The floor, timed group by group the same way.
        const uint8_t* from = host.bytes.data();
        size_t span = 0;
        for (size_t end : host.groupEnds) {
            const int64_t start = NowNs();
            for (; span < end; ++span) {
                std::memcpy(destination.data(), from, host.spans[span]);
                benchmark::ClobberMemory();
                from += host.spans[span];
            }
            floorNs += static_cast<double>(NowNs() - start);
        }
    }
    // The last PlayFrame, which ends the playback, counts as a group on both sides.
    const double perRun = static_cast<double>(host.groupEnds.size() + 1);
    const double runs = static_cast<double>(state.iterations());
    BenchFigures::Add(state, "PlayFrame per group vs copying the bytes", "ns",
                      playNs / runs / perRun, floorNs / runs / perRun);
    benchmark::DoNotOptimize(host.seen);
    benchmark::DoNotOptimize(groups);
    replay->Release();
}

BENCHMARK(BM_LoadRealisticSession)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayFrameRealisticSession)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int status = BenchFigures::RunProgram(argc, argv);
    yq::platform::SetExecutablePathForTesting(nullptr);
    return status;
}
