/*
 * Keeps 16-bit ids in one block from the C allocator. Adding ids goes through Grow, which enlarges
 * the block by at least half, while copying and reserve ask for an exact size. Either may move the
 * block, so pointers from data() last only until more room is needed.
 */
#include "model/KRepIdPool.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace yq {

KRepIdPool::~KRepIdPool() {
    Release();
}

// The member initialisers have already made ids_ null, so the Release inside the assignment frees
// nothing.
KRepIdPool::KRepIdPool(const KRepIdPool& other) {
    *this = other;
}

KRepIdPool& KRepIdPool::operator=(const KRepIdPool& other) {
    if (this == &other) return *this;
    Release();
    // The old ids are gone by now, so a failed allocation leaves this pool empty.
    if (other.size_ > 0 && reserve(other.size_)) {
        std::memcpy(ids_, other.ids_, other.size_ * sizeof(uint16_t));
        size_ = other.size_;
    }
    return *this;
}

KRepIdPool::KRepIdPool(KRepIdPool&& other) noexcept
    : ids_(std::exchange(other.ids_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

KRepIdPool& KRepIdPool::operator=(KRepIdPool&& other) noexcept {
    if (this == &other) return *this;
    Release();
    ids_ = std::exchange(other.ids_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

bool KRepIdPool::Grow(size_t needed) {
    if (needed <= capacity_) return true;
    // Growth by half keeps push_back amortised constant: a full pool of 1024 asked for 1025 gets
    // 1536.
    size_t target = capacity_ + capacity_ / 2;
    if (target < needed) target = needed;
    if (target < 1024) target = 1024;
    if (target > SIZE_MAX / sizeof(uint16_t)) return false;
    void* grown = std::realloc(ids_, target * sizeof(uint16_t));
    if (grown == nullptr) return false;
    ids_ = static_cast<uint16_t*>(grown);
    capacity_ = target;
    return true;
}

bool KRepIdPool::push_back(uint16_t id) {
    if (!Grow(size_ + 1)) return false;
    ids_[size_++] = id;
    return true;
}

bool KRepIdPool::resize(size_t count) {
    if (count > size_) {
        if (!Grow(count)) return false;
        // realloc leaves the added memory uninitialised.
        std::memset(ids_ + size_, 0, (count - size_) * sizeof(uint16_t));
    }
    size_ = count;
    return true;
}

bool KRepIdPool::append(const uint16_t* ids, size_t count) {
    // An empty list may come with a null pointer, which must not reach memcpy.
    if (count == 0) return true;
    if (!Grow(size_ + count)) return false;
    std::memcpy(ids_ + size_, ids, count * sizeof(uint16_t));
    size_ += count;
    return true;
}

bool KRepIdPool::reserve(size_t count) {
    if (count <= capacity_) return true;
    void* grown = std::realloc(ids_, count * sizeof(uint16_t));
    if (grown == nullptr) return false;
    ids_ = static_cast<uint16_t*>(grown);
    capacity_ = count;
    return true;
}

// Resetting the fields lets the pool be filled again, and a repeated Release frees only null.
void KRepIdPool::Release() {
    std::free(ids_);
    ids_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace yq
