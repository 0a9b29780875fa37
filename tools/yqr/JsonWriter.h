// JSON text appended straight to a string, value after value, with no tree built first: the
// form of every JSON line yqr prints (the --jsonl forms of the verbs).
//
// The text is compact (no space anywhere) and safe on a terminal and in any line-based reader:
// - outside strings only ASCII is written; object fields keep the order they were written in;
// - in a string, `"` and `\` are escaped as \" and \\, the C0 controls as \b \t \n \f \r or
//   \u00xx, and DEL, the C1 controls U+0080..U+009F, the line and paragraph separators
//   U+2028/U+2029 (JavaScript's line ends) and the non-characters U+FFFE/U+FFFF as \uxxxx
//   (lower-case hex); every other character of well-formed UTF-8 is copied as it is;
// - bytes that are not well-formed UTF-8 become U+FFFD: a byte that cannot start a sequence
//   (0x80..0xC1, 0xF5..0xFF) is one U+FFFD; a sequence cut short by a byte that cannot continue
//   it (overlong forms, surrogates and code points above U+10FFFF included) is one U+FFFD and
//   that byte is read again as the start of the next; a sequence cut short by the end of the
//   string is one U+FFFD.
// These are the only escaping rules of yqr's JSON; the text forms escape with ReplayText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yqr {

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    // The name of the next field of the open object.
    JsonWriter& Key(std::string_view key);
    JsonWriter& Int(int64_t value);
    JsonWriter& Uint(uint64_t value);
    JsonWriter& String(std::string_view text);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // A value already in JSON form (a number formatted elsewhere).
    JsonWriter& Raw(std::string_view json);

    // `text` as a JSON string, quotes included.
    static void AppendString(std::string& out, std::string_view text);

  private:
    // The comma before a value or key that is not the first of its array or object.
    void Separate();

    // Nesting beyond 63 levels shares the bits of the levels below; nothing yqr writes
    // comes near.
    static constexpr int kDepthBits = 63;

    std::string& out_;
    uint64_t hasValue_ = 0;  // bit d: the open array or object at depth d holds a value
    int depth_ = 0;
    bool afterKey_ = false;
};

}  // namespace yqr
