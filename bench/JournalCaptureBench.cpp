// What the recording journal costs the capture, on the realistic session and its five-bank shape
// (bench/RealisticSession.h), every call timed on its own: mean per call, p99.9 and the longest
// call with the journal, each beside the same figure without it (the floor). Also how often the
// capture found the journal's queue full (a gap; never at the game's pace, see the crash test)
// and how large the journal grew, beside the unpacked file. The session is issued as fast as
// the module takes it, far beyond 60 ticks a second, which is harder on the queue than a game.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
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
using yq::bench::NowNs;
using yq::bench::RealisticSession;
using yq::bench::SessionCall;

struct Run {
    bool ok = false;
    std::vector<uint32_t> perCall;  // ns
    int64_t totalNs = 0;
    uint64_t gaps = 0;
    double journalBytes = 0;  // at the stop, before it is removed
    double fileBytes = 0;     // the unpacked file
};

Run Record(RealisticSession::Shape shape, bool journal) {
    Run run;
    const yq::test::ScratchFolder folder("yqbench-journal");
    if (folder.Path().empty()) return run;
    yq::platform::SetExecutablePathForTesting((folder / "host").c_str());
    yq::KRepJournal::SetDisabledForTesting(!journal);
    RealisticSession session(shape);
    IYQReplay* replay = CreateYqReplayInterface();
    auto* recorder = static_cast<yq::K2DREC*>(yq::GetRecorder());
    const uint64_t gapsBefore = recorder->Journal().Refused();
    replay->StartRecord("journal cost", 1);
    if (replay->GetReplayState() == yq::RS_RECORDING) {
        const std::string temp = recorder->file.TempPath();
        for (int t = 0; t < session.Ticks(); ++t) {
            for (const SessionCall& call : session.Tick(t)) {
                const int64_t start = NowNs();
                RealisticSession::Issue(replay, call);
                run.perCall.push_back(static_cast<uint32_t>(NowNs() - start));
            }
        }
        std::error_code ignored;
        const std::string path = folder / "session.yqr";
        if (replay->StopRecord(path.c_str()) == 1) {
            // The writer has the journal synced before it writes the end of the file.
            while (replay->GetReplayState() != yq::RS_IDLE) {
                const auto size =
                    std::filesystem::file_size(yq::KRepJournal::PathFor(temp.c_str()), ignored);
                if (size != static_cast<std::uintmax_t>(-1))
                    run.journalBytes = std::max(run.journalBytes, static_cast<double>(size));
                std::this_thread::yield();
            }
            run.fileBytes =
                static_cast<double>(yq::bench::Inflate(yq::test::ReadFile(path)).size());
            run.ok = run.fileBytes > 0;
        }
    }
    run.gaps = recorder->Journal().Refused() - gapsBefore;
    replay->Release();
    yq::KRepJournal::SetDisabledForTesting(false);
    yq::platform::SetExecutablePathForTesting(nullptr);
    for (uint32_t ns : run.perCall)
        run.totalNs += ns;
    return run;
}

// One recording without the journal and one with it; figures named after `name`.
void Measure(benchmark::State& state, RealisticSession::Shape shape, const std::string& name) {
    for (auto _ : state) {
        Run without = Record(shape, false);
        Run with = Record(shape, true);
        if (!with.ok || !without.ok) {
            state.SkipWithError("the recording failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(with.totalNs) / 1e9);
        BenchFigures::Add(state, name + ", with journal vs without: mean per call", "ns",
                          static_cast<double>(with.totalNs) / with.perCall.size(),
                          static_cast<double>(without.totalNs) / without.perCall.size());
        BenchFigures::AddToTable(name + ", with journal vs without: p99.9 per call", "ns",
                                 yq::bench::Percentile(with.perCall, 0.999),
                                 yq::bench::Percentile(without.perCall, 0.999));
        BenchFigures::AddToTable(
            name + ", with journal vs without: longest call", "us",
            *std::max_element(with.perCall.begin(), with.perCall.end()) / 1e3,
            *std::max_element(without.perCall.begin(), without.perCall.end()) / 1e3);
        const auto over = [](const std::vector<uint32_t>& calls) {
            return static_cast<double>(std::count_if(calls.begin(), calls.end(),
                                                     [](uint32_t ns) { return ns > 1000000; }));
        };
        BenchFigures::AddToTable(name + ", with journal vs without: calls over 1 ms", "count",
                                 over(with.perCall), over(without.perCall));
        BenchFigures::AddToTable(name + ": journal gaps (queue full), unpaced", "count",
                                 static_cast<double>(with.gaps), 0);
        BenchFigures::AddToTable(name + ": journal size vs unpacked file", "MB",
                                 with.journalBytes / 1e6, with.fileBytes / 1e6);
    }
}

void BM_RealisticWithJournal(benchmark::State& state) {
    Measure(state, RealisticSession::Realistic(), "realistic");
}

void BM_FiveBanksWithJournal(benchmark::State& state) {
    Measure(state, RealisticSession::FiveBanks(), "five banks");
}

BENCHMARK(BM_RealisticWithJournal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveBanksWithJournal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchFigures::RunProgram(argc, argv);
}
