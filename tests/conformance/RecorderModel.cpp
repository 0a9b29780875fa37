/*
 * Turns capture calls into numbered table entries and builds the expected replay file from them.
 * Capture filters a call, Handle encodes it as a block while interning its texts and points, and
 * AddToFrame numbers the block and lists it under a group. The id tables are shared by these
 * steps, so the order of interning decides the ids and with them the bytes of the file. Full banks
 * are appended to file_ while recording; Stop appends the rest and fills in the header offsets.
 * Kept calls are put back in by EmitSnapshot on a start or resume.
 */
#include "RecorderModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/ByteBuilder.h"

namespace yq::conformance {
namespace {

using test::ByteBuilder;

// Joins the bytes little-endian one by one, so the pointer needs no alignment.
int32_t Read32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

// Bytes per item: the stride in the caller's array and the size of its record in the block.
struct KindSizes {
    int host;
    int encoded;
};

KindSizes SizesOf(int kind) {
    switch (kind) {
        case 0:
            return {16, 16};
        case 1:
        case 2:
        case 8:
            return {28, 28};
        case 9:
            return {44, 44};
        case 3:
        case 6:
            // The common record is three 2-byte ids, one byte and four more, 11 in all. Kind 4
            // adds two packed 6-byte xy pairs (23), kind 5 two point ids on top (27), kind 7 one
            // pair and 20 raw bytes (37).
            return {172, 11};
        case 4:
            return {188, 23};
        case 5:
            return {212, 27};
        case 7:
            return {200, 37};
        default:
            // Zero sizes make an unknown kind copy no items and encode to an empty list, which is
            // refused.
            return {0, 0};
    }
}

// Letters each type takes an argument for; the rest of the alphabet is skipped.
const char* LettersOf(int type) {
    switch (type) {
        case 1:
            return "whnp";
        case 11:
            return "nupb";
        case 12:
            return "nupsim";
        case 13:
            return "npcls";
        case 14:
            return "ncxyolzbp";
        case 17:
            return "xyz";
        case 20:
            return "eb";
        case 21:
            return "xylp";
        case 22:
            return "bfnv";
        case 24:
            return "bfn";
        default:
            return "";
    }
}

}  // namespace

// Null gives id 0, which no entry starts from: the first text gets 1. Size 0 means the text is
// zero-terminated and is measured here. An empty but non-null text is still interned and gets an
// id of its own.
uint16_t RecorderModel::InternText(const char* text, size_t size) {
    if (text == nullptr) return 0;
    const size_t length = size != 0 ? size : std::strlen(text);
    // The new id is worked out before the insert; emplace ignores it when the text is already
    // there, so the first id stays.
    auto [it, added] =
        strings_.emplace(StringKey{std::string(text, length)}, uint16_t(strings_.size() + 1));
    (void)added;
    return it->second;
}

// Packs a 12-byte host point into the 8-byte key. Only the low 16 bits of z survive, so points
// whose z differs by 65536 share one id.
uint16_t RecorderModel::InternPoint(const uint8_t* hostPoint) {
    const int32_t x = Read32(hostPoint), y = Read32(hostPoint + 4), z = Read32(hostPoint + 8);
    ByteBuilder packed;
    packed.XY(x, y).U16(uint32_t(z) & 0xFFFF);
    PointKey key;
    std::copy(packed.Get().begin(), packed.Get().end(), key.b.begin());
    auto [it, added] = points_.emplace(key, uint16_t(points_.size() + 1));
    (void)added;
    return it->second;
}

// Refuses bad input before anything is interned, so a refused list uses up no ids.
std::optional<Bytes> RecorderModel::EncodeDrawList(int kind, int count, const void* items) {
    if (items == nullptr || count < 0 || kind < 0 || kind > 9) return std::nullopt;
    const KindSizes sizes = SizesOf(kind);
    const long total = long(count) * sizes.encoded;
    // The limit is on encoded bytes, not host bytes: 1861 items of kind 3 make 20471 and pass,
    // 1862 make 20482 and are refused. An empty list is refused as well.
    if (total > 20480 || total == 0) return std::nullopt;
    const auto* base = static_cast<const uint8_t*>(items);
    // These kinds have equal host and encoded sizes and hold no ids, so they are copied whole.
    if (kind <= 2 || kind >= 8) return Bytes(base, base + total);

    ByteBuilder out;
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = base + size_t(i) * sizes.host;
        // Sized for the largest record, kind 7. Zeroed for each item because bytes 7 to 10 are
        // filled for kind 3 alone.
        uint8_t record[37] = {};
        const char* name = reinterpret_cast<const char*>(item + 32);
        // The name must be interned before the reference, since its id forms the last two bytes of
        // the reference key.
        const uint16_t nameId = InternText(name, 0);
        RefKey ref{};
        std::memcpy(ref.data(), item + 24, 4);
        ref[4] = item[28];
        ref[5] = item[29];
        ref[6] = item[30];
        ref[7] = uint8_t(nameId);
        ref[8] = uint8_t(nameId >> 8);
        const uint16_t refId =
            namedRefs_.emplace(ref, uint16_t(namedRefs_.size() + 1)).first->second;
        record[4] = uint8_t(refId);
        record[5] = uint8_t(refId >> 8);
        record[6] = item[166];
        if (kind == 3) std::memcpy(record + 7, item + 168, 4);
        // The second point is interned before the first. With an empty table and two different
        // points, the one at offset 12 gets id 1 and the one at offset 0 gets id 2; swapping the
        // calls would change the file.
        const uint16_t point2 = InternPoint(item + 12);
        const uint16_t point1 = InternPoint(item + 0);
        record[0] = uint8_t(point1);
        record[1] = uint8_t(point1 >> 8);
        record[2] = uint8_t(point2);
        record[3] = uint8_t(point2 >> 8);
        if (kind == 4 || kind == 5 || kind == 7) {
            ByteBuilder xy;
            xy.XY(Read32(item + 172), Read32(item + 176));
            std::copy(xy.Get().begin(), xy.Get().end(), record + 11);
        }
        if (kind == 4 || kind == 5) {
            ByteBuilder xy;
            xy.XY(Read32(item + 180), Read32(item + 184));
            std::copy(xy.Get().begin(), xy.Get().end(), record + 17);
        }
        if (kind == 7) std::memcpy(record + 17, item + 180, 20);
        if (kind == 5) {
            const uint16_t point3 = InternPoint(item + 188);
            const uint16_t point4 = InternPoint(item + 200);
            record[23] = uint8_t(point3);
            record[24] = uint8_t(point3 >> 8);
            record[25] = uint8_t(point4);
            record[26] = uint8_t(point4 >> 8);
        }
        out.Raw(record, size_t(sizes.encoded));
    }
    return out.Get();
}

