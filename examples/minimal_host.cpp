// The shortest complete host of the replay module: it loads the module at run time, records
// three seconds of a tiny game (a camera, two sprites, a score text, a bell), stops, waits for
// the file, plays it back at the pace it was recorded and releases the module.
//
//   minimal_host [module path] [replay file]
//
// The module defaults to the one next to this program; the replay file to minimal.rep in the
// current folder. Exit status 0 when the playback showed what was recorded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <yqreplay/IYQReplay.h>
#include <yqreplay/YQRepDrawItems.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const int kTickMs = 33;  // the game runs about 30 ticks a second
const int kTicks = 90;   // three seconds of game
// The module samples draw lists and texts on every third tick and groups three ticks into one
// frame group; one PlayFrame plays one group, so real-time playback calls it every third tick.
const int kTicksPerPlayFrame = 3;

CreateYqReplayInterfaceFn LoadModule(const std::string& path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    void* create = module != nullptr
                       ? reinterpret_cast<void*>(GetProcAddress(module, "CreateYqReplayInterface"))
                       : nullptr;
#else
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* create = module != nullptr ? dlsym(module, "CreateYqReplayInterface") : nullptr;
#endif
    return reinterpret_cast<CreateYqReplayInterfaceFn>(create);
}

// The game's renderer and sound as playback calls them. The opening commands (the lead-in)
// arrive on the module's loader thread before GetReplayState() reads 4, all later ones from
// PlayFrame on this thread. Pointers are valid only during the call.
class Game final : public IRepDrawHost, public IRepAuxHost {
  public:
    int cameraX = 0, cameraY = 0, lists = 0, sprites = 0, texts = 0, bells = 0;

    void OnCommand17(int x, int y, int) override {
        cameraX = x;
        cameraY = y;
    }
    void OnCommand11(unsigned char count, void* items, unsigned char kind, unsigned char) override {
        if (kind != 3) return;
        const YQRepItem3* item = static_cast<const YQRepItem3*>(items);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(item[i].name, i == 0 ? "hero" : "slime") == 0) ++sprites;
        ++lists;
    }
    void OnCommand14(unsigned char, const char* text, unsigned short, int, int, int, unsigned short,
                     short, int) override {
        if (text != nullptr && std::strncmp(text, "score ", 6) == 0) ++texts;
    }
    void OnCommand22(const char* name, int, int, unsigned char) override {
        if (name != nullptr && std::strcmp(name, "bell.wav") == 0) ++bells;
    }
    // Commands this game never records.
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) override {}
    void OnCommand1(const char*, int, int, unsigned short) override {}
    void OnCommand12(unsigned char, void*, unsigned char, const char*, int, int*) override {}
    void OnCommand4(const char*, int, unsigned short) override {}
    void OnCommand21(int, int, const void*) override {}
    void OnCommand20(int, bool) override {}
    void OnCommand23(const char*) override {}
    void OnCommand24(const char*, int, int) override {}
    void OnCommand25() override {}
};

// Polls the state until it leaves `from`; returns the state it reached (or `from` on timeout).
int WaitWhile(IYQReplay* replay, int from, int seconds) {
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    int state = replay->GetReplayState();
    while (state == from && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
        state = replay->GetReplayState();
    }
    return state;
}

