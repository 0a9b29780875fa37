// Writes a stream of bytes to a file on a helper thread while the caller makes the next ones, so
// that making them and writing them overlap.
//
// The caller fills a ring of kSlots slots of kSlotBytes each: Space gives room in the slot being
// filled, Commit says how much of it now holds bytes; a full slot is handed to the helper, which
// writes the filled slots to the file in the order they were filled, each exactly once, while the
// caller fills the next free one (it waits when every slot is still to be written). The helper
// starts with the first full slot, so a stream shorter than one slot is written by the caller's
// thread alone, at Finish. When the helper cannot be started, or the ring cannot be allocated
// (then the slots are one small buffer inside the object), the caller's thread writes each slot
// itself as it fills: the same bytes in the same order.
//
// Bytes the caller holds elsewhere (KRepUnpackedImage's pieces) are written without the ring:
// WriteBorrowed queues them in the same order as the slots (the helper writes them a slot's
// worth at a time), and the caller keeps them unchanged until Finish or Abandon has returned.
//
// Threads: one caller thread uses the object; the file is written by the helper between the
// first hand-over and Finish or Abandon, and must not be touched by anyone else meanwhile. Both
// end the helper before they return, so afterwards the file belongs to the caller again.
#pragma once

#include <memory>

#include "file/IFile.h"
#include "platform/KCondVar.h"
#include "platform/KCriticalSection.h"

namespace yq {

namespace platform {
struct ThreadHandle;
}

class KRepWriteBehind {
  public:
    static constexpr int kSlots = 4;
    static constexpr int kSlotBytes = 256 * 1024;
    // The one slot used when the ring cannot be allocated.
    static constexpr int kFallbackSlotBytes = 32 * 1024;

    explicit KRepWriteBehind(IFile* dst);
    // Abandons what Finish has not written.
    ~KRepWriteBehind();
    KRepWriteBehind(const KRepWriteBehind&) = delete;
    KRepWriteBehind& operator=(const KRepWriteBehind&) = delete;

    // Room for up to *capacity bytes (1 or more) at the end of the slot being filled; *capacity
    // is lowered to what is left in the slot.
    unsigned char* Space(int* capacity);
    // The first n bytes of the last Space now hold bytes to write (0 <= n <= its capacity).
    void Commit(int n);
    // Queues `size` bytes at `data` to be written after everything committed or queued before
    // them (written here, at once, when there is no helper).
    void WriteBorrowed(const unsigned char* data, int size);
    // Writes every committed byte, ends the helper and returns whether every write succeeded.
    // Nothing more may be committed afterwards.
    bool Finish();
    // Ends the helper without writing the slots it has not taken yet (the one it is writing
    // is finished). For a caller that gives the file up.
    void Abandon();

  private:
    static void HelperMain(void* self);
    void WriteSlots();
    // Hands the slot being filled to the helper (or writes it when there is none) and moves on
    // to the next free slot. The helper is started at the first full slot only.
    void HandOver(bool mayStartHelper);
    // Starts the helper unless it was tried already; true when there is one.
    bool HaveHelper();
    // Under lock_: queues a write, waiting while the queue is full.
    void Queue(const unsigned char* data, int size, int slot);
    void EndHelper(bool abandon);
    unsigned char* Slot(int index) const;

    IFile* dst_;
    std::unique_ptr<unsigned char[]> ring_;  // kSlots * kSlotBytes, or null
    unsigned char fallback_[kFallbackSlotBytes];
    int slotBytes_;
    int slots_;
    // The caller's side: the slot being filled and how many bytes it holds.
    int fill_ = 0;
    int fillUsed_ = 0;
    bool helperTried_ = false;
    bool ended_ = false;
    platform::ThreadHandle* helper_ = nullptr;

    // Shared with the helper, under lock_: the writes still to make, oldest first, in
    // queue_[queueHead_ .. queueHead_ + queued_ - 1] (modulo kQueue); an entry of a ring slot
    // names it, a borrowed one has slot -1. The filled slots are head_ .. head_ + waiting_ - 1
    // (modulo slots_), so the slot being filled is head_ + waiting_.
    struct Pending {
        const unsigned char* data;
        int size;
        int slot;
    };
    static constexpr int kQueue = 64;
    platform::KCriticalSection lock_;
    platform::KCondVar changed_;
    Pending queue_[kQueue] = {};
    int queueHead_ = 0;
    int queued_ = 0;
    int head_ = 0;
    int waiting_ = 0;
    bool closing_ = false;  // no more slots come: the helper ends once it has written them
    bool abandon_ = false;  // the helper ends after the write it is in
    bool failed_ = false;   // a write did not write every byte
};

}  // namespace yq