// Encodes one call, or returns nullopt when it leaves no command. The caller may use *group only
// when a command comes back, because the early returns leave it unset.
std::optional<RecorderModel::Kept> RecorderModel::Handle(Mode mode, int tick, int type,
                                                         const char* format,
                                                         const std::vector<Arg>& args, int* group) {
    (void)mode;
    const bool sampled = type == 11 || type == 13 || type == 14 || type == 21;
    // Sampled types pass on every third tick: ticks 6 and 9 are taken, 7 and 8 dropped. The group
    // below rounds down the same way, so other types at tick 7 join group 6.
    if (sampled && tick % 3 != 0) return std::nullopt;
    if (type == 11 && captureType11_ == 0) return std::nullopt;
    *group = tick - tick % 3;
    // Set ahead of the format check, so a type 20 call without a format still marks the file.
    if (type == 20) captureMark_ = 3;
    if (format == nullptr && type != 23 && type != 25) return std::nullopt;

    size_t next = 0;
    auto take = [&]() {
        // Running out of arguments fails the test but carries on with a zero argument rather than
        // reading past the end.
        EXPECT_LT(next, args.size()) << "scenario passes too few arguments";
        return next < args.size() ? args[next++] : Arg{};
    };
    std::map<char, Arg> field;
    const char* letters = LettersOf(type);
    if (type == 22 || type == 24) {
        // These two types look at the first letter alone and take at most one argument. The zero
        // check matters because strchr also finds the terminator.
        if (format[0] != 0 && std::strchr(letters, format[0]) != nullptr) field[format[0]] = take();
    } else if (type != 23 && type != 25) {
        // Arguments are taken in format order, and skipped letters take none. A repeated letter
        // takes another argument and the last one wins.
        for (const char* f = format; *f != 0; ++f)
            if (std::strchr(letters, *f) != nullptr) field[*f] = take();
    }
    // A field the format did not name reads as zero or null.
    auto num = [&](char c) { return field.count(c) != 0 ? field[c].number : 0; };
    auto ptr = [&](char c) { return field.count(c) != 0 ? field[c].pointer : nullptr; };
    auto text = [&](char c) { return static_cast<const char*>(ptr(c)); };

    ByteBuilder o;
    switch (type) {
        case 1:
        case 12: {
            Source source;
            const char* s = text(type == 1 ? 'p' : 's');
            // Copied out of the caller's memory, because a kept call may be built again long after
            // the caller's buffers have changed.
            if (s != nullptr) source.text = std::string(s);
            if (type == 1) {
                source.w = num('w');
                source.h = num('h');
                source.n = num('n');
            } else {
                source.n = num('n');
                source.u = num('u');
                const auto* items = static_cast<const uint8_t*>(ptr('p'));
                if (items != nullptr && source.n > 0)
                    source.items.assign(items, items + size_t(source.n) * SizesOf(source.u).host);
            }
            auto block = BuildFromSource(type, source);
            if (!block) return std::nullopt;
            return Kept{type, *block, source};
        }
        case 11: {
            const auto list = EncodeDrawList(num('u'), num('n'), ptr('p'));
            if (!list) return std::nullopt;
            // The leading length counts itself: 2 for the length, three single bytes, then the
            // list. The other cases follow the same rule, for example 2 + 3 * 4 = 14 for type 17.
            o.U16(uint32_t(5 + list->size())).U8(num('n')).U8(num('u')).U8(num('b')).Raw(*list);
            break;
        }
        case 13: {
            o.U16(33).U8(num('n'));
            const auto* p = static_cast<const uint8_t*>(ptr('p'));
            if (p == nullptr) {
                o.Zeros(24);
            } else {
                // Picks 24 of the host bytes and steps over 13, 15 and 25 to 27; the null case
                // writes as many zeros, so the block stays at 33 bytes.
                o.Raw(p, 12).U8(p[12]).U8(p[14]).Raw(p + 16, 8).U8(p[24]).U8(p[28]);
            }
            const char* s = text('s');
            int length = num('c');
            // A missing or non-positive count falls back to the measured text length.
            if (field.count('c') == 0 || length < 1) length = s != nullptr ? int(strlen(s)) : 0;
            o.U16(uint32_t(length)).U16(uint32_t(num('l')) & 0xFFFF);
            o.U16(InternText(s, size_t(length)));
            break;
        }
        case 14: {
            const char* s = text('p');
            int length = num('c');
            if (field.count('c') == 0 || length < 1) length = s != nullptr ? int(strlen(s)) : 0;
            o.U16(27).U8(num('n')).U16(uint32_t(length)).I32(num('x')).I32(num('y'));
            o.I32(num('o')).U16(uint32_t(num('l')) & 0xFFFF).U16(uint32_t(num('z')) & 0xFFFF);
            o.I32(num('b')).U16(InternText(s, size_t(length)));
            break;
        }
        case 17:
            o.U16(14).I32(num('x')).I32(num('y')).I32(num('z'));
            break;
        case 20:
            o.U16(10).I32(num('e')).I32(num('b') & 0xFF);
            break;
        case 21: {
            o.U16(18442).I32(num('x')).I32(num('y'));
            const int length = std::min(num('l'), 18432);
            if (length > 0 && ptr('p') != nullptr)
                o.Raw(static_cast<const uint8_t*>(ptr('p')), size_t(length));
            // Pads to a fixed size: with l = 100 the block holds 10 + 100 bytes and gets 18332
            // zeros.
            o.Zeros(18442 - o.Size());
            break;
        }
        case 22:
            o.U16(13).U16(InternText(text('f'), 0)).I32(num('n')).I32(num('v'));
            o.U8(num('b'));
            break;
        case 23: {
            // Read straight from the argument list, as this type has no letters and may come with
            // a null format.
            const Arg first = take();
            o.U16(4).U16(InternText(static_cast<const char*>(first.pointer), 0));
            break;
        }
        case 24:
            o.U16(12).U16(InternText(text('f'), 0)).I32(num('n')).I32(num('b') & 0xFF);
            break;
        case 25:
            o.U16(2);
            break;
        default:
            return std::nullopt;
    }
    return Kept{type, o.Get(), {}};
}

