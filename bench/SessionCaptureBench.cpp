// Capture on the realistic session (bench/RealisticSession.h), each figure beside its floor:
//   - capture time per call, mean (the calls of a tick timed together) and p99 / p99.9 (every
//     call timed on its own), against the copy-and-hash floor: the same calls, their values
//     and every byte they hand over serialised into a scratch buffer and hashed, timed the
//     same way;
//   - the longest call of the five-bank session (bank hand-overs included) and how many calls
//     took over 1 ms, against the floor's longest call;
//   - the growth of the resident memory while recording, against the unpacked file's size;
//   - StopRecord until the state is idle (the writer writes the last bank and the tables and
//     packs the file), against deflating the unpacked file's bytes alone.
// One iteration records the whole session; run with --benchmark_repetitions for medians. The
// closing table (stderr) gives the median of every figure with its floor and the ratio.
// YQ_BENCH_NO_JOURNAL=1 records without the recording journal.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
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
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace {

using yq::bench::BenchFigures;
using yq::bench::NowNs;
using yq::bench::RealisticSession;
using yq::bench::SessionCall;

struct Run {
    bool ok = false;
    int64_t calls = 0;
    int64_t totalNs = 0;            // time in the calls
    std::vector<uint32_t> perCall;  // ns of every call, when timed one by one
    size_t residentGrowth = 0;      // bytes, peak while recording minus before
    int64_t stopNs = 0;             // StopRecord until idle
    std::vector<uint8_t> unpacked;  // the recorded file, unpacked
};

size_t CallCount(RealisticSession::Shape shape) {
    RealisticSession session(shape);
    size_t calls = 0;
    for (int t = 0; t < session.Ticks(); ++t)
        calls += session.Tick(t).size();
    return calls;
}

// With YQ_BENCH_SAVE_RECORDINGS=folder, the last recording of each shape is kept there as
// realistic.yqr or five-banks.yqr, to compare the files of two builds byte for byte.
void SaveCopy(RealisticSession::Shape shape, const std::vector<uint8_t>& packed) {
    const char* folder = std::getenv("YQ_BENCH_SAVE_RECORDINGS");
    if (folder == nullptr || packed.empty()) return;
    const bool five = shape.movingLists != 0;
    yq::test::WriteFile(std::string(folder) + (five ? "/five-banks.yqr" : "/realistic.yqr"),
                        packed);
}

// Records the whole session; `oneByOne` times every call on its own.
Run Record(RealisticSession::Shape shape, bool oneByOne) {
    Run run;
    const yq::test::ScratchFolder folder("yqbench-capture");
    if (folder.Path().empty()) return run;
    // The module's temporary files go below the folder.
    yq::platform::SetExecutablePathForTesting((folder / "host").c_str());
    RealisticSession session(shape);
    if (oneByOne) run.perCall.reserve(CallCount(shape));
    IYQReplay* replay = CreateYqReplayInterface();
    // Memory freed by earlier runs goes back to the system first, so the growth counts every
    // page the recording touches.
    malloc_trim(0);
    const size_t before = yq::bench::ResidentBytes();
    size_t peak = before;
    replay->StartRecord("realistic session", 1);
    if (replay->GetReplayState() == yq::RS_RECORDING) {
        for (int t = 0; t < session.Ticks(); ++t) {
            const std::vector<SessionCall>& calls = session.Tick(t);
            if (oneByOne) {
                for (const SessionCall& call : calls) {
                    const int64_t start = NowNs();
                    RealisticSession::Issue(replay, call);
                    run.perCall.push_back(static_cast<uint32_t>(NowNs() - start));
                }
            } else {
                const int64_t start = NowNs();
                for (const SessionCall& call : calls)
                    RealisticSession::Issue(replay, call);
                run.totalNs += NowNs() - start;
            }
            run.calls += static_cast<int64_t>(calls.size());
            if (t % 16 == 0) peak = std::max(peak, yq::bench::ResidentBytes());
        }
        peak = std::max(peak, yq::bench::ResidentBytes());
        run.residentGrowth = peak - before;
        const std::string path = folder / "session.yqr";
        const int64_t start = NowNs();
        if (replay->StopRecord(path.c_str()) == 1) {
            while (replay->GetReplayState() != yq::RS_IDLE)
                std::this_thread::yield();
            run.stopNs = NowNs() - start;
            const std::vector<uint8_t> packed = yq::test::ReadFile(path);
            run.unpacked = yq::bench::Inflate(packed);
            run.ok = !run.unpacked.empty();
            SaveCopy(shape, packed);
        }
    }
    replay->Release();
    yq::platform::SetExecutablePathForTesting(nullptr);
    for (uint32_t ns : run.perCall)
        run.totalNs += ns;
    return run;
}

// The floor of the same session.
Run Floor(RealisticSession::Shape shape, bool oneByOne) {
    Run run;
    RealisticSession session(shape);
    if (oneByOne) run.perCall.reserve(CallCount(shape));
    std::vector<uint8_t> scratch(65536);
    uint64_t hash = 1469598103934665603ull;
    auto take = [&](const SessionCall& call) {
        const size_t size = RealisticSession::Serialise(call, scratch.data(), scratch.size());
        hash = yq::bench::HashBytes(scratch.data(), size, hash);
    };
    for (int t = 0; t < session.Ticks(); ++t) {
        const std::vector<SessionCall>& calls = session.Tick(t);
        if (oneByOne) {
            for (const SessionCall& call : calls) {
                const int64_t start = NowNs();
                take(call);
                benchmark::DoNotOptimize(hash);
                run.perCall.push_back(static_cast<uint32_t>(NowNs() - start));
            }
        } else {
            const int64_t start = NowNs();
            for (const SessionCall& call : calls)
                take(call);
            benchmark::DoNotOptimize(hash);
            run.totalNs += NowNs() - start;
        }
        run.calls += static_cast<int64_t>(calls.size());
    }
    for (uint32_t ns : run.perCall)
        run.totalNs += ns;
    run.ok = true;
    return run;
}

uint8_t BankCount(const std::vector<uint8_t>& unpacked) {
    return unpacked.size() > 41 ? unpacked[41] : 0;
}

// Mean per call, resident memory and the stop, from one recording timed tick by tick.
void BM_RealisticSession(benchmark::State& state) {
    for (auto _ : state) {
        const Run capture = Record(RealisticSession::Realistic(), false);
        const Run floor = Floor(RealisticSession::Realistic(), false);
        if (!capture.ok || capture.calls == 0) {
            state.SkipWithError("the recording failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(capture.totalNs) / 1e9);
        BenchFigures::Add(state, "capture mean per call", "ns",
                          static_cast<double>(capture.totalNs) / capture.calls,
                          static_cast<double>(floor.totalNs) / floor.calls);
        BenchFigures::AddToTable("resident growth vs unpacked file", "MB",
                                 capture.residentGrowth / 1e6, capture.unpacked.size() / 1e6);
        const int64_t start = NowNs();
        benchmark::DoNotOptimize(yq::bench::DeflateDiscarding(capture.unpacked));
        const int64_t deflateNs = NowNs() - start;
        BenchFigures::AddToTable("stop to idle vs deflate alone", "ms", capture.stopNs / 1e6,
                                 deflateNs / 1e6);
        BenchFigures::AddToTable("realistic session: calls, banks", "count",
                                 static_cast<double>(capture.calls), BankCount(capture.unpacked));
    }
}

// Percentiles per call, every call timed on its own.
void BM_RealisticSessionPerCall(benchmark::State& state) {
    for (auto _ : state) {
        Run capture = Record(RealisticSession::Realistic(), true);
        Run floor = Floor(RealisticSession::Realistic(), true);
        if (!capture.ok) {
            state.SkipWithError("the recording failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(capture.totalNs) / 1e9);
        BenchFigures::Add(state, "capture p99 per call", "ns",
                          yq::bench::Percentile(capture.perCall, 0.99),
                          yq::bench::Percentile(floor.perCall, 0.99));
        BenchFigures::AddToTable("capture p99.9 per call", "ns",
                                 yq::bench::Percentile(capture.perCall, 0.999),
                                 yq::bench::Percentile(floor.perCall, 0.999));
    }
}

// The longest call of the five-bank session.
void BM_FiveBankSessionLongestCall(benchmark::State& state) {
    for (auto _ : state) {
        Run capture = Record(RealisticSession::FiveBanks(), true);
        Run floor = Floor(RealisticSession::FiveBanks(), true);
        if (!capture.ok) {
            state.SkipWithError("the recording failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(capture.totalNs) / 1e9);
        const auto over = std::count_if(capture.perCall.begin(), capture.perCall.end(),
                                        [](uint32_t ns) { return ns > 1000000; });
        const double longest = *std::max_element(capture.perCall.begin(), capture.perCall.end());
        const double floorLongest = *std::max_element(floor.perCall.begin(), floor.perCall.end());
        BenchFigures::Add(state, "five banks: longest call", "us", longest / 1e3,
                          floorLongest / 1e3);
        BenchFigures::AddToTable("five banks: calls over 1 ms", "count", static_cast<double>(over),
                                 0);
        BenchFigures::AddToTable("five banks: mean per call", "ns",
                                 static_cast<double>(capture.totalNs) / capture.calls,
                                 static_cast<double>(floor.totalNs) / floor.calls);
        BenchFigures::AddToTable("five banks: calls, banks", "count",
                                 static_cast<double>(capture.calls), BankCount(capture.unpacked));
    }
}

BENCHMARK(BM_RealisticSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealisticSessionPerCall)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveBankSessionLongestCall)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // YQ_BENCH_NO_JOURNAL=1 records without the recording journal, to tell its cost apart
    // (bench_JournalCaptureBench measures it on its own).
    if (const char* off = std::getenv("YQ_BENCH_NO_JOURNAL"); off != nullptr && *off == '1')
        yq::KRepJournal::SetDisabledForTesting(true);
    return BenchFigures::RunProgram(argc, argv);
}
