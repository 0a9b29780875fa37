/*
 * Builds, tick by tick, a repeatable stream of drawing commands resembling a game screen, and
 * turns each into a RecordCommand call or into plain bytes. The constructor lays out names, lists,
 * labels and start positions; Tick advances them and returns that tick's commands, which Issue and
 * Serialise take one at a time. The commands point into the session's own buffers, which the next
 * Tick rewrites, so they must be used before then. All random choices share one generator: adding
 * or moving a draw changes everything drawn after it.
 */
#include "bench/RealisticSession.h"

#include <cstdio>
#include <cstring>

#include "IYQReplay.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"

namespace yq::bench {

namespace {

constexpr int kTileLists = 14;
constexpr int kSpriteLists = 14;
constexpr int kSprites = 200;
constexpr int kFrames = 4;
// This is 192 rows of 96 bytes, the row width Tick uses when it fills the map.
constexpr int kMinimapBytes = 18432;
// The first kCounters of these are the captions of the counters, so Tick draws only the other 100
// as fixed labels.
constexpr int kBaseLabels = 110;
constexpr int kWindows = 6;
constexpr int kWindowLabels = 10;
constexpr int kCounters = 10;
constexpr int kChatLines = 12;
constexpr int kChatPool = 64;
constexpr int kChatEvery = 45;
constexpr int kMovingListItems = 8;

// Position along a patrol: out for `period` steps, back for as many.
int32_t Patrol(int32_t phase, int32_t period) {
    // The result runs from 0 to period: with period 6, phase 8 gives 12 - 8 = 4. The period must
    // be above zero and the phase must not be negative.
    const int32_t at = phase % (2 * period);
    return at < period ? at : 2 * period - at;
}

// True means the call is left out of the serialised bytes. A type 14 call is dropped at tick 7 and
// kept at tick 9, while type 12 is kept at every tick.
bool Sampled(int32_t type, int32_t tick) {
    return (type == 11 || type == 13 || type == 14 || type == 21) && tick % 3 != 0;
}

}  // namespace

RealisticSession::RealisticSession(Shape shape)
    : shape_(shape), random_(0x9E3779B97F4A7C15ull), openWindows_(0) {
    names_.reserve(kSprites * kFrames);
    static const char* const kFamilies[] = {"orc",   "elf",  "slime", "knight", "bat",
                                            "ghost", "wolf", "mage",  "golem",  "spider"};
    // WriteEntities looks a name up at sprite * kFrames + frame, so the frames must stay the inner
    // loop: sprite 12, frame 3 is entry 51.
    for (int s = 0; s < kSprites; ++s)
        for (int f = 0; f < kFrames; ++f) {
            char name[64];
            std::snprintf(name, sizeof name, "actors/%s_%03d/walk_%d", kFamilies[s % 10], s, f);
            names_.push_back(name);
        }

    for (int i = 0; i < kTileLists; ++i) {
        DrawList list;
        BuildTileList(list, i);
        tiles_.push_back(std::move(list));
    }

    auto makeEntity = [this](int periodLow, int periodHigh) {
        Entity e;
        e.baseX = Uniform(0, 200) * 16;
        e.baseY = Uniform(0, 150) * 16;
        e.stepX = Uniform(-1, 1) * 4;
        e.stepY = Uniform(-1, 1) * 4;
        // With both steps zero the entity would stand still, and the moving lists need new
        // positions at every tick.
        if (e.stepX == 0 && e.stepY == 0) e.stepX = 4;
        e.period = Uniform(periodLow, periodHigh);
        // Needs the period drawn just before. Starting anywhere in the round trip keeps the
        // entities of a list from all turning together.
        e.phase = Uniform(0, 2 * e.period - 1);
        e.sprite = Uniform(0, kSprites - 1);
        e.value = Uniform(50, 500);
        return e;
    };
    static const int kSpriteKinds[] = {3, 4, 5, 7};
    for (int i = 0; i < kSpriteLists; ++i) {
        DrawList list;
        list.kind = kSpriteKinds[i % 4];
        list.count = Uniform(4, 24);
        list.state = 0;
        for (int e = 0; e < list.count; ++e)
            list.entities.push_back(makeEntity(6, 20));
        // WriteEntities fills only the fields that go with the kind; the zeros give the remaining
        // bytes a fixed value.
        list.items.assign(static_cast<size_t>(list.count) * draw_list::ItemSize(list.kind), 0);
        WriteEntities(list);
        sprites_.push_back(std::move(list));
    }
    for (int i = 0; i < shape_.movingLists; ++i) {
        DrawList list;
        list.kind = i % 2 == 0 ? 3 : 4;
        list.count = kMovingListItems;
        list.state = 0;
        for (int e = 0; e < list.count; ++e)
            list.entities.push_back(makeEntity(6, 20));
        list.items.assign(static_cast<size_t>(list.count) * draw_list::ItemSize(list.kind), 0);
        WriteEntities(list);
        moving_.push_back(std::move(list));
    }

    minimap_.assign(kMinimapBytes, 0);

    static const char* const kUi[] = {"Inventory", "Quest log", "Map",   "Skills",
                                      "Guild",     "Friends",   "Mail",  "Shop",
                                      "Options",   "Help",      "Party", "Achievements"};
    for (int i = 0; i < kBaseLabels + kWindows * kWindowLabels; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %d", kUi[i % 12], i / 12);
        labels_.push_back(text);
    }
    // An empty text marks a counter not yet written, which makes the first Tick fill all of them
    // whatever its number.
    counters_.assign(kCounters, std::string());
    for (int i = 0; i < kCounters; ++i)
        counterValues_.push_back(Uniform(0, 1000));
    for (int i = 0; i < kChatPool; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, "[player%02d]: message number %d, see you at the gate",
                      i % 17, i);
        chatPool_.push_back(text);
    }
    for (int i = 0; i < shape_.movingLabels; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Wanderer%03d", i);
        tags_.push_back(text);
        // The steps are replaced below by 1 across and 0 or 1 down, so a tag shifts by one unit
        // per tick and walks at least 1500 ticks between turns.
        Entity e = makeEntity(1500, 3000);
        e.stepX = 1;
        e.stepY = Uniform(0, 1);
        tagEntities_.push_back(e);
    }
    layer_ = "entities";
    sound_ = "sfx/footstep";
    music_ = "music/field_theme";
    font_ = "fonts/ui_small";
    cursor_ = "cursor/pointer";
    event_ = "stats/frame";
    stat_ = "stats/ping";
}