// Uses nothing but the source and the current tables, so the same source can be encoded again
// after the tables were cleared.
std::optional<Bytes> RecorderModel::BuildFromSource(int type, const Source& source) {
    const char* text = source.text ? source.text->c_str() : nullptr;
    ByteBuilder o;
    if (type == 1) {
        o.U16(14).I32(source.w).I32(source.h).U16(uint32_t(source.n) & 0xFFFF);
        o.U16(InternText(text, 0));
        return o.Get();
    }
    // The list first: its names get their ids before the text.
    const auto list =
        EncodeDrawList(source.u, source.n, source.items.empty() ? nullptr : source.items.data());
    if (!list) return std::nullopt;
    o.U16(uint32_t(6 + list->size())).U8(source.n).U8(source.u);
    o.U16(InternText(text, 0)).Raw(*list);
    return o.Get();
}

// Equal commands share one id, but the group lists the id once per call. The command that fills
// the bank is added to its group first and so is still part of that bank.
void RecorderModel::AddToFrame(int group, const Kept& command) {
    const auto [it, added] =
        commands_.emplace(CommandKey{command.type, command.block}, uint16_t(commands_.size() + 1));
    (void)added;
    frames_[group].push_back(it->second);
    if (it->second < 65534) return;
    // The full bank goes to the file; every third swap also hands over the point table.
    WriteBank();
    ++swapCount_;
    // Blocks refer to points by id, so one point table serves three banks and can be cleared only
    // after the third is written.
    if (swapCount_ % 3 == 0) {
        WritePoints();
        points_.clear();
    }
}

