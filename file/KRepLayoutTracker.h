// Follows the layout of an unpacked replay file while it is being inflated, so that the unpack
// writes no more than the readers can ever look at.
//
// The header (KRepHeader.h) names the sections a playback reads: the named-reference and the
// string section, point tables 0 .. (bankCount - 1) / 3 and banks 1 .. bankCount (at most 127).
// Each section is parsed from its offset exactly as the readers in KYQRFile consume it
// (ReplayFormat.h): a count, then entries whose sizes come from their own heads. Once every named
// section has ended, nothing after the furthest end is ever read: the unpack stops there. A
// section that a reader gives up on part way (a negative count, a negative frame group, after
// which the reader also closes the file) makes the file "damaged": the recorder never writes
// one, and a playback would end early, at that section, as if the replay ended there.
//
// Bounds, so that a small hostile file cannot make a huge one:
//   - bytes 0..3 that are not the magic mean "not a replay" (the load would refuse it anyway);
//   - a section whose memory cost (KRepBudget) passes the playback budget makes the file "too
//     large"; so do the sections a playback holds from its start (strings, named references,
//     point tables 0 and 1, banks 1 and 2) when their costs together pass the budget;
//   - a count whose entries, at their smallest, would pass the budget or reach past the largest
//     offset an int32 holds cannot be loaded either, but such a count is also what damage or a
//     cut makes of a sound file. So nothing more is written from there on, and the bytes are
//     only counted (kCounting): when as many arrive as the smallest entries need, the file is
//     "too large"; when the input ends first, the count cannot fit in what the file holds, and
//     the unpack ends with its input, as for any file cut short.
// Sections that start beyond the bytes that arrive are simply never complete; the unpack then
// ends with its input, as for any file cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/KRepHeader.h"

namespace yq {

class KRepLayoutTracker {
  public:
    enum class State { kReading, kComplete, kNotReplay, kTooLarge, kCounting, kDamaged };

    // The largest unpacked file: offsets are int32.
    static constexpr int64_t kMaxFileBytes = 0x7FFFFFFF;

    KRepLayoutTracker();

    // Takes the next `size` bytes of the unpacked file. Returns how many of them the file needs:
    // all of them while reading; up to the end of the layout when it completes inside them; 0
    // once the state is no longer kReading (kCounting goes on counting them).
    size_t Feed(const uint8_t* data, size_t size);

    State GetState() const { return state_; }
    // The bytes fed and needed so far; after kComplete, the length of the needed file; in
    // kCounting and kDamaged, every byte fed.
    int64_t Position() const { return position_; }
    // Once the header has arrived, the largest offset it names a section at (the file is at
    // least that long when it loads); 0 before.
    int64_t FurthestSectionStart() const { return furthestStart_; }

  private:
    enum class Kind : uint8_t { kFixed, kStrings, kBank };
    enum class Phase : uint8_t { kCount, kEntries, kGroupCount, kGroups, kDone };

    struct Section {
        int64_t start = 0;
        int64_t cursor = 0;  // next byte this section's parse needs
        Kind kind = Kind::kFixed;
        Phase phase = Phase::kCount;
        bool atStart = false;  // held from the playback's start
        int fixedSize = 0;     // entry size of a kFixed section
        int64_t fixedCost = 0;
        int32_t count = 0;
        int32_t index = 0;
        int64_t skip = 0;  // bytes of the current entry still to pass
        uint8_t head[8] = {};
        int headHave = 0;
        int64_t cost = 0;
    };

    void HeaderComplete();
    void AddSection(int32_t offset, Kind kind, bool atStart, int fixedSize, int64_t fixedCost);
    // Feeds the bytes [base, base + size) to one section.
    void FeedSection(Section& section, int64_t base, const uint8_t* data, size_t size);
    // Interprets a complete head; false when the file is too large, or may be (a count that
    // only the bytes still to come can prove: countedEnd_ is set then).
    bool HeadDone(Section& section);
    // A head the readers give up on: the section ends, the file is damaged. True.
    bool GivenUp(Section& section);
    bool Charge(Section& section, int64_t cost);
    bool CountFits(const Section& section, int32_t count, int minEntry);
    // kComplete once every section is done and the header has arrived.
    void CheckComplete();
    // kCounting: `size` more bytes arrived.
    void Count(size_t size);

    State state_ = State::kReading;
    int64_t position_ = 0;
    uint8_t header_[KRepHeader::kSize] = {};
    int headerSize_ = KRepHeader::kSize;
    bool headerDone_ = false;
    std::vector<Section> sections_;
    int64_t startCost_ = 0;
    int64_t end_ = 0;  // furthest byte any section has needed
    int64_t furthestStart_ = 0;
    // kCounting: the file is too large once this many bytes have arrived.
    int64_t countedEnd_ = 0;
};

}  // namespace yq
