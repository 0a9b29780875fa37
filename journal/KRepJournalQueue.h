// A bounded single-producer / single-consumer queue of byte records, through which the capture
// thread hands journal records to the writer thread without ever waiting for it.
//
// A ring of Capacity() bytes (a power of two); each record takes a u32 length and its bytes,
// wrapping around the end of the ring where it has to. The producer's Push and the consumer's
// Pop each touch only their own index and read the other's; the indices count bytes and wrap
// at 2^32, so "used" is always head - tail. Push never blocks and never allocates: a record
// that does not fit is refused. Pop copies the record out, so its bytes may be reused at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "model/LittleEndian.h"

namespace yq {

class KRepJournalQueue {
  public:
    static constexpr uint32_t kLengthSize = 4;

    // `capacity` is rounded up to a power of two, at least 64 and at most 2^30 bytes. The ring
    // is allocated here, once, and left untouched until records arrive (its pages cost nothing
    // before a recording uses them, and no more than PopulateAhead's window ahead of it).
    explicit KRepJournalQueue(size_t capacity);
    KRepJournalQueue(const KRepJournalQueue&) = delete;
    KRepJournalQueue& operator=(const KRepJournalQueue&) = delete;

    uint32_t Capacity() const { return mask_ + 1; }

    // Producer. Appends one record made of `headSize` bytes at `head` followed by `tailSize`
    // bytes at `tail` (either may be empty). False, nothing queued, when the ring lacks room
    // for it and `keepFree` bytes more (room kept for a record that must fit after it).
    // Inline, so that a caller's fixed record size turns the copies into a few moves: the
    // capture thread pushes one small record per listed id.
    bool Push(const void* head, uint32_t headSize, const void* tail = nullptr,
              uint32_t tailSize = 0, uint32_t keepFree = 0) {
        const uint32_t size = headSize + tailSize;
        if (size < headSize) return false;
        uint8_t* out = Reserve(size, keepFree);
        if (out == nullptr) return PushSlow(head, headSize, tail, tailSize, keepFree);
        if (headSize != 0) std::memcpy(out, head, headSize);
        if (tailSize != 0) std::memcpy(out + headSize, tail, tailSize);
        Publish(size);
        return true;
    }

    // Producer, for a record written in place: where its `size` bytes go, when the room for it
    // and `keepFree` bytes more is known already and the record fits in one piece before the
    // ring's end; null otherwise (Push then). Nothing is queued until Publish(size) with the
    // same size; the bytes are written in between, and no other producer call comes between
    // the two.
    uint8_t* Reserve(uint32_t size, uint32_t keepFree = 0) {
        const uint32_t at = head_.load(std::memory_order_relaxed);
        const uint32_t start = at & mask_;
        // The room test also rules out a size that exceeds the ring.
        if (size > mask_ ||
            uint64_t{Capacity() - (at - tailSeen_)} < uint64_t{kLengthSize} + size + keepFree ||
            Capacity() - start < kLengthSize + size)
            return nullptr;
        uint8_t* out = ring_.get() + start;
        EncodeU32(out, size);
        return out + kLengthSize;
    }
    void Publish(uint32_t size) {
        // The bytes are in place before the consumer can see the new index.
        head_.store(head_.load(std::memory_order_relaxed) + kLengthSize + size,
                    std::memory_order_release);
    }

    // Producer. The bytes of records (each kLengthSize more than its own size) that fit now;
    // only grows until the next Push.
    uint32_t Room();

    // Consumer. Moves the oldest record into `out` (resized to it); false when the queue is
    // empty.
    bool Pop(std::vector<uint8_t>* out);
    // Consumer. Moves the oldest record to where `place(size, first)` says (a uint8_t* with
    // room for its `size` bytes; `first` is the record's first byte, 0 for an empty record, so
    // that the place may depend on the record's kind), or drops it when that is null; false
    // when the queue is empty.
    template <class Place>
    bool PopInto(Place&& place) {
        const uint32_t at = tail_.load(std::memory_order_relaxed);
        const uint32_t end = head_.load(std::memory_order_acquire);
        if (end == at) return false;
        uint8_t length[kLengthSize];
        CopyOut(at, length, kLengthSize);
        const uint32_t size = DecodeU32(length);
        uint8_t first = 0;
        if (size != 0) CopyOut(at + kLengthSize, &first, 1);
        uint8_t* out = place(size, first);
        if (out != nullptr) CopyOut(at + kLengthSize, out, size);
        // The bytes are copied out before the producer may reuse them.
        tail_.store(at + kLengthSize + size, std::memory_order_release);
        return true;
    }
    bool Empty() const;
    // Bytes queued and not popped yet, lengths included (exact on the consumer's side; on the
    // producer's, at most what is queued).
    uint32_t Used() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
    }
    // Consumer. On the producer's first lap round the ring, makes the ring's pages up to
    // `window` bytes past its index resident before it writes them, so that the page faults of
    // a fresh ring are taken on the consumer's thread rather than the producer's. Nothing once
    // the whole ring is, or when the system cannot do it.
    void PopulateAhead(uint32_t window);

  private:
    // Push when the room must be read again or the record wraps around the ring's end.
    bool PushSlow(const void* head, uint32_t headSize, const void* tail, uint32_t tailSize,
                  uint32_t keepFree);
    void CopyIn(uint32_t at, const void* bytes, uint32_t size);
    void CopyOut(uint32_t at, void* bytes, uint32_t size) const;

    uint32_t mask_;
    std::unique_ptr<uint8_t[]> ring_;
    // Bytes pushed (written by the producer only) and bytes popped (the consumer only), each
    // on a cache line of its own so that neither thread's writes slow the other's reads. The
    // producer keeps the last popped count it saw and reloads it only when the ring looks full.
    alignas(64) std::atomic<uint32_t> head_{0};
    uint32_t tailSeen_ = 0;
    alignas(64) std::atomic<uint32_t> tail_{0};
    // Consumer only: the bytes at the ring's start that PopulateAhead has made resident.
    uint32_t populated_ = 0;
};

}  // namespace yq
