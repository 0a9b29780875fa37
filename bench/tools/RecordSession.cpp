// Records the realistic benchmark session (bench/RealisticSession.h) through the module, as a
// host does, with a tick count of the caller's choosing: a long match for measuring yqr.
//
//   yq_record_session OUT.yqr [TICKS [SHAPE]]   (3,000 ticks by default; 54,000 are 30 minutes
//                                                at 30/s)
//
// SHAPE is "realistic" (the default) or "five-banks", the variant whose moving name tags and
// entity lists fill a bank about every 620 ticks (12,300 ticks: 20 banks).
//
// The module's temporary files go below the folder of OUT.yqr. Exit status 0 when the file was
// written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "IYQReplay.h"
#include "bench/RealisticSession.h"
#include "core/ReplayState.h"
#include "platform/System.h"

int main(int argc, char** argv) {
    const bool fiveBanks = argc == 4 && std::string(argv[3]) == "five-banks";
    if (argc < 2 || argc > 4 || (argc == 4 && !fiveBanks && std::string(argv[3]) != "realistic")) {
        std::fprintf(stderr, "usage: yq_record_session OUT.yqr [TICKS [realistic|five-banks]]\n");
        return 2;
    }
    const std::string out = argv[1];
    yq::bench::RealisticSession::Shape shape = fiveBanks ? yq::bench::RealisticSession::FiveBanks()
                                                         : yq::bench::RealisticSession::Realistic();
    if (argc >= 3) shape.ticks = std::atoi(argv[2]);
    if (shape.ticks < 1) {
        std::fprintf(stderr, "yq_record_session: TICKS must be at least 1\n");
        return 2;
    }
    const size_t slash = out.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash);
    yq::platform::SetExecutablePathForTesting(
        (dir + yq::platform::kPathSeparator + "host").c_str());
    yq::bench::RealisticSession session(shape);
    IYQReplay* replay = CreateYqReplayInterface();
    replay->StartRecord("realistic session", 1);
    for (int t = 0; t < session.Ticks(); ++t)
        for (const auto& call : session.Tick(t))
            yq::bench::RealisticSession::Issue(replay, call);
    if (replay->StopRecord(out.c_str()) != 1) {
        std::fprintf(stderr, "yq_record_session: StopRecord refused %s\n", out.c_str());
        replay->Release();
        return 1;
    }
    while (replay->GetReplayState() != yq::RS_IDLE)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int result = replay->GetRecordResult();
    replay->Release();
    if (result != YQ_RECORD_FINISHED) {
        std::fprintf(stderr, "yq_record_session: the recording ended with result %d\n", result);
        return 1;
    }
    return 0;
}
