// Seeking in a long replay: 127 banks (YQ_BENCH_SEEK_BANKS=n for another count) of the realistic
// session (bench/RealisticSession.h) with distinct cameras added to every tick, about 100 frame
// groups per bank, recorded once by the module. The playback is paused and sought from random
// groups to random groups (YQ_BENCH_SEEKS=n seeks, 200 by default):
//   - the time from SeekToGroup to the end of the first PlayFrame that plays the target, median
//     and worst, against 50 ms;
//   - the longest PlayFrame call meanwhile (the host calls it every 100 us), against 1 ms;
//   - the memory the seek index holds, against a tenth of the playback's (the growth of the
//     process's resident memory from before OpenReplay to the playback playing, read-ahead done);
//   - the load (OpenReplay until playing), which builds the index by reading every bank once,
//     against reading and inflating the same file alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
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
#include "play/IPlay.h"
#include "play/K2DPlay.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yq::bench::BenchFigures;
using yq::bench::EnvInt;
using yq::bench::NowNs;
using yq::bench::RealisticSession;
using yq::bench::WaitForState;

// Counts the calls; reads one byte of what each hands over.
class CountingHost : public IRepDrawHost, public IRepAuxHost {
  public:
    long long calls = 0;
    unsigned seen = 0;

    void Take(const void* data) {
        ++calls;
        if (data != nullptr) seen += *static_cast<const unsigned char*>(data);
    }
    void OnCommand14(unsigned char, const char* text, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        Take(text);
    }
    void OnCommand13(unsigned char, const YQRepParams13* params, const char*, unsigned short,
                     unsigned short) override {
        Take(params);
    }
    void OnCommand1(const char* name, int, int, unsigned short) override { Take(name); }
    void OnCommand11(unsigned char, void* items, unsigned char, unsigned char) override {
        Take(items);
    }
    void OnCommand12(unsigned char, void* items, unsigned char, const char*, int, int*) override {
        Take(items);
    }
    void OnCommand4(const char* name, int, unsigned short) override { Take(name); }
    void OnCommand17(int, int, int) override { Take(nullptr); }
    void OnCommand21(int, int, const void* data) override { Take(data); }
    void OnCommand20(int, bool) override { Take(nullptr); }
    void OnCommand22(const char* name, int, int, unsigned char) override { Take(name); }
    void OnCommand23(const char* name) override { Take(name); }
    void OnCommand24(const char* name, int, int) override { Take(name); }
    void OnCommand25() override { Take(nullptr); }
};

// The recording, made once per program run.
struct Recording {
    yq::test::ScratchFolder folder{"yq-seekbench"};
    std::string path;
    int banks = 0;
    bool made = false;
};

Recording& MakeRecording(IYQReplay* replay) {
    static Recording recording;
    if (recording.made) return recording;
    recording.made = true;
    const int banks = EnvInt("YQ_BENCH_SEEK_BANKS", 127);
    // 220 distinct cameras a tick fill a bank in about 300 ticks (100 groups); the ticks run a
    // little past the last bank, whose commands the recorder then stops taking.
    constexpr int kFillers = 220;
    const int ticks = banks * 65534 / kFillers + 600;
    RealisticSession session(RealisticSession::Shape{ticks, 0, 0});
    replay->StartRecord("seek bench", 1);
    for (int tick = 0; tick < ticks; ++tick) {
        for (const auto& call : session.Tick(tick))
            RealisticSession::Issue(replay, call);
        for (int i = 0; i < kFillers; ++i)
            replay->RecordCommand(tick, 17, "xyz", tick, i, 7);
    }
    recording.path = recording.folder / "long.yqr";
    if (replay->StopRecord(recording.path.c_str()) != 1 ||
        !WaitForState(replay, YQ_STATE_IDLE, 600))
        recording.path.clear();
    recording.banks = banks;
    return recording;
}

