// Words and escapes shared by the verbs: the names yqr gives the command types, the wording of
// the readers' faults, and texts made safe for a terminal.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "file/IRepReadObserver.h"

namespace yqr {

class ReplayText {
  public:
    // yqr's label of a command type ("camera", "text", ...); "type-N" for a type no recording
    // holds.
    static std::string TypeName(int type);
    static std::string SectionName(yq::IRepReadObserver::Section section, int index);
    // One phrase for a fault of the section readers, its value worked in.
    static std::string FaultText(yq::IRepReadObserver::Fault fault, int64_t value);
    // The bytes with anything outside printable ASCII (and the backslash and the quote)
    // written as \xNN, so a hostile text cannot drive the terminal.
    static std::string Printable(const char* bytes, size_t length);
    static std::string Printable(const std::string& text) {
        return Printable(text.data(), text.size());
    }
    static void AppendPrintable(std::string& out, const char* bytes, size_t length);
    // How many bytes from the start are printable ASCII other than the backslash and the
    // quote: what both the text forms and JSON copy as they are.
    static size_t PlainRun(const char* bytes, size_t length);
    // Two lower-case hex digits per byte.
    static std::string Hex(const uint8_t* bytes, size_t length);
    static void AppendHex(std::string& out, const uint8_t* bytes, size_t length);
    static std::string Base64(const uint8_t* bytes, size_t length);
    // Text for XML and HTML: & < > " ' as entities, well-formed UTF-8 kept, control characters
    // (DEL included), U+FFFE, U+FFFF and malformed bytes as U+FFFD, so that only characters XML
    // allows remain.
    static std::string Xml(const std::string& text);
    // An integer's decimal digits, '-' before a negative one.
    template <class Integer>
    static void AppendInteger(std::string& out, Integer value) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    // Each piece in turn: a character or a text as it is, an integer in decimal digits.
    template <class... Pieces>
    static void Append(std::string& out, const Pieces&... pieces) {
        (AppendPiece(out, pieces), ...);
    }
    // "12.3 KiB" style, with the exact byte count for small sizes.
    static std::string Bytes(long long count);

  private:
    template <class Piece>
    static void AppendPiece(std::string& out, const Piece& piece) {
        if constexpr (std::is_same_v<Piece, char> || std::is_convertible_v<Piece, std::string_view>)
            out += piece;
        else
            AppendInteger(out, piece);
    }
};

}  // namespace yqr
