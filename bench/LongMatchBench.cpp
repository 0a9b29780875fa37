// Long matches (bench/RealisticSession.h), recorded while a co-running load keeps the same cores
// busy, each figure beside its floor measured in the same run under the same load:
//   - the longest RecordCommand and how many calls took over 1 ms (bank hand-overs included),
//     against the longest call of the copy-and-hash floor (the same calls serialised and hashed
//     with XXH3, each timed the same way) and its calls over 1 ms;
//   - what the calls over 1 ms were, on both sides: how many used over 1 ms of the thread's
//     own CPU time, were preempted (an involuntary context switch), waited (a voluntary one:
//     a lock, a futex, the disk), took page faults, or grew a table (capture only);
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
// load thread (the csv test). YQ_BENCH_LONG_CALLS=1 prints every call over 1 ms to stderr.
// YQ_BENCH_KEEP_DIR=FOLDER keeps each session's packed file there (named after the session).
//
// The thread's CPU time and its context switches and faults are read (clock_gettime,
// getrusage) once per tick and after every call over 1 ms, never around each call: each read is
// a system call of about half a microsecond here, longer than a typical call. A call over 1 ms
// is so seen through the window from the previous read to its end; the calls before it in the
// window (timed on their own) are short, and its own CPU time is taken as the window's minus
// their time, a lower bound.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IYQReplay.h"
#include "bench/BenchFigures.h"
#include "bench/BenchSupport.h"
#include "bench/RealisticSession.h"
#include "core/ReplayState.h"
#include "journal/KRepJournal.h"
#include "platform/System.h"
#include "record/K2DREC.h"
#include "record/KRepRecordWriter.h"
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

bool PrintLongCalls() {
    return EnvInt("YQ_BENCH_LONG_CALLS", 0) == 1;
}

// What the calling thread has used so far: its CPU clock and its getrusage counters.
struct ThreadUse {
    int64_t cpuNs = 0;
    int64_t involuntary = 0;  // context switches: preempted
    int64_t voluntary = 0;    // context switches: the thread waited
    int64_t minorFaults = 0;
    int64_t majorFaults = 0;

