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
// The host creates and releases the facade while nothing else runs; worker threads reach it
// only through the state accessors while it exists.
KYqReplay* g_replay = nullptr;
}  // namespace

KYqReplay* GetReplay() {
    if (g_replay != nullptr) return g_replay;
    IREC* recorder = GetRecorder();
    IPlay* player = GetPlayer();
    g_replay = new (std::nothrow) KYqReplay(recorder, player);
    return g_replay;
}

KYqReplay* PeekReplay() {
    return g_replay;
}

int GetModuleReplayState() {
    KYqReplay* replay = GetReplay();
    return replay != nullptr ? replay->GetReplayState() : RS_IDLE;
}

void SetModuleReplayState(int value) {
    KYqReplay* replay = GetReplay();
    if (replay != nullptr) replay->SetReplayState(value);
}

KYqReplay::KYqReplay(IREC* recorderIn, IPlay* playerIn)
    : recorder(recorderIn), player(playerIn), state(RS_IDLE) {}

void YQ_CDECL KYqReplay::RecordCommand(int tick, int type, const char* format, ...) {
    if (recorder == nullptr) return;
    va_list args;
    va_start(args, format);
    recorder->Capture(tick, type, format, args);
    va_end(args);
}

void KYqReplay::StartRecord(const char* text, int value) {
    if (recorder != nullptr) recorder->Start(text, value);
}

void KYqReplay::PauseRecord() {
    if (recorder != nullptr) recorder->Pause();
}

int KYqReplay::StopRecord(const char* path) {
    return recorder != nullptr ? recorder->Stop(path) : 0;
}

bool KYqReplay::OpenReplay(const char* path) {
    return player != nullptr && player->OpenReplay(path) == 1;
}

bool KYqReplay::PlayFrame() {
    return player != nullptr && player->PlayFrame() == 1;
}

int KYqReplay::GetLoadTotal() {
    return player != nullptr ? player->GetLoadTotal() : 1;
}

int KYqReplay::GetLoadDone() {
    return player != nullptr ? player->GetLoadDone() : 0;
}

void KYqReplay::StopPlay() {
    if (player != nullptr) player->StopPlay();
}

void KYqReplay::PausePlay() {
    if (player != nullptr) player->PausePlay();
}

void KYqReplay::ResumePlay() {
    if (player != nullptr) player->ResumePlay();
}

void KYqReplay::PlayReserved1() {
    if (player != nullptr) player->PlayReserved1();
}

void KYqReplay::PlayReserved2() {
    if (player != nullptr) player->PlayReserved2();
}

int KYqReplay::GetReplayState() {
    return state.load(std::memory_order_acquire);
}

void KYqReplay::SetReplayState(int value) {
    if (static_cast<unsigned>(value) > RS_REC_PAUSED) return;
    state.store(value, std::memory_order_release);
}

void KYqReplay::SetRecordOption(int option, int value) {
    if (recorder != nullptr) recorder->SetOption(option, value);
}

void KYqReplay::SetDrawHost(IRepDrawHost* host) {
    StoreDrawHost(host);
}

void KYqReplay::SetAuxHost(IRepAuxHost* host) {
    StoreAuxHost(host);
}

void KYqReplay::Release() {
    if (player != nullptr) RequestPlaybackStop();
    if (recorder != nullptr) {
        recorder->Release();
        recorder = nullptr;
    }
    if (player != nullptr) {
        player->Release();
        player = nullptr;
    }
    if (g_replay == this) {
        g_replay = nullptr;
        delete this;
    }
}

static_assert(int{RR_NONE} == YQ_RECORD_NONE && int{RR_FINISHED} == YQ_RECORD_FINISHED &&
              int{RR_KEPT_PACK} == YQ_RECORD_KEPT_PACK_FAILED &&
              int{RR_KEPT_WRITE} == YQ_RECORD_KEPT_WRITE_FAILED &&
              int{RR_KEPT_RELEASE} == YQ_RECORD_KEPT_RELEASED);
static_assert(int{PR_NONE} == YQ_PLAY_NONE && int{PR_FINISHED} == YQ_PLAY_FINISHED &&
              int{PR_STOPPED} == YQ_PLAY_STOPPED && int{PR_NOT_REPLAY} == YQ_PLAY_NOT_REPLAY &&
              int{PR_DAMAGED} == YQ_PLAY_DAMAGED && int{PR_OVER_BUDGET} == YQ_PLAY_OVER_BUDGET);

int KYqReplay::GetRecordResult() {
    return KRepResults::LastRecord();
}

int KYqReplay::GetPlayResult() {
    return KRepResults::LastPlay();
}

int KYqReplay::GetKeptTempPath(char* buffer, int size) {
    return KRepResults::KeptPath(buffer, size);
}

}  // namespace yq
