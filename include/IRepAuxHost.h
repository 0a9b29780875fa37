/* The host's auxiliary callback object (sound, chat, interface commands), called by the
 * replay module during playback. C++98-clean, no data, no overloads, no virtual destructor: the
 * module calls it by slot, so the slot order below is fixed (see IRepDrawHost.h). */
#ifndef YQREPLAY_IREPAUXHOST_H
#define YQREPLAY_IREPAUXHOST_H

class IRepAuxHost {
  public:
    virtual void Slot00() {}
    virtual void Slot01() {}
    /* slot 2 */
    virtual void OnCommand22(const char* name, int n, int v, unsigned char b) = 0;
    /* slot 3 */
    virtual void OnCommand23(const char* name) = 0;
    virtual void Slot04() {}
    virtual void Slot05() {}
    virtual void Slot06() {}
    /* slot 7 */
    virtual void OnCommand24(const char* name, int n, int b) = 0;
    /* slot 8 */
    virtual void OnCommand25() = 0;

  protected:
    /* Not virtual, so it takes no slot; protected, since the module never destroys a host
     * object (see IRepDrawHost.h). */
    ~IRepAuxHost() {}
};

#endif
