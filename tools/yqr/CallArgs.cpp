/*
 * Stores a call's named arguments as one flat run of bytes and turns them back into compact JSON,
 * a one-line text or a JSON tree. The builder methods append to bytes_: a key is a length byte and
 * its characters, a value is a one-character tag followed by its payload, if it has one. Readers
 * walk those bytes once, front to back, with a Cursor and recurse into arrays and objects. The
 * outermost fields have no enclosing tags, so their loops end at the end of bytes_, while nested
 * loops end at a closing tag. Begin and End calls must therefore balance, and inside an object
 * each value must follow its key.
 */
#include "CallArgs.h"

#include <cstring>

#include "ReplayText.h"

namespace yqr {

using Json = nlohmann::ordered_json;

namespace {

// A cursor over the bytes of a CallArgs (which only CallArgs writes, so it reads unchecked).
struct Cursor {
    const char* at;

    char Tag() { return *at++; }
    char Peek() const { return *at; }
    std::string_view Key() {
        // Without the cast, a length of 128 or more would turn negative where char is signed.
        const size_t length = static_cast<unsigned char>(*at++);
        const std::string_view key(at, length);
        at += length;
        return key;
    }
    int64_t Int() {
        int64_t value;
        // Copied rather than read through a pointer, because keys and texts of varying length
        // leave the number at any alignment.
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    uint64_t Uint() {
        uint64_t value;
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    // The view points into the CallArgs bytes, so it is valid only while they stay unchanged.
    std::string_view Text() {
        uint32_t length;
        std::memcpy(&length, at, sizeof length);
        at += sizeof length;
        const std::string_view text(at, length);
        at += length;
        return text;
    }
};

// Consumes exactly one value, leaving the cursor on whatever follows it; the loops for arrays and
// objects depend on this.
void WriteJsonValue(JsonWriter& out, Cursor& in) {
    switch (in.Tag()) {
        case 'i':
            out.Int(in.Int());
            break;
        case 'u':
            out.Uint(in.Uint());
            break;
        case 's':
            out.String(in.Text());
            break;
        case 'n':
            out.Null();
            break;
        case 't':
            out.Bool(true);
            break;
        case 'f':
            out.Bool(false);
            break;
        case '[':
            out.BeginArray();
            while (in.Peek() != ']')
                WriteJsonValue(out, in);
            // Peek left the closing tag in place, so it has to be consumed here or the enclosing
            // value would read it as its own.
            in.Tag();
            out.EndArray();
            break;
        case '{':
            out.BeginObject();
            while (in.Peek() != '}') {
                out.Key(in.Key());
                WriteJsonValue(out, in);
            }
            in.Tag();
            out.EndObject();
            break;
    }
}

// Moves past one value without output. Null, true and false need no case, since their tag is the
// whole value.
void SkipValue(Cursor& in) {
    switch (in.Tag()) {
        case 'i':
            in.Int();
            break;
        case 'u':
            in.Uint();
            break;
        case 's':
            in.Text();
            break;
        case '[':
            while (in.Peek() != ']')
                SkipValue(in);
            in.Tag();
            break;
        case '{':
            while (in.Peek() != '}') {
                in.Key();
                SkipValue(in);
            }
            in.Tag();
            break;
    }
}

// Declared ahead because objects and their field values call each other.
void AppendTextValue(std::string& out, Cursor& in);

// An object's fields up to its '}' as "key=value", a space between two and, with
// `leadingSpace`, one before the first.
void AppendFieldsText(std::string& out, Cursor& in, bool leadingSpace) {
    bool first = true;
    while (in.Peek() != '}') {
        if (leadingSpace || !first) out += ' ';
        first = false;
        out += in.Key();
        out += '=';
        AppendTextValue(out, in);
    }
}

void AppendTextValue(std::string& out, Cursor& in) {
    switch (in.Tag()) {
        case 'i':
            ReplayText::AppendInteger(out, in.Int());
            break;
        case 'u':
            ReplayText::AppendInteger(out, in.Uint());
            break;
        case 's': {
            const std::string_view text = in.Text();
            out += '"';
            // The quotes keep a text apart from a bare word: the text null prints as "null", a
            // null value as null.
            ReplayText::AppendPrintable(out, text.data(), text.size());
            out += '"';
            break;
        }
        case 'n':
            out += "null";
            break;
        case 't':
            out += "true";
            break;
        case 'f':
            out += "false";
            break;
        case '[': {
            out += '(';
            bool first = true;
            while (in.Peek() != ']') {
                if (!first) out += ',';
                first = false;
                AppendTextValue(out, in);
            }
            in.Tag();
            out += ')';
            break;
        }
        case '{':
            out += '{';
            AppendFieldsText(out, in, false);
            in.Tag();
            out += '}';
            break;
    }
}

// Signed and unsigned integers stay distinct in the tree, and texts keep their raw bytes, with no
// repair or escaping.
Json JsonValue(Cursor& in) {
    switch (in.Tag()) {
        case 'i':
            return in.Int();
        case 'u':
            return in.Uint();
        case 's':
            return std::string(in.Text());
        case 't':
            return true;
        case 'f':
            return false;
        case '[': {
            Json list = Json::array();
            while (in.Peek() != ']')
                list.push_back(JsonValue(in));
            in.Tag();
            return list;
        }
        case '{': {
            Json object = Json::object();
            while (in.Peek() != '}') {
                // Read in its own statement because an assignment evaluates its right side first,
                // which would take the value before the key.
                const std::string key(in.Key());
                object[key] = JsonValue(in);
            }
            in.Tag();
            return object;
        }
    }
    // Reached for the 'n' tag, which has no case above, and gives JSON null.
    return nullptr;
}

}  // namespace

CallArgs& CallArgs::Key(std::string_view key) {
    // The length must fit one byte, so a longer key is cut to its first 255 bytes.
    const auto length = static_cast<unsigned char>(key.size() < 255 ? key.size() : 255);
    bytes_ += static_cast<char>(length);
    bytes_.append(key.data(), length);
    return *this;
}

CallArgs& CallArgs::Int(int64_t value) {
    Tag('i');
    Word(&value, sizeof value);
    return *this;
}

CallArgs& CallArgs::Uint(uint64_t value) {
    Tag('u');
    Word(&value, sizeof value);
    return *this;
}

CallArgs& CallArgs::Text(std::string_view text) {
    Tag('s');
    const auto length = static_cast<uint32_t>(text.size());
    Word(&length, sizeof length);
    bytes_.append(text.data(), length);
    return *this;
}

CallArgs& CallArgs::Null() {
    Tag('n');
    return *this;
}

CallArgs& CallArgs::Bool(bool value) {
    Tag(value ? 't' : 'f');
    return *this;
}

CallArgs& CallArgs::BeginArray() {
    Tag('[');
    return *this;
}

CallArgs& CallArgs::BeginObject() {
    Tag('{');
    return *this;
}

CallArgs& CallArgs::EndArray() {
    Tag(']');
    return *this;
}

CallArgs& CallArgs::EndObject() {
    Tag('}');
    return *this;
}

// Takes the offset of a value's tag and returns the offset just past that value.
size_t CallArgs::Skip(size_t at) const {
    Cursor in{bytes_.data() + at};
    SkipValue(in);
    return static_cast<size_t>(in.at - bytes_.data());
}

void CallArgs::WriteJson(JsonWriter& out) const {
    Cursor in{bytes_.data()};
    const char* end = bytes_.data() + bytes_.size();
    // The braces are written here because the stored bytes have none around the outermost fields.
    out.BeginObject();
    while (in.at < end) {
        out.Key(in.Key());
        WriteJsonValue(out, in);
    }
    out.EndObject();
}

// Leaves out the field named by deferred and returns the offset of its value, or npos if there is
// none. With n=200 stored first as 11 bytes (length, name, tag, 8-byte number), a following
// "items" key takes 6 more, so the result is 17. If the name occurs twice, both are left out and
// the last offset is returned.
size_t CallArgs::AppendText(std::string& out, std::string_view deferred) const {
    Cursor in{bytes_.data()};
    const char* end = bytes_.data() + bytes_.size();
    size_t found = std::string::npos;
    while (in.at < end) {
        const std::string_view key = in.Key();
        if (key == deferred) {
            found = static_cast<size_t>(in.at - bytes_.data());
            in.at = bytes_.data() + Skip(found);
            continue;
        }
        out += ' ';
        out += key;
        out += '=';
        AppendTextValue(out, in);
    }
    return found;
}

size_t CallArgs::AppendObjectText(std::string& out, size_t at) const {
    // An element that is not an object adds no text, but the offset past it is still returned so
    // that a walk over the array can go on.
    if (at >= bytes_.size() || bytes_[at] != '{') return Skip(at);
    Cursor in{bytes_.data() + at + 1};
    AppendFieldsText(out, in, true);
    in.Tag();
    return static_cast<size_t>(in.at - bytes_.data());
}

Json CallArgs::ToJson() const {
    Cursor in{bytes_.data()};
    const char* end = bytes_.data() + bytes_.size();
    Json object = Json::object();
    while (in.at < end) {
        const std::string key(in.Key());
        // A repeated key overwrites the earlier value here, whereas WriteJson writes both.
        object[key] = JsonValue(in);
    }
    return object;
}

}  // namespace yqr
