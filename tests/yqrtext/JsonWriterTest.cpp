// yqr's JSON text against nlohmann-json's own serializer (its "replace" handling of text that
// is not UTF-8 is the reference for the repair), and the argument trees of host calls in their
// JSON and text forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "CallArgs.h"
#include "JsonWriter.h"
#include "ReplayText.h"

namespace yqr {
namespace {

using Json = nlohmann::ordered_json;

// The reference: nlohmann's dump with bad bytes replaced, then the characters a line-based
// reader or a terminal must not meet raw (DEL, U+0080..U+009F, U+2028, U+2029, U+FFFE, U+FFFF)
// escaped. nlohmann's output is well-formed UTF-8, so it decodes character by character.
std::string Reference(const std::string& text) {
    const std::string dumped = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(dumped.data());
    for (size_t i = 0; i < dumped.size();) {
        const unsigned char c = bytes[i];
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        unsigned code = length == 1 ? c : c & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        if (code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
            code == 0xFFFE || code == 0xFFFF) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
        } else {
            out.append(dumped, i, length);
        }
        i += length;
    }
    return out;
}

// Texts long enough to be scanned a word at a time: plain ASCII with one byte at the edge of
// the plain range (or just inside it) at every position.
std::vector<std::string> LongPlainTextsWithOneOtherByte() {
    std::vector<std::string> texts;
    const unsigned char edges[] = {0x00, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x5B,
                                   0x5C, 0x5D, 0x7E, 0x7F, 0x80, 0xC2, 0xFF};
    for (size_t length : {8, 9, 16, 23, 33})
        for (size_t at = 0; at < length; ++at)
            for (unsigned char edge : edges) {
                std::string text(length, 'a');
                text[at] = static_cast<char>(edge);
                texts.push_back(text);
            }
    return texts;
}

std::string Written(const std::string& text) {
    std::string out;
    JsonWriter::AppendString(out, text);
    return out;
}

TEST(JsonWriterText, EveryShortStringIsEscapedAndRepairedAsTheReference) {
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    // Longer sequences after every lead byte, with the bytes at the edges of the ranges a
    // continuation must lie in (overlong forms, surrogates, above U+10FFFF, cut short).
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                   0xA8, 0xBE, 0xBF, 0xC0, 0xC2, 0xE2, 0xF0, 0xFF};
    for (int lead = 0xC0; lead < 0x100; ++lead)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                const std::string three{static_cast<char>(lead), static_cast<char>(b),
                                        static_cast<char>(c)};
                inputs.push_back(three);
                for (unsigned char d : edges)
                    if (lead >= 0xF0) inputs.push_back(three + static_cast<char>(d));
            }
    for (const std::string& text : LongPlainTextsWithOneOtherByte())
        inputs.push_back(text);
    std::mt19937 random(20261225);
    for (int n = 0; n < 4000; ++n) {
        std::string text(random() % 40, '\0');
        for (char& c : text)
            c = static_cast<char>(random() % 3 == 0 ? random() % 128 : 0x80 + random() % 128);
        inputs.push_back(text);
    }
    int failures = 0;
    for (const std::string& input : inputs) {
        const std::string want = Reference(input);
        const std::string got = Written(input);
        if (got != want && ++failures <= 10) {
            std::string hex;
            for (unsigned char c : input) {
                char digits[4];
                std::snprintf(digits, sizeof digits, "%02x ", c);
                hex += digits;
            }
            ADD_FAILURE() << "input " << hex << "\n  want " << want << "\n  got  " << got;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << inputs.size() << " inputs";
}

TEST(ReplayTextForms, PrintableEscapesEveryByteOutsidePlainAsciiWhereverItStands) {
    for (const std::string& text : LongPlainTextsWithOneOtherByte()) {
        std::string want;
        for (unsigned char c : text) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                want += static_cast<char>(c);
            else
                want += escaped;
        }
        ASSERT_EQ(ReplayText::Printable(text), want);
    }
}

