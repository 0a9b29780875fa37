// What the page of `yqr view` carries: every frame group of a replay in play order, as the
// host calls the module's dispatch makes for it, stored once per distinct call.
//
// A replay lists the same command in many groups, and the same draw item in many lists, so the
// data holds each distinct call once (its arguments, without its items), each distinct item
// once, and per group only the indices of its calls. The page inflates the blob (deflated with
// zlib, read back by the browser's DecompressionStream) and draws from it.
//
// The blob, little-endian throughout:
//   u32 J                    byte length of the JSON text that follows
//   J bytes                  the JSON text (UTF-8), then 0 to 3 zero bytes up to a multiple of 4
//   u32 groupBank[G]         bank of each group (1..)
//   i32 groupNumber[G]       its frame group number (the tick it starts at)
//   u32 groupStart[G + 1]    where each group's calls start in groupCalls
//   u32 groupCalls[N]        call indices, in the group's order
//   u32 callItemStart[C + 1] where each call's items start in callItems
//   u32 callItems[R]         item indices, in the list's order
//   u8  minimaps[M * 18432]  the distinct minimap blocks, one after the other
// The JSON text: {"title", "tickRate", "banks", "groups": G, "groupCalls": N, "calls": [C
// calls: {"h" host, "s" slot, "n" name, "a" arguments without "items", "m" minimap index (type
// 21 only)}], "callItems": R, "items": [item objects as `yqr dump --jsonl` writes them],
// "minimaps": M, "minimapBytes": 18432}.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ReplayModel.h"

namespace yqr {

class ViewerData {
  public:
    // Reads every frame group of `model` in play order. `progress` is told (done, total) now
    // and then.
    void Build(ReplayModel& model, const std::function<void(size_t, size_t)>& progress);

    // The blob laid out as above. `tickRate` is the ticks per second the page counts with.
    std::vector<uint8_t> Blob(const std::string& title, double tickRate) const;

    size_t GroupCount() const { return groupBank_.size(); }
    size_t CallCount() const { return calls_.size(); }

  private:
    int BankCount() const;

    std::vector<uint32_t> groupBank_;
    std::vector<int32_t> groupNumber_;
    std::vector<uint32_t> groupStart_{0};
    std::vector<uint32_t> groupCalls_;
    std::vector<std::string> calls_;  // JSON text of each distinct call
    std::vector<uint32_t> callItemStart_{0};
    std::vector<uint32_t> callItems_;
    std::vector<std::string> items_;  // JSON text of each distinct item
    std::vector<std::vector<uint8_t>> minimaps_;
};

}  // namespace yqr
