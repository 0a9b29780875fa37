// The facade: the module's IYQReplay object. It forwards each host call to the recorder or the
// player, and hands the shared ReplayState and the host's callback objects to core/, where
// they are kept.
#pragma once

#include "IYQReplay.h"

namespace yq {

class IREC;
class IPlay;

class KYqReplay final : public IYQReplay {
  public:
    // Takes the recorder and player it forwards to; either may be null, and the operations
    // that need a missing one answer with their fixed defaults.
    KYqReplay(IREC* recorder, IPlay* player);
    KYqReplay(const KYqReplay&) = delete;
    KYqReplay& operator=(const KYqReplay&) = delete;
    ~KYqReplay() = default;

    void YQ_CDECL RecordCommand(int tick, int type, const char* format, ...) override;
    void StartRecord(const char* text, int value) override;
    void PauseRecord() override;
    int StopRecord(const char* path) override;
    bool OpenReplay(const char* path) override;
    bool PlayFrame() override;
    int GetLoadTotal() override;
    int GetLoadDone() override;
    void StopPlay() override;
    void PausePlay() override;
    void ResumePlay() override;
    void PlayReserved1() override;
    void PlayReserved2() override;
    int GetReplayState() override;
    void SetRecordOption(int option, int value) override;
    void SetDrawHost(IRepDrawHost* host) override;
    void SetAuxHost(IRepAuxHost* host) override;
    // Releases the recorder, then the player; if this object is the singleton it is destroyed
    // too, so nothing may touch it afterwards.
    void Release() override;
    void SetReplayState(int value) override;
    int GetRecordResult() override;
    int GetPlayResult() override;
    int GetKeptTempPath(char* buffer, int size) override;
    int GetRecordNotes() override;
    int GetGroupCount() override;
    int GetGroupIndex() override;
    int GetGroupTick(int index) override;
    int SeekToGroup(int index) override;

  private:
    IREC* recorder_;
    IPlay* player_;
};

// The facade singleton, created with the recorder and player on the first call.
// Null only when allocating it failed.
KYqReplay* GetReplay();

// The singleton if it exists, without creating it.
KYqReplay* PeekReplay();

}  // namespace yq
