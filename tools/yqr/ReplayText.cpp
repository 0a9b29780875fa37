/*
 * Turns parts of a replay into text: names for command types, sections and read faults, raw bytes
 * as escaped text, hex or Base64, strings escaped for XML, and sizes in readable units. Nothing is
 * kept between calls apart from constant tables. Printable and Hex start an empty string for
 * AppendPrintable and AppendHex, which add to one the caller already has; AppendPrintable uses
 * PlainRun to copy stretches of ordinary characters at once.
 */
#include "ReplayText.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace yqr {

using Observer = yq::IRepReadObserver;

// A type without a name here still gets a distinct text: 99 becomes "type-99".
std::string ReplayText::TypeName(int type) {
    switch (type) {
        case 1:
            return "resource";
        case 4:
            return "named-value";
        case 11:
            return "draw-list";
        case 12:
            return "named-draw-list";
        case 13:
            return "formatted-text";
        case 14:
            return "text";
        case 17:
            return "camera";
        case 20:
            return "mode";
        case 21:
            return "minimap";
        case 22:
            return "sound";
        case 23:
            return "chat";
        case 24:
            return "interface";
        case 25:
            return "signal";
        default:
            return "type-" + std::to_string(type);
    }
}

// `index` matters for banks and point tables alone. With no default case, compilers can warn about
// an enumerator left out.
std::string ReplayText::SectionName(Observer::Section section, int index) {
    switch (section) {
        case Observer::kBankSection:
            return "bank " + std::to_string(index);
        case Observer::kPointSection:
            return "point table " + std::to_string(index);
        case Observer::kNamedRefSection:
            return "named references";
        case Observer::kStringSection:
            return "strings";
    }
    return "section";
}

// What `value` means depends on the fault: an offset, a count, a size, an id or a group. Texts
// that need no number ignore it.
std::string ReplayText::FaultText(Observer::Fault fault, int64_t value) {
    const std::string v = std::to_string(value);
    switch (fault) {
        case Observer::kOffsetOutsideFile:
            return "the header places the section at " + v + ", outside the file";
        case Observer::kEndsEarly:
            return "the file ends inside this entry";
        case Observer::kCountTooLarge:
            return "entry count " + v + " is more than the rest of the file can hold";
        case Observer::kBlockTooSmall:
            return "command size " + v + " is below 2 (the entry is dropped)";
        case Observer::kSizeWordDiffers:
            return "the block's size word " + v +
                   " differs from the entry's size (the entry is dropped)";
        case Observer::kIdZero:
            return "id 0 (the entry is dropped)";
        case Observer::kIdRepeated:
            return "id " + v + " given twice (the later entry is dropped)";
        case Observer::kNegativeGroup:
            return "negative frame group " + v + " (reading stops here)";
        case Observer::kGroupRepeated:
            return "frame group " + v + " given twice (the later list is dropped)";
        case Observer::kGroupIdZero:
            return "id 0 in a frame group's list (dropped)";
        case Observer::kOverBudget:
            return "the entries would take more memory than a playback may use";
    }
    return "fault";
}

std::string ReplayText::Printable(const char* bytes, size_t length) {
    std::string out;
    out.reserve(length);
    AppendPrintable(out, bytes, length);
    return out;
}

// Returns how many leading bytes can be copied unchanged. The word loop stops in front of a word
// that holds a special byte; the byte loop then finds its exact place, or finishes a tail of under
// eight bytes.
size_t ReplayText::PlainRun(const char* bytes, size_t length) {
    // Eight bytes at a time: a word is plain when no byte of it is below 0x20, at or above
    // 0x7F, or a quote or backslash. Each test may flag a byte above a flagged one as well, but
    // never flags a word with no such byte, so a plain word is always recognised.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    // A zero byte borrows when 1 is subtracted and ends with its high bit set, while ~v drops
    // bytes that had it before. XOR with a repeated character turns that character into zero, so
    // one test serves all three below.
    const auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    size_t run = 0;
    for (; run + 8 <= length; run += 8) {
        uint64_t word;
        // memcpy because `bytes` may have any alignment. Byte order does not matter, as the result
        // is just compared with zero.
        std::memcpy(&word, bytes + run, sizeof word);
        // The second term finds control characters: 0x1F - 0x20 wraps to 0xFF, high bit set, while
        // a space gives 0 and 'A' gives 0x21.
        const uint64_t special = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                 hasZero(word ^ (kOnes * 0x7F)) | hasZero(word ^ (kOnes * '"')) |
                                 hasZero(word ^ (kOnes * '\\'));
        if (special != 0) break;
    }
    for (unsigned char c; run < length && (c = static_cast<unsigned char>(bytes[run])) >= 0x20 &&
                          c < 0x7F && c != '\\' && c != '"';)
        ++run;
    return run;
}

