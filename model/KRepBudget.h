// The memory budget of one playback: every table the player holds at the same time (strings,
// named references, the two point tables and the two banks) is charged here before the reader
// allocates it, and a read that would pass the limit fails instead.
//
// The limit, 512 MiB, is sized for the largest bank a real recording produces, with room to
// spare, while staying well inside the 2 GiB address space of the 32-bit host:
//   - a bank holds at most 65,534 distinct commands; at an average of 1 KiB per block (draw
//     lists are the large ones) that is 65,534 x (1,024 + 32) = 66 MiB;
//   - its frame groups: an hour at 60 ticks per second is 72,000 groups; at 200 ids per group
//     that is 72,000 x (12 + 400) = 28 MiB;
//   - two such banks 188 MiB, two full point tables 2 x 65,535 x 16 = 2 MiB, a full named-
//     reference table 1 MiB, a full string table of 256-byte texts 65,535 x (257 + 32) = 18 MiB:
//     about 210 MiB together.
// The recorder's hard limits would allow more (65,534 blocks of 20,486 bytes is 1.3 GiB for one
// bank), but no 32-bit host could hold two of those; such a file is refused as over budget.
//
// The costs below are what an entry takes in memory, rounded up, and never less than the bytes
// it takes in the file: the unpacking uses the same costs to refuse a section that could never
// be loaded before it is written to disk.
#pragma once

#include <cstdint>

namespace yq {

class KRepBudget {
  public:
    static constexpr int64_t kPlaybackBytes = int64_t{512} * 1024 * 1024;

    // Bytes charged per entry: heap block or text plus table bookkeeping.
    static constexpr int64_t kEntryOverhead = 32;
    static constexpr int64_t CommandCost(int size) { return size + kEntryOverhead; }
    static constexpr int64_t StringCost(int length) { return length + 1 + kEntryOverhead; }
    static constexpr int64_t kPointCost = 16;
    static constexpr int64_t kNamedRefCost = 16;
    // A frame group: its 12-byte entry and 2 bytes per id.
    static constexpr int64_t GroupCost(int ids) { return 12 + int64_t{2} * ids; }

    explicit KRepBudget(int64_t limit = kPlaybackBytes) : limit_(limit) {}

    // Takes `bytes` from the budget; false, and nothing taken, when that would pass the limit
    // or `bytes` is negative.
    bool Take(int64_t bytes);
    // Gives back what was taken (never below 0).
    void Give(int64_t bytes);
    int64_t Used() const { return used_; }
    int64_t Limit() const { return limit_; }
    // True once a Take was refused, until Reset.
    bool Exceeded() const { return exceeded_; }
    void Reset();

  private:
    int64_t limit_;
    int64_t used_ = 0;
    bool exceeded_ = false;
};

}  // namespace yq
