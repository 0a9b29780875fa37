// The player as the facade sees it. Slot order is fixed.
#pragma once

namespace yq {

class IPlay {
  public:
    virtual int PlayFrame() = 0;                   // slot 0
    virtual int OpenReplay(const char* path) = 0;  // slot 1
    virtual int GetLoadTotal() = 0;                // slot 2
    virtual int GetLoadDone() = 0;                 // slot 3
    virtual void StopPlay() = 0;                   // slot 4
    virtual void PausePlay() = 0;                  // slot 5
    virtual void ResumePlay() = 0;                 // slot 6
    virtual void PlayReserved1() = 0;              // slot 7
    virtual void PlayReserved2() = 0;              // slot 8
    virtual void Release() = 0;                    // slot 9: destroys the player singleton
    // Seeking (the facade's slots 22 to 25 say what each returns).
    virtual int GetGroupCount() = 0;          // slot 10
    virtual int GetGroupIndex() = 0;          // slot 11
    virtual int GetGroupTick(int index) = 0;  // slot 12
    virtual int SeekToGroup(int index) = 0;   // slot 13

  protected:
    ~IPlay() = default;
};

// The player singleton, created on the first call; null when allocation failed.
IPlay* GetPlayer();

// Raises the stop request of a running loader, if any, without waiting for it: the facade's
// Release calls it first, so that the loader makes no more host calls while the recorder is
// being released. The player's Release then waits for the loader.
void RequestPlaybackStop();

}  // namespace yq