void Record(IYQReplay* replay) {
    // The state before the start (here the camera) becomes the replay's opening snapshot.
    replay->RecordCommand(0, 17, "xyz", 0, 50, 1);
    replay->StartRecord("minimal host", 1);
    YQRepItem3 items[2];
    std::memset(items, 0, sizeof items);
    std::strcpy(items[0].name, "hero");
    std::strcpy(items[1].name, "slime");
    for (int tick = 1; tick <= kTicks; ++tick) {
        items[0].point1.x = 4 * tick;
        items[1].point1.x = 300 - tick;
        char score[16];
        std::snprintf(score, sizeof score, "score %d", tick * 10);
        replay->RecordCommand(tick, 17, "xyz", 4 * tick, 50, 1);
        replay->RecordCommand(tick, 11, "nupb", 2, 3, items, 0);
        replay->RecordCommand(tick, 14, "pxy", score, 8, 8);
        if (tick % 30 == 0) replay->RecordCommand(tick, 22, "f", "bell.wav");
        std::this_thread::sleep_for(milliseconds(kTickMs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argv[0];
    dir =
        dir.find_last_of("/\\") == std::string::npos ? "." : dir.substr(0, dir.find_last_of("/\\"));
#if defined(_WIN32)
    std::string module = argc > 1 ? argv[1] : dir + "\\yqreplay.dll";
#else
    std::string module = argc > 1 ? argv[1] : dir + "/libyqreplay.so";
#endif
    const char* path = argc > 2 ? argv[2] : "minimal.rep";

    // 1. Load the module and get its one object.
    CreateYqReplayInterfaceFn create = LoadModule(module);
    IYQReplay* replay = create != nullptr ? create() : nullptr;
    if (replay == nullptr) {
        std::fprintf(stderr, "minimal_host: cannot load %s\n", module.c_str());
        return 2;
    }

    // 2. Record, stop, and wait until the writer thread has packed the file (state 2 -> 0).
    Clock::time_point began = Clock::now();
    Record(replay);
    double recorded = std::chrono::duration<double>(Clock::now() - began).count();
    if (replay->StopRecord(path) != 1 ||
        WaitWhile(replay, YQ_STATE_REC_STOPPING, 10) != YQ_STATE_IDLE) {
        std::fprintf(stderr, "minimal_host: the recording was not finished\n");
        replay->Release();
        return 1;
    }

    // 3. Open and wait for the load: 3 while loading, 4 when playing, 0 if unreadable.
    Game game;
    replay->SetDrawHost(&game);
    replay->SetAuxHost(&game);
    if (!replay->OpenReplay(path) ||
        WaitWhile(replay, YQ_STATE_PLAY_LOADING, 10) != YQ_STATE_PLAYING) {
        std::fprintf(stderr, "minimal_host: %s could not be played\n", path);
        replay->Release();
        return 1;
    }

    // 4. Seek to the middle, play that frame group, and seek back to where the load left off.
    // A seek is prepared on the module's thread: until it is ready PlayFrame plays nothing and
    // returns true, and the next PlayFrame that plays begins with the catch-up (here the latest
    // camera before the group), then plays the group as the playback from the start does.
    const int start = replay->GetGroupIndex();
    const int middle = replay->GetGroupCount() / 2;
    bool sought = replay->SeekToGroup(middle) == 1;
    while (sought && replay->GetGroupIndex() == middle && replay->PlayFrame())
        std::this_thread::sleep_for(milliseconds(1));
    // The group keyed by tick t holds ticks t, t + 1 and t + 2; the camera follows the tick.
    sought = sought && game.cameraX == 4 * (replay->GetGroupTick(middle) + 2);
    sought = sought && replay->SeekToGroup(start) == 1;
    game = Game();

    // 5. Play one frame group per three game ticks until PlayFrame returns false.
    began = Clock::now();
    Clock::time_point next = began;
    while (replay->PlayFrame()) {
        next += milliseconds(kTicksPerPlayFrame * kTickMs);
        std::this_thread::sleep_until(next);
    }
    double played = std::chrono::duration<double>(Clock::now() - began).count();

    // 6. Release: ends the loader thread and frees the module's objects.
    replay->Release();

    std::printf(
        "minimal_host: recorded %.2f s, played back %.2f s: %d lists, %d sprites, %d "
        "texts, %d bells, camera at %d,%d; seek to group %d %s\n",
        recorded, played, game.lists, game.sprites, game.texts, game.bells, game.cameraX,
        game.cameraY, middle, sought ? "and back" : "failed");
    const int groups = kTicks / kTicksPerPlayFrame;  // draw lists are kept on every third tick
    bool ok = sought && game.lists == groups && game.sprites == 2 * groups &&
              game.texts == groups && game.bells == kTicks / 30 && game.cameraX == 4 * kTicks &&
              game.cameraY == 50;
    return ok ? 0 : 1;
}
