// What a seek needs to know about a replay, built by the loader while the replay loads: the tick
// of every frame group, numbered across banks in playing order (index 0 is bank 1's first group),
// and, for every bank, the state a playback from the start has reached when that bank begins.
//
// The state of a playback that a later frame group depends on is
//   - the draw-list buffer: a decode rewrites only the items it decodes, and inside an item only
//     the fields it writes (a name leaves the rest of its field), so the buffer the host is handed
//     for a list carries bytes of earlier lists;
//   - the latest type-17, type-20 and type-21 command played before the group (the catch-up);
//   - the lead-in's type-1 and type-12 calls (the catch-up hands them again, the type-12 calls
//     with the very buffer bytes they were handed).
// A bank's checkpoint keeps the buffer only up to the highest byte any list has written so far;
// beyond it the buffer still holds what it held when the playback was opened (`opening_`).
//
// The playback from the start, as the walk follows it: bank 1's groups before the lead-in's stop
// group L, the part of group L the lead-in plays (up to its first command of type 11, 13 or 14),
// then groups L, L + 1, ... in full, as PlayFrame plays them. The buffer the walk keeps assumes a
// draw host is set (without one nothing is decoded). The walk looks ids up without storing the
// empty entry a playback stores for an id in a gap of a table's ids (the recorder writes dense
// ids, so only a file written otherwise has gaps): in such a file the lookups after a gap was
// filled (ReverseCount grows with it) may differ after a seek. "Before group g" means in groups of
// a lower index, so the lead-in's part of group L counts for the buffer of group L but not for its
// catch-up commands.
//
// Loader thread only while it is built and while a seek is prepared; the host's thread reads the
// group numbering once the playback plays, when nothing changes it any more.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "file/IRepReadObserver.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "model/KRepOwnedCommand.h"

namespace yq {

class KRepSeekIndex {
  public:
    // The catch-up's state commands, in the order they are handed: types 17, 20 and 21.
    static constexpr int kStateTypes = 3;
    static constexpr int32_t kStateType[kStateTypes] = {17, 20, 21};

    // A latest state command as a checkpoint keeps it: a copy of its block, or, for a type-21
    // command (18 KB, a different one in almost every bank), where its entry lies in the file.
    struct KeptCommand {
        KRepOwnedCommand copy;
        int32_t type = 0;
        int64_t entryAt = -1;
        int size = 0;
    };

    // Tells the index, while a bank is read, where the type-21 entries it keeps lie; and, for
    // a table named by FollowLongestList, the longest list of LongestListOf, taken entry by entry
    // as each block is read (while it is fresh) instead of by a walk over the table afterwards.
    class EntryOffsets final : public IRepReadObserver {
      public:
        // Forgets the offsets and the table followed.
        void Clear();
        // The entry offset of the kept type-21 entry with this id; -1 when none was seen.
        int64_t OffsetOf(uint16_t id) const;
        // From now on the bank entries kept are looked up in `commands`, the table they are
        // read into, empty so far, and the longest list among them up to `capacity` bytes is
        // kept; until Clear or a call with null, which follows no table any more.
        void FollowLongestList(const KRepCommandDict* commands, int capacity);
        // LongestListOf(commands, capacity) of the table followed, read whole; -1 when no table
        // is followed, or when an id kept lies beyond what a lookup reaches (above
        // ReverseCount(): a table read from a file with gaps in its ids).
        int LongestList() const;
        void OnSection(Section, int, int64_t) override {}
        void OnEntry(Section section, int64_t offset, uint16_t id, int type, int,
                     bool kept) override;
        void OnGroup(int64_t, int32_t, int) override {}
        void OnFault(Section, int64_t, Fault, int64_t) override {}

      private:
        std::vector<std::pair<uint16_t, int64_t>> offsets_;
        const KRepCommandDict* followed_ = nullptr;
        int capacity_ = 0;
        int longest_ = 0;
        uint16_t highestKept_ = 0;
    };

    // A playback's state at one point of the walk. `latest` points into a bank's command table
    // (`kept` -1), or at the copy the index keeps under `kept`; null when there is none yet or
    // the kept command is only an offset (Kept(kept) tells where to read it).
    struct Walk {
        uint8_t* buffer = nullptr;
        int capacity = 0;   // bytes at `buffer`; a list that would write beyond is not decoded
        int highWater = 0;  // bytes of `buffer` any list has written so far
        const KRepCommand* latest[kStateTypes] = {};
        uint16_t latestId[kStateTypes] = {};
        int kept[kStateTypes] = {-1, -1, -1};
        // The draw lists met since the walk last decoded, by id in the bank's table, in the
        // order the playback decodes them; decoded when the walk of a bank ends.
        std::vector<uint16_t> lists;
        // One bit per id: lists already decoded in the current pass (DecodeLists).
        std::vector<uint64_t> decoded;
    };

    // One lead-in call of type 1 or 12 as the catch-up hands it again; `list` holds the buffer
    // bytes a type-12 call was handed (count items of its kind).
    struct LeadInCall {
        KRepOwnedCommand command;
        std::vector<uint8_t> list;
    };

    KRepSeekIndex() = default;
    KRepSeekIndex(const KRepSeekIndex&) = delete;
    KRepSeekIndex& operator=(const KRepSeekIndex&) = delete;

    // Frees everything; the index then numbers no group.
    void Clear();

