// The recorder as the facade sees it. Slot order is fixed.
#pragma once

#include <cstdarg>

namespace yq {

class IREC {
  public:
    // slot 0
    virtual void Start(const char* text, int value) = 0;
    // slot 1: `args` is walked at most once by each callee; a callee that hands it on to more
    // than one reader copies it first (va_copy).
    virtual void Capture(int tick, int type, const char* format, va_list args) = 0;
    // slot 2
    virtual void Pause() = 0;
    // slot 3: 1 when the stop was accepted, else 0.
    virtual int Stop(const char* path) = 0;
    // slot 4
    virtual void SetOption(int option, int value) = 0;
    // slot 5: destroys the recorder singleton.
    virtual void Release() = 0;
    // slot 6
    virtual void CaptureSnapshot(int tick, int type, const char* format, va_list args) = 0;

  protected:
    ~IREC() = default;
};

// The recorder singleton, created on the first call; null when allocation failed.
IREC* GetRecorder();

}  // namespace yq
