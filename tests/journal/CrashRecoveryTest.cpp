// A game killed with SIGKILL while it records, at random moments: in its first bank, after
// several banks, while a bank is handed over, while its stop is being written, and after its
// journal lost records in a gap and resumed at the next bank swap. What the
// journal gives back must be, to the byte, the same session recorded up to the recovered tick
// and stopped normally, and it holds every tick whose records the journal had flushed to its
// file before the kill: a kill loses only what the journal had not flushed yet. (That the
// journal flushes at its interval is the pacing test's, on the journal's own clock.)
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JournalTestSupport.h"
#include "bench/RealisticSession.h"
#include "journal/KRepJournalRecovery.h"
#include "model/KRepFrameMap.h"

extern char** environ;

namespace yq {
namespace {

using journaltest::Bytes;
using journaltest::ReadFile;
using journaltest::ReadUnpacked;
using Clock = std::chrono::steady_clock;

enum class Moment { kFirstBank, kSeveralBanks, kBankSwap, kStop, kAfterGap };

const char* NameOf(Moment moment) {
    switch (moment) {
        case Moment::kFirstBank:
            return "first bank";
        case Moment::kSeveralBanks:
            return "after several banks";
        case Moment::kBankSwap:
            return "during a bank swap";
        case Moment::kStop:
            return "during the stop";
        case Moment::kAfterGap:
            return "after a journal gap";
    }
    return "";
}

struct GameRun {
    Moment moment = Moment::kFirstBank;
    uint32_t seed = 0;
    std::string folder;  // the game's folder
    std::string out;     // where the child stops into (kStop)
    int stopTick = -1;
    // Seen from the child's output up to the kill.
    int lastTick = -1;
    // After each tick the game had finished: the journal's records queued so far, and whether
    // it was in a gap (dropping records). The records in the journal file as of its last flush
    // that the game reported.
    std::vector<unsigned long long> queuedAfter;
    std::vector<bool> inGapAfter;
    unsigned long long flushed = 0;
    int swaps = 0;
    unsigned long long refused = 0;
    bool stopping = false;
    bool stopped = false;
    bool killed = false;
    std::string error;
};

// Whether the journal had flushed every record of `tick` (and so of the ticks before it).
bool Flushed(const GameRun& run, int tick) {
    return tick >= 0 && static_cast<size_t>(tick) < run.queuedAfter.size() &&
           run.queuedAfter[static_cast<size_t>(tick)] <= run.flushed;
}

// Starts the child with its stdout on a pipe; false when it could not be started.
bool Spawn(const std::vector<std::string>& args, pid_t* pid, int* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    *out = fds[0];
    return true;
}

// Drives one child to its kill.
void Drive(GameRun* run) {
    std::mt19937 random(run->seed);
    auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    std::vector<std::string> args = {YQ_SESSION_CHILD, run->folder};
    if (run->moment == Moment::kStop) {
        run->stopTick = uniform(650, 800);
        args.push_back(std::to_string(run->stopTick));
        args.push_back(run->out);
    }
    const int targetTick = uniform(30, 500);
    const int targetSwap = uniform(1, 2);
    const int afterSwaps = uniform(0, 300);
    const int stopDelayMs = uniform(0, 60);
    const int afterResync = uniform(60, 300);
    if (run->moment == Moment::kAfterGap) {
        args.push_back("gap");
        args.push_back(std::to_string(uniform(20, 400)));
    }
    // Where the moment is a tick, the kill waits until the journal has flushed that tick: the
    // journal flushes while the game goes on, without a bank swap or a stop asking for it.
    int swapTick = -1;
    int firstSwapTick = -1;

    pid_t pid = 0;
    int out = -1;
    if (!Spawn(args, &pid, &out)) {
        run->error = "could not start the child";
        return;
    }
    std::string pending;
    Clock::time_point stoppingAt;
    // Takes the whole lines of `pending`.
    auto takeLines = [&] {
        size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            int tick = 0;
            int swaps = 0;
            unsigned long long refused = 0;
            unsigned long long queued = 0;
            unsigned long long flushed = 0;
            int inGap = 0;
            if (std::sscanf(line.c_str(),
                            "tick %d swaps %d refused %llu queued %llu flushed %llu gap %d", &tick,
                            &swaps, &refused, &queued, &flushed, &inGap) == 6) {
                run->lastTick = tick;
                run->queuedAfter.push_back(queued);
                run->inGapAfter.push_back(inGap != 0);
                if (flushed > run->flushed) run->flushed = flushed;
                if (swaps != run->swaps && swaps == 2) swapTick = tick;
                if (swaps != run->swaps && swaps == 1) firstSwapTick = tick;
                run->swaps = swaps;
                run->refused = refused;
            } else if (line == "stopping") {
                run->stopping = true;
                stoppingAt = Clock::now();
            } else if (line == "stopped") {
                run->stopped = true;
            }
        }
    };
    const auto deadline = Clock::now() + std::chrono::seconds(150);
    bool kill = false;
    while (!kill) {
        if (Clock::now() > deadline) {
            run->error = "the moment never came";
            break;
        }
        pollfd fd{out, POLLIN, 0};
        if (poll(&fd, 1, 1) > 0) {
            char chunk[4096];
            const ssize_t got = read(out, chunk, sizeof chunk);
            if (got <= 0) {
                run->error = "the child ended by itself";
                break;
            }
            pending.append(chunk, static_cast<size_t>(got));
        }
        takeLines();
        switch (run->moment) {
            case Moment::kFirstBank:
                kill = Flushed(*run, targetTick);
                // Only the journal's own flushes reach the file before the first bank swap.
                if (!kill && run->swaps > 0)
                    run->error = "the journal flushed nothing of tick " +
                                 std::to_string(targetTick) + " before the first bank swap";
                break;
            case Moment::kSeveralBanks:
                kill = swapTick >= 0 && Flushed(*run, swapTick + afterSwaps);
                break;
            case Moment::kBankSwap:
                // The capture has just handed the bank over: the writer is writing it now.
                kill = run->swaps >= targetSwap;
                break;
            case Moment::kStop:
                kill = run->stopping &&
                       Clock::now() - stoppingAt >= std::chrono::milliseconds(stopDelayMs);
                break;
            case Moment::kAfterGap:
                // The journal resumed at the first swap; the bank of the gap is in the file.
                kill = firstSwapTick >= 0 && Flushed(*run, firstSwapTick + afterResync);
                break;
        }
        if (!run->error.empty()) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // What the game printed before it died and this side had not read yet: the ticks it had
    // finished when it was killed.
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(out, chunk, sizeof chunk)) > 0)
        pending.append(chunk, static_cast<size_t>(got));
    takeLines();
    close(out);
    run->killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CrashRecoveryTest : public ::testing::Test {
  protected:
    // The unpacked bytes of the session's ticks [0, endTick) recorded in this process and
    // stopped normally (journaltest::Unpacked says why not the packed ones).
    const Bytes& Reference(int endTick) {
        auto found = references_.find(endTick);
        if (found != references_.end()) return found->second;
        journaltest::GameFolder game("journal-reference");
        const std::string path = (game / "reference.yqr");
        IYQReplay* replay = CreateYqReplayInterface();
        bench::RealisticSession session(bench::RealisticSession::FiveBanks());
        replay->StartRecord("crash test", 7);
        for (int tick = 0; tick < endTick; ++tick) {
            for (const bench::SessionCall& call : session.Tick(tick))
                bench::RealisticSession::Issue(replay, call);
        }
        EXPECT_EQ(replay->StopRecord(path.c_str()), 1);
        EXPECT_TRUE(journaltest::WaitForIdle(replay));
        replay->Release();
        Bytes& unpacked = references_[endTick] = ReadUnpacked(path);
        EXPECT_FALSE(unpacked.empty()) << "the reference did not inflate";
        return unpacked;
    }

    std::map<int, Bytes> references_;
};

TEST_F(CrashRecoveryTest, AKilledGameLosesOnlyWhatTheJournalHadNotFlushed) {
    const uint32_t seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<test::ScratchFolder*> folders;
    std::vector<GameRun> runs;
    for (const Moment moment : {Moment::kFirstBank, Moment::kSeveralBanks, Moment::kBankSwap,
                                Moment::kStop, Moment::kAfterGap}) {
        folders.push_back(new test::ScratchFolder("journal-crash"));
        GameRun run;
        run.moment = moment;
        run.seed = seed + static_cast<uint32_t>(runs.size());
        run.folder = folders.back()->Path();
        run.out = *folders.back() / "out.yqr";
        runs.push_back(run);
    }
    // All games run at once, each at its own 60 ticks a second.
    std::vector<std::thread> drivers;
    for (GameRun& run : runs)
        drivers.emplace_back(Drive, &run);
    for (std::thread& driver : drivers)
        driver.join();

    for (const GameRun& run : runs) {
        SCOPED_TRACE(NameOf(run.moment));
        ASSERT_TRUE(run.error.empty()) << run.error;
        ASSERT_TRUE(run.killed);
        // The capture never found the journal's queue full, but where the gap was made.
        const bool gap = run.moment == Moment::kAfterGap;
        EXPECT_EQ(run.refused, gap ? 1u : 0u);
        const std::string temps = run.folder + "/UserData/Temp";
        const std::vector<std::string> recordings = journaltest::Recordings(temps);
        if (run.moment == Moment::kStop &&
            (recordings.empty() || !journaltest::Exists(recordings[0] + ".jnl"))) {
            // Killed once the stop had packed the file: the packed file is complete, and the
            // journal goes, then the temporary file (a kill between the two leaves the latter,
            // one before the game saw the state idle leaves "stopped" unprinted).
            EXPECT_EQ(ReadUnpacked(run.out), Reference(run.stopTick));
            std::error_code ignored;
            if (recordings.empty()) {
                EXPECT_TRUE(std::filesystem::is_empty(temps, ignored));
            }
            continue;
        }
        ASSERT_EQ(recordings.size(), 1u);
        ASSERT_TRUE(journaltest::Exists(recordings[0] + ".jnl"));
        const std::string recovered = run.folder + "/recovered.yqr";
        const auto summary = KRepJournalRecovery::Recover(recordings[0].c_str(), recovered.c_str());
        ASSERT_EQ(summary.result, KRepJournalRecovery::Result::kRecovered)
            << KRepJournalRecovery::Describe(summary.result);
        EXPECT_FALSE(summary.gap);
        EXPECT_EQ(summary.resumed, gap ? 1 : 0);
        EXPECT_EQ(summary.firstTick, 0);
        // Ticks the game had finished when it was killed, and the ticks recovered.
        const int played = run.moment == Moment::kStop ? run.stopTick : run.lastTick + 1;
        ASSERT_EQ(run.queuedAfter.size(), static_cast<size_t>(run.lastTick + 1));
        EXPECT_LE(summary.endTick, played);
        // Nothing the journal had flushed is lost: the last tick whose records were all in the
        // journal file is recovered up to its frame group, which a group start after it would
        // have closed. Ticks of a gap and after it come back from the banks of the temporary
        // file, not from the journal alone: the rule counts the ticks before the gap.
        int flushedTick = -1;
        for (int tick = 0; tick <= run.lastTick; ++tick) {
            if (run.inGapAfter[static_cast<size_t>(tick)]) break;
            if (Flushed(run, tick)) flushedTick = tick;
        }
        if (flushedTick >= 0) {
            EXPECT_GE(summary.endTick, KRepFrameMap::GroupOf(flushedTick))
                << "the journal had flushed tick " << flushedTick << " (" << run.flushed
                << " records) before the kill";
        }
        std::printf("[ %s ] killed at tick %d (%d swaps), recovered ticks 0..%s, %d banks%s\n",
                    NameOf(run.moment), played - 1, run.swaps,
                    std::to_string(summary.endTick - 1).c_str(), summary.banks,
                    summary.stopped ? ", stopped" : "");
        EXPECT_EQ(ReadUnpacked(recovered), Reference(summary.endTick))
            << "recovered ticks 0.." << summary.endTick - 1;
    }
    for (test::ScratchFolder* folder : folders)
        delete folder;
}

}  // namespace
}  // namespace yq

#endif  // !defined(_WIN32)