TEST(JsonWriterText, ValuesKeysAndNestingAsCompactJson) {
    std::string out;
    JsonWriter w(out);
    w.BeginObject();
    w.Key("a").Int(std::numeric_limits<int64_t>::min());
    w.Key("b").Uint(std::numeric_limits<uint64_t>::max());
    w.Key("empty").BeginArray().EndArray();
    w.Key("none").BeginObject().EndObject();
    w.Key("list").BeginArray().Int(-1).Null().Bool(true).Bool(false).String("x\"y");
    w.BeginObject()
        .Key("k\n")
        .Raw("1.5")
        .EndObject()
        .BeginArray()
        .BeginArray()
        .EndArray()
        .EndArray();
    w.EndArray();
    w.Key("last").String("");
    w.EndObject();
    EXPECT_EQ(out,
              "{\"a\":-9223372036854775808,\"b\":18446744073709551615,\"empty\":[],\"none\":{},"
              "\"list\":[-1,null,true,false,\"x\\\"y\",{\"k\\n\":1.5},[[]]],\"last\":\"\"}");
    Json parsed = Json::parse(out);
    EXPECT_EQ(parsed["list"][5]["k\n"].get<double>(), 1.5);
}

// A call's arguments with every kind of value, nested as the draw lists nest them.
CallArgs SampleArgs(const char* name) {
    CallArgs args;
    args.Field("n", static_cast<unsigned char>(200)).Field("text", name).Field("x", -7);
    args.Field("flag", true).Field("missing", static_cast<const char*>(nullptr));
    args.Key("params").BeginObject().Field("a", 1).Field("b", static_cast<unsigned short>(2));
    args.EndObject();
    args.Key("items").BeginArray();
    args.BeginObject().Key("p1").BeginArray().Value(1).Value(-2).Value(3).EndArray();
    args.Field("name", std::string_view("a\\b")).EndObject();
    args.BeginObject().Field("hex", std::string_view("00ff")).EndObject();
    args.EndArray();
    return args;
}

TEST(CallArgsForms, JsonTextAndTreeTellTheSameFields) {
    const CallArgs args = SampleArgs("hp \xff\x7f");
    std::string json;
    JsonWriter w(json);
    args.WriteJson(w);
    EXPECT_EQ(json,
              "{\"n\":200,\"text\":\"hp \xEF\xBF\xBD\\u007f\",\"x\":-7,\"flag\":true,"
              "\"missing\":null,\"params\":{\"a\":1,\"b\":2},\"items\":[{\"p1\":[1,-2,3],"
              "\"name\":\"a\\\\b\"},{\"hex\":\"00ff\"}]}");
    const Json tree = args.ToJson();
    EXPECT_EQ(tree["items"][0]["p1"][1].get<int>(), -2);
    EXPECT_TRUE(tree["n"].is_number_unsigned());
    EXPECT_TRUE(tree["x"].is_number_integer() && !tree["x"].is_number_unsigned());
    EXPECT_TRUE(tree["missing"].is_null());
    EXPECT_EQ(tree["text"].get<std::string>(), "hp \xff\x7f");
    // The tree dumped by nlohmann is the same text once repaired and escaped.
    EXPECT_EQ(Reference(tree["text"].get<std::string>()),
              json.substr(json.find("\"hp"), json.find(",\"x\"") - json.find("\"hp")));

    std::string text;
    const size_t items = args.AppendText(text, "items");
    EXPECT_EQ(text, " n=200 text=\"hp \\xFF\\x7F\" x=-7 flag=true missing=null params={a=1 b=2}");
    ASSERT_NE(items, std::string::npos);
    std::vector<std::string> lines;
    args.ForEachElement(items, [&](size_t at) {
        lines.emplace_back();
        return args.AppendObjectText(lines.back(), at);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{" p1=(1,-2,3) name=\"a\\x5Cb\"", " hex=\"00ff\""}));

    std::string all;
    EXPECT_EQ(args.AppendText(all, "none"), std::string::npos);
    EXPECT_NE(all.find(" items=({p1=(1,-2,3) name=\"a\\x5Cb\"},{hex=\"00ff\"})"),
              std::string::npos);
}

TEST(CallArgsForms, EqualOnlyWhenEveryFieldIsEqual) {
    EXPECT_EQ(SampleArgs("abc"), SampleArgs("abc"));
    EXPECT_FALSE(SampleArgs("abc") == SampleArgs("abd"));
    // Two texts that the JSON form repairs to the same characters are still different calls.
    EXPECT_FALSE(SampleArgs("\xfe") == SampleArgs("\xff"));
    CallArgs a;
    a.Field("v", 1);
    CallArgs c;
    c.Field("w", 1);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(CallArgs() == CallArgs());
    EXPECT_FALSE(a == CallArgs());
}

}  // namespace
}  // namespace yqr
