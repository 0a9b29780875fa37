// Compiled as C++98 with -Wall -Wextra -pedantic -Wnon-virtual-dtor -Werror: the host headers
// must stand alone, stay within what an older host compiler accepts, and raise no warning in a
// host's own build.
#include "IYQReplay.h"
#include "YQRepDrawItems.h"

#include <stddef.h>
#include <string.h>

// C++98 has no static_assert: an array of negative size stops the compile.
#define YQ_CHECK(name, condition) typedef char name[(condition) ? 1 : -1]

// The item layouts as the module reads and writes them, whatever the host compiler's packing.
YQ_CHECK(point_is_12_bytes, sizeof(YQRepPoint) == 12);
YQ_CHECK(xy_is_8_bytes, sizeof(YQRepXY) == 8);
YQ_CHECK(kind0_is_16_bytes, sizeof(YQRepItem0) == 16);
YQ_CHECK(kind1_is_28_bytes, sizeof(YQRepItem1) == 28);
YQ_CHECK(kind2_is_28_bytes, sizeof(YQRepItem2) == 28);
YQ_CHECK(kind3_is_172_bytes, sizeof(YQRepItem3) == 172);
YQ_CHECK(kind4_is_188_bytes, sizeof(YQRepItem4) == 188);
YQ_CHECK(kind5_is_212_bytes, sizeof(YQRepItem5) == 212);
YQ_CHECK(kind6_is_172_bytes, sizeof(YQRepItem6) == 172);
YQ_CHECK(kind7_is_200_bytes, sizeof(YQRepItem7) == 200);
YQ_CHECK(kind8_is_28_bytes, sizeof(YQRepItem8) == 28);
YQ_CHECK(kind9_is_44_bytes, sizeof(YQRepItem9) == 44);
YQ_CHECK(ref_value_at_24, offsetof(YQRepItemBase, refValue) == 24);
YQ_CHECK(ref_field3_at_30, offsetof(YQRepItemBase, refField3) == 30);
YQ_CHECK(name_at_32, offsetof(YQRepItemBase, name) == 32);
YQ_CHECK(unrecorded_at_160, offsetof(YQRepItemBase, unrecorded160) == 160);
YQ_CHECK(item_byte_at_166, offsetof(YQRepItemBase, itemByte) == 166);
YQ_CHECK(kind3_value_at_168, offsetof(YQRepItemBase, kind3Value) == 168);
YQ_CHECK(kind5_point4_at_200, offsetof(YQRepItem5, point4) == 200);
YQ_CHECK(kind7_values_at_180, offsetof(YQRepItem7, values) == 180);
YQ_CHECK(params13_is_32_bytes, sizeof(YQRepParams13) == 32);

// A C++98 host class declares a virtual destructor of its own (C++11 would say `final`).
class SampleDrawHost : public IRepDrawHost {
  public:
    virtual ~SampleDrawHost() {}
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
    virtual ~SampleAuxHost() {}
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
    YQRepItem3 sprite[2];
    memset(sprite, 0, sizeof sprite);
    replay->RecordCommand(3, 11, "nupb", 2, 3, sprite, 0);
    return replay->GetReplayState() == YQ_STATE_IDLE && YQRepItemSize(5) == 212 ? 0 : 1;
}
