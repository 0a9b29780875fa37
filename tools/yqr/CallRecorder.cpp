#include "CallRecorder.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "ReplayText.h"
#include "model/KRepDrawList.h"
#include "model/LittleEndian.h"

namespace yqr {

namespace dl = yq::draw_list;
using Json = nlohmann::ordered_json;

namespace {

Json Text(const char* text) {
    if (text == nullptr) return nullptr;
    return std::string(text);
}

Json Point(const uint8_t* p) {
    return Json::array({yq::DecodeI32(p), yq::DecodeI32(p + 4), yq::DecodeI32(p + 8)});
}

Json Pair(const uint8_t* p) {
    return Json::array({yq::DecodeI32(p), yq::DecodeI32(p + 4)});
}

void AppendValue(std::string& out, const Json& value) {
    if (value.is_string()) {
        out += '"';
        out += ReplayText::Printable(value.get_ref<const std::string&>());
        out += '"';
    } else if (value.is_array()) {
        out += '(';
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ',';
            first = false;
            AppendValue(out, element);
        }
        out += ')';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : value.items()) {
            if (!first) out += ' ';
            first = false;
            out += key;
            out += '=';
            AppendValue(out, element);
        }
        out += '}';
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_null()) {
        out += "null";
    } else if (value.is_number_integer()) {
        // The same digits as dump(), without a string and a locale look-up per number.
        char digits[24];
        const auto written =
            value.is_number_unsigned()
                ? std::to_chars(digits, digits + sizeof digits, value.get<uint64_t>())
                : std::to_chars(digits, digits + sizeof digits, value.get<int64_t>());
        out.append(digits, written.ptr);
    } else {
        out += value.dump();
    }
}

}  // namespace

Json HostCall::ToJson() const {
    Json out;
    out["host"] = host;
    out["slot"] = slot;
    out["name"] = name;
    out["args"] = args;
    return out;
}

std::string HostCall::ToText(const std::string& indent) const {
    std::string out = indent;
    out += host;
    out += ' ';
    out += std::to_string(slot);
    out += ' ';
    out += name;
    const Json* items = nullptr;
    for (const auto& [key, value] : args.items()) {
        if (key == "items") {
            items = &value;
            continue;
        }
        out += ' ';
        out += key;
        out += '=';
        AppendValue(out, value);
    }
    if (items != nullptr) {
        int index = 0;
        for (const Json& item : *items) {
            out += '\n';
            out += indent;
            out += "  [" + std::to_string(index++) + "]";
            for (const auto& [key, value] : item.items()) {
                out += ' ';
                out += key;
                out += '=';
                AppendValue(out, value);
            }
        }
    }
    return out;
}

CallRecorder::CallRecorder(bool keepBlocks) : keepBlocks_(keepBlocks) {
    steps_.emplace_back();
}

void CallRecorder::BeginStep() {
    std::lock_guard<std::mutex> guard(lock_);
    steps_.emplace_back();
}

void CallRecorder::Add(const char* host, int slot, const char* name, Json args, int blob) {
    std::lock_guard<std::mutex> guard(lock_);
    steps_.back().push_back(HostCall{host, slot, name, std::move(args), blob});
}

Json CallRecorder::Items(int count, const void* items, int kind) {
    Json list = Json::array();
    const int size = dl::ItemSize(kind);
    if (items == nullptr || size == 0) return list;
    const auto* base = static_cast<const uint8_t*>(items);
    for (int i = 0; i < count; ++i) {
        const uint8_t* item = base + static_cast<size_t>(i) * size;
        Json out;
        if (!dl::IsEncoded(kind)) {
            out["hex"] = ReplayText::Hex(item, static_cast<size_t>(size));
            list.push_back(std::move(out));
            continue;
        }
        out["p1"] = Point(item + dl::kItemPoint1);
        out["p2"] = Point(item + dl::kItemPoint2);
        const auto* name = reinterpret_cast<const char*>(item + dl::kItemName);
        out["name"] = std::string(name, strnlen(name, dl::kItemNameSize));
        out["ref"] =
            Json::array({yq::DecodeI32(item + dl::kItemRefValue), item[dl::kItemRefByte1],
                         item[dl::kItemRefByte2], yq::DecodeU16(item + dl::kItemRefField3)});
        out["byte"] = yq::DecodeU16(item + dl::kItemByte);
        if (kind == 3) out["v3"] = yq::DecodeI32(item + dl::kItemKind3Value);
        if (kind == 4 || kind == 5 || kind == 7) out["xy1"] = Pair(item + dl::kItemXY1);
        if (kind == 4 || kind == 5) out["xy2"] = Pair(item + dl::kItemXY2);
        if (kind == 5) {
            out["p3"] = Point(item + dl::kItemPoint3);
            out["p4"] = Point(item + dl::kItemPoint4);
        }
        if (kind == 7) {
            Json values = Json::array();
            for (int v = 0; v < dl::kValueCount; ++v)
                values.push_back(yq::DecodeI32(item + dl::kItemValues + 4 * v));
            out["values"] = std::move(values);
        }
        list.push_back(std::move(out));
    }
    return list;
}