// Appends the commands in key order, not id order, then the groups with their ids. Clearing both
// tables makes ids start from 1 again, and a group may appear in more than one bank.
void RecorderModel::WriteBank() {
    ByteBuilder o;
    bankOffsets_.push_back(int32_t(file_.size()));
    o.I32(int32_t(commands_.size()));
    for (const auto& [key, id] : commands_)
        o.U16(id).U8(uint32_t(key.type) & 0xFF).U16(uint32_t(key.block.size())).Raw(key.block);
    o.I32(int32_t(frames_.size()));
    for (const auto& [group, ids] : frames_) {
        o.I32(group).U16(uint32_t(ids.size()));
        for (uint16_t id : ids)
            o.U16(id);
    }
    file_.insert(file_.end(), o.Get().begin(), o.Get().end());
    commands_.clear();
    frames_.clear();
}

// Must run after WriteBank, since the slot comes from the number of banks so far: banks 1 to 3
// give slot 0, banks 4 to 6 slot 1.
void RecorderModel::WritePoints() {
    ByteBuilder o;
    pointOffsets_[(int(bankOffsets_.size()) - 1) / 3] = int32_t(file_.size());
    o.I32(int32_t(points_.size()));
    for (const auto& [key, id] : points_)
        o.U16(id).Raw(key.b.data(), key.b.size());
    file_.insert(file_.end(), o.Get().begin(), o.Get().end());
}

// Keeps the latest state in the slot. With skipWhileRecording, the state from before the
// recording, or from a pause, stays in place.
void RecorderModel::KeepState(std::optional<Kept>* slot, Kept fresh, bool skipWhileRecording) {
    if (skipWhileRecording && state_ == State::Recording) return;
    if (*slot && (*slot)->type == fresh.type && (*slot)->block == fresh.block) return;
    *slot = std::move(fresh);
}

// A call may be handled twice, once to keep and once to record. Keeping works in any state and
// interns into the live tables, so a text seen only during a pause can still end up in the file.
void RecorderModel::Capture(int tick, int type, const char* format, const std::vector<Arg>& args) {
    if (tick < 0 || type < 0 || type > 25) return;
    lastTick_ = tick;
    int group = 0;
    if (format != nullptr) {
        const bool keeps = (type == 1 && keepType1_ != 0) || (type == 12 && keepType12_ != 0) ||
                           type == 17 || type == 20 || type == 21;
        if (keeps) {
            auto kept = Handle(Mode::Keep, tick, type, format, args, &group);
            if (kept) {
                if (type == 1) kept1_.push_back(*kept);
                if (type == 12) kept12_.push_back(*kept);
                if (type == 17) KeepState(&kept17_, *kept, false);
                if (type == 20) KeepState(&kept20_, *kept, true);
                if (type == 21) KeepState(&kept21_, *kept, true);
            }
        }
    }
    if (state_ != State::Recording) return;
    if (auto command = Handle(Mode::Record, tick, type, format, args, &group))
        AddToFrame(group, *command);
}

void RecorderModel::SetOption(int option, int value) {
    // This option takes effect in any state; the others are ignored unless idle.
    if (option == 11) {
        captureType11_ = value;
        return;
    }
    if (state_ != State::Idle) return;
    if (option == 1) keepType1_ = value;
    if (option == 12) {
        keepType12_ = value;
        // Turning the option on starts a fresh list. Turning it off leaves the old list, which
        // EmitSnapshot still writes.
        if (value != 0) kept12_.clear();
    }
}