// The state must not be zero, because the shifts would then keep it at zero for good; the nonzero
// seed rules that out. The result is the upper half of the 64-bit product.
uint32_t RealisticSession::Next() {
    // xorshift64*: deterministic, the same session on every run.
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    return static_cast<uint32_t>((random_ * 2685821657736338717ull) >> 32);
}

// Both ends are included: Uniform(-1, 1) takes Next() % 3, which is 0 to 2, and adds it to -1.
// high must not be below low.
int RealisticSession::Uniform(int low, int high) {
    return low + static_cast<int>(Next() % static_cast<uint32_t>(high - low + 1));
}

void RealisticSession::BuildTileList(DrawList& list, int index) {
    static const int kTileKinds[] = {0, 1, 9};
    list.kind = kTileKinds[index % 3];
    // Gives 20 to 200 tiles without a random draw: index 5 makes 185 % 181 = 4, so 24. At most 200
    // tiles means at most 10 rows of 32, which just fits the 320 units between one list and the
    // next.
    list.count = 20 + (index * 37) % 181;
    list.state = 0;
    list.items.assign(static_cast<size_t>(list.count) * draw_list::ItemSize(list.kind), 0);
    // The tile layout of the list, kept so that the two looks can be written from it.
    for (int i = 0; i < list.count; ++i) {
        Entity tile{};
        tile.baseX = (i % 20) * 32;
        tile.baseY = (i / 20) * 32 + index * 320;
        tile.sprite = Uniform(0, 63);
        tile.value = Uniform(0, 3);
        list.entities.push_back(tile);
    }
    WriteTiles(list);
}

// Rewrites the items in place from the stored layout and the list's state. Base sprites are 0 to
// 63, so second looks are 64 to 127: with state 1, sprite 5 becomes 69 on an even tile and stays 5
// on an odd one.
void RealisticSession::WriteTiles(DrawList& list) {
    const int size = draw_list::ItemSize(list.kind);
    for (int i = 0; i < list.count; ++i) {
        uint8_t* item = list.items.data() + static_cast<size_t>(i) * size;
        const Entity& tile = list.entities[static_cast<size_t>(i)];
        // Every other tile has a second look (its animation frame).
        const int32_t look = tile.sprite + (i % 2 == 0 ? list.state : 0) * 64;
        EncodeI32(item, tile.baseX);
        EncodeI32(item + 4, tile.baseY);
        EncodeI32(item + 8, look);
        EncodeI32(item + 12, tile.value);
        // The filler depends on the look, so a change of state alters these bytes of the even
        // tiles too. The bound keeps the last write inside the item.
        for (int at = 16; at + 4 <= size; at += 4)
            EncodeI32(item + at, (look * 7 + at) & 0xFF);
    }
}

