/*
 * Keeps one process-wide set of outcomes, which the methods reach through Store() and touch only
 * under its lock. A start call resets the result, and the matching end call fills it in. A later
 * recording result overwrites an earlier one, while a playback keeps its first.
 */
#include "core/KRepResults.h"

#include <cstring>

#include "platform/KCriticalSection.h"
#include "platform/KLockGuard.h"

namespace yq {

namespace {

struct Results {
    platform::KCriticalSection lock;
    int record = RR_NONE;
    int recordNotes = 0;
    int play = PR_NONE;
    char keptPath[KRepResults::kPathCapacity] = {};
};

// Constructed on first use; static storage, so unloading the module frees it.
Results& Store() {
    static Results results;
    return results;
}

}  // namespace

void KRepResults::RecordStarted() {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    // The kept path is not cleared here, so the previous one stays readable until the next
    // RecordEnded.
    r.record = RR_NONE;
    r.recordNotes = 0;
}

void KRepResults::RecordNoted(int notes) {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    r.recordNotes |= notes;
}

int KRepResults::RecordNotes() {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    return r.recordNotes;
}

void KRepResults::RecordEnded(int result, const char* keptPath) {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    r.record = result;
    if (keptPath == nullptr) keptPath = "";
    // Takes at most 519 characters, leaving the last of the 520 bytes for the terminator.
    const size_t length = strnlen(keptPath, kPathCapacity - 1);
    std::memcpy(r.keptPath, keptPath, length);
    r.keptPath[length] = '\0';
}

int KRepResults::LastRecord() {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    return r.record;
}

int KRepResults::KeptPath(char* buffer, int size) {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    const int length = static_cast<int>(std::strlen(r.keptPath));
    if (buffer != nullptr && size > 0) {
        // For a path of 10 characters, size 11 copies all 10, and size 10 copies 9 plus the
        // terminator.
        const int copied = length < size ? length : size - 1;
        std::memcpy(buffer, r.keptPath, static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    return length;
}

void KRepResults::PlayStarted() {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    r.play = PR_NONE;
}

bool KRepResults::PlayEnded(int result) {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    // Check and write share one lock hold, so two threads ending a playback together cannot both
    // set it.
    if (r.play != PR_NONE) return false;
    r.play = result;
    return true;
}

int KRepResults::LastPlay() {
    Results& r = Store();
    platform::KLockGuard guard(r.lock);
    return r.play;
}

}  // namespace yq
