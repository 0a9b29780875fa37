// The arguments of one host call: an object of named fields, each holding an integer, a text,
// true or false, null, a list or an object, in the order the recorder wrote them. They are kept
// as tagged bytes in one string, so a call costs one allocation, two calls compare by their
// bytes (a field's type follows from its call, so equal bytes mean equal arguments) and the
// verbs write them out as text or JSON without building a tree first.
//
// Byte layout: the root object's fields, one after another, each a key and a value.
//   key:    length (1 byte), the name's bytes
//   value:  one tag byte, then
//     'i' / 'u'   a signed / unsigned integer, 8 bytes (this process's byte order: the bytes
//                 never leave it)
//     's'         a text: length (4 bytes, the same order), its bytes
//     'n' 't' 'f' null, true, false (nothing follows)
//     '['         values until ']'
//     '{'         fields (key and value) until '}'
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "JsonWriter.h"

namespace yqr {

class CallArgs {
  public:
    // Building, in order. A key precedes each value of an object (the root one included).
    CallArgs& Key(std::string_view key);
    CallArgs& Int(int64_t value);
    CallArgs& Uint(uint64_t value);
    CallArgs& Text(std::string_view text);
    CallArgs& Null();
    CallArgs& Bool(bool value);
    CallArgs& BeginArray();
    CallArgs& EndArray();
    CallArgs& BeginObject();
    CallArgs& EndObject();
    // A value: an integer of its own signedness, a C string (null for a null pointer), a
    // text, a flag.
    template <class T>
    CallArgs& Value(T value);
    // A field of the open object: its key and Value(value).
    template <class T>
    CallArgs& Field(std::string_view key, T value) {
        Key(key);
        return Value(value);
    }

    // Room for `bytes` more bytes of fields.
    void Reserve(size_t bytes) { bytes_.reserve(bytes_.size() + bytes); }

    bool operator==(const CallArgs& other) const { return bytes_ == other.bytes_; }
    const std::string& Bytes() const { return bytes_; }
    bool Empty() const { return bytes_.empty(); }

    // The root object into a JSON writer.
    void WriteJson(JsonWriter& out) const;
    // Each field of the root but `deferred` as " key=value" (texts quoted and escaped as
    // ReplayText::Printable, lists as (a,b), objects as {k=v k=v}). Returns the start of the
    // deferred field's value in Bytes(), or npos when there is none.
    size_t AppendText(std::string& out, std::string_view deferred) const;
    // The value at `at` (as AppendText returned it): a list, each element told to `onElement`
    // with its own start; `onElement` returns where the element ends (as AppendObjectText
    // does), so an element is read once.
    template <class OnElement>
    void ForEachElement(size_t at, OnElement onElement) const;
    // The fields of the object value at `at` as " key=value", like AppendText; returns where
    // the object ends.
    size_t AppendObjectText(std::string& out, size_t at) const;
    // The same tree as an nlohmann object, for the verbs that pick fields by name.
    nlohmann::ordered_json ToJson() const;

  private:
    void Tag(char tag) { bytes_ += tag; }
    void Word(const void* bytes, size_t size) {
        bytes_.append(static_cast<const char*>(bytes), size);
    }
    // The end of the value that starts at `at`.
    size_t Skip(size_t at) const;

    std::string bytes_;
};

template <class T>
CallArgs& CallArgs::Value(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return Bool(value);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        return value == nullptr ? Null() : Text(value);
    } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
        return Text(value);
    } else if constexpr (std::is_signed_v<T>) {
        return Int(value);
    } else {
        return Uint(value);
    }
}

template <class OnElement>
void CallArgs::ForEachElement(size_t at, OnElement onElement) const {
    if (at >= bytes_.size() || bytes_[at] != '[') return;
    ++at;
    while (at < bytes_.size() && bytes_[at] != ']')
        at = onElement(at);
}

}  // namespace yqr
