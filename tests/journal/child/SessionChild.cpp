// A game that records the realistic session at 60 ticks a second until it is killed, for the
// crash tests of the journal.
//
//   journal_session_child GAME_FOLDER [STOP_TICK OUT_PATH | gap GAP_TICK]
//
// The module's temporary folder is GAME_FOLDER/UserData/Temp. After each tick it prints
// "tick T swaps S refused R queued Q flushed F gap G" (bank swaps so far, journal gaps so far,
// the journal's records queued so far and those in its file as of its last flush, whether the
// journal is in a gap) and flushes. With
// STOP_TICK it stops after that many ticks into OUT_PATH, prints "stopping", waits until the
// module is idle, prints "stopped" and waits to be killed. With "gap GAP_TICK" the journal's
// queue refuses a few hundred records from that tick on, as a full one would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "IYQReplay.h"
#include "bench/RealisticSession.h"
#include "core/ReplayState.h"
#include "platform/System.h"
#include "record/K2DREC.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s GAME_FOLDER [STOP_TICK OUT_PATH]\n", argv[0]);
        return 2;
    }
    const std::string game = std::string(argv[1]) + "/game";
    const bool gap = argc == 4 && std::string(argv[2]) == "gap";
    const int stopTick = argc == 4 && !gap ? std::atoi(argv[2]) : -1;
    const int gapTick = gap ? std::atoi(argv[3]) : -1;
    yq::platform::SetExecutablePathForTesting(game.c_str());

    IYQReplay* replay = CreateYqReplayInterface();
    auto* recorder = static_cast<yq::K2DREC*>(yq::GetRecorder());
    yq::bench::RealisticSession session(yq::bench::RealisticSession::FiveBanks());
    replay->StartRecord("crash test", 7);
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < session.Ticks(); ++tick) {
        if (tick == gapTick) recorder->Journal().RefuseForTesting(300);
        for (const yq::bench::SessionCall& call : session.Tick(tick))
            yq::bench::RealisticSession::Issue(replay, call);
        const yq::KRepJournal& journal = recorder->Journal();
        std::printf("tick %d swaps %d refused %llu queued %llu flushed %llu gap %d\n", tick,
                    static_cast<int>(recorder->swapCount),
                    static_cast<unsigned long long>(journal.Refused()),
                    static_cast<unsigned long long>(journal.QueuedRecords()),
                    static_cast<unsigned long long>(journal.FlushedRecords()),
                    journal.InGap() ? 1 : 0);
        std::fflush(stdout);
        if (tick + 1 == stopTick) {
            if (replay->StopRecord(argv[3]) != 1) return 3;
            std::printf("stopping\n");
            std::fflush(stdout);
            while (replay->GetReplayState() != yq::RS_IDLE)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::printf("stopped\n");
            std::fflush(stdout);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(16667) * (tick + 1));
    }
    // The session ran out before anyone killed the game.
    return 4;
}