void RecorderModel::EmitSnapshot() {
    if (!kept17_) return;
    // The snapshot group is the last tick itself, not rounded to a multiple of 3. Without a kept
    // type 17 there is no snapshot at all.
    AddToFrame(lastTick_, *kept17_);
    // Built again from their calls: the tables they were built with may be gone.
    for (std::vector<Kept>* list : {&kept1_, &kept12_}) {
        for (Kept& k : *list) {
            // The result needs no check: a kept source was accepted once, and refusal depends on
            // the source alone. Each block is added right after it is built, before a swap can
            // clear the points it refers to.
            k.block = *BuildFromSource(k.type, k.source);
            AddToFrame(lastTick_, k);
        }
    }
    if (kept20_) {
        // Types 17, 20 and 21 hold plain numbers and bytes but no table ids, so their blocks are
        // reused as they are.
        AddToFrame(lastTick_, *kept20_);
        if (kept21_) AddToFrame(lastTick_, *kept21_);
    }
}

void RecorderModel::Start(const std::string& text, int value) {
    // Resuming keeps the tables and the file so far, and ignores the new text and value.
    if (state_ == State::Paused) {
        EmitSnapshot();
        state_ = State::Recording;
        return;
    }
    if (state_ != State::Idle) return;
    captureMark_ = 0;  // the fresh temporary file starts with a zeroed header
    keepType1_ = 1;
    keepType12_ = 0;
    captureType11_ = 1;
    commands_.clear();
    frames_.clear();
    points_.clear();
    // A recording carries only its own texts and named references.
    strings_.clear();
    namedRefs_.clear();
    // Reserves the header up front, so that file_.size() is already the final offset of each
    // section.
    file_.assign(1104, 0);
    bankOffsets_.clear();
    pointOffsets_.clear();
    swapCount_ = 0;
    state_ = State::Recording;
    headerText_ = text.substr(0, 32);
    headerValue_ = value;
    EmitSnapshot();
}

void RecorderModel::Pause() {
    if (state_ == State::Recording) state_ = State::Paused;
}

// Refused while paused; the recording has to be resumed first. The sections follow in a fixed
// order: last bank, named references, points, strings.
std::optional<Bytes> RecorderModel::Stop() {
    if (state_ != State::Recording) return std::nullopt;
    // The stop hands over the last bank and the last point table together.
    WriteBank();
    ByteBuilder o;
    const int32_t namedRefOffset = int32_t(file_.size());
    o.I32(int32_t(namedRefs_.size()));
    for (const auto& [key, id] : namedRefs_)
        o.U16(id).Raw(key.data(), key.size());
    file_.insert(file_.end(), o.Get().begin(), o.Get().end());
    WritePoints();
    points_.clear();  // idle captures after a stop intern into the emptied other table
    o = ByteBuilder();
    const int32_t stringOffset = int32_t(file_.size());
    o.I32(int32_t(strings_.size()));
    for (const auto& [key, id] : strings_) {
        o.U16(id).U16(uint32_t(key.bytes.size()));
        o.Raw(reinterpret_cast<const uint8_t*>(key.bytes.data()), key.bytes.size());
    }
    file_.insert(file_.end(), o.Get().begin(), o.Get().end());

    ByteBuilder file;
    file.Raw(file_);
    file_.clear();
    // Four bytes, so the terminating zero is written too.
    file.PutRawAt(0, "YQR", 4);
    file.PutU8At(4, 14);
    file.PutRawAt(5, headerText_.data(), headerText_.size());
    file.PutI32At(37, headerValue_);
    file.PutU8At(41, uint8_t(bankOffsets_.size()));
    file.PutI32At(42, namedRefOffset);
    for (const auto& [k, offset] : pointOffsets_)
        file.PutI32At(46 + 4 * size_t(k), offset);
    file.PutI32At(302, stringOffset);
    // Slot 0 stays zero: the first bank's offset goes to 310, the second's to 314.
    for (size_t n = 0; n < bankOffsets_.size(); ++n)
        file.PutI32At(306 + 4 * (n + 1), bankOffsets_[n]);
    file.PutU8At(823, captureMark_);
    state_ = State::Idle;
    return file.Get();
}

}  // namespace yq::conformance
