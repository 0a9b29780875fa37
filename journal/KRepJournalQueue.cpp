#include "journal/KRepJournalQueue.h"

#include <cstring>

#include "model/LittleEndian.h"
#include "platform/System.h"

namespace yq {

namespace {

uint32_t RoundCapacity(size_t wanted) {
    uint32_t capacity = 64;
    while (capacity < wanted && capacity < (1u << 30))
        capacity <<= 1;
    return capacity;
}

}  // namespace

KRepJournalQueue::KRepJournalQueue(size_t capacity)
    : mask_(RoundCapacity(capacity) - 1), ring_(new uint8_t[mask_ + 1]) {}

void KRepJournalQueue::CopyIn(uint32_t at, const void* bytes, uint32_t size) {
    if (size == 0) return;
    const uint32_t start = at & mask_;
    const uint32_t first = size < Capacity() - start ? size : Capacity() - start;
    std::memcpy(ring_.get() + start, bytes, first);
    if (first < size)
        std::memcpy(ring_.get(), static_cast<const uint8_t*>(bytes) + first, size - first);
}

void KRepJournalQueue::CopyOut(uint32_t at, void* bytes, uint32_t size) const {
    if (size == 0) return;
    const uint32_t start = at & mask_;
    const uint32_t first = size < Capacity() - start ? size : Capacity() - start;
    std::memcpy(bytes, ring_.get() + start, first);
    if (first < size) std::memcpy(static_cast<uint8_t*>(bytes) + first, ring_.get(), size - first);
}

bool KRepJournalQueue::PushSlow(const void* head, uint32_t headSize, const void* tail,
                                uint32_t tailSize, uint32_t keepFree) {
    const uint32_t size = headSize + tailSize;
    if (size < headSize || uint64_t{size} + kLengthSize + keepFree > Capacity()) return false;
    const uint64_t need = uint64_t{kLengthSize} + size + keepFree;
    const uint32_t at = head_.load(std::memory_order_relaxed);
    // The consumer's index only grows, so the room seen here can only get larger.
    if (Capacity() - (at - tailSeen_) < need) {
        tailSeen_ = tail_.load(std::memory_order_acquire);
        if (Capacity() - (at - tailSeen_) < need) return false;
    }
    const uint32_t start = at & mask_;
    if (Capacity() - start >= kLengthSize + size) {
        // The common case: the record lies in one piece.
        uint8_t* out = ring_.get() + start;
        EncodeU32(out, size);
        if (headSize != 0) std::memcpy(out + kLengthSize, head, headSize);
        if (tailSize != 0) std::memcpy(out + kLengthSize + headSize, tail, tailSize);
    } else {
        uint8_t length[kLengthSize];
        EncodeU32(length, size);
        CopyIn(at, length, kLengthSize);
        CopyIn(at + kLengthSize, head, headSize);
        CopyIn(at + kLengthSize + headSize, tail, tailSize);
    }
    // The bytes are in place before the consumer can see the new index.
    head_.store(at + kLengthSize + size, std::memory_order_release);
    return true;
}

uint32_t KRepJournalQueue::Room() {
    tailSeen_ = tail_.load(std::memory_order_acquire);
    return Capacity() - (head_.load(std::memory_order_relaxed) - tailSeen_);
}

bool KRepJournalQueue::Pop(std::vector<uint8_t>* out) {
    return PopInto([out](uint32_t size, uint8_t) {
        out->resize(size);
        return out->data();
    });
}

bool KRepJournalQueue::Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
}

void KRepJournalQueue::PopulateAhead(uint32_t window) {
    if (populated_ >= Capacity()) return;
    // Only a hint of where the producer writes: no byte is read through it. Once it has gone
    // round the ring, the producer has written every page itself.
    const uint32_t at = head_.load(std::memory_order_relaxed);
    const uint64_t wanted = uint64_t{at} + window;
    const uint32_t target =
        at >= Capacity() || wanted >= Capacity() ? Capacity() : static_cast<uint32_t>(wanted);
    if (target <= populated_) return;
    if (!platform::PopulateForWrite(ring_.get() + populated_, target - populated_)) {
        populated_ = Capacity();  // not here: the producer faults its pages in as before
        return;
    }
    populated_ = target;
}

}  // namespace yq