// Derives position, direction and walk frame from the phase alone, so callers advance the phase
// first. With baseX 160, stepX 4, period 6 and phase 8, the entity is 4 steps out, at x 176,
// heading back, in frame 2.
void RealisticSession::WriteEntities(DrawList& list) {
    using namespace draw_list;
    const int size = ItemSize(list.kind);
    for (int i = 0; i < list.count; ++i) {
        uint8_t* item = list.items.data() + static_cast<size_t>(i) * size;
        const Entity& e = list.entities[static_cast<size_t>(i)];
        const int32_t along = Patrol(e.phase, e.period);
        const int32_t x = e.baseX + e.stepX * along;
        const int32_t y = e.baseY + e.stepY * along;
        const bool back = e.phase % (2 * e.period) >= e.period;
        const int frame = (e.phase / 3) % kFrames;
        const int32_t z = e.sprite % 3;
        EncodeI32(item + kItemPoint1, x);
        EncodeI32(item + kItemPoint1 + 4, y);
        EncodeI32(item + kItemPoint1 + 8, z);
        EncodeI32(item + kItemPoint2, x + 32);
        EncodeI32(item + kItemPoint2 + 4, y + 48);
        EncodeI32(item + kItemPoint2 + 8, z);
        EncodeI32(item + kItemRefValue, e.sprite);
        item[kItemRefByte1] = back ? 1 : 0;
        item[kItemRefByte2] = static_cast<uint8_t>(z);
        EncodeU16(item + kItemRefField3, static_cast<uint16_t>(e.sprite % 4));
        const std::string& name = names_[static_cast<size_t>(e.sprite * kFrames + frame)];
        // The copy leaves out the terminator, so the cleared field has to supply it. Names must
        // therefore be shorter than kItemNameSize; the longest built here has 24 characters.
        std::memset(item + kItemName, 0, kItemNameSize);
        std::memcpy(item + kItemName, name.c_str(), name.size());
        EncodeI32(item + kItemUnrecorded160, i);
        EncodeU16(item + kItemUnrecorded164, 0xBEEF);
        EncodeU16(item + kItemByte, static_cast<uint16_t>(frame));
        EncodeI32(item + kItemKind3Value, e.value);
        if (list.kind == 4 || list.kind == 5 || list.kind == 7) {
            EncodeI32(item + kItemXY1, 1000);
            EncodeI32(item + kItemXY1 + 4, 1000);
        }
        if (list.kind == 4 || list.kind == 5) {
            // This is the direction of the coming step: at phase == period the entity stands at
            // the far end and already points back.
            EncodeI32(item + kItemXY2, back ? -e.stepX : e.stepX);
            EncodeI32(item + kItemXY2 + 4, back ? -e.stepY : e.stepY);
        }
        if (list.kind == 5) {
            EncodeI32(item + kItemPoint3, x);
            EncodeI32(item + kItemPoint3 + 4, y + 40);
            EncodeI32(item + kItemPoint3 + 8, 0);
            EncodeI32(item + kItemPoint4, x + 32);
            EncodeI32(item + kItemPoint4 + 4, y + 52);
            EncodeI32(item + kItemPoint4 + 8, 0);
        }
        if (list.kind == 7) {
            for (int v = 0; v < kValueCount; ++v)
                EncodeI32(item + kItemValues + 4 * v, e.value * (v + 1));
        }
    }
}

