#include "JsonLine.h"

#include <cstdio>
#include <string>

namespace yqr {

namespace {

// What a JSON text may hold raw but a line-based reader or a terminal must not meet: DEL, the C1
// controls U+0080..U+009F, the line and paragraph separators U+2028/U+2029 (JavaScript's line
// ends) and the non-characters U+FFFE/U+FFFF. Each becomes its \uXXXX escape; the dump has already
// escaped the C0 controls and made the text well-formed UTF-8, and outside strings it writes
// ASCII only, so every such sequence stands inside a string.
std::string EscapeUnsafe(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    char escape[8];
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = bytes[i];
        unsigned code = 0;
        size_t length = 0;
        if (c == 0x7F) {
            code = 0x7F;
            length = 1;
        } else if (c == 0xC2 && i + 1 < line.size() && bytes[i + 1] >= 0x80 &&
                   bytes[i + 1] <= 0x9F) {
            code = bytes[i + 1];
            length = 2;
        } else if (c == 0xE2 && i + 2 < line.size() && bytes[i + 1] == 0x80 &&
                   (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
            code = 0x2000u | (bytes[i + 2] - 0x80u);
            length = 3;
        } else if (c == 0xEF && i + 2 < line.size() && bytes[i + 1] == 0xBF &&
                   (bytes[i + 2] == 0xBE || bytes[i + 2] == 0xBF)) {
            code = 0xFF00u | (bytes[i + 2] - 0x80u + 0xC0u);
            length = 3;
        }
        if (length == 0) {
            out += static_cast<char>(c);
            continue;
        }
        std::snprintf(escape, sizeof escape, "\\u%04x", code);
        out += escape;
        i += length - 1;
    }
    return out;
}

}  // namespace

void PrintJsonLine(const nlohmann::ordered_json& value) {
    const std::string line =
        EscapeUnsafe(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace yqr
