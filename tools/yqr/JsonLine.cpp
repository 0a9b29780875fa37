/*
 * Walks an nlohmann tree recursively and replays it as JsonWriter calls into one string, which
 * then goes to standard output in a single fwrite. The writer supplies commas and escapes, so the
 * walk only has to open, name, fill and close each container in order.
 */
#include "JsonLine.h"

#include <cstdio>
#include <string>

#include "JsonWriter.h"

namespace yqr {

namespace {

void Write(JsonWriter& out, const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object:
            out.BeginObject();
            for (const auto& [key, element] : value.items()) {
                out.Key(key);
                Write(out, element);
            }
            out.EndObject();
            break;
        case nlohmann::ordered_json::value_t::array:
            out.BeginArray();
            for (const auto& element : value)
                Write(out, element);
            out.EndArray();
            break;
        case nlohmann::ordered_json::value_t::string:
            out.String(value.get_ref<const std::string&>());
            break;
        case nlohmann::ordered_json::value_t::boolean:
            out.Bool(value.get<bool>());
            break;
        case nlohmann::ordered_json::value_t::number_integer:
            out.Int(value.get<int64_t>());
            break;
        // Kept apart from the signed case so that values above 2^63 - 1 are not turned negative.
        case nlohmann::ordered_json::value_t::number_unsigned:
            out.Uint(value.get<uint64_t>());
            break;
        case nlohmann::ordered_json::value_t::null:
            out.Null();
            break;
        default:  // a floating-point number (binary values are never printed)
            // dump() already gives JSON text, with NaN and infinity as null, so Raw adds no more
            // than a comma.
            out.Raw(value.dump());
    }
}

}  // namespace

void PrintJsonLine(const nlohmann::ordered_json& value) {
    std::string line;
    JsonWriter out(line);
    Write(out, value);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace yqr
