// Long matches (bench/RealisticSession.h), recorded while a co-running load keeps the same cores
// busy, each figure beside its floor measured in the same run under the same load:
//   - the longest RecordCommand and how many calls took over 1 ms (bank hand-overs included),
//     against the longest call of the copy-and-hash floor (the same calls serialised and hashed
//     with XXH3, each timed the same way) and its calls over 1 ms;
//   - the mean per call against the floor's;
//   - of those calls over 1 ms, the ones that handed a bank over, and whether any hand-over
//     waited for the writer (the record notes);
//   - journal gaps: the times capture found the journal's queue full (floor 0);
//   - StopRecord until the state is idle against one compress2 of the whole unpacked file;
//   - the growth of the resident memory while recording against the unpacked file's size.
// Sessions: 48,000 realistic ticks issued as fast as the module takes them and paced (one tick
// every YQ_BENCH_TICK_US microseconds, 1000 by default: 33 times a 30-tick game's pace, so the
// run stays short while the writer still gets idle time between ticks), and the five-bank shape
// run long enough for 20 banks (unpaced and paced) and for 127 banks. Unpaced, the session
// hands the writer its bytes far faster than a game does, so at the stop the writer may still be
// behind with deflating the file; paced, it keeps up.
//
// The load: YQ_BENCH_LOAD_THREADS threads (by default one fewer than the cores this process may
// run on, at least one) that stir a 1 MiB buffer each; pin the program with taskset to put the
// load on the recording's cores. YQ_BENCH_SMOKE=1 shortens every session 40 times and runs one
// load thread (the csv test).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "bench/BenchFigures.h"
#include "bench/BenchSupport.h"
#include "bench/RealisticSession.h"
#include "core/ReplayState.h"
#include "journal/KRepJournal.h"
#include "platform/System.h"
#include "record/K2DREC.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yq::bench::BenchFigures;
using yq::bench::EnvInt;
using yq::bench::NowNs;
using yq::bench::RealisticSession;
using yq::bench::SessionCall;

constexpr int64_t kOneMsNs = 1000000;

bool Smoke() {
    return EnvInt("YQ_BENCH_SMOKE", 0) == 1;
}

