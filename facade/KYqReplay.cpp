/*
 * Turns the host's interface calls into calls on two workers: recording goes to recorder_,
 * playback and seeking to player_. State, host callbacks and results go to module-wide functions
 * instead, so they need neither pointer. Methods that use a worker test its pointer first and
 * otherwise do nothing or return a fixed value. GetReplay builds the single instance on demand and
 * Release tears it down, after which another GetReplay builds a new one.
 */
#include "facade/KYqReplay.h"

#include <cstdarg>
#include <new>

#include "core/HostCallbacks.h"
#include "core/KRepResults.h"
#include "core/ReplayState.h"
#include "play/IPlay.h"
#include "record/IREC.h"

namespace yq {

namespace {
// The host creates and releases the facade while nothing else runs; the worker threads never
// reach it.
KYqReplay* g_replay = nullptr;
}  // namespace

// When the allocation fails, g_replay stays null and the shared state is left alone, so the next
// call simply tries again.
KYqReplay* GetReplay() {
    if (g_replay != nullptr) return g_replay;
    IREC* recorder = GetRecorder();
    IPlay* player = GetPlayer();
    g_replay = new (std::nothrow) KYqReplay(recorder, player);
    // A fresh facade starts idle, also after a Release that left another state set.
    if (g_replay != nullptr) SetModuleReplayState(RS_IDLE);
    return g_replay;
}

KYqReplay* PeekReplay() {
    return g_replay;
}

KYqReplay::KYqReplay(IREC* recorder, IPlay* player) : recorder_(recorder), player_(player) {}

void YQ_CDECL KYqReplay::RecordCommand(int tick, int type, const char* format, ...) {
    // Returning before va_start keeps it paired with va_end on both paths.
    if (recorder_ == nullptr) return;
    va_list args;
    va_start(args, format);
    // A variadic function cannot pass its "..." on directly, so Capture receives a va_list. Its
    // contents are indeterminate once Capture has read from it, so it is not used again here
    // except by va_end.
    recorder_->Capture(tick, type, format, args);
    va_end(args);
}

void KYqReplay::StartRecord(const char* text, int value) {
    if (recorder_ != nullptr) recorder_->Start(text, value);
}

void KYqReplay::PauseRecord() {
    if (recorder_ != nullptr) recorder_->Pause();
}

int KYqReplay::StopRecord(const char* path) {
    return recorder_ != nullptr ? recorder_->Stop(path) : 0;
}

bool KYqReplay::OpenReplay(const char* path) {
    // Only a result of exactly 1 counts as success; any other value becomes false.
    return player_ != nullptr && player_->OpenReplay(path) == 1;
}

bool KYqReplay::PlayFrame() {
    return player_ != nullptr && player_->PlayFrame() == 1;
}

int KYqReplay::GetLoadTotal() {
    // Without a player the total is 1 and the amount done 0, so progress reads as 0 of 1 and
    // dividing by the total stays valid.
    return player_ != nullptr ? player_->GetLoadTotal() : 1;
}

int KYqReplay::GetLoadDone() {
    return player_ != nullptr ? player_->GetLoadDone() : 0;
}

void KYqReplay::StopPlay() {
    if (player_ != nullptr) player_->StopPlay();
}

void KYqReplay::PausePlay() {
    if (player_ != nullptr) player_->PausePlay();
}

void KYqReplay::ResumePlay() {
    if (player_ != nullptr) player_->ResumePlay();
}

void KYqReplay::PlayReserved1() {
    if (player_ != nullptr) player_->PlayReserved1();
}

void KYqReplay::PlayReserved2() {
    if (player_ != nullptr) player_->PlayReserved2();
}

int KYqReplay::GetReplayState() {
    return GetModuleReplayState();
}

void KYqReplay::SetReplayState(int value) {
    SetModuleReplayState(value);
}

void KYqReplay::SetRecordOption(int option, int value) {
    if (recorder_ != nullptr) recorder_->SetOption(option, value);
}

void KYqReplay::SetDrawHost(IRepDrawHost* host) {
    StoreDrawHost(host);
}

void KYqReplay::SetAuxHost(IRepAuxHost* host) {
    StoreAuxHost(host);
}

// The playback stop is requested first, before the recorder is released, rather than when the
// player's turn comes. Each pointer is cleared after its release, so a repeated call on a facade
// that is not the singleton skips both. Such a facade also leaves the shared state alone and
// survives, answering with its defaults.
void KYqReplay::Release() {
    if (player_ != nullptr) RequestPlaybackStop();
    if (recorder_ != nullptr) {
        recorder_->Release();
        recorder_ = nullptr;
    }
    if (player_ != nullptr) {
        player_->Release();
        player_ = nullptr;
    }
    if (g_replay == this) {
        // Both workers have ended: nothing records or plays any more.
        SetModuleReplayState(RS_IDLE);
        // Cleared before the delete, so PeekReplay never returns the destroyed object.
        g_replay = nullptr;
        delete this;
    }
}

// The result getters below return the internal codes untranslated, so a code that drifts from its
// public constant must stop the build.
static_assert(int{RR_NONE} == YQ_RECORD_NONE && int{RR_FINISHED} == YQ_RECORD_FINISHED &&
              int{RR_KEPT_PACK} == YQ_RECORD_KEPT_PACK_FAILED &&
              int{RR_KEPT_WRITE} == YQ_RECORD_KEPT_WRITE_FAILED &&
              int{RR_KEPT_RELEASE} == YQ_RECORD_KEPT_RELEASED);
static_assert(int{PR_NONE} == YQ_PLAY_NONE && int{PR_FINISHED} == YQ_PLAY_FINISHED &&
              int{PR_STOPPED} == YQ_PLAY_STOPPED && int{PR_NOT_REPLAY} == YQ_PLAY_NOT_REPLAY &&
              int{PR_DAMAGED} == YQ_PLAY_DAMAGED && int{PR_OVER_BUDGET} == YQ_PLAY_OVER_BUDGET);

int KYqReplay::GetRecordResult() {
    // Asked of KRepResults rather than recorder_, so a missing recorder does not change the
    // answer.
    return KRepResults::LastRecord();
}

int KYqReplay::GetPlayResult() {
    return KRepResults::LastPlay();
}

int KYqReplay::GetKeptTempPath(char* buffer, int size) {
    return KRepResults::KeptPath(buffer, size);
}

int KYqReplay::GetRecordNotes() {
    return KRepResults::RecordNotes();
}

int KYqReplay::GetGroupCount() {
    // -1 cannot be mistaken for a real count, whereas 0 could mean a replay without groups.
    return player_ != nullptr ? player_->GetGroupCount() : -1;
}

int KYqReplay::GetGroupIndex() {
    return player_ != nullptr ? player_->GetGroupIndex() : -1;
}

int KYqReplay::GetGroupTick(int index) {
    return player_ != nullptr ? player_->GetGroupTick(index) : -1;
}

int KYqReplay::SeekToGroup(int index) {
    return player_ != nullptr ? player_->SeekToGroup(index) : 0;
}

}  // namespace yq
