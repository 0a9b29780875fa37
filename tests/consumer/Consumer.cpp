// A host built against the installed package: loads the installed module and records a few
// commands into a replay file, then plays it back. C++98, as an older game's build.
#include <stdio.h>
#include <string.h>

#include <yqreplay/IYQReplay.h>
#include <yqreplay/YQRepDrawItems.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// The program reaches the module only at run time: it loads it, looks up one factory function and
// does the rest through the interface that returns. It records 31 commands, waits out the stopping
// state, then plays the file back into one Host that serves as both draw and aux host. OnCommand17
// is the callback that keeps anything, and its count and last x decide the exit code.
class Host : public IRepDrawHost, public IRepAuxHost {
  public:
    Host() : cameras(0), lastX(0) {}
    virtual ~Host() {}
    int cameras;
    int lastX;
    void OnCommand17(int x, int, int) {
        ++cameras;
        lastX = x;
    }
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) {}
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) {}
    void OnCommand1(const char*, int, int, unsigned short) {}
    void OnCommand11(unsigned char, void*, unsigned char, unsigned char) {}
    void OnCommand12(unsigned char, void*, unsigned char, const char*, int, int*) {}
    void OnCommand4(const char*, int, unsigned short) {}
    void OnCommand21(int, int, const void*) {}
    void OnCommand20(int, bool) {}
    void OnCommand22(const char*, int, int, unsigned char) {}
    void OnCommand23(const char*) {}
    void OnCommand24(const char*, int, int) {}
    void OnCommand25() {}
};

void Pause() {
#if defined(_WIN32)
    Sleep(1);
#else
    usleep(1000);
#endif
}

bool WaitWhile(IYQReplay* replay, int state) {
    // The bound turns a state that never changes into a failed run instead of a hang: 20000 pauses
    // of nominally one millisecond, about 20 seconds.
    for (int i = 0; i < 20000 && replay->GetReplayState() == state; ++i)
        Pause();
    return replay->GetReplayState() != state;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "consumer.rep";
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(YQ_MODULE);
    FARPROC found = module != NULL ? GetProcAddress(module, "CreateYqReplayInterface") : NULL;
#else
    void* module = dlopen(YQ_MODULE, RTLD_NOW | RTLD_LOCAL);
    void* found = module != NULL ? dlsym(module, "CreateYqReplayInterface") : NULL;
#endif
    CreateYqReplayInterfaceFn create = 0;
    // C++98 has no portable cast from an object pointer such as dlsym's result to a function
    // pointer, so the bits are copied; both must have the same size.
    memcpy(&create, &found, sizeof create);
    IYQReplay* replay = create != 0 ? create() : 0;
    if (replay == 0) {
        fprintf(stderr, "consumer: cannot load %s\n", YQ_MODULE);
        return 1;
    }
    // Issued before StartRecord, yet it must come back: the final check wants 31 calls, this one
    // plus ticks 1 to 30.
    replay->RecordCommand(0, 17, "xyz", 5, 0, 0);
    replay->StartRecord("consumer", 0);
    for (int tick = 1; tick <= 30; ++tick)
        replay->RecordCommand(tick, 17, "xyz", tick, 0, 0);
    // WaitWhile is content with any other state, so the wanted one is tested after it.
    bool ok = replay->StopRecord(path) == 1 && WaitWhile(replay, YQ_STATE_REC_STOPPING) &&
              replay->GetReplayState() == YQ_STATE_IDLE;
    Host host;
    replay->SetDrawHost(&host);
    replay->SetAuxHost(&host);
    // No draw list in this recording: all of it plays in the lead-in, before the state is 4.
    ok = ok && replay->OpenReplay(path) && WaitWhile(replay, YQ_STATE_PLAY_LOADING) &&
         replay->GetReplayState() == YQ_STATE_PLAYING;
    while (ok && replay->PlayFrame()) {
    }
    replay->Release();
    printf("consumer: yqreplay %s from %s: %d camera calls, last x %d\n", YQ_VERSION, YQ_MODULE,
           host.cameras, host.lastX);
    return ok && host.cameras == 31 && host.lastX == 30 ? 0 : 1;
}