void BM_SeekAnyToAny(benchmark::State& state) {
    IYQReplay* replay = CreateYqReplayInterface();
    CountingHost host;
    Recording& recording = MakeRecording(replay);
    if (recording.path.empty()) {
        state.SkipWithError("the recording failed");
        return;
    }
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    const int seeks = EnvInt("YQ_BENCH_SEEKS", 200);
    std::mt19937 rng(1234);
    for (auto _ : state) {
        const size_t residentBefore = yq::bench::ResidentBytes();
        const int64_t openedAt = NowNs();
        if (!replay->OpenReplay(recording.path.c_str()) ||
            !WaitForState(replay, YQ_STATE_PLAYING, 600)) {
            state.SkipWithError("the replay did not load");
            return;
        }
        const double loadMs = (NowNs() - openedAt) / 1e6;
        // Let the read-ahead of bank 2 finish before the memory is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double playbackBytes =
            static_cast<double>(yq::bench::ResidentBytes() - residentBefore);
        const double seekBytes =
            static_cast<double>(static_cast<yq::K2DPlay*>(yq::GetPlayer())->SeekIndexBytes());
        const int groups = replay->GetGroupCount();
        replay->PausePlay();

        std::vector<double> latencies;
        double longestPlayFrameMs = 0;
        double longestWaitingMs = 0;  // calls that played nothing (the target not ready)
        long long playFrames = 0, overOneMs = 0;
        // Plays until a call makes host calls; returns the time from `from` to that call's end.
        auto playUntilTarget = [&](int64_t from) {
            const long long before = host.calls;
            for (;;) {
                const int64_t start = NowNs();
                replay->PlayFrame();
                const int64_t end = NowNs();
                const double ms = (end - start) / 1e6;
                longestPlayFrameMs = std::max(longestPlayFrameMs, ms);
                ++playFrames;
                overOneMs += ms > 1.0 ? 1 : 0;
                if (host.calls != before) return (end - from) / 1e6;
                longestWaitingMs = std::max(longestWaitingMs, ms);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        };
        for (int i = 0; i < seeks; ++i) {
            const int from = static_cast<int>(rng() % static_cast<uint32_t>(groups));
            const int to = static_cast<int>(rng() % static_cast<uint32_t>(groups));
            replay->SeekToGroup(from);
            playUntilTarget(NowNs());
            const int64_t sought = NowNs();
            replay->SeekToGroup(to);
            latencies.push_back(playUntilTarget(sought));
        }
        replay->StopPlay();
        replay->PlayFrame();
        benchmark::DoNotOptimize(host.seen);

        std::sort(latencies.begin(), latencies.end());
        const double median = latencies[latencies.size() / 2];
        const double worst = latencies.back();
        BenchFigures::Add(state, "seek to the first PlayFrame of the target, median", "ms", median,
                          50.0);
        BenchFigures::AddToTable("seek to the first PlayFrame of the target, worst", "ms", worst,
                                 50.0);
        BenchFigures::AddToTable("longest PlayFrame while seeking", "ms", longestPlayFrameMs, 1.0);
        BenchFigures::AddToTable("seek index memory vs a tenth of the playback's", "MB",
                                 seekBytes / 1e6, playbackBytes / 1e7);
        const int64_t inflateAt = NowNs();
        yq::bench::InflateFileDiscarding(recording.path);
        BenchFigures::AddToTable("load (OpenReplay until playing), index included", "ms", loadMs,
                                 (NowNs() - inflateAt) / 1e6);
        BenchFigures::AddToTable("longest PlayFrame that played nothing (target not ready)", "ms",
                                 longestWaitingMs, 1.0);
        std::fprintf(stderr, "%lld PlayFrame calls, %lld over 1 ms\n", playFrames, overOneMs);
        state.counters["groups"] = groups;
        state.counters["banks"] = recording.banks;
    }
    replay->SetDrawHost(nullptr);
    replay->Release();
}

BENCHMARK(BM_SeekAnyToAny)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchFigures::RunProgram(argc, argv);
}
