/*
 * Appends JSON tokens to the caller's string as each call arrives. Values and keys pass through
 * Separate first, which decides from the nesting depth, a bit per level and the flag left by Key
 * whether a comma is due. Strings are copied in runs of plain ASCII, and the bytes between runs
 * are escaped, or decoded as UTF-8 and then copied, escaped or replaced. The caller must keep
 * document order and match each Begin with its End.
 */
#include "JsonWriter.h"

#include <charconv>

#include "ReplayText.h"

namespace yqr {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
    const char escape[6] = {'\\',
                            'u',
                            kHexDigits[(code >> 12) & 15],
                            kHexDigits[(code >> 8) & 15],
                            kHexDigits[(code >> 4) & 15],
                            kHexDigits[code & 15]};
    out.append(escape, sizeof escape);
}

// Characters written as \uxxxx although JSON allows them raw (see the header).
bool IsUnsafe(unsigned code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == 0xFFFE ||
           code == 0xFFFF;
}

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void JsonWriter::AppendString(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    out += '"';
    size_t i = 0;
    while (i < length) {
        // A run of printable ASCII goes through as it is.
        const size_t run = i + ReplayText::PlainRun(text.data() + i, length - i);
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= length) break;
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:  // the other C0 controls and DEL
                    AppendUnicodeEscape(out, c);
            }
            ++i;
            continue;
        }
        // A multi-byte sequence: its length and the range its second byte must lie in (which
        // excludes the overlong forms, the surrogates and code points above U+10FFFF).
        size_t need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 3;
            // E0 A0 80 is U+0800, the lowest code point that needs three bytes.
            if (c == 0xE0) low = 0xA0;
            // ED 9F BF is U+D7FF, the last code point before the surrogates.
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        if (need == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < need && i + k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
        }
        if (k < need) {
            // Cut short: by the end of the text, or by a byte read again as a new start.
            out += kReplacement;
            // Skips only the bytes that fitted, at least the lead byte, so the loop always
            // advances. For E2 82 41, k is 2: one U+FFFD is written and 41 is read again as "A".
            i += k;
            continue;
        }
        // The lead byte keeps 5, 4 or 3 payload bits and each later byte adds 6: E2 82 AC gives
        // 0x2, then 0x82, then 0x20AC.
        unsigned code = c & (need == 2 ? 0x1Fu : need == 3 ? 0x0Fu : 0x07u);
        for (k = 1; k < need; ++k)
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        if (IsUnsafe(code))
            AppendUnicodeEscape(out, code);
        else
            out.append(text.data() + i, need);
        i += need;
    }
    out += '"';
}

// A value right after its key takes no comma, because Key already went through here for the whole
// field. In [1,2] the 1 finds the bit of its depth clear and sets it; the 2 finds it set and
// writes the comma.
void JsonWriter::Separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    const uint64_t bit = uint64_t{1} << (depth_ % kDepthBits);
    if (hasValue_ & bit) out_ += ',';
    hasValue_ |= bit;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    out_ += '{';
    ++depth_;
    // An earlier sibling may have left this depth's bit set, which would put a comma before the
    // first key.
    hasValue_ &= ~(uint64_t{1} << (depth_ % kDepthBits));
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    // The enclosing level's bit was set when this object began, so going back up is enough for the
    // next sibling to get its comma.
    --depth_;
    out_ += '}';
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    out_ += '[';
    ++depth_;
    hasValue_ &= ~(uint64_t{1} << (depth_ % kDepthBits));
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    --depth_;
    out_ += ']';
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    Separate();
    AppendString(out_, key);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
    Separate();
    // The longest 64-bit values take 20 characters, sign included, so to_chars always has room and
    // its error code needs no check.
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t value) {
    Separate();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    Separate();
    AppendString(out_, text);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    out_ += "null";
    return *this;
}

// The text is copied without escaping or checking, so it must be exactly one complete JSON value.
JsonWriter& JsonWriter::Raw(std::string_view json) {
    Separate();
    out_ += json;
    return *this;
}

}  // namespace yqr
