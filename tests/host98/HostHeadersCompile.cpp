// Compiled as C++98 with -Wall -Wextra -pedantic -Werror: the host headers must stand alone
// and stay within what an older host compiler accepts.
#include "IYQReplay.h"

class SampleDrawHost : public IRepDrawHost {
  public:
    void OnCommand14(unsigned char, const char*, unsigned short, int, int, int, unsigned short,
                     short, int) {}
    void OnCommand13(unsigned char, const YQRepParams13*, const char*, unsigned short,
                     unsigned short) {}
    void OnCommand1(const char*, int, int, unsigned short) {}
    void OnCommand11(unsigned char, void*, unsigned char, unsigned char) {}
    void OnCommand12(unsigned char, void*, unsigned char, const char*, int, int*) {}
    void OnCommand4(const char*, int, unsigned short) {}
    void OnCommand17(int, int, int) {}
    void OnCommand21(int, int, const void*) {}
    void OnCommand20(int, bool) {}
};

class SampleAuxHost : public IRepAuxHost {
  public:
    void OnCommand22(const char*, int, int, unsigned char) {}
    void OnCommand23(const char*) {}
    void OnCommand24(const char*, int, int) {}
    void OnCommand25() {}
};

int UseHeaders(IYQReplay* replay) {
    SampleDrawHost draw;
    SampleAuxHost aux;
    replay->SetDrawHost(&draw);
    replay->SetAuxHost(&aux);
    replay->RecordCommand(3, 17, "xyz", 1, 2, 3);
    return replay->GetReplayState() == YQ_STATE_IDLE ? 0 : 1;
}
