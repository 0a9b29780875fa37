// Demo host: loads the replay module the way a game client does (at run time, by file name,
// next to the executable unless a path is given) and talks to it through include/ only.
//
// It records a synthetic 2D session (a moving camera, text labels, sprite draw lists of several
// kinds, a minimap, sound and chat commands, a pause and a resume), stops, waits for the file,
// plays it back into host objects that write down every call, and checks each PlayFrame's calls
// and result against what the recording rules predict (ReplaySessionModel,
// ReplayReferencePlayer). Exit status 0 only when every call matched.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "LoadedModule.h"
#include "ReplayCheckingHost.h"
#include "ReplayReferencePlayer.h"
#include "ReplaySessionModel.h"

namespace {

using yqhost::ReplayCallFormat;
using yqhost::ReplayCheckingHost;
using yqhost::ReplayReferencePlayer;
using yqhost::ReplaySessionModel;

#if defined(_WIN32)
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

std::string DirectoryOf(const char* argv0) {
    std::string path(argv0 != nullptr ? argv0 : "");
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Polls the module's state until it equals `wanted`, for at most `seconds`.
bool WaitForState(IYQReplay* replay, int wanted, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (replay->GetReplayState() != wanted) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

long FileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// Host draw items of the kinds 3..7 share their first 172 bytes.
void SetSprite(uint8_t* item, int x, int y, int z, int x2, int y2, int value, int byte1,
               const char* name, int itemByte) {
    std::memset(item, 0, 172);
    ReplayCallFormat::PutI32(item + 0, x);
    ReplayCallFormat::PutI32(item + 4, y);
    ReplayCallFormat::PutI32(item + 8, z);
    ReplayCallFormat::PutI32(item + 12, x2);
    ReplayCallFormat::PutI32(item + 16, y2);
    ReplayCallFormat::PutI32(item + 20, z);
    ReplayCallFormat::PutI32(item + 24, value);
    item[28] = static_cast<uint8_t>(byte1);
    item[29] = 1;
    ReplayCallFormat::PutU16(item + 30, 0x0100 | static_cast<unsigned>(byte1));
    std::snprintf(reinterpret_cast<char*>(item + 32), 128, "%s", name);
    ReplayCallFormat::PutU16(item + 166, static_cast<unsigned>(itemByte));
    ReplayCallFormat::PutI32(item + 168, value * 3);
}

// The recorded session: `ticks` ticks of a small 2D scene.
void RecordSession(ReplaySessionModel& session, int ticks) {
    static const char* const kUnits[] = {"grunt", "archer", "knight", "tower", "dragon"};
    static const char* const kSounds[] = {"step.wav", "sword.wav", "horn.wav"};
    std::vector<uint8_t> sprites(255 * 212);
    std::vector<uint8_t> minimap(18432);
    uint8_t tiles[8 * 16];

    // The host's state before the recording starts: it becomes the replay's opening snapshot.
    session.Command17(0, 100, 200, 1);
    session.Command20(0, 7, 1);
    for (size_t i = 0; i < minimap.size(); ++i)
        minimap[i] = static_cast<uint8_t>(i * 7);
    session.Command21(0, 64, 64, 4096, minimap.data());
    session.Start("demo session", 42);

    const int pauseAt = ticks * 2 / 5;
    const int resumeAt = pauseAt + ticks / 10;
    for (int tick = 1; tick <= ticks; ++tick) {
        if (tick == pauseAt) session.Pause();
        if (tick == resumeAt) session.Start("ignored while paused", 0);

        // The camera pans, with a pause every now and then (equal commands share an id).
        int camX = 100 + (tick / 2) % 400;
        session.Command17(tick, camX, 200 + (tick / 50) % 30, 1);

        // Units walk on a loop, so the same positions and names come back again and again.
        int units = 6 + tick % 5;
        for (int u = 0; u < units; ++u) {
            int phase = (tick + u * 37) % 120;
            SetSprite(sprites.data() + u * 172, 10 * u + phase, 20 + 3 * phase, u % 3, 10 * u, 20,
                      1000 + u, u, kUnits[u % 5], u % 4);
        }
        session.Command11(tick, units, 3, sprites.data(), tick % 2);

        if (tick % 6 == 0) {
            // Projectiles with a trail: kind 4 carries two XY pairs.
            for (int p = 0; p < 4; ++p) {
                uint8_t* item = sprites.data() + p * 188;
                SetSprite(item, tick % 300, p * 9, 0, tick % 300 - 5, p * 9, 50 + p, p, "arrow", 1);
                ReplayCallFormat::PutI32(item + 172, tick - 8388700);  // wraps to 24 bits
                ReplayCallFormat::PutI32(item + 176, -p);
                ReplayCallFormat::PutI32(item + 180, 3 * p);
                ReplayCallFormat::PutI32(item + 184, tick % 17);
            }
            session.Command11(tick, 4, 4, sprites.data(), 0);
        }
        if (tick % 9 == 0) {
            // Big units: kind 5, four points.
            for (int p = 0; p < 2; ++p) {
                uint8_t* item = sprites.data() + p * 212;
                SetSprite(item, 300 + p, 300, 2, 310 + p, 300, 77, 2, "giant", 2);
                std::memset(item + 172, 0, 40);
                ReplayCallFormat::PutI32(item + 172, tick % 40);
                ReplayCallFormat::PutI32(item + 188, 320 + tick % 10);
                ReplayCallFormat::PutI32(item + 200, -320);
            }
            session.Command11(tick, 2, 5, sprites.data(), 1);
            // Effects: kind 7, five values.
            uint8_t* fx = sprites.data();
            SetSprite(fx, tick % 64, 5, 0, 0, 0, 9, 3, "spark", 0);
            std::memset(fx + 172, 0, 28);
            ReplayCallFormat::PutI32(fx + 172, 7);
            for (int v = 0; v < 5; ++v)
                ReplayCallFormat::PutI32(fx + 180 + 4 * v, tick * v);
            session.Command11(tick, 1, 7, fx, 2);
        }
        if (tick % 3 == 0) {
            // Ground tiles: kind 0 is copied as it is.
            for (int t = 0; t < 8; ++t) {
                std::memset(tiles + 16 * t, 0, 16);
                ReplayCallFormat::PutI32(tiles + 16 * t, t);
                ReplayCallFormat::PutI32(tiles + 16 * t + 4, (tick / 30) % 4);
            }
            session.Command11(tick, 8, 0, tiles, 0);
            char label[32];
            std::snprintf(label, sizeof label, "%s hp %d", kUnits[tick % 5], 100 - tick % 100);
            session.Command14(tick, 1, label, 0, camX, 180, 0, 12, -1, 0x00FF00);
        }
        if (tick % 6 == 0) {
            // A named list of decorations, kind 6.
            for (int d = 0; d < 3; ++d)
                SetSprite(sprites.data() + d * 172, 40 * d, 500, 0, 40 * d, 510, 5, d, "tree", 0);
            session.Command12(tick, 3, 6, sprites.data(), "forest");
        }
        if (tick % 30 == 0) {
            YQRepParams13 params;
            std::memset(&params, 0, sizeof params);
            params.a = tick;
            params.b = -tick;
            params.c = 3;
            params.d = 0x1234;  // only the low byte is kept
            params.e = 9;
            params.f = 640;
            params.g = 480;
            params.h = 2;
            params.i = 0x101;
            session.Command13(tick, 2, params, "Score: 1200", 6, 14);
        }
        if (tick % 90 == 0) {
            minimap[tick % 4096] ^= 0xFF;
            session.Command21(tick, camX / 8, 25, 4096, minimap.data());
        }
        if (tick % 500 == 0) session.Command20(tick, tick / 500, tick % 1000 == 0 ? 2 : 0);
        if (tick % 50 == 0) session.Command22(tick, "fnvb"[tick / 50 % 4], kSounds[tick % 3], tick);
        if (tick % 200 == 0) session.Command23(tick, "gg");
        if (tick % 120 == 0) session.Command24(tick, "fnb"[tick / 120 % 3], "ui.click", tick);
        if (tick % 300 == 0) session.Command25(tick);
    }
}

struct PlaybackResult {
    long long groupsPlayed = 0;
    long long callsChecked = 0;
    long long mismatches = 0;
};

// Compares the calls of one step; prints the first few differences.
void Compare(const char* where, const std::vector<std::string>& expected,
             const std::vector<std::string>& actual, PlaybackResult* result) {
    size_t n = expected.size() > actual.size() ? expected.size() : actual.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& e = i < expected.size() ? expected[i] : std::string("(no call)");
        const std::string& a = i < actual.size() ? actual[i] : std::string("(no call)");
        ++result->callsChecked;
        if (e == a) continue;
        if (++result->mismatches <= 5)
            std::printf("demo: mismatch at %s, call %zu:\n  expected %s\n  received %s\n", where, i,
                        e.c_str(), a.c_str());
    }
}

bool Play(IYQReplay* replay, const std::string& path, const ReplaySessionModel& session,
          PlaybackResult* result) {
    ReplayCheckingHost host;
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    ReplayReferencePlayer reference(session.Banks());
    if (!replay->OpenReplay(path.c_str())) {
        std::printf("demo: OpenReplay refused the file\n");
        return false;
    }
    if (!WaitForState(replay, YQ_STATE_PLAYING, 20)) {
        std::printf("demo: the replay did not load (state %d)\n", replay->GetReplayState());
        return false;
    }
    Compare("the lead-in", reference.LeadIn(), host.Take(), result);

    // The host pauses the playback for a few ticks early on: the same group plays each time.
    std::vector<std::string> expected;
    for (long long call = 0;; ++call) {
        if (call == 40) replay->PausePlay();
        if (call == 44) replay->ResumePlay();
        bool paused = call >= 40 && call < 44;
        int want = reference.Step(paused, &expected);
        int got = replay->PlayFrame() ? 1 : 0;
        std::string where = "PlayFrame " + std::to_string(call + 1);
        Compare(where.c_str(), expected, host.Take(), result);
        if (want != got) {
            ++result->mismatches;
            std::printf("demo: %s returned %d, expected %d\n", where.c_str(), got, want);
        }
        if (want == 0 || got == 0) break;
    }
    result->groupsPlayed = reference.GroupsPlayed();
    replay->SetDrawHost(nullptr);
    return true;
}

}  // namespace

void PrintUsage(std::FILE* out) {
    std::fprintf(
        out,
        "usage: yq_demo_host [--help] [MODULE]\n"
        "\n"
        "Loads the replay module, records a synthetic 2D session of 3,000 ticks (camera,\n"
        "texts, sprite lists of several kinds, a minimap, sound and chat commands, a pause\n"
        "and a resume), stops, plays the file back into host objects that check every call\n"
        "against what the recording rules predict, and prints a summary.\n"
        "\n"
        "  MODULE      the module to load (default: %s next to this program)\n"
        "  -h, --help  print this text and exit\n"
        "\n"
        "The replay is written to demo-session.yqr next to this program; the module's\n"
        "temporary files go to UserData%sTemp%s there.\n"
        "Exit status: 0 every call matched, 1 a mismatch or a failed step, 2 the module or\n"
        "its export could not be loaded or the arguments were wrong.\n",
        YQ_MODULE_FILE, kSeparator, kSeparator);
}

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        PrintUsage(stderr);
        return 2;
    }
    std::string dir = DirectoryOf(argv[0]);
    std::string modulePath =
        argc > 1 ? argv[1] : ReplayCallFormat::Cat(dir, kSeparator, YQ_MODULE_FILE);
    // Kept loaded to the end of the process, as a game keeps it.
    yqhost::LoadedModule module(modulePath.c_str());
    if (!module.Loaded())
        std::fprintf(stderr, "cannot load %s: %s\n", modulePath.c_str(), module.Error().c_str());
    CreateYqReplayInterfaceFn create = module.Create();
    if (create == nullptr) {
        std::fprintf(stderr, "demo: the module or its export is missing (%s)\n",
                     modulePath.c_str());
        return 2;
    }
    IYQReplay* replay = create();
    if (replay == nullptr) {
        std::fprintf(stderr, "demo: CreateYqReplayInterface returned null\n");
        return 2;
    }
    std::printf("demo: module loaded from %s\n", modulePath.c_str());

    auto began = std::chrono::steady_clock::now();
    const std::string replayFile = ReplayCallFormat::Cat(dir, kSeparator, "demo-session.yqr");
    ReplaySessionModel session(replay);
    RecordSession(session, 3000);
    if (session.Stop(replayFile.c_str()) != 1) {
        std::printf("demo: StopRecord refused\n");
        replay->Release();
        return 1;
    }
    if (!WaitForState(replay, YQ_STATE_IDLE, 20)) {
        std::printf("demo: the recording was not finished in time\n");
        return 1;
    }
    session.Finished();
    // Sampling (types 11, 13, 14, 21 on every third tick) and the pause drop commands; the
    // snapshots at the start and at the resume add some.
    std::printf("demo: commands sent %lld, recorded %lld; file %s, %ld bytes, %zu bank(s)\n",
                session.CommandsSent(), session.CommandsRecorded(), replayFile.c_str(),
                FileSize(replayFile), session.Banks().size());

    PlaybackResult result;
    bool played = Play(replay, replayFile, session, &result);
    // PlayFrame has ended the playback; the loader empties its tables and goes back to idle.
    WaitForState(replay, YQ_STATE_IDLE, 5);
    replay->Release();

    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("demo: frame groups played: %lld, calls checked: %lld, mismatches: %lld (%.2f s)\n",
                result.groupsPlayed, result.callsChecked, result.mismatches, seconds);
    return played && result.mismatches == 0 ? 0 : 1;
}