    static ThreadUse Now() {
        ThreadUse use;
        timespec cpu{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
            use.cpuNs = int64_t{cpu.tv_sec} * 1000000000 + cpu.tv_nsec;
        rusage usage{};
        if (getrusage(RUSAGE_THREAD, &usage) == 0) {
            use.involuntary = usage.ru_nivcsw;
            use.voluntary = usage.ru_nvcsw;
            use.minorFaults = usage.ru_minflt;
            use.majorFaults = usage.ru_majflt;
        }
        return use;
    }
    ThreadUse Since(const ThreadUse& before) const {
        ThreadUse use;
        use.cpuNs = cpuNs - before.cpuNs;
        use.involuntary = involuntary - before.involuntary;
        use.voluntary = voluntary - before.voluntary;
        use.minorFaults = minorFaults - before.minorFaults;
        use.majorFaults = majorFaults - before.majorFaults;
        return use;
    }
};

// What the module did during one call, seen from outside it: read before and after the call,
// outside its timing. The floor has no module and leaves it empty.
struct ModuleMark {
    int32_t swaps = 0;             // banks handed over so far
    const void* points = nullptr;  // the current point table
    size_t tableSlots = 0;         // index slots of the tables capture may grow
};

// The calls over 1 ms, sorted by what the thread did during them (see the top of the file).
struct LongCalls {
    int64_t ownCpuOverOneMs = 0;
    int64_t preempted = 0;
    int64_t waited = 0;
    int64_t faulted = 0;
    int64_t handOver = 0;  // a bank, or a bank with its point table, was handed over
    int64_t tableGrew = 0;
    int64_t wallNs = 0;    // their time, summed
    int64_t ownCpuNs = 0;  // their CPU time (the lower bound), summed
    int64_t minorFaults = 0;
};

// Every call timed on its own; only the summary is kept, so that the measurement itself adds
// nothing to the resident memory.
struct CallTimes {
    int64_t calls = 0;
    int64_t totalNs = 0;
    int64_t longestNs = 0;
    int64_t overOneMs = 0;
    LongCalls longCalls;
    void Add(int64_t ns) {
        ++calls;
        totalNs += ns;
        longestNs = std::max(longestNs, ns);
        if (ns > kOneMsNs) ++overOneMs;
    }
    // A call over 1 ms of `ns`: `window` is the thread's use from the previous read to the
    // call's end, `earlierNs` the time of the calls before it in that window.
    void AddLong(const char* session, const SessionCall& call, int64_t ns, const ThreadUse& window,
                 int64_t earlierNs, const ModuleMark& before, const ModuleMark& after) {
        const int64_t ownCpuNs = std::max<int64_t>(0, window.cpuNs - earlierNs);
        const bool handOver = after.swaps != before.swaps;
        const bool grew = after.tableSlots > before.tableSlots && after.points == before.points;
        longCalls.ownCpuOverOneMs += ownCpuNs > kOneMsNs ? 1 : 0;
        longCalls.preempted += window.involuntary > 0 ? 1 : 0;
        longCalls.waited += window.voluntary > 0 ? 1 : 0;
        longCalls.faulted += window.minorFaults + window.majorFaults > 0 ? 1 : 0;
        longCalls.handOver += handOver ? 1 : 0;
        longCalls.tableGrew += grew ? 1 : 0;
        longCalls.wallNs += ns;
        longCalls.ownCpuNs += ownCpuNs;
        longCalls.minorFaults += window.minorFaults;
        if (!PrintLongCalls()) return;
        std::fprintf(stderr,
                     "long call: %s tick %d type %d: %.3f ms, own CPU >= %.3f ms (window %.3f, "
                     "earlier calls %.3f), %lld involuntary, %lld voluntary switches, %lld "
                     "minor, %lld major faults%s%s%s\n",
                     session, call.tick, call.type, ns / 1e6, ownCpuNs / 1e6, window.cpuNs / 1e6,
                     earlierNs / 1e6, static_cast<long long>(window.involuntary),
                     static_cast<long long>(window.voluntary),
                     static_cast<long long>(window.minorFaults),
                     static_cast<long long>(window.majorFaults), handOver ? ", hand-over" : "",
                     handOver && after.points != before.points ? " with points" : "",
                     grew ? ", a table grew" : "");
    }
};

struct Run {
    bool ok = false;
    CallTimes times;
    uint64_t journalGaps = 0;
    int64_t overOneMsAtHandOver = 0;  // calls over 1 ms during which capture handed a bank over
    bool waited = false;              // a hand-over waited for the writer (the record notes)
    size_t residentGrowth = 0;        // bytes, peak while recording minus before
    int64_t stopNs = 0;               // StopRecord until idle
    // When the writer reached each step of the stop, from the stop's request on (-1: not
    // reached), and what it had left to deflate then.
    int64_t stopStepNs[yq::KRepRecordWriter::kStopSteps] = {};
    int64_t stopBacklog = 0;
    size_t packedBytes = 0;
    std::vector<uint8_t> unpacked;
};

RealisticSession::Shape Scaled(RealisticSession::Shape shape) {
    if (Smoke()) shape.ticks = std::max(30, shape.ticks / 40);
    return shape;
}

// Calls `issue` for every call of every tick, timing each; a paced session starts tick t at
// t * YQ_BENCH_TICK_US after the first. `mark()` is read before and after each call, outside
// its timing.
template <typename Issue, typename Mark>
CallTimes Play(const Session& session, RealisticSession& calls, Issue issue, Mark mark) {
    CallTimes times;
    const auto pace = std::chrono::microseconds(EnvInt("YQ_BENCH_TICK_US", 1000));
    const auto first = std::chrono::steady_clock::now();
    for (int t = 0; t < calls.Ticks(); ++t) {
        if (session.paced) std::this_thread::sleep_until(first + t * pace);
        const std::vector<SessionCall>& tick = calls.Tick(t);
        ThreadUse windowStart = ThreadUse::Now();
        int64_t windowNs = 0;  // the calls timed since windowStart
        for (const SessionCall& call : tick) {
            const ModuleMark before = mark();
            const int64_t start = NowNs();
            issue(call);
            const int64_t ns = NowNs() - start;
            times.Add(ns);
            if (ns <= kOneMsNs) {
                windowNs += ns;
                continue;
            }
            const ThreadUse end = ThreadUse::Now();
            times.AddLong(session.name, call, ns, end.Since(windowStart), windowNs, before, mark());
            windowStart = end;
            windowNs = 0;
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
        run.times = Play(
            session, calls,
            [replay](const SessionCall& call) { RealisticSession::Issue(replay, call); },
            [recorder] {
                ModuleMark mark;
                mark.swaps = recorder->swapCount;
                mark.points = recorder->curPoints;
                mark.tableSlots = recorder->strings.IndexSlots() +
                                  recorder->namedRefs.IndexSlots() +
                                  recorder->curPoints->IndexSlots();
                return mark;
            });
        run.overOneMsAtHandOver = run.times.longCalls.handOver;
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
            // The files go after the state is idle: they are waited for, as a new recording
            // would wait for them.
            yq::KRepRecordWriter::WaitAndClose();
            using Writer = yq::KRepRecordWriter;
            const int64_t requested = Writer::StopStepNs(Writer::kStopRequested);
            for (int step = 0; step < Writer::kStopSteps; ++step) {
                const int64_t at = Writer::StopStepNs(static_cast<Writer::StopStep>(step));
                run.stopStepNs[step] = at == 0 ? -1 : at - requested;
            }
            run.stopBacklog = Writer::StopBacklogBytes();
            const std::vector<uint8_t> packed = yq::test::ReadFile(path);
            run.packedBytes = packed.size();
            if (const char* keep = std::getenv("YQ_BENCH_KEEP_DIR"))
                yq::test::WriteFile(std::string(keep) + "/" + session.name + ".yqr", packed);
            run.unpacked = yq::bench::Inflate(packed);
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
    CallTimes times = Play(
        session, calls,
        [&](const SessionCall& call) {
            const size_t size = RealisticSession::Serialise(call, scratch.data(), scratch.size());
            hash = yq::bench::HashBytes(scratch.data(), size, hash);
            benchmark::DoNotOptimize(hash);
        },
        [] { return ModuleMark(); });
    return times;
}

// One compress2 of the whole file at the default level: its time and its output's size (both 0
// when it failed).
struct Compress2Figures {
    int64_t ns = 0;
    size_t bytes = 0;
};

Compress2Figures Compress2(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(bytes.size())));
    uLongf size = static_cast<uLongf>(packed.size());
    const int64_t start = NowNs();
    const int result = compress2(packed.data(), &size, bytes.data(),
                                 static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
    const int64_t ns = NowNs() - start;
    if (result != Z_OK) return {};
    return {ns, static_cast<size_t>(size)};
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
        const LongCalls& longCalls = capture.times.longCalls;
        const LongCalls& floorLong = floor.longCalls;
        const auto addLong = [&](const char* what, int64_t value, int64_t floorValue) {
            BenchFigures::AddToTable(name + ": calls over 1 ms " + what, "count",
                                     static_cast<double>(value), static_cast<double>(floorValue));
        };
        addLong("with over 1 ms of own CPU", longCalls.ownCpuOverOneMs, floorLong.ownCpuOverOneMs);
        addLong("preempted", longCalls.preempted, floorLong.preempted);
        addLong("that waited (voluntary switch)", longCalls.waited, floorLong.waited);
        addLong("with page faults", longCalls.faulted, floorLong.faulted);
        addLong("growing a table", longCalls.tableGrew, 0);
        BenchFigures::AddToTable(name + ": calls over 1 ms, own CPU vs their time", "ms",
                                 longCalls.ownCpuNs / 1e6, longCalls.wallNs / 1e6);
        BenchFigures::AddToTable(name + ": capture waited for the writer (1 = yes)", "flag",
                                 capture.waited ? 1 : 0, 0);
        BenchFigures::AddToTable(name + ": journal gaps", "count",
                                 static_cast<double>(capture.journalGaps), 0);
        const Compress2Figures compress2 = Compress2(capture.unpacked);
        BenchFigures::AddToTable(name + ": stop to idle vs compress2 of the file", "ms",
                                 capture.stopNs / 1e6, compress2.ns / 1e6);
        BenchFigures::AddToTable(name + ": packed file vs compress2's output", "MB",
                                 capture.packedBytes / 1e6, compress2.bytes / 1e6);
        // Each step of the stop, from its request, against the stop until idle.
        const std::pair<yq::KRepRecordWriter::StopStep, const char*> steps[] = {
            {yq::KRepRecordWriter::kStopLoopLeft, "banks before it written"},
            {yq::KRepRecordWriter::kStopEndWritten, "end of the file written"},
            {yq::KRepRecordWriter::kStopPacked, "packed file in place"},
            {yq::KRepRecordWriter::kStopIdle, "state idle (writer)"},
            {yq::KRepRecordWriter::kStopFilesRemoved, "temporary files removed"},
        };
        for (const auto& [step, what] : steps)
            BenchFigures::AddToTable(name + ": stop, " + what + " vs stop to idle", "ms",
                                     capture.stopStepNs[step] / 1e6, capture.stopNs / 1e6);
        BenchFigures::AddToTable(name + ": stop, left to deflate vs the file", "MB",
                                 capture.stopBacklog / 1e6, capture.unpacked.size() / 1e6);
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
