// Records a replay file for the yqr tests through the module's own facade, as a game would:
// StartRecord, RecordCommand for every command, PauseRecord, StopRecord.
//
//   yqr_sample_recorder OUT.yqr session|banks|repeats|second|kept [TEXT VALUE]
//
// session: a small 2D session with every command type the module records, draw lists of kinds 0
//          and 3..7, texts, a minimap, aux commands and a pause with a resume;
// banks:   enough distinct commands for four banks and two point tables.
// repeats: one full draw list (255 items of the largest kind) listed unchanged in each of
//          1,000 frame groups: a file of a few KB whose playback hands the host 255,000 items.
// second:  the second recording of one module life (the first, with a chat line, goes to
//          OUT.yqr.first), opened by a static background kept while idle (option 12).
// kept:    the session, then Release without a stop, as when the game is closed mid-match:
//          OUT.yqr is not written, the temporary file and its journal stay for yqr recover.
// TEXT and VALUE go into the header. Otherwise one recording per process: the recorder's
// snapshot keeps state from one recording to the next. The module's temporary files go below the
// folder of OUT.yqr. Exit status 0 when the file was written (for kept: when it was left).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IYQReplay.h"
#include "facade/KYqReplay.h"
#include "platform/System.h"

namespace {

void PutI32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

// The first 172 bytes of the host items of kinds 3..7.
void Sprite(uint8_t* item, int x, int y, int x2, int y2, int value, const char* name) {
    std::memset(item, 0, 172);
    PutI32(item + 0, x);
    PutI32(item + 4, y);
    PutI32(item + 8, 1);
    PutI32(item + 12, x2);
    PutI32(item + 16, y2);
    PutI32(item + 24, value);
    item[28] = static_cast<uint8_t>(value);
    item[29] = 1;
    std::snprintf(reinterpret_cast<char*>(item + 32), 128, "%s", name);
    item[166] = static_cast<uint8_t>(value & 3);
    PutI32(item + 168, value * 3);
}

bool WaitIdle(IYQReplay* replay) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (replay->GetReplayState() != YQ_STATE_IDLE) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void RecordSession(IYQReplay* r, const char* text, int value) {
    static const char* const kUnits[] = {"grunt", "archer", "knight", "tower", "dragon"};
    std::vector<uint8_t> items(255 * 212);
    std::vector<uint8_t> minimap(18432);
    for (size_t i = 0; i < minimap.size(); ++i)
        minimap[i] = static_cast<uint8_t>((i % 128) ^ (i / 128));
    // The state before the start becomes the opening snapshot.
    r->RecordCommand(0, 17, "xyz", 400, 300, 1);
    r->RecordCommand(0, 20, "eb", 1, 1);
    r->RecordCommand(0, 21, "xylp", 8, 8, 18432, minimap.data());
    r->StartRecord(text, value);
    for (int tick = 1; tick <= 240; ++tick) {
        if (tick == 120) r->PauseRecord();
        if (tick == 150) r->StartRecord(text, value);
        const int camX = 400 + tick;
        r->RecordCommand(tick, 17, "xyz", camX, 300 + tick % 20, 1);
        const int units = 4 + tick % 3;
        for (int u = 0; u < units; ++u) {
            const int phase = (tick * 2 + u * 40) % 300;
            Sprite(items.data() + u * 172, 200 + phase, 150 + 60 * u, 200 + phase + 20,
                   170 + 60 * u, 10 + u, kUnits[u % 5]);
        }
        r->RecordCommand(tick, 11, "nupb", units, 3, items.data(), tick % 2);
        if (tick % 6 == 0) {
            for (int p = 0; p < 3; ++p) {
                uint8_t* item = items.data() + p * 188;
                Sprite(item, 100 + (tick * 4) % 600, 500 - 30 * p, 90 + (tick * 4) % 600,
                       500 - 30 * p, 50 + p, "arrow");
                PutI32(item + 172, tick);
                PutI32(item + 176, -p);
                PutI32(item + 180, 3 * p);
                PutI32(item + 184, tick % 17);
            }
            r->RecordCommand(tick, 11, "nupb", 3, 4, items.data(), 0);
        }
        if (tick % 9 == 0) {
            uint8_t* giant = items.data();
            Sprite(giant, 700, 200 + tick % 90, 720, 230, 77, "giant");
            std::memset(giant + 172, 0, 40);
            PutI32(giant + 188, 710);
            PutI32(giant + 192, 210);
            PutI32(giant + 200, 690);
            PutI32(giant + 204, 190);
            r->RecordCommand(tick, 11, "nupb", 1, 5, giant, 1);
            uint8_t* spark = items.data();
            Sprite(spark, 300 + tick % 64, 420, 310, 430, 9, "spark");
            std::memset(spark + 172, 0, 28);
            for (int v = 0; v < 5; ++v)
                PutI32(spark + 180 + 4 * v, tick * v);
            r->RecordCommand(tick, 11, "nupb", 1, 7, spark, 2);
        }
        if (tick % 3 == 0) {
            uint8_t tiles[4 * 16] = {};
            for (int t = 0; t < 4; ++t)
                PutI32(tiles + 16 * t, t + tick / 30);
            r->RecordCommand(tick, 11, "nupb", 4, 0, tiles, 0);
            char label[32];
            std::snprintf(label, sizeof label, "%s hp %d", kUnits[tick % 5], 100 - tick % 100);
            r->RecordCommand(tick, 14, "ncxyolzbp", 1, 0, camX, 120, 0, 12, -1, 0x00FF00, label);
        }
        if (tick % 6 == 0) {
            for (int d = 0; d < 3; ++d)
                Sprite(items.data() + d * 172, 250 + 120 * d, 560, 250 + 120 * d, 580, 5, "tree");
            r->RecordCommand(tick, 12, "nups", 3, 6, items.data(), "forest");
        }
        if (tick % 30 == 0) {
            YQRepParams13 params;
            std::memset(&params, 0, sizeof params);
            params.a = tick;
            params.f = 640;
            params.g = 480;
            r->RecordCommand(tick, 13, "npcls", 2, &params, 0, 14, "Score: 1200");
        }
        if (tick % 45 == 0) {
            minimap[static_cast<size_t>(tick) * 37 % minimap.size()] ^= 0xFF;
            r->RecordCommand(tick, 21, "xylp", camX / 8, 25, 18432, minimap.data());
        }
        if (tick % 20 == 0) r->RecordCommand(tick, 1, "whnp", 64, 32, tick, "portrait");
        if (tick % 60 == 0) r->RecordCommand(tick, 20, "eb", tick / 60, 1);
        if (tick % 25 == 0) r->RecordCommand(tick, 22, "n", tick);
        if (tick % 40 == 0) r->RecordCommand(tick, 23, "", "gg");
        if (tick % 50 == 0) r->RecordCommand(tick, 24, "f", "ui.click");
        if (tick % 70 == 0) r->RecordCommand(tick, 25, "");
    }
}

// About 31 distinct commands a tick: a camera and 30 sounds with values never seen before, so a
// bank (65,534 distinct commands) fills in about 2,100 ticks; draw lists keep the point tables
// busy.
void RecordBanks(IYQReplay* r, const char* text, int value) {
    std::vector<uint8_t> items(8 * 172);
    r->RecordCommand(0, 17, "xyz", 0, 0, 1);
    r->StartRecord(text, value);
    for (int tick = 1; tick <= 7000; ++tick) {
        r->RecordCommand(tick, 17, "xyz", tick, -tick, 1);
        for (int s = 0; s < 30; ++s)
            r->RecordCommand(tick, 22, "n", tick * 30 + s);
        if (tick % 3 == 0) {
            for (int u = 0; u < 8; ++u)
                Sprite(items.data() + u * 172, tick + u, u * 10, tick + u + 5, u * 10 + 5, u,
                       "unit");
            r->RecordCommand(tick, 11, "nupb", 8, 3, items.data(), 0);
        }
    }
}

void RecordRepeats(IYQReplay* r, const char* text, int value) {
    std::vector<uint8_t> items(255 * 212);
    for (int u = 0; u < 255; ++u)
        Sprite(items.data() + u * 212, 10 * u, 5 * u, 10 * u + 4, 5 * u + 4, u, "soldier");
    r->RecordCommand(0, 17, "xyz", 0, 0, 1);
    r->StartRecord(text, value);
    for (int tick = 1; tick <= 3000; ++tick)
        r->RecordCommand(tick, 11, "nupb", 255, 5, items.data(), 0);
}

bool Finish(IYQReplay* replay, const std::string& path);

bool RecordSecond(IYQReplay* r, const char* text, int value, const std::string& out) {
    std::vector<uint8_t> items(2 * 212);
    Sprite(items.data(), 5, 5, 15, 15, 3, "enemy scout");
    r->RecordCommand(0, 17, "xyz", 0, 0, 1);
    r->StartRecord("first", 1);
    r->RecordCommand(1, 23, "", "secret chat line");
    r->RecordCommand(3, 11, "nupb", 1, 3, items.data(), 0);
    if (!Finish(r, out + ".first")) return false;
    // Between the matches: the background of the next one, four points per wall.
    for (int w = 0; w < 2; ++w) {
        uint8_t* wall = items.data() + w * 212;
        Sprite(wall, 100 * w, 40, 100 * w + 90, 40, 20 + w, "castle wall");
        std::memset(wall + 172, 0, 40);
        PutI32(wall + 188, 100 * w + 90);
        PutI32(wall + 192, 60);
        PutI32(wall + 200, 100 * w);
        PutI32(wall + 204, 60);
    }
    r->SetRecordOption(12, 1);
    r->RecordCommand(4, 12, "nups", 2, 5, items.data(), "castle");
    r->StartRecord(text, value);
    for (int tick = 5; tick <= 60; ++tick)
        r->RecordCommand(tick, 17, "xyz", tick, 0, 1);
    return true;
}

bool Finish(IYQReplay* replay, const std::string& path) {
    if (replay->StopRecord(path.c_str()) != 1) {
        std::fprintf(stderr, "recorder: StopRecord refused %s\n", path.c_str());
        return false;
    }
    if (!WaitIdle(replay)) {
        std::fprintf(stderr, "recorder: %s was not finished in time\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr,
                     "usage: yqr_sample_recorder OUT.yqr session|banks|repeats|second|kept "
                     "[TEXT VALUE]\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string kind = argv[2];
    const std::string text = argc == 5 ? argv[3] : "sample " + kind;
    const int value = argc == 5 ? std::atoi(argv[4]) : 7;
    const size_t slash = out.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash);
    const std::string executable = dir + yq::platform::kPathSeparator + "recorder";
    yq::platform::SetExecutablePathForTesting(executable.c_str());
    IYQReplay* replay = yq::GetReplay();
    if (replay == nullptr) return 1;
    if (kind == "session" || kind == "kept") {
        RecordSession(replay, text.c_str(), value);
    } else if (kind == "banks") {
        RecordBanks(replay, text.c_str(), value);
    } else if (kind == "repeats") {
        RecordRepeats(replay, text.c_str(), value);
    } else if (kind == "second") {
        if (!RecordSecond(replay, text.c_str(), value, out)) {
            replay->Release();
            return 1;
        }
    } else {
        std::fprintf(stderr, "yqr_sample_recorder: unknown recording %s\n", kind.c_str());
        replay->Release();
        return 2;
    }
    const bool ok = kind == "kept" || Finish(replay, out);
    replay->Release();
    return ok ? 0 : 1;
}
