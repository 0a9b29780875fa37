/*
 * Each host callback is turned into a HostCall and appended to the newest step. A callback first
 * builds its arguments in a local CallArgs, with draw lists going through AddItems, and then
 * passes them to Add, which takes the lock and stores the record. Calls compare by their argument
 * bytes, so the order and integer signedness of the fields are part of a call's identity. The
 * HostCall methods turn a stored record back into JSON or text.
 */
#include "CallRecorder.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "ReplayText.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"

namespace yqr {

namespace dl = yq::draw_list;

namespace {

// Reads 12 bytes from `p`, as three signed 32-bit integers at offsets 0, 4 and 8.
void AddPoint(CallArgs& args, std::string_view key, const uint8_t* p) {
    args.Key(key).BeginArray();
    args.Value(yq::DecodeI32(p)).Value(yq::DecodeI32(p + 4)).Value(yq::DecodeI32(p + 8));
    args.EndArray();
}

void AddPair(CallArgs& args, std::string_view key, const uint8_t* p) {
    args.Key(key).BeginArray().Value(yq::DecodeI32(p)).Value(yq::DecodeI32(p + 4)).EndArray();
}

}  // namespace

// The caller opens and closes the surrounding object. The blob index is not written.
void HostCall::WriteJsonFields(JsonWriter& out) const {
    out.Key("host").String(host);
    out.Key("slot").Int(slot);
    out.Key("name").String(name);
    out.Key("args");
    args.WriteJson(out);
}

void HostCall::AppendText(std::string& out, std::string_view indent, bool indentFirstLine) const {
    if (indentFirstLine) out += indent;
    ReplayText::Append(out, host, ' ', slot, ' ', name);
    // The list is held back from the first line; a call without one ends here.
    const size_t items = args.AppendText(out, "items");
    if (items == std::string::npos) return;
    int index = 0;
    // ForEachElement goes on from whatever the lambda returns, so it must be the end of the item
    // just printed. The second item starts a new line with the indent and "  [1]".
    args.ForEachElement(items, [&](size_t item) {
        ReplayText::Append(out, '\n', indent, "  [", index++, ']');
        return args.AppendObjectText(out, item);
    });
}

CallRecorder::CallRecorder(bool keepBlocks) : keepBlocks_(keepBlocks) {
    // Step 0 must exist before any call arrives, because Add appends to steps_.back(), which is
    // undefined on an empty vector.
    steps_.emplace_back();
}

void CallRecorder::BeginStep() {
    std::lock_guard<std::mutex> guard(lock_);
    steps_.emplace_back();
}

// `host` and `name` are stored as bare pointers, so they must outlive the record; the callers pass
// string literals. The mutex is not recursive: a caller must not hold lock_ here.
void CallRecorder::Add(const char* host, int slot, const char* name, CallArgs args, int blob) {
    std::lock_guard<std::mutex> guard(lock_);
    steps_.back().push_back(HostCall{host, slot, name, std::move(args), blob});
}

// Touches no member, so it runs without the lock. `kind` sets both the distance between items and
// the form they are written in.
void CallRecorder::AddItems(CallArgs& args, int count, const void* items, int kind) {
    const int size = dl::ItemSize(kind);
    // About what one item takes in fields (an encoded kind 7 item, the largest, takes 250).
    if (items != nullptr) args.Reserve(static_cast<size_t>(count) * (size > 0 ? 200 : 0));
    args.Key("items").BeginArray();
    const auto* base = static_cast<const uint8_t*>(items);
    // A null pointer or an item size of 0 gives an empty list, while the caller's "count" field
    // still shows the number passed.
    for (int i = 0; items != nullptr && size != 0 && i < count; ++i) {
        const uint8_t* item = base + static_cast<size_t>(i) * size;
        args.BeginObject();
        if (!dl::IsEncoded(kind)) {
            std::string hex;
            ReplayText::AppendHex(hex, item, static_cast<size_t>(size));
            args.Field("hex", std::string_view(hex)).EndObject();
            continue;
        }
        AddPoint(args, "p1", item + dl::kItemPoint1);
        AddPoint(args, "p2", item + dl::kItemPoint2);
        const auto* name = reinterpret_cast<const char*>(item + dl::kItemName);
        // A name that fills its whole field has no zero byte after it, so the search for the end
        // stops at the field's size.
        args.Field("name", std::string_view(name, strnlen(name, dl::kItemNameSize)));
        args.Key("ref").BeginArray();
        args.Value(yq::DecodeI32(item + dl::kItemRefValue)).Value(item[dl::kItemRefByte1]);
        args.Value(item[dl::kItemRefByte2]).Value(yq::DecodeU16(item + dl::kItemRefField3));
        args.EndArray();
        args.Field("byte", yq::DecodeU16(item + dl::kItemByte));
        if (kind == 3) args.Field("v3", yq::DecodeI32(item + dl::kItemKind3Value));
        // Kind 5 adds both pairs and two more points, kind 7 one pair and the values, and kind 6
        // nothing beyond the common fields.
        if (kind == 4 || kind == 5 || kind == 7) AddPair(args, "xy1", item + dl::kItemXY1);
        if (kind == 4 || kind == 5) AddPair(args, "xy2", item + dl::kItemXY2);
        if (kind == 5) {
            AddPoint(args, "p3", item + dl::kItemPoint3);
            AddPoint(args, "p4", item + dl::kItemPoint4);
        }
        if (kind == 7) {
            args.Key("values").BeginArray();
            for (int v = 0; v < dl::kValueCount; ++v)
                args.Value(yq::DecodeI32(item + dl::kItemValues + 4 * v));
            args.EndArray();
        }
        args.EndObject();
    }
    args.EndArray();
}

void CallRecorder::OnCommand14(unsigned char n, const char* text, unsigned short length, int x,
                               int y, int o, unsigned short l, short z, int b) {
    CallArgs args;
    // `text` is read up to its zero byte, not by `length`; both are recorded, so a difference
    // between them shows.
    args.Field("n", n).Field("text", text).Field("length", length).Field("x", x).Field("y", y);
    args.Field("o", o).Field("l", l).Field("z", z).Field("b", b);
    Add("draw", 5, "OnCommand14", std::move(args));
}

void CallRecorder::OnCommand13(unsigned char n, const YQRepParams13* params, const char* text,
                               unsigned short length, unsigned short l) {
    CallArgs args;
    args.Field("n", n).Key("params");
    // The fields are copied during the call and the pointer is not kept. A null pointer still
    // needs a value after its key.
    if (params != nullptr) {
        args.BeginObject();
        args.Field("a", params->a).Field("b", params->b).Field("c", params->c);
        args.Field("d", params->d).Field("e", params->e).Field("f", params->f);
        args.Field("g", params->g).Field("h", params->h).Field("i", params->i);
        args.EndObject();
    } else {
        args.Null();
    }
    args.Field("text", text).Field("length", length).Field("l", l);
    Add("draw", 6, "OnCommand13", std::move(args));
}

void CallRecorder::OnCommand1(const char* name, int w, int h, unsigned short n) {
    CallArgs args;
    args.Field("name", name).Field("w", w).Field("h", h).Field("n", n);
    Add("draw", 9, "OnCommand1", std::move(args));
}

void CallRecorder::OnCommand11(unsigned char count, void* items, unsigned char kind,
                               unsigned char b) {
    CallArgs args;
    args.Field("count", count).Field("kind", kind).Field("b", b);
    // `count` is an unsigned char, so a list has at most 255 items.
    AddItems(args, count, items, kind);
    Add("draw", 19, "OnCommand11", std::move(args));
}

void CallRecorder::OnCommand12(unsigned char count, void* items, unsigned char kind,
                               const char* name, int zero, int* zeroValue) {
    CallArgs args;
    args.Field("count", count).Field("kind", kind).Field("name", name).Field("zero", zero);
    args.Key("zero_value");
    // The integer is read now, so a later change does not show; a null pointer stays distinct from
    // a pointer to 0.
    if (zeroValue != nullptr)
        args.Value(*zeroValue);
    else
        args.Null();
    AddItems(args, count, items, kind);
    Add("draw", 20, "OnCommand12", std::move(args));
}

void CallRecorder::OnCommand4(const char* name, int zero, unsigned short value) {
    CallArgs args;
    args.Field("name", name).Field("zero", zero).Field("value", value);
    Add("draw", 21, "OnCommand4", std::move(args));
}

void CallRecorder::OnCommand17(int x, int y, int z) {
    CallArgs args;
    args.Field("x", x).Field("y", y).Field("z", z);
    Add("draw", 22, "OnCommand17", std::move(args));
}

void CallRecorder::OnCommand21(int x, int y, const void* data) {
    CallArgs args;
    args.Field("x", x).Field("y", y).Key("data");
    int blob = -1;
    if (data != nullptr) {
        const auto* bytes = static_cast<const Bytef*>(data);
        // Non-null `data` must have kMinimapBytes readable bytes. The checksums start from zlib's
        // initial values, 0 for CRC-32 and 1 for Adler-32.
        const auto crc = static_cast<uint32_t>(crc32(0L, bytes, kMinimapBytes));
        const auto adler = static_cast<uint32_t>(adler32(1L, bytes, kMinimapBytes));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
        // The two checksums together name the content; equal calls compare equal by them.
        args.BeginObject();
        args.Field("bytes", kMinimapBytes).Field("crc32", static_cast<const char*>(hex));
        args.Field("adler32", adler).EndObject();
        // The guard ends with this branch, before Add locks the same mutex; widening its scope
        // would deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        if (keepBlocks_) {
            // BlobCount() is the index a new block will get, so it is taken before the block is
            // appended. Blocks A, B, A get 0, 1, 0, and blobs_ holds two.
            auto [at, fresh] = blobIndex_.emplace(std::make_pair(crc, adler), BlobCount());
            if (fresh) blobs_.emplace_back(bytes, bytes + kMinimapBytes);
            blob = at->second;
        }
    } else {
        args.Null();
    }
    // Comparison ignores the blob index, so recorders with and without kept blocks still yield
    // equal calls.
    Add("draw", 27, "OnCommand21", std::move(args), blob);
}

void CallRecorder::OnCommand20(int e, bool b) {
    CallArgs args;
    args.Field("e", e).Field("b", b);
    Add("draw", 28, "OnCommand20", std::move(args));
}

void CallRecorder::OnCommand22(const char* name, int n, int v, unsigned char b) {
    CallArgs args;
    args.Field("name", name).Field("n", n).Field("v", v).Field("b", b);
    // Comparison looks at host, slot and arguments but not the name, so each method needs its own
    // host and slot pair.
    Add("aux", 2, "OnCommand22", std::move(args));
}

void CallRecorder::OnCommand23(const char* name) {
    CallArgs args;
    // A null name is stored as null and so differs from an empty text.
    args.Field("name", name);
    Add("aux", 3, "OnCommand23", std::move(args));
}

void CallRecorder::OnCommand24(const char* name, int n, int b) {
    CallArgs args;
    args.Field("name", name).Field("n", n).Field("b", b);
    Add("aux", 7, "OnCommand24", std::move(args));
}

void CallRecorder::OnCommand25() {
    // With no argument bytes, any two of these calls compare equal.
    Add("aux", 8, "OnCommand25", CallArgs());
}

}  // namespace yqr