// Phases, counters and open windows carry over from call to call, while the camera and chat follow
// from the tick number alone. Skipping or repeating ticks therefore gives a different session.
// Copying the returned entries does not preserve the data they point at.
const std::vector<SessionCall>& RealisticSession::Tick(int tick) {
    calls_.clear();
    auto add = [&](int32_t type, int32_t a, int32_t b, int32_t c, int32_t d, const void* p,
                   const void* q) {
        SessionCall call;
        call.tick = tick;
        call.type = type;
        call.ints[0] = a;
        call.ints[1] = b;
        call.ints[2] = c;
        call.ints[3] = d;
        call.pointers[0] = p;
        call.pointers[1] = q;
        calls_.push_back(call);
    };

    // The camera follows the player's patrol.
    const int32_t cameraX = 800 + 2 * Patrol(tick, 400);
    // x sweeps from 800 to 1600 and back in 800 ticks, y from 600 to 850 and back in 500; at tick
    // 500 they are 1400 and 600.
    const int32_t cameraY = 600 + Patrol(tick, 250);
    add(17, cameraX, cameraY, 100, 0, nullptr, nullptr);

    for (DrawList& list : tiles_) {
        // A list changes about once in 500 ticks but is added at every tick, so an unchanged list
        // is issued again with the same bytes.
        if (Next() % 500 == 0) {
            list.state ^= 1;
            WriteTiles(list);
        }
        add(11, list.count, list.kind, 1, 0, list.items.data(), nullptr);
    }
    for (DrawList& list : sprites_) {
        // One draw decides for the whole list, so its entities advance together, in about three
        // ticks out of ten.
        if (Next() % 10 < 3) {
            for (Entity& e : list.entities)
                ++e.phase;
            WriteEntities(list);
        }
        add(12, list.count, list.kind, 0, 0, list.items.data(), layer_.c_str());
    }
    for (DrawList& list : moving_) {
        for (Entity& e : list.entities)
            ++e.phase;
        WriteEntities(list);
        add(12, list.count, list.kind, 0, 0, list.items.data(), layer_.c_str());
    }

    if (tick % 30 == 0) {
        const int32_t step = tick / 30;
        // The background covers the whole map first, which wipes the earlier marks. Its values
        // stop at 63, so the 0xFF marks stay distinct.
        for (int i = 0; i < kMinimapBytes; ++i)
            minimap_[static_cast<size_t>(i)] = static_cast<uint8_t>((i / 96 + i % 96) & 0x3F);
        for (const DrawList& list : sprites_)
            for (const Entity& e : list.entities) {
                // Marks use the start positions and drift 7 cells per redraw: baseX 160, baseY 32
                // at tick 60 gives 192 + 10 + 14 = 216. Columns beyond 95 run on into the next
                // row, and the remainder keeps the index inside the map.
                const int32_t at =
                    ((e.baseY / 16) * 96 + (e.baseX / 16) + step * 7) % kMinimapBytes;
                minimap_[static_cast<size_t>(at)] = 0xFF;
            }
    }
    add(21, cameraX / 16, cameraY / 16, kMinimapBytes, 0, minimap_.data(), nullptr);

    // Windows open and close now and then; each adds its labels.
    if (Next() % 150 == 0) openWindows_ ^= 1 << (Next() % kWindows);
    for (int i = 0; i < kCounters; ++i) {
        // The first counter changes every 3 ticks, the second every 7, the last every 39.
        if (tick % (3 + 4 * i) == 0 || counters_[static_cast<size_t>(i)].empty()) {
            counterValues_[static_cast<size_t>(i)] += 1 + i;
            char text[48];
            std::snprintf(text, sizeof text, "%s: %d", labels_[static_cast<size_t>(i)].c_str(),
                          counterValues_[static_cast<size_t>(i)]);
            counters_[static_cast<size_t>(i)] = text;
        }
        add(14, 1, 10, 10 + 16 * i, 0, counters_[static_cast<size_t>(i)].c_str(), nullptr);
    }
    // Eight columns, 120 apart, in rows 18 apart: label 10 falls in column 2 of row 1, at 260, 48.
    for (int i = kCounters; i < kBaseLabels; ++i)
        add(14, 1 + i % 3, 20 + (i % 8) * 120, 30 + (i / 8) * 18, i % 5,
            labels_[static_cast<size_t>(i)].c_str(), nullptr);
    for (int w = 0; w < kWindows; ++w) {
        if ((openWindows_ & (1 << w)) == 0) continue;
        for (int i = 0; i < kWindowLabels; ++i) {
            const size_t label = static_cast<size_t>(kBaseLabels + w * kWindowLabels + i);
            add(14, 2, 300 + w * 40, 200 + i * 20, 1, labels_[label].c_str(), nullptr);
        }
    }
    const int head = tick / kChatEvery;
    for (int i = 0; i < kChatLines; ++i) {
        const int message = ((head - i) % kChatPool + kChatPool) % kChatPool;
        add(14, 1, 10, 560 - 14 * i, 3, chatPool_[static_cast<size_t>(message)].c_str(), nullptr);
    }
    for (size_t i = 0; i < tagEntities_.size(); ++i) {
        Entity& e = tagEntities_[i];
        ++e.phase;
        const int32_t along = Patrol(e.phase, e.period);
        add(14, 1, e.baseX + e.stepX * along, e.baseY + e.stepY * along - 20, 4, tags_[i].c_str(),
            nullptr);
    }

    add(22, 0, 0, 0, 0, sound_.c_str(), nullptr);
    add(23, 0, 0, 0, 0, music_.c_str(), nullptr);
    add(24, 0, 0, 0, 0, stat_.c_str(), nullptr);
    add(22, 0, 0, 0, 0, font_.c_str(), nullptr);
    add(24, 0, 0, 0, 0, cursor_.c_str(), nullptr);
    add(25, 0, 0, 0, 0, nullptr, nullptr);
    if (tick % 10 == 0) add(20, tick / 10 % 7, 1, 0, 0, nullptr, nullptr);
    return calls_;
}

