// The id pool of a frame map: a growable array of 16-bit ids on the C heap. It grows with
// realloc, which for large blocks moves pages instead of copying them, so a pool of hundreds of
// megabytes grows without holding the old and the new copy at once (a vector would, briefly).
// An allocation that fails leaves the pool as it was and reports false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yq {

class KRepIdPool {
  public:
    KRepIdPool() = default;
    ~KRepIdPool();
    KRepIdPool(const KRepIdPool& other);
    KRepIdPool& operator=(const KRepIdPool& other);
    KRepIdPool(KRepIdPool&& other) noexcept;
    KRepIdPool& operator=(KRepIdPool&& other) noexcept;

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    uint16_t* data() { return ids_; }
    const uint16_t* data() const { return ids_; }
    uint16_t& operator[](size_t i) { return ids_[i]; }
    uint16_t operator[](size_t i) const { return ids_[i]; }

    bool push_back(uint16_t id);
    // push_back when the pool has room for it; false, nothing added, when it would have to grow.
    bool PushWithinCapacity(uint16_t id) {
        if (size_ >= capacity_) return false;
        ids_[size_++] = id;
        return true;
    }
    // New ids are 0.
    bool resize(size_t count);
    bool append(const uint16_t* ids, size_t count);
    bool reserve(size_t count);
    // Frees the memory.
    void Release();

  private:
    bool Grow(size_t needed);

    uint16_t* ids_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace yq