    // The buffer as the playback found it when it was opened; the walk starts from it.
    void SetOpeningBuffer(const uint8_t* buffer);
    // Once every bank was added: keeps only the first `bytes` of the opening buffer, the most
    // that any list of the replay hands the host (the walk's high water at the end), since no
    // host call ever shows the bytes beyond. Walks from then on need only that many bytes.
    void KeepOpeningUpTo(int bytes);
    int BufferBytes() const { return static_cast<int>(opening_.size()); }
    // A type-1 or type-12 call the lead-in has just made; `buffer` is the module's draw-list
    // buffer after the call. Other commands are not kept.
    void AddLeadInCall(const KRepCommand& command, const uint8_t* buffer);
    const std::vector<LeadInCall>& LeadInCalls() const { return leadIn_; }
    // Where the lead-in stopped: its stop group's position in bank 1.
    void SetLeadInStop(int position) { leadInStop_ = position; }

    // Appends the groups of the next bank (bank 1 first). The checkpoint of a bank after the
    // first is taken from `walk` as it stands, which must be at the end of the previous bank
    // after KeepLatest. False when memory runs out.
    bool AddBank(const KRepFrameMap& frames, const Walk& walk);
    // Keeps the walk's latest commands that point into a bank's table (which will be emptied):
    // copies, or for type 21 the offset `offsets` saw while that bank was read. False when
    // memory runs out.
    bool KeepLatest(Walk* walk, const EntryOffsets& offsets);
    const KeptCommand& Kept(int index) const { return kept_[static_cast<size_t>(index)]; }

    int BankCount() const { return static_cast<int>(firstGroup_.size()); }
    int GroupCount() const { return static_cast<int>(ticks_.size()); }
    // The tick that keys group `index`; -1 outside 0..GroupCount() - 1.
    int32_t Tick(int index) const;
    // The bank (1..) holding group `index` and its position there; false outside.
    bool Locate(int index, int* bank, int* position) const;
    int FirstGroupOf(int bank) const;

    // Puts the walk at the start of bank `bank` (1..BankCount()): the buffer as it was then,
    // the latest commands before it. False when the kept buffer could not be unpacked.
    bool StartWalkAt(int bank, Walk* walk) const;
    // Moves the walk from the start of bank `bank` over its groups before `position`, as the
    // playback from the start plays them (bank 1 with its lead-in). False when `stop` asked to
    // stop on the way.
    template <class Stop>
    bool WalkBank(int bank, int position, const KRepFrameMap& frames, KRepCommandDict* commands,
                  KRepStringDict* strings, KRepPointDict* points, KRepNamedRefDict* namedRefs,
                  Walk* walk, Stop stop) const {
        walk->lists.clear();
        if (bank == 1 && position >= leadInStop_) {
            if (!WalkGroups(0, leadInStop_, frames, commands, walk, stop)) return false;
            WalkLeadInPart(leadInStop_, frames, commands, walk);
            if (!WalkGroups(leadInStop_, position, frames, commands, walk, stop)) return false;
        } else if (!WalkGroups(0, position, frames, commands, walk, stop)) {
            return false;
        }
        DecodeLists(*commands, strings, points, namedRefs, walk);
        return true;
    }

    // Instead of WalkBank for the last bank, whose end no checkpoint needs: raises the walk's
    // high water to the longest list of the bank's table, so that the bytes a seek restores
    // still cover every list the bank can decode.
    static void CoverLastBank(const KRepCommandDict& commands, Walk* walk);
    // The same in two steps, for a bank decoded before the walk starts: the longest list of
    // the table that fits `capacity` bytes (0: none), then the walk's high water raised to it.
    static int LongestListOf(const KRepCommandDict& commands, int capacity);
    static void CoverLastBankWith(int longestList, Walk* walk);

    // Heap bytes the index holds.
    int64_t HeapBytes() const;

  private:
    struct Checkpoint {
        // The walk's buffer up to its high water, deflated (lists repeat their layouts).
        std::vector<uint8_t> buffer;
        int bytes = 0;                           // the high water
        int latest[kStateTypes] = {-1, -1, -1};  // indexes into kept_
    };

    // Groups [from, to) of `frames` in full: lists noted for DecodeLists, the latest state
    // commands taken.
    template <class Stop>
    bool WalkGroups(int from, int to, const KRepFrameMap& frames, const KRepCommandDict* commands,
                    Walk* walk, Stop stop) const {
        int position = 0;
        for (auto group = frames.begin(); group != frames.end() && position < to;
             ++group, ++position) {
            if (position < from) continue;
            if (stop()) return false;
            for (uint16_t id : group->second)
                WalkCommand(id, commands->PeekById(id), walk);
        }
        return true;
    }
    static void WalkCommand(uint16_t id, const KRepCommand* command, Walk* walk);
    // The lead-in's part of group `position`: its lists up to its first command of type 11, 13
    // or 14, without taking state commands.
    static void WalkLeadInPart(int position, const KRepFrameMap& frames,
                               const KRepCommandDict* commands, Walk* walk);
    // Decodes the noted lists into the walk's buffer, leaving the buffer as decoding every one
    // of them in order would. A list decodes to the same bytes at the same places wherever it
    // comes (nothing it writes depends on the buffer, and the tables do not change within a
    // bank), so every occurrence but its last is rewritten by that last one: each list is
    // decoded once, at its last occurrence.
    static void DecodeLists(const KRepCommandDict& commands, KRepStringDict* strings,
                            KRepPointDict* points, KRepNamedRefDict* namedRefs, Walk* walk);

    std::vector<int32_t> ticks_;           // every group's tick, in playing order
    std::vector<int32_t> firstGroup_;      // per bank (index bank - 1): its first group's index
    std::vector<Checkpoint> checkpoints_;  // per bank; bank 1's is the opening state
    std::deque<KeptCommand> kept_;         // the latest commands the checkpoints refer to
    std::vector<uint8_t> opening_;
    std::vector<LeadInCall> leadIn_;
    int leadInStop_ = 0;
};

}  // namespace yq