// Busy threads beside the recording, started for one measurement and joined at its end.
class CoRunningLoad {
  public:
    CoRunningLoad() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int cores = 1;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
        const int threads = EnvInt("YQ_BENCH_LOAD_THREADS", Smoke() ? 1 : std::max(1, cores - 1));
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, i] { Stir(i); });
    }
    ~CoRunningLoad() {
        stop_.store(true, std::memory_order_relaxed);
        for (std::thread& thread : threads_)
            thread.join();
    }
    CoRunningLoad(const CoRunningLoad&) = delete;
    CoRunningLoad& operator=(const CoRunningLoad&) = delete;

  private:
    void Stir(int seed) {
        std::vector<uint64_t> buffer(size_t{1} << 17);
        uint64_t x = 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(seed);
        while (!stop_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 4096; ++i) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                buffer[x & (buffer.size() - 1)] += x;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Session {
    const char* name;
    RealisticSession::Shape shape;
    bool paced;
};

// Every call timed on its own; only the summary is kept, so that the measurement itself adds
// nothing to the resident memory.
struct CallTimes {
    int64_t calls = 0;
    int64_t totalNs = 0;
    int64_t longestNs = 0;
    int64_t overOneMs = 0;
    void Add(int64_t ns) {
        ++calls;
        totalNs += ns;
        longestNs = std::max(longestNs, ns);
        if (ns > kOneMsNs) ++overOneMs;
    }
};

struct Run {
    bool ok = false;
    CallTimes times;
    uint64_t journalGaps = 0;
    int64_t overOneMsAtHandOver = 0;  // calls over 1 ms during which capture handed a bank over
    bool waited = false;              // a hand-over waited for the writer (the record notes)
    size_t residentGrowth = 0;  // bytes, peak while recording minus before
    int64_t stopNs = 0;         // StopRecord until idle
    std::vector<uint8_t> unpacked;
};

RealisticSession::Shape Scaled(RealisticSession::Shape shape) {
    if (Smoke()) shape.ticks = std::max(30, shape.ticks / 40);
    return shape;
}

// Calls `issue` for every call of every tick, timing each; a paced session starts tick t at
// t * YQ_BENCH_TICK_US after the first.
template <typename Issue>
CallTimes Play(const Session& session, RealisticSession& calls, Issue issue) {
    CallTimes times;
    const auto pace = std::chrono::microseconds(EnvInt("YQ_BENCH_TICK_US", 1000));
    const auto first = std::chrono::steady_clock::now();
    for (int t = 0; t < calls.Ticks(); ++t) {
        if (session.paced) std::this_thread::sleep_until(first + t * pace);
        for (const SessionCall& call : calls.Tick(t)) {
            const int64_t start = NowNs();
            issue(call);
            times.Add(NowNs() - start);
        }
    }
    return times;
}

Run Record(const Session& session) {
    Run run;
    const yq::test::ScratchFolder folder("yqbench-long");
    if (folder.Path().empty()) return run;
    yq::platform::SetExecutablePathForTesting((folder / "host").c_str());
    RealisticSession calls(Scaled(session.shape));
    IYQReplay* replay = CreateYqReplayInterface();
    auto* recorder = static_cast<yq::K2DREC*>(yq::GetRecorder());
    const uint64_t gapsBefore = recorder->Journal().Refused();
    malloc_trim(0);
    const size_t before = yq::bench::ResidentBytes();
    std::atomic<size_t> peak{before};
    std::atomic<bool> recording{true};
    // Sampled beside the game's thread, so that the game's own calls carry no sampling.
    std::thread sampler([&] {
        while (recording.load(std::memory_order_relaxed)) {
            peak.store(std::max(peak.load(std::memory_order_relaxed), yq::bench::ResidentBytes()),
                       std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    replay->StartRecord("long match", 1);
    if (replay->GetReplayState() == yq::RS_RECORDING) {
        run.times = Play(session, calls, [replay, recorder, &run](const SessionCall& call) {
            const int32_t swaps = recorder->swapCount;
            const int64_t start = NowNs();
            RealisticSession::Issue(replay, call);
            if (recorder->swapCount != swaps && NowNs() - start > kOneMsNs)
                ++run.overOneMsAtHandOver;
        });
        run.waited = (replay->GetRecordNotes() & YQ_RECORD_NOTE_WAITED) != 0;
        recording.store(false, std::memory_order_relaxed);
        sampler.join();
        run.residentGrowth = std::max(peak.load(), yq::bench::ResidentBytes()) - before;
        const std::string path = folder / "match.yqr";
        const int64_t start = NowNs();
        if (replay->StopRecord(path.c_str()) == 1) {
            while (replay->GetReplayState() != yq::RS_IDLE)
                std::this_thread::yield();
            run.stopNs = NowNs() - start;
            run.unpacked = yq::bench::Inflate(yq::test::ReadFile(path));
            run.ok = !run.unpacked.empty();
        }
    }
    if (sampler.joinable()) {
        recording.store(false, std::memory_order_relaxed);
        sampler.join();
    }
    run.journalGaps = recorder->Journal().Refused() - gapsBefore;
    replay->Release();
    yq::platform::SetExecutablePathForTesting(nullptr);
    return run;
}

CallTimes Floor(const Session& session) {
    RealisticSession calls(Scaled(session.shape));
    std::vector<uint8_t> scratch(65536);
    uint64_t hash = 1469598103934665603ull;
    CallTimes times = Play(session, calls, [&](const SessionCall& call) {
        const size_t size = RealisticSession::Serialise(call, scratch.data(), scratch.size());
        hash = yq::bench::HashBytes(scratch.data(), size, hash);
        benchmark::DoNotOptimize(hash);
    });
    return times;
}

int64_t Compress2Ns(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(bytes.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    const int64_t start = NowNs();
    const int result = compress2(packed.data(), &size, bytes.data(),
                                 static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
    const int64_t ns = NowNs() - start;
    return result == Z_OK ? ns : 0;
}

void BM_LongMatch(benchmark::State& state, Session session) {
    for (auto _ : state) {
        Run capture;
        CallTimes floor;
        {
            CoRunningLoad load;
            capture = Record(session);
            floor = Floor(session);
        }
        if (!capture.ok || capture.times.calls == 0 || floor.calls == 0) {
            state.SkipWithError("the recording failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(capture.times.totalNs) / 1e9);
        const std::string name = session.name;
        BenchFigures::Add(state, name + ": longest RecordCommand", "us",
                          capture.times.longestNs / 1e3, floor.longestNs / 1e3);
        BenchFigures::AddToTable(name + ": calls over 1 ms", "count",
                                 static_cast<double>(capture.times.overOneMs),
                                 static_cast<double>(floor.overOneMs));
        BenchFigures::AddToTable(
            name + ": mean per call", "ns",
            static_cast<double>(capture.times.totalNs) / static_cast<double>(capture.times.calls),
            static_cast<double>(floor.totalNs) / static_cast<double>(floor.calls));
        BenchFigures::AddToTable(name + ": calls over 1 ms at a bank hand-over", "count",
                                 static_cast<double>(capture.overOneMsAtHandOver), 0);
        BenchFigures::AddToTable(name + ": capture waited for the writer (1 = yes)", "flag",
                                 capture.waited ? 1 : 0, 0);
        BenchFigures::AddToTable(name + ": journal gaps", "count",
                                 static_cast<double>(capture.journalGaps), 0);
        BenchFigures::AddToTable(name + ": stop to idle vs compress2 of the file", "ms",
                                 capture.stopNs / 1e6, Compress2Ns(capture.unpacked) / 1e6);
        BenchFigures::AddToTable(name + ": resident growth vs unpacked file", "MB",
                                 capture.residentGrowth / 1e6, capture.unpacked.size() / 1e6);
        BenchFigures::AddToTable(name + ": calls, banks", "count",
                                 static_cast<double>(capture.times.calls),
                                 capture.unpacked.size() > 41 ? capture.unpacked[41] : 0);
    }
}

// 12,900 ticks of the five-bank shape fill 20 banks; 76,000 ticks reach the 127-bank limit.
const Session kSessions[] = {
    {"48,000 realistic ticks, unpaced", {48000, 0, 0}, false},
    {"48,000 realistic ticks, paced", {48000, 0, 0}, true},
    {"20 banks", {12900, 60, 80}, false},
    {"20 banks, paced", {12900, 60, 80}, true},
    {"127 banks", {76000, 60, 80}, false},
};

}  // namespace

int main(int argc, char** argv) {
    for (const Session& session : kSessions)
        benchmark::RegisterBenchmark((std::string("BM_LongMatch/") + session.name).c_str(),
                                     BM_LongMatch, session)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    return BenchFigures::RunProgram(argc, argv);
}