void CallRecorder::OnCommand14(unsigned char n, const char* text, unsigned short length, int x,
                               int y, int o, unsigned short l, short z, int b) {
    Add("draw", 5, "OnCommand14",
        Json{{"n", n},
             {"text", Text(text)},
             {"length", length},
             {"x", x},
             {"y", y},
             {"o", o},
             {"l", l},
             {"z", z},
             {"b", b}});
}

void CallRecorder::OnCommand13(unsigned char n, const YQRepParams13* params, const char* text,
                               unsigned short length, unsigned short l) {
    Json p = nullptr;
    if (params != nullptr)
        p = Json{{"a", params->a}, {"b", params->b}, {"c", params->c},
                 {"d", params->d}, {"e", params->e}, {"f", params->f},
                 {"g", params->g}, {"h", params->h}, {"i", params->i}};
    Add("draw", 6, "OnCommand13",
        Json{{"n", n}, {"params", p}, {"text", Text(text)}, {"length", length}, {"l", l}});
}

void CallRecorder::OnCommand1(const char* name, int w, int h, unsigned short n) {
    Add("draw", 9, "OnCommand1", Json{{"name", Text(name)}, {"w", w}, {"h", h}, {"n", n}});
}

void CallRecorder::OnCommand11(unsigned char count, void* items, unsigned char kind,
                               unsigned char b) {
    Add("draw", 19, "OnCommand11",
        Json{{"count", count}, {"kind", kind}, {"b", b}, {"items", Items(count, items, kind)}});
}

void CallRecorder::OnCommand12(unsigned char count, void* items, unsigned char kind,
                               const char* name, int zero, int* zeroValue) {
    Add("draw", 20, "OnCommand12",
        Json{{"count", count},
             {"kind", kind},
             {"name", Text(name)},
             {"zero", zero},
             {"zero_value", zeroValue != nullptr ? Json(*zeroValue) : Json(nullptr)},
             {"items", Items(count, items, kind)}});
}

void CallRecorder::OnCommand4(const char* name, int zero, unsigned short value) {
    Add("draw", 21, "OnCommand4", Json{{"name", Text(name)}, {"zero", zero}, {"value", value}});
}

void CallRecorder::OnCommand17(int x, int y, int z) {
    Add("draw", 22, "OnCommand17", Json{{"x", x}, {"y", y}, {"z", z}});
}

void CallRecorder::OnCommand21(int x, int y, const void* data) {
    Json block = nullptr;
    int blob = -1;
    if (data != nullptr) {
        const auto* bytes = static_cast<const Bytef*>(data);
        const auto crc = static_cast<uint32_t>(crc32(0L, bytes, kMinimapBytes));
        const auto adler = static_cast<uint32_t>(adler32(1L, bytes, kMinimapBytes));
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
        // The two checksums together name the content; equal calls compare equal by them.
        block = Json{{"bytes", kMinimapBytes}, {"crc32", hex}, {"adler32", adler}};
        std::lock_guard<std::mutex> guard(lock_);
        if (keepBlocks_) {
            auto [at, fresh] = blobIndex_.emplace(std::make_pair(crc, adler), BlobCount());
            if (fresh) blobs_.emplace_back(bytes, bytes + kMinimapBytes);
            blob = at->second;
        }
    }
    Add("draw", 27, "OnCommand21", Json{{"x", x}, {"y", y}, {"data", block}}, blob);
}

void CallRecorder::OnCommand20(int e, bool b) {
    Add("draw", 28, "OnCommand20", Json{{"e", e}, {"b", b}});
}

void CallRecorder::OnCommand22(const char* name, int n, int v, unsigned char b) {
    Add("aux", 2, "OnCommand22", Json{{"name", Text(name)}, {"n", n}, {"v", v}, {"b", b}});
}

void CallRecorder::OnCommand23(const char* name) {
    Add("aux", 3, "OnCommand23", Json{{"name", Text(name)}});
}

void CallRecorder::OnCommand24(const char* name, int n, int b) {
    Add("aux", 7, "OnCommand24", Json{{"name", Text(name)}, {"n", n}, {"b", b}});
}

void CallRecorder::OnCommand25() {
    Add("aux", 8, "OnCommand25", Json::object());
}

}  // namespace yqr
