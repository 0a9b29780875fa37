// Host-thread cost of capture, per host command, for a realistic frame mix while a recording
// runs, against a floor that only copies each command's bytes and hashes them. The program ends
// with the ratio of the two, on stderr.
//
// One iteration is one tick of the mix (every call made, also those a type drops on ticks it
// does not sample, since the host pays for those calls too):
//   - repeated UI: 8 labels (type 14) and 2 panels (type 13) on sampled ticks, 2 aux texts
//     (type 22), a counter (type 24) and a marker (type 25) every tick, the camera (type 17)
//     moving every 30 ticks;
//   - moving sprites: 24 items of kind 4 (type 11, new points every sampled tick) and a static
//     list of 8 named items of kind 3 (type 12);
//   - text: a score label whose text changes every 10 ticks;
//   - a 4 KB minimap (type 21) every 30 ticks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "IYQReplay.h"
#include "bench/BenchFigures.h"
#include "bench/BenchSupport.h"
#include "core/ReplayState.h"
#include "model/LittleEndian.h"
#include "platform/System.h"
#include "record/KRepCaptureGate.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr int kSprites = 24;
constexpr int kListItems = 8;
constexpr int kKind4Size = 188;
constexpr int kKind3Size = 172;
constexpr int kMinimapBytes = 4096;

struct Frame {
    std::vector<uint8_t> sprites = std::vector<uint8_t>(kSprites * kKind4Size);
    std::vector<uint8_t> list = std::vector<uint8_t>(kListItems * kKind3Size);
    std::vector<uint8_t> minimap = std::vector<uint8_t>(kMinimapBytes);
    uint8_t panel[32] = {};
    char score[32] = {};
    const char* labels[8] = {"HP", "MP", "Gold", "Level", "Quest", "Map", "Menu", "Chat"};

    Frame() {
        for (int i = 0; i < kListItems; ++i) {
            uint8_t* item = list.data() + i * kKind3Size;
            yq::EncodeI32(item, 100 + i * 40);
            yq::EncodeI32(item + 4, 500);
            yq::EncodeI32(item + 24, 7000 + i);
            std::snprintf(reinterpret_cast<char*>(item + 32), 128, "icon_%d", i);
        }
        for (int i = 0; i < kSprites; ++i) {
            uint8_t* item = sprites.data() + i * kKind4Size;
            yq::EncodeI32(item + 24, 9000 + i % 4);
            std::snprintf(reinterpret_cast<char*>(item + 32), 128, "monster_%d", i % 4);
        }
        for (int i = 0; i < kMinimapBytes; ++i)
            minimap[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13);
    }

    // Moves the sprites for `tick`.
    void Advance(int tick) {
        for (int i = 0; i < kSprites; ++i) {
            uint8_t* item = sprites.data() + i * kKind4Size;
            yq::EncodeI32(item, 1000 + i * 37 + tick);  // point 1
            yq::EncodeI32(item + 4, 2000 + i * 11 + tick / 2);
            yq::EncodeI32(item + 12, 1000 + i * 37 + tick + 32);  // point 2
            yq::EncodeI32(item + 16, 2000 + i * 11 + tick / 2 + 48);
            yq::EncodeI32(item + 172, tick);
        }
        std::snprintf(score, sizeof score, "Score %d", tick / 10 * 10);
    }
};

// Issues one tick of the mix; `sink` sees every call as (type, bytes that the call carries).
template <class Sink>
int IssueTick(int tick, Frame& frame, Sink&& sink) {
    frame.Advance(tick);
    int calls = 0;
    for (int i = 0; i < 8; ++i, ++calls)
        sink.Label(tick, frame.labels[i], 20 + i * 30);
    sink.Score(tick, frame.score);
    sink.Panel(tick, frame.panel, "Inventory");
    sink.Panel(tick, frame.panel, "Status");
    sink.Aux(tick, "ui.font");
    sink.Aux(tick, "ui.sound");
    sink.Counter(tick, 42);
    sink.Marker(tick);
    sink.Camera(tick, tick / 30);
    sink.Sprites(tick, frame.sprites.data());
    sink.List(tick, frame.list.data());
    calls += 10;
    if (tick % 30 == 0) {
        sink.Minimap(tick, frame.minimap.data());
        ++calls;
    }
    return calls;
}