// The letters stand for the arguments that follow, one each and in the same order, except for type
// 23, which passes its text with an empty string. Types not listed are ignored.
void RealisticSession::Issue(IYQReplay* replay, const SessionCall& c) {
    const int32_t* v = c.ints;
    switch (c.type) {
        case 17:
            replay->RecordCommand(c.tick, 17, "xyz", v[0], v[1], v[2]);
            return;
        case 11:
            // The item pointer goes before the last integer here, unlike in type 12, where it
            // follows all four.
            replay->RecordCommand(c.tick, 11, "nupb", v[0], v[1], c.pointers[0], v[2]);
            return;
        case 12:
            replay->RecordCommand(c.tick, 12, "numips", v[0], v[1], v[2], v[3], c.pointers[0],
                                  c.pointers[1]);
            return;
        case 21:
            replay->RecordCommand(c.tick, 21, "xylp", v[0], v[1], v[2], c.pointers[0]);
            return;
        case 14:
            replay->RecordCommand(c.tick, 14, "nxyzp", v[0], v[1], v[2], v[3], c.pointers[0]);
            return;
        case 22:
            replay->RecordCommand(c.tick, 22, "f", c.pointers[0]);
            return;
        case 23:
            replay->RecordCommand(c.tick, 23, "", c.pointers[0]);
            return;
        case 24:
            replay->RecordCommand(c.tick, 24, "f", c.pointers[0]);
            return;
        case 25:
            replay->RecordCommand(c.tick, 25, "");
            return;
        case 20:
            replay->RecordCommand(c.tick, 20, "eb", v[0], v[1]);
            return;
        default:
            return;
    }
}

// Returns the number of bytes written, or 0 for a call that Sampled leaves out. Numbers are copied
// in the machine's own byte order.
size_t RealisticSession::Serialise(const SessionCall& c, uint8_t* out, size_t capacity) {
    if (Sampled(c.type, c.tick)) return 0;
    size_t at = 0;
    auto take = [&](const void* data, size_t size) {
        // Data that does not fit is cut off without an error, and later pieces then add nothing. A
        // result equal to capacity may thus be incomplete.
        if (at + size > capacity) size = capacity - at;
        std::memcpy(out + at, data, size);
        at += size;
    };
    auto text = [&](const void* p) { take(p, std::strlen(static_cast<const char*>(p))); };
    take(&c.tick, sizeof c.tick);
    take(&c.type, sizeof c.type);
    switch (c.type) {
        case 17:
            take(c.ints, 3 * sizeof(int32_t));
            break;
        case 11:
        case 12:
            take(c.ints, 4 * sizeof(int32_t));
            // The byte count comes from the item count and kind in the first two integers, so Tick
            // must keep them in that order.
            take(c.pointers[0], static_cast<size_t>(c.ints[0]) * draw_list::ItemSize(c.ints[1]));
            if (c.type == 12) text(c.pointers[1]);
            break;
        case 21:
            take(c.ints, 3 * sizeof(int32_t));
            take(c.pointers[0], static_cast<size_t>(c.ints[2]));
            break;
        case 14:
            take(c.ints, 4 * sizeof(int32_t));
            text(c.pointers[0]);
            break;
        case 22:
        case 23:
        case 24:
            text(c.pointers[0]);
            break;
        case 20:
            take(c.ints, 2 * sizeof(int32_t));
            break;
        default:
            break;
    }
    return at;
}

}  // namespace yq::bench
