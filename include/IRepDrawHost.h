/* The host's drawing callback object, called by the replay module during playback.
 * C++98-clean, no data, no overloads, no virtual destructor: the module calls it by slot.
 *
 * Slots that playback calls are pure; the other slots belong to the host and have empty
 * bodies so that a host only writes what it uses. Every pointer handed in is valid only for
 * the duration of the call. Results are never read by the module.
 *
 * The destructor is protected and not virtual: a virtual one would take one slot with one
 * compiler and two with another, and the module never destroys a host object. A host class
 * built with -Wnon-virtual-dtor is `final` (C++11) or declares a virtual destructor of its
 * own, which goes after these slots and leaves them where they are. */
#ifndef YQREPLAY_IREPDRAWHOST_H
#define YQREPLAY_IREPDRAWHOST_H

/* Parameter block of command type 13, natural alignment: 32 bytes. */
struct YQRepParams13 {
    int a;
    int b;
    int c;
    unsigned short d;
    unsigned short e;
    int f;
    int g;
    unsigned short h;
    int i;
};

class IRepDrawHost {
  public:
    virtual void Slot00() {}
    virtual void Slot01() {}
    virtual void Slot02() {}
    virtual void Slot03() {}
    virtual void Slot04() {}
    /* slot 5: a text draw. text may be null; length is the recorded byte count. */
    virtual void OnCommand14(unsigned char n, const char* text, unsigned short length, int x, int y,
                             int o, unsigned short l, short z, int b) = 0;
    /* slot 6: a formatted text with its parameter block. */
    virtual void OnCommand13(unsigned char n, const YQRepParams13* params, const char* text,
                             unsigned short length, unsigned short l) = 0;
    virtual void Slot07() {}
    virtual void Slot08() {}
    /* slot 9 */
    virtual void OnCommand1(const char* name, int w, int h, unsigned short n) = 0;
    virtual void Slot10() {}
    virtual void Slot11() {}
    virtual void Slot12() {}
    virtual void Slot13() {}
    virtual void Slot14() {}
    virtual void Slot15() {}
    virtual void Slot16() {}
    virtual void Slot17() {}
    virtual void Slot18() {}
    /* slot 19: a draw list of `count` items of the given kind, laid out back to back. */
    virtual void OnCommand11(unsigned char count, void* items, unsigned char kind,
                             unsigned char b) = 0;
    /* slot 20: a named draw list; `zero` is 0 and *zeroValue is 0. */
    virtual void OnCommand12(unsigned char count, void* items, unsigned char kind, const char* name,
                             int zero, int* zeroValue) = 0;
    /* slot 21 */
    virtual void OnCommand4(const char* name, int zero, unsigned short value) = 0;
    /* slot 22: the camera. */
    virtual void OnCommand17(int x, int y, int z) = 0;
    virtual void Slot23() {}
    virtual void Slot24() {}
    virtual void Slot25() {}
    virtual void Slot26() {}
    /* slot 27: a minimap block of 18,432 bytes. */
    virtual void OnCommand21(int x, int y, const void* data) = 0;
    /* slot 28 */
    virtual void OnCommand20(int e, bool b) = 0;

  protected:
    ~IRepDrawHost() {}
};

#endif
