// A realistic recording session, generated tick by tick as a 2D game would issue it, shared by
// the benchmarks so that capture, its floor and playback all see the same calls.
//
// One tick (about 190 calls):
//   - the camera (type 17), following the player, every tick;
//   - 14 tile lists (type 11, kinds 0, 1 and 9, 20..200 items) that rarely change, and change
//     back (animated water, doors);
//   - 14 sprite lists (type 12, kinds 3, 4, 5 and 7, 4..24 items); each item is an entity that
//     patrols back and forth, so its points come back, and whose name is one of 200 sprites
//     times 4 animation frames; 30% of the lists change each tick;
//   - an 18,432-byte minimap (type 21) every tick, redrawn every 30 ticks;
//   - 110..170 UI labels (type 14; windows open and close), 10 of them counters whose text
//     changes, and 12 chat lines that scroll when a message arrives;
//   - 6 or 7 aux calls (types 22, 23, 24, 25 and, every 10 ticks, 20).
// Every list lives in one host buffer that is rewritten in place when it changes; an unchanged
// list is passed again by the same pointer with the same bytes.
//
// The five-bank shape adds name tags that follow wandering entities (moving labels) and entity
// lists that change every tick, for about 290,000 distinct commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IYQReplay;

namespace yq::bench {

// One host call. Ints and pointers in the order of the type's format letters (see Issue).
struct SessionCall {
    int32_t tick = 0;
    int32_t type = 0;
    int32_t ints[4] = {};
    const void* pointers[2] = {};
};

class RealisticSession {
  public:
    struct Shape {
        int ticks;
        int movingLabels;  // name tags following wandering entities
        int movingLists;   // entity lists changing every tick
    };
    static Shape Realistic() { return Shape{3000, 0, 0}; }
    static Shape FiveBanks() { return Shape{3000, 60, 80}; }

    explicit RealisticSession(Shape shape);
    RealisticSession(const RealisticSession&) = delete;
    RealisticSession& operator=(const RealisticSession&) = delete;

    int Ticks() const { return shape_.ticks; }
    // The calls of tick `tick`, ticks asked for in ascending order from 0. The buffers the calls
    // point at stay valid and unchanged until the next Tick.
    const std::vector<SessionCall>& Tick(int tick);

    // Makes one call on the module, as a host does.
    static void Issue(IYQReplay* replay, const SessionCall& call);
    // The bytes of the call's values and of everything its pointers hand over (texts, list
    // items, the minimap), in call order; nothing for a call the module drops on a tick that
    // its type does not sample.
    static size_t Serialise(const SessionCall& call, uint8_t* out, size_t capacity);

  private:
    struct Entity {
        int32_t baseX, baseY;
        int32_t stepX, stepY;
        int32_t period;  // steps of one patrol leg
        int32_t phase;
        int32_t sprite;  // 0..199
        int32_t value;
    };
    struct DrawList {
        int kind;
        int count;
        std::vector<uint8_t> items;
        std::vector<Entity> entities;
        int32_t state;  // tile lists: which of their two looks
    };

    void BuildTileList(DrawList& list, int index);
    void WriteTiles(DrawList& list);
    void WriteEntities(DrawList& list);
    uint32_t Next();
    int Uniform(int low, int high);

    Shape shape_;
    uint64_t random_;
    std::vector<SessionCall> calls_;
    std::vector<DrawList> tiles_;
    std::vector<DrawList> sprites_;
    std::vector<DrawList> moving_;
    std::vector<std::string> names_;  // 200 sprites x 4 frames
    std::vector<uint8_t> minimap_;
    std::vector<std::string> labels_;
    std::vector<std::string> counters_;
    std::vector<int32_t> counterValues_;
    std::vector<std::string> chatPool_;
    std::vector<std::string> tags_;
    std::vector<Entity> tagEntities_;
    std::string layer_;
    std::string sound_, music_, font_, cursor_, event_, stat_;
    int openWindows_;
};

}  // namespace yq::bench