// Calls the module as a host does.
struct CaptureSink {
    IYQReplay* r;
    void Label(int t, const char* text, int y) { r->RecordCommand(t, 14, "nxyp", 1, 10, y, text); }
    void Score(int t, const char* text) { r->RecordCommand(t, 14, "nxyzp", 1, 400, 10, 2, text); }
    void Panel(int t, const uint8_t* params, const char* title) {
        r->RecordCommand(t, 13, "npls", 1, params, 3, title);
    }
    void Aux(int t, const char* name) { r->RecordCommand(t, 22, "f", name); }
    void Counter(int t, int n) { r->RecordCommand(t, 24, "n", n); }
    void Marker(int t) { r->RecordCommand(t, 25, ""); }
    void Camera(int t, int x) { r->RecordCommand(t, 17, "xyz", x, 100, 0); }
    void Sprites(int t, const uint8_t* items) {
        r->RecordCommand(t, 11, "nupb", kSprites, 4, items, 0);
    }
    void List(int t, const uint8_t* items) {
        r->RecordCommand(t, 12, "nups", kListItems, 3, items, "toolbar");
    }
    void Minimap(int t, const uint8_t* data) {
        r->RecordCommand(t, 21, "xylp", 0, 0, kMinimapBytes, data);
    }
};

// The floor: the least a recorder can do with the same calls. It skips the calls that capture
// drops on ticks a type does not sample, and copies the bytes of every other call (its values,
// its texts, the host items of its draw lists) into a buffer and hashes them with XXH3.
struct FloorSink {
    uint8_t scratch[32768];
    uint64_t hash = 1469598103934665603ull;
    void Take(const void* data, size_t size) {
        if (size > sizeof scratch) size = sizeof scratch;
        std::memcpy(scratch, data, size);
        hash = yq::bench::HashBytes(scratch, size, hash);
    }
    void TakeText(const char* text) { Take(text, std::strlen(text)); }
    static bool Sampled(int t) { return t % 3 == 0; }
    void Label(int t, const char* text, int y) {
        if (!Sampled(t)) return;
        const int v[3] = {t, y, 10};
        Take(v, sizeof v);
        TakeText(text);
    }
    void Score(int t, const char* text) {
        if (Sampled(t)) TakeText(text);
    }
    void Panel(int t, const uint8_t* params, const char* title) {
        if (!Sampled(t)) return;
        Take(params, 32);
        TakeText(title);
    }
    void Aux(int, const char* name) { TakeText(name); }
    void Counter(int, int n) { Take(&n, sizeof n); }
    void Marker(int t) { Take(&t, sizeof t); }
    void Camera(int, int x) { Take(&x, sizeof x); }
    void Sprites(int t, const uint8_t* items) {
        if (Sampled(t)) Take(items, kSprites * kKind4Size);
    }
    void List(int, const uint8_t* items) { Take(items, kListItems * kKind3Size); }
    void Minimap(int, const uint8_t* data) { Take(data, kMinimapBytes); }
};

int g_tick = 0;
// Nanoseconds per command of the last capture run, for the closing ratio.
double g_captureNsPerCommand = 0;

void BM_Capture(benchmark::State& state) {
    const yq::test::ScratchFolder folder("yqbench");
    if (folder.Path().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    yq::platform::SetExecutablePathForTesting((folder / "bench").c_str());
    IYQReplay* replay = CreateYqReplayInterface();
    replay->StartRecord("bench", 0);
    if (replay->GetReplayState() != yq::RS_RECORDING) {
        state.SkipWithError("recording did not start");
        return;
    }
    Frame frame;
    CaptureSink sink{replay};
    int64_t calls = 0;
    const int64_t start = yq::bench::NowNs();
    for (auto _ : state)
        calls += IssueTick(g_tick++, frame, sink);
    if (calls > 0) g_captureNsPerCommand = static_cast<double>(yq::bench::NowNs() - start) / calls;
    state.SetItemsProcessed(calls);
    replay->StopRecord((folder / "bench.yqr").c_str());
    while (replay->GetReplayState() != yq::RS_IDLE)
        yq::platform::SleepMs(1);
    replay->Release();
    yq::platform::SetExecutablePathForTesting(nullptr);
}
BENCHMARK(BM_Capture);

void BM_CopyAndHashFloor(benchmark::State& state) {
    Frame frame;
    FloorSink sink;
    int64_t calls = 0;
    int tick = 0;
    const int64_t start = yq::bench::NowNs();
    for (auto _ : state) {
        calls += IssueTick(tick++, frame, sink);
        benchmark::DoNotOptimize(sink.hash);
    }
    if (calls > 0 && g_captureNsPerCommand > 0)
        yq::bench::BenchFigures::AddToTable(
            "capture per command, synthetic mix", "ns", g_captureNsPerCommand,
            static_cast<double>(yq::bench::NowNs() - start) / calls);
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_CopyAndHashFloor);

// What the gate that lets another thread stop or pause the recording adds to every capture
// call while no control operation runs: passing it once, around an empty call.
void BM_CaptureGatePass(benchmark::State& state) {
    yq::KRepCaptureGate gate;
    int64_t calls = 0;
    for (auto _ : state) {
        yq::KRepCaptureGate::Capturing capturing(gate);
        benchmark::ClobberMemory();
        ++calls;
    }
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_CaptureGatePass);

}  // namespace

int main(int argc, char** argv) {
    return yq::bench::BenchFigures::RunProgram(argc, argv);
}