// Escaping the backslash and the quote too keeps an escape distinct from copied text: a"b becomes
// a\x22b and a line feed \x0A. UTF-8 letters beyond ASCII are escaped byte by byte.
void ReplayText::AppendPrintable(std::string& out, const char* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    size_t i = 0;
    while (i < length) {
        // Here `run` is a position in `bytes`, not a length; when it reaches the end, no byte is
        // left to escape.
        const size_t run = i + PlainRun(bytes + i, length - i);
        out.append(bytes + i, run - i);
        if (run >= length) break;
        const auto c = static_cast<unsigned char>(bytes[run]);
        const char escaped[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
        out.append(escaped, sizeof escaped);
        i = run + 1;
    }
}

std::string ReplayText::Hex(const uint8_t* bytes, size_t length) {
    std::string out;
    AppendHex(out, bytes, length);
    return out;
}

void ReplayText::AppendHex(std::string& out, const uint8_t* bytes, size_t length) {
    // The two digits of every byte value, side by side.
    static const auto kPairs = [] {
        std::array<char, 512> pairs{};
        const char digits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            // Byte 0xAF is 175, so its digits 'a' and 'f' stand at 350 and 351.
            pairs[static_cast<size_t>(2 * b)] = digits[b >> 4];
            pairs[static_cast<size_t>(2 * b + 1)] = digits[b & 15];
        }
        return pairs;
    }();
    const size_t start = out.size();
    out.resize(start + length * 2);
    // Taken after the resize, which may move the buffer.
    char* to = out.data() + start;
    for (size_t i = 0; i < length; ++i)
        std::memcpy(to + 2 * i, &kPairs[2 * size_t{bytes[i]}], 2);
}

std::string ReplayText::Base64(const uint8_t* bytes, size_t length) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Dividing first rounds up to whole groups of three, so 4 bytes reserve 8 characters.
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t a = bytes[i];
        // Missing bytes count as zero and their digits become '='. The bytes 0x4D 0x61 make
        // 0x4D6100, whose six-bit parts 19, 22 and 4 give "TWE=".
        const uint32_t b = i + 1 < length ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < length ? bytes[i + 2] : 0;
        const uint32_t triple = (a << 16) | (b << 8) | c;
        out += kDigits[(triple >> 18) & 63];
        out += kDigits[(triple >> 12) & 63];
        out += i + 1 < length ? kDigits[(triple >> 6) & 63] : '=';
        out += i + 2 < length ? kDigits[triple & 63] : '=';
    }
    return out;
}

std::string ReplayText::Xml(const std::string& text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    for (size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else if (c == '\'')
                out += "&apos;";
            else if (c < 0x20 || c == 0x7F)
                out += "\xEF\xBF\xBD";  // no control character is allowed in XML text
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence goes through; any other byte becomes U+FFFD.
        const int extra = c >= 0xF0 && c <= 0xF4  ? 3
                          : c >= 0xE0             ? 2
                          : c >= 0xC2 && c < 0xE0 ? 1
                                                  : -1;
        // The last byte of the sequence has to lie within the text; the reads of bytes[i + 1] and
        // bytes[i + 2] below depend on this test through `valid`.
        bool valid = extra > 0 && i + static_cast<size_t>(extra) < length;
        for (int k = 1; valid && k <= extra; ++k)
            if ((bytes[i + static_cast<size_t>(k)] & 0xC0) != 0x80) valid = false;
        if (valid && extra == 2) {
            // E0 80 gives 0, a value a shorter form could hold, and ED A0 gives 0xD800, a
            // surrogate. The third byte cannot change the outcome, as the limits fall on multiples
            // of 64.
            const unsigned code = ((c & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6);
            if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) valid = false;
        }
        if (valid && extra == 3) {
            // F0 80 gives 0, which needs no four bytes, and F4 90 gives 0x110000, past the last
            // code point.
            const unsigned code = ((c & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12);
            if (code < 0x10000 || code > 0x10FFFF) valid = false;
        }
        if (valid && extra == 2 && c == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE) {
            // U+FFFE and U+FFFF are no characters XML allows: the whole sequence is U+FFFD.
            out += "\xEF\xBF\xBD";
            i += 3;
        } else if (valid) {
            out.append(text, i, static_cast<size_t>(extra) + 1);
            i += static_cast<size_t>(extra) + 1;
        } else {
            // Stepping one byte lets reading recover at the next: E2 82 followed by 'A' becomes
            // two U+FFFD and the A.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A larger unit starts at ten of it: 10239 stays "10239 bytes", 10240 becomes "10.0 KiB (10240
// bytes)". Even a 19-digit count gives under 50 characters, which fits the buffer.
std::string ReplayText::Bytes(long long count) {
    char text[64];
    if (count < 10 * 1024) {
        std::snprintf(text, sizeof text, "%lld bytes", count);
    } else if (count < 10LL * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB (%lld bytes)", count / 1024.0, count);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB (%lld bytes)", count / 1048576.0, count);
    }
    return text;
}

}  // namespace yqr
