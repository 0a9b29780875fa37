// An independent picture of a replay for black-box playback checks: a file description that is
// written byte by byte into the unpacked layout here (no module code; the tests' packed-stream
// helper packs it with zlib), and a model player that predicts, from the same description, every
// host call and every PlayFrame result. The model keeps the draw-list buffer as bytes with a
// "known" mask, so item bytes that a decoder leaves alone are compared only when an earlier list of
// the same playback set them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ByteBuilder.h"

namespace yq::conformance {

using Byte = std::uint8_t;
using ByteVec = std::vector<Byte>;

using test::ByteBuilder;

// Little-endian reads of the model (shifts, never casts).
inline unsigned GetU16(const Byte* p) {
    // The operands promote to int, so the shift loses nothing: bytes 34 12 (hex) give 0x1234.
    return p[0] | (p[1] << 8);
}
inline std::int32_t GetI32(const Byte* p) {
    // Each byte is widened to unsigned before its shift, because shifting a promoted int by 24
    // could reach the sign bit. FF FF FF FF comes back as -1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}
// Sign-extends a high byte and a low word back to 32 bits.
inline std::int32_t Unpack24(const Byte* p) {
    // The high byte comes first and carries the sign; the low word after it is little-endian. It
    // is multiplied, not shifted, since it can be negative: FF FE FF gives -65536 + 65534 = -2.
    return static_cast<std::int32_t>(static_cast<std::int8_t>(p[0])) * 65536 +
           static_cast<std::int32_t>(GetU16(p + 1));
}

// ---------------------------------------------------------------------------------------------
// File description.

struct Command {
    std::uint16_t id;
    std::uint8_t type;
    ByteVec block;       // whole block, size word included
    int sizeField = -1;  // the entry's size field when it is not the block's length
};
struct Group {
    // Groups play in ascending key order, not in file order, and of two groups with one key only
    // the first counts, because the model keeps them in a map.
    std::int32_t key;
    std::vector<std::uint16_t> ids;
};
struct Bank {
    std::vector<Command> commands;
    std::vector<Group> groups;
};
struct Point {
    std::uint16_t id;
    // x and y are stored in three bytes and z in two, so values outside those ranges wrap: a z of
    // 40000 is read back as -25536.
    std::int32_t x, y, z;
};
struct NamedRef {
    std::uint16_t id;
    std::int32_t value;
    std::uint8_t b1, b2, b3;
    std::uint16_t nameId;
};
struct Text {
    std::uint16_t id;
    std::string text;
};

struct Replay {
    std::uint8_t version = 14;
    std::vector<Bank> banks;                      // bank 1 first
    // Table k serves banks 3k+1 to 3k+3, so a fourth bank is the first to use table 1.
    std::vector<std::vector<Point>> pointTables;  // table 0 first
    std::vector<NamedRef> namedRefs;
    std::vector<Text> strings;
};

inline int SizeField(const Command& c) {
    // Zero is a meaningful size (an entry without a block), so the "use the block's length" mark
    // has to be negative.
    return c.sizeField < 0 ? static_cast<int>(c.block.size()) : c.sizeField;
}

// The unpacked file: header (1104 bytes, 818 for version 13 and below), then every bank, every
// point table, the named references and the strings, each found through the header's offsets.
inline ByteVec WriteUnpacked(const Replay& r) {
    const std::size_t headerSize = r.version > 13 ? 1104 : 818;
    ByteBuilder file;
    file.Raw({'Y', 'Q', 'R', 0}).U8(r.version).Raw("conformance", 11).Zeros(32 - 11);
    // The fields up to here take 4 + 1 + 32 + 4 + 1 = 42 bytes; the zeros fill the rest of the
    // header and are the offset slots patched below.
    file.I32(77).U8(static_cast<unsigned>(r.banks.size())).Zeros(headerSize - 42);

    // The section's start is taken before the bytes are added, as that is the offset the header
    // needs. The header must already be complete, or the offsets would be wrong.
    auto append = [&file](const ByteBuilder& b) {
        std::size_t at = file.Size();
        file.Raw(b.Get());
        return static_cast<std::int32_t>(at);
    };
    for (std::size_t n = 0; n < r.banks.size(); ++n) {
        const Bank& bank = r.banks[n];
        ByteBuilder s;
        s.I32(static_cast<std::int32_t>(bank.commands.size()));
        for (const Command& c : bank.commands) {
            s.U16(c.id).U8(c.type).U16(static_cast<unsigned>(SizeField(c)));
            // An entry with size field 0 is just its five leading bytes. With any other size field
            // the whole block is written, even when the two lengths disagree.
            if (SizeField(c) != 0) s.Raw(c.block);
        }
        s.I32(static_cast<std::int32_t>(bank.groups.size()));
        for (const Group& g : bank.groups) {
            s.I32(g.key).U16(static_cast<unsigned>(g.ids.size()));
            for (std::uint16_t id : g.ids)
                s.U16(id);
        }
        // Bank numbers start at 1, so bank 1's offset goes to 310 and the slot at 306 stays zero.
        file.PutI32At(306 + 4 * (n + 1), append(s));
    }
    for (std::size_t k = 0; k < r.pointTables.size(); ++k) {
        ByteBuilder s;
        s.I32(static_cast<std::int32_t>(r.pointTables[k].size()));
        for (const Point& p : r.pointTables[k])
            s.U16(p.id).Packed24(p.x).Packed24(p.y).U16(static_cast<unsigned>(p.z) & 0xFFFF);
        // The slots run from 46 up to the strings' offset at 302, which leaves room for 64 tables.
        file.PutI32At(46 + 4 * k, append(s));
    }
    ByteBuilder refs;
    refs.I32(static_cast<std::int32_t>(r.namedRefs.size()));
    for (const NamedRef& n : r.namedRefs)
        refs.U16(n.id).I32(n.value).U8(n.b1).U8(n.b2).U8(n.b3).U16(n.nameId);
    file.PutI32At(42, append(refs));
    ByteBuilder texts;
    texts.I32(static_cast<std::int32_t>(r.strings.size()));
    for (const Text& t : r.strings)
        texts.U16(t.id)
            .U16(static_cast<unsigned>(t.text.size()))
            .Raw(ByteVec(t.text.begin(), t.text.end()));
    file.PutI32At(302, append(texts));
    return file.Get();
}

// ---------------------------------------------------------------------------------------------
// One host call as the host saw it: its slot and scalar arguments as text, plus the bytes it was
// handed (draw items, the type-21 data). `known` is empty for a recorded call (every byte
// counts) and, in a predicted call, marks the bytes the prediction is sure of.

struct Call {
    std::string text;
    ByteVec bytes;
    // Has one flag per byte for a predicted draw list. The type-21 prediction leaves it empty, so
    // there all 18432 bytes are compared.
    std::vector<bool> known;
};

inline std::string Name(const char* s) {
    // A missing string and an empty one must stay distinguishable: null gives <null>, an empty
    // string gives a pair of quotes.
    return s == nullptr ? "<null>" : "'" + std::string(s) + "'";
}

inline bool Matches(const Call& expected, const Call& actual, std::string* why) {
    // The scalar text is compared first, then the length, then the bytes, so the byte loop can
    // index both vectors alike. `why` is written only on a mismatch.
    if (expected.text != actual.text) {
        *why = "expected " + expected.text + "\n  actual " + actual.text;
        return false;
    }
    if (expected.bytes.size() != actual.bytes.size()) {
        *why = expected.text + ": " + std::to_string(actual.bytes.size()) + " bytes, expected " +
               std::to_string(expected.bytes.size());
        return false;
    }
    for (std::size_t i = 0; i < expected.bytes.size(); ++i) {
        bool known = expected.known.empty() || expected.known[i];
        if (known && expected.bytes[i] != actual.bytes[i]) {
            *why = expected.text + ": byte " + std::to_string(i) + " is " +
                   std::to_string(actual.bytes[i]) + ", expected " +
                   std::to_string(expected.bytes[i]);
            return false;
        }
    }
    return true;
}

// Host item and encoded record sizes by draw-list kind (0..9).
inline std::size_t ItemSize(unsigned kind) {
    // Kinds 3 to 7 are the ones whose items are larger than their records: they are expanded from
    // ids and packed coordinates. For the other kinds both tables agree and the bytes are copied
    // as they are.
    static const std::size_t sizes[10] = {16, 28, 28, 172, 188, 212, 172, 200, 28, 44};
    return kind < 10 ? sizes[kind] : 0;
}
inline std::size_t RecordSize(unsigned kind) {
    static const std::size_t sizes[10] = {16, 28, 28, 11, 23, 27, 11, 37, 28, 44};
    // The 0 for an unknown kind must not reach a division; Decode rejects such kinds before it
    // divides by the record size.
    return kind < 10 ? sizes[kind] : 0;
}

// ---------------------------------------------------------------------------------------------
// The model player.

class ModelPlayer {
  public:
    static constexpr int kRun = 0, kPause = 1, kStop = 2;

    // The replay is held by reference and must outlive the player. The buffer fits the largest
    // list, a one-byte count of 255 times the largest item of 212 bytes, and starts with no byte
    // known.
    ModelPlayer(const Replay& r, bool drawHost, bool auxHost)
        : replay_(r),
          drawHost_(drawHost),
          auxHost_(auxHost),
          buffer_(255 * 212, 0),
          known_(255 * 212, false) {}

    // Called with each predicted call as it is made (a test mirrors what its host does then).
    std::function<void(const Call&)> onCall;
    // A value set from onCall during a frame already counts in that frame, because Frame reads it
    // again after dispatching.
    void SetControl(int c) { control_ = c; }
    std::vector<Call>& Out() { return out_; }

    // The load up to RS_PLAYING: whole-replay tables, bank 1, the lead-in, then bank 2 and
    // point table 1 read ahead.
    std::vector<Call> Load() {
        out_.clear();
        control_ = kRun;
        ReadPoints(points_[0], 0);
        for (const NamedRef& n : replay_.namedRefs) {
            Ref ref{true, {}};
            ByteBuilder b;
            // These nine bytes are the reference as Decode reads it: value at 0, the three single
            // bytes at 4 to 6, the name id at 7.
            b.I32(n.value).U8(n.b1).U8(n.b2).U8(n.b3).U16(n.nameId);
            std::memcpy(ref.bytes, b.Get().data(), 9);
            AddById(refs_, n.id, ref);
        }
        for (const Text& t : replay_.strings)
            if (t.id != 0) strings_.emplace(t.id, t.text);
        ReadBank(banks_[0], 1);
        cursor_ = banks_[cur_].frames.begin();
        framesLeft_ = static_cast<int>(banks_[cur_].frames.size());
        // The lead-in plays whole groups until one holds a command of type 11, 13 or 14. The test
        // is on the type alone, so it ends at the same group whether or not there is a draw host.
        while (framesLeft_ > 0) {
            bool stopped = false;
            for (std::uint16_t id : cursor_->second) {
                Cmd* c = Get(banks_[cur_].commands, id);
                if (c == nullptr) continue;
                // The cursor stays on this group. Commands ahead of the stopping one have already
                // been dispatched here, and the first PlayFrame dispatches the group again from
                // its start, so their calls are predicted twice.
                if (c->type == 11 || c->type == 13 || c->type == 14) {
                    stopped = true;
                    break;
                }
                Dispatch(id);
            }
            if (stopped) break;
            ++cursor_;
            --framesLeft_;
        }
        // Set only after the lead-in, so Playing() is still false while onCall sees the lead-in's
        // calls.
        playing_ = true;
        ReadBank(banks_[1 - cur_], 2);
        ReadPoints(points_[1], 1);
        return out_;
    }

    // Returns 1 while playback goes on and 0 once it is over. The frame that finishes the last
    // bank returns 0 too, yet `calls` still holds what it dispatched.
    int PlayFrame(std::vector<Call>* calls) {
        out_.clear();
        int result = Frame();
        *calls = out_;
        return result;
    }
    bool Playing() const { return playing_; }

  private:
    struct Cmd {
        // Stays false in the empty entries that Get creates for gaps, which is how Dispatch passes
        // over them.
        bool hasBlock = false;
        std::uint8_t type = 0;
        ByteVec block;
    };
    struct Ref {
        bool set = false;
        Byte bytes[9] = {};
    };
    struct Pt {
        Byte bytes[8] = {};
    };
    struct BankTables {
        std::map<std::uint16_t, Cmd> commands;
        // The map's order is the playing order; one entry is one frame.
        std::map<std::int32_t, std::vector<std::uint16_t>> frames;
    };

    // Reverse-map lookup: null for 0 and above the entry count; a gap gets an empty entry,
    // which counts from then on.
    template <class T>
    static T* Get(std::map<std::uint16_t, T>& m, std::uint16_t id) {
        // The bound is the number of entries, not the highest id. With ids 1, 2 and 5 present, 5
        // is out of reach at first; looking up 3 and then 4 adds two entries, and from then on 5
        // is found.
        if (id == 0 || id > m.size()) return nullptr;
        return &m[id];
    }
    template <class T>
    static void AddById(std::map<std::uint16_t, T>& m, std::uint16_t id, const T& v) {
        if (id != 0) m.emplace(id, v);  // an id already present keeps its first entry
    }

    int BankCount() const { return static_cast<int>(replay_.banks.size()); }

    void ReadBank(BankTables& t, int number) {
        // Clearing comes before the range check, so reading ahead past the last bank leaves an
        // empty bank and not the old one.
        t.commands.clear();
        t.frames.clear();
        if (number < 1 || number > BankCount()) return;
        const Bank& b = replay_.banks[number - 1];
        for (const Command& c : b.commands) {
            // An entry of size 0, or whose block does not start with its own size, is dropped.
            const int size = SizeField(c);
            // The size test must come first, as an empty block has no size word to read. A command
            // whose size field is 2 or more needs at least two block bytes.
            if (size < 2 || static_cast<int>(GetU16(c.block.data())) != size) continue;
            Cmd cmd;
            cmd.hasBlock = true;
            cmd.type = c.type;
            cmd.block = c.block;
            // A dropped entry never gets here, so it neither claims its id nor raises the count
            // that limits Get; a later entry with the same id can still take it.
            AddById(t.commands, c.id, cmd);
        }
        for (const Group& g : b.groups) {
            std::vector<std::uint16_t> ids;
            for (std::uint16_t id : g.ids)
                if (id != 0) ids.push_back(id);
            // A group whose ids are all zero is still stored and uses up a frame without any call.
            t.frames.emplace(g.key, ids);
        }
    }
    void ReadPoints(std::map<std::uint16_t, Pt>& t, int number) {
        t.clear();
        // Tables are read only as far as the banks need them: three banks give (3 - 1) / 3 = 0, so
        // table 0 alone, and a fourth makes table 1 readable.
        if (number > (BankCount() - 1) / 3 ||
            number >= static_cast<int>(replay_.pointTables.size()))
            return;
        for (const Point& p : replay_.pointTables[number]) {
            ByteBuilder b;
            // Points are kept in their packed form, so that the wrapping and sign extension happen
            // in SetPoint, on the same bytes as in the file.
            b.Packed24(p.x).Packed24(p.y).U16(static_cast<unsigned>(p.z) & 0xFFFF);
            Pt pt;
            std::memcpy(pt.bytes, b.Get().data(), 8);
            AddById(t, p.id, pt);
        }
    }

    int Frame() {
        if (!playing_) return 0;
        // A stop is acted on before anything is dispatched and is used up by it. One requested
        // during a frame lets that frame finish with 1, and the next call returns 0.
        if (control_ == kStop) {
            playing_ = false;
            control_ = kRun;
            return 0;
        }
        // Reached when the lead-in used up bank 1 or when a bank has no groups; playback then ends
        // even if more banks follow.
        if (framesLeft_ <= 0) {
            playing_ = false;
            return 0;
        }
        for (std::uint16_t id : cursor_->second)
            Dispatch(id);
        // While paused the cursor does not move, so the same group is dispatched again on each
        // call.
        if (control_ != kRun) return 1;
        ++cursor_;
        if (--framesLeft_ > 0) return 1;
        ++currentBank_;
        // The bank read ahead becomes the current one. Point tables swap only on entering banks 4,
        // 7, 10 and so on.
        cur_ = 1 - cur_;
        if ((currentBank_ - 1) % 3 == 0) curPoints_ = 1 - curPoints_;
        if (currentBank_ > BankCount()) {
            playing_ = false;
            return 0;
        }
        // The cursor moves to the new bank before the other slot is refilled, since ReadBank
        // clears the map it pointed into.
        cursor_ = banks_[cur_].frames.begin();
        framesLeft_ = static_cast<int>(banks_[cur_].frames.size());
        ReadBank(banks_[1 - cur_], currentBank_ + 1);
        // On entering bank 4 this reads table (4 - 1) / 3 + 1 = 2 into the slot that table 0 has
        // just left.
        if ((currentBank_ - 1) % 3 == 0)
            ReadPoints(points_[1 - curPoints_], (currentBank_ - 1) / 3 + 1);
        return 1;
    }

    const char* String(unsigned id) {
        // Id 0 is not stored at load, so it gives null like an unknown id. The returned pointer
        // refers to the map's own string.
        auto it = strings_.find(static_cast<std::uint16_t>(id));
        return it == strings_.end() ? nullptr : it->second.c_str();
    }

    void Emit(Call c) {
        // The call is stored before the callback runs, so Out() already includes it there.
        out_.push_back(c);
        if (onCall) onCall(out_.back());
    }

    void Dispatch(std::uint16_t id) {
        // The lookup comes before the host check and can fill a gap in the table, which changes
        // what later ids find even when no call is made.
        Cmd* c = Get(banks_[cur_].commands, id);
        if (c == nullptr || !c->hasBlock || !drawHost_) return;
        const Byte* b = c->block.data();
        const std::size_t size = c->block.size();
        char t[512];
        Call call;
        switch (c->type) {
            case 1:
                // Offsets count from the size word at 0. The length checks in this switch cover
                // the last byte their case reads, here the name id at 12 and 13; a shorter block
                // yields no call at all.
                if (size < 14) return;
                std::snprintf(t, sizeof t, "1 name=%s w=%d h=%d n=%u",
                              Name(String(GetU16(b + 12))).c_str(), GetI32(b + 2), GetI32(b + 6),
                              GetU16(b + 10));
                break;
            case 4:
                if (size < 6) return;
                std::snprintf(t, sizeof t, "4 name=%s zero=0 value=%u",
                              Name(String(GetU16(b + 4))).c_str(), GetU16(b + 2));
                break;
            case 11:
                if (size < 5) return;
                // A kind above 9 still yields a call, with its text but no bytes.
                Decode(b[3], b[2], b + 5, size - 5, &call);
                std::snprintf(t, sizeof t, "11 count=%u kind=%u b=%u", b[2], b[3], b[4]);
                break;
            case 12:
                if (size < 6) return;
                // The records start at 6, one byte later than for type 11, because a two-byte name
                // id stands at 4.
                Decode(b[3], b[2], b + 6, size - 6, &call);
                std::snprintf(t, sizeof t, "12 count=%u kind=%u name=%s zero=0 zeroValue=0", b[2],
                              b[3], Name(String(GetU16(b + 4))).c_str());
                break;
            case 13: {
                if (size < 33) return;
                // The 24 parameter bytes run from 3 to 26, and the three words follow at 27, 29
                // and 31. The integers at p + 14 and p + 18 are unaligned, which the byte-wise
                // reads allow.
                const Byte* p = b + 3;
                std::snprintf(t, sizeof t,
                              "13 n=%u params=%d,%d,%d,%u,%u,%d,%d,%u,%u text=%s length=%u l=%u",
                              b[2], GetI32(p), GetI32(p + 4), GetI32(p + 8), p[12], p[13],
                              GetI32(p + 14), GetI32(p + 18), p[22], p[23],
                              Name(String(GetU16(b + 31))).c_str(), GetU16(b + 27), GetU16(b + 29));
                break;
            }
            case 14:
                if (size < 27) return;
                // The word at 19 is signed and the one at 17 is not: FF FF prints as -1 for z but
                // as 65535 for l.
                std::snprintf(
                    t, sizeof t, "14 n=%u text=%s length=%u x=%d y=%d o=%d l=%u z=%d b=%d", b[2],
                    Name(String(GetU16(b + 25))).c_str(), GetU16(b + 3), GetI32(b + 5),
                    GetI32(b + 9), GetI32(b + 13), GetU16(b + 17),
                    static_cast<int>(static_cast<std::int16_t>(GetU16(b + 19))), GetI32(b + 21));
                break;
            case 17:
                if (size < 14) return;
                std::snprintf(t, sizeof t, "17 x=%d y=%d z=%d", GetI32(b + 2), GetI32(b + 6),
                              GetI32(b + 10));
                break;
            case 20:
                if (size < 10) return;
                // The last value is reduced to 0 or 1 from all four bytes, so 256 counts as 1.
                std::snprintf(t, sizeof t, "20 e=%d b=%d", GetI32(b + 2),
                              GetI32(b + 6) != 0 ? 1 : 0);
                break;
            case 21:
                if (size < 18442) return;
                std::snprintf(t, sizeof t, "21 x=%d y=%d", GetI32(b + 2), GetI32(b + 6));
                call.bytes.assign(b + 10, b + 10 + 18432);
                break;
            case 22:
            case 23:
            case 24:
            case 25:
                // These four types need both hosts, as the draw host was already required above.
                if (!auxHost_) return;
                if (c->type == 22) {
                    if (size < 13) return;
                    std::snprintf(t, sizeof t, "22 name=%s n=%d v=%d b=%u",
                                  Name(String(GetU16(b + 2))).c_str(), GetI32(b + 4), GetI32(b + 8),
                                  b[12]);
                } else if (c->type == 23) {
                    if (size < 4) return;
                    std::snprintf(t, sizeof t, "23 name=%s", Name(String(GetU16(b + 2))).c_str());
                } else if (c->type == 24) {
                    if (size < 12) return;
                    std::snprintf(t, sizeof t, "24 name=%s n=%d b=%d",
                                  Name(String(GetU16(b + 2))).c_str(), GetI32(b + 4),
                                  GetI32(b + 8));
                } else {
                    std::snprintf(t, sizeof t, "25");
                }
                break;
            default:
                return;
        }
        call.text = t;
        Emit(call);
    }

    // All writes to the buffer go through here, which keeps the mask in step with it. Marks are
    // never taken back, so bytes from an earlier list stay known for later ones.
    void Set(std::size_t at, const void* src, std::size_t n) {
        std::memcpy(&buffer_[at], src, n);
        for (std::size_t i = 0; i < n; ++i)
            known_[at + i] = true;
    }
    void SetI32(std::size_t at, std::int32_t v) {
        ByteBuilder b;
        b.I32(v);
        Set(at, b.Get().data(), 4);
    }
    void SetU16(std::size_t at, unsigned v) {
        ByteBuilder b;
        b.U16(v);
        Set(at, b.Get().data(), 2);
    }
    // Turns eight packed bytes into three 32-bit values, twelve bytes of the item.
    void SetPoint(std::size_t at, const Pt& p) {
        SetI32(at, Unpack24(p.bytes));
        SetI32(at + 4, Unpack24(p.bytes + 3));
        SetI32(at + 8, static_cast<std::int16_t>(GetU16(p.bytes + 6)));
    }
    void SetXY(std::size_t at, const Byte* r) {
        SetI32(at, Unpack24(r));
        SetI32(at + 4, Unpack24(r + 3));
    }

    // Expands `count` records (only those inside the block) into the buffer and puts the
    // count items the host will be handed into `call`.
    void Decode(unsigned kind, unsigned count, const Byte* data, std::size_t avail, Call* call) {
        if (kind > 9) return;
        const std::size_t item = ItemSize(kind), rec = RecordSize(kind);
        // Only whole records inside the block count. With count 5, kind 3 and 30 bytes, 30 / 11 =
        // 2 records are expanded, yet 5 * 172 = 860 bytes are handed over, the last three items
        // being whatever the buffer held.
        std::size_t n = std::min<std::size_t>(count, avail / rec);
        std::map<std::uint16_t, Pt>& pts = points_[curPoints_];
        if (kind <= 2 || kind >= 8) {
            if (n) Set(0, data, n * rec);
        } else {
            // The order of writes matters: a break ends the whole list, leaving the current item
            // with the fields written so far and the later items as they were.
            for (std::size_t i = 0; i < n; ++i) {
                const Byte* r = data + i * rec;
                const std::size_t at = i * item;
                Ref* ref = Get(refs_, static_cast<std::uint16_t>(GetU16(r + 4)));
                // Only id 0 or one above the entry count ends the list. A gap gives a zeroed
                // reference, whose name id 0 becomes an empty name.
                if (ref == nullptr) break;
                Set(at + 24, ref->bytes, 4);
                Set(at + 28, ref->bytes + 4, 2);
                SetU16(at + 30, ref->bytes[6]);
                const char* name = String(GetU16(ref->bytes + 7));
                // At most 127 characters plus the terminator fill 32 to 159, just short of the
                // field at 160. Bytes behind a shorter name's terminator keep their old content
                // and marks.
                std::string s = name == nullptr ? "" : std::string(name).substr(0, 127);
                Set(at + 32, s.c_str(), s.size() + 1);
                SetU16(at + 164, 0);
                SetU16(at + 166, r[6]);
                // The second point is resolved before the first, so when it is missing the first
                // keeps its old value too. Kind 3 goes on without a point and leaves the old
                // coordinates in place.
                Pt* p2 = Get(pts, static_cast<std::uint16_t>(GetU16(r + 2)));
                if (p2 != nullptr)
                    SetPoint(at + 12, *p2);
                else if (kind != 3)
                    break;
                Pt* p1 = Get(pts, static_cast<std::uint16_t>(GetU16(r)));
                if (p1 != nullptr)
                    SetPoint(at, *p1);
                else if (kind != 3)
                    break;
                SetI32(at + 160, 0);
                // Kind 6 has the same record length, but its last four bytes are not copied, so
                // item bytes 168 to 171 are compared only if an earlier list set them.
                if (kind == 3) SetI32(at + 168, GetI32(r + 7));
                if (kind == 4 || kind == 5) {
                    SetXY(at + 172, r + 11);
                    SetXY(at + 180, r + 17);
                }
                if (kind == 5) {
                    // Unlike the first two points, a missing one here does not end the list; its
                    // twelve bytes just stay as they were.
                    if (Pt* p3 = Get(pts, static_cast<std::uint16_t>(GetU16(r + 23))))
                        SetPoint(at + 188, *p3);
                    if (Pt* p4 = Get(pts, static_cast<std::uint16_t>(GetU16(r + 25))))
                        SetPoint(at + 200, *p4);
                }
                if (kind == 7) {
                    // The pair fills 172 to 179 and the five integers 180 to 199, which completes
                    // the 200-byte item; the record ends at 17 + 20 = 37.
                    SetXY(at + 172, r + 11);
                    for (int v = 0; v < 5; ++v)
                        SetI32(at + 180 + 4 * v, GetI32(r + 17 + 4 * v));
                }
            }
        }
        // The full count is used and not n, because the host is handed that many items even if
        // fewer were expanded.
        std::size_t shown = count * item;
        call->bytes.assign(buffer_.begin(), buffer_.begin() + shown);
        call->known.assign(known_.begin(), known_.begin() + shown);
    }

    const Replay& replay_;
    bool drawHost_, auxHost_;
    ByteVec buffer_;
    std::vector<bool> known_;
    std::vector<Call> out_;
    int control_ = kRun;
    bool playing_ = false;
    int currentBank_ = 1;
    // Index the current slot of banks_ and points_; the other slot holds what was read ahead.
    int cur_ = 0, curPoints_ = 0;
    BankTables banks_[2];
    std::map<std::uint16_t, Pt> points_[2];
    std::map<std::uint16_t, Ref> refs_;
    std::map<std::uint16_t, std::string> strings_;
    // Points into the current bank's frames. It stays valid while playing because ReadBank refills
    // only the other slot.
    std::map<std::int32_t, std::vector<std::uint16_t>>::iterator cursor_;
    // Includes the group at the cursor, so the cursor may be dereferenced only while this is above
    // 0.
    int framesLeft_ = 0;
};

}  // namespace yq::conformance
