// One text line per host callback, so that the calls a playback makes can be compared with the
// calls a model of the recording predicts. Used by the demo host and by the round-trip tests;
// it sees only the host headers.
//
// Draw items are written field by field, and only the fields that playback rewrites for every
// item: for kinds 3..7 the points, the reference fields, the name up to its NUL and the kind's
// extra fields (never offset 168 for kinds 4..7, which keeps what the buffer held); the copied
// kinds 0, 1, 2, 8, 9 as hex bytes.
#ifndef YQ_HOSTKIT_REPLAYCALLFORMAT_H
#define YQ_HOSTKIT_REPLAYCALLFORMAT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "IRepDrawHost.h"

namespace yqhost {

// Holds no state: each Call function turns a callback's arguments into one line, so equal
// arguments give equal text whichever side formats them. Items are read as raw bytes by offset,
// which needs no alignment and no matching struct.
class ReplayCallFormat {
  public:
    // The bytes one item takes, used as the stride through a list. An unknown kind gives 0, which
    // Items and ItemsOrBytes take as a sign not to read the list at all.
    static int ItemSize(int kind) {
        switch (kind) {
            case 0:
                return 16;
            case 1:
            case 2:
            case 8:
                return 28;
            case 9:
                return 44;
            case 3:
            case 6:
                return 172;
            case 4:
                return 188;
            case 5:
                return 212;
            case 7:
                return 200;
            default:
                return 0;
        }
    }

    // Least significant byte first, whatever the machine's own order. The bytes are widened to
    // unsigned before shifting because a high byte shifted by 24 could overflow a signed int; FE
    // FF FF FF reads as -2.
    static int32_t I32(const uint8_t* p) {
        return static_cast<int32_t>(
            static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
    static unsigned U16(const uint8_t* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }
    // The inverse of I32: -2 is stored as FE FF FF FF.
    static void PutI32(uint8_t* p, int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
    }
    // Keeps only the low 16 bits, so 65537 is stored as 01 00 and U16 reads it back as 1.
    static void PutU16(uint8_t* p, unsigned v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }

    // Joins texts; numbers go through Num. (Appending, rather than operator+ on temporaries,
    // keeps GCC 12's -Wrestrict false positive away.)
    static void Append(std::string& s, const std::string& part) { s.append(part); }
    static void Append(std::string& s, const char* part) { s.append(part); }
    // The comma fold runs left to right, so the parts land in argument order. A C string part must
    // not be null; pointers that may be null go through Text first.
    template <class... Parts>
    static std::string Cat(const Parts&... parts) {
        std::string s;
        (Append(s, parts), ...);
        return s;
    }

    // A null pointer gives null without quotes, so it stays distinct from an empty text and from a
    // text that reads "null".
    static std::string Text(const char* text) {
        if (text == nullptr) return "null";
        return Cat("\"", text, "\"");
    }

    // Taking long long makes an unsigned char print as a number: 65 gives "65", not "A".
    static std::string Num(long long v) { return std::to_string(v); }

    // 64-bit FNV-1a, for the 18,432 bytes of a type-21 block.
    static std::string Digest(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
        // Sixteen zero-padded digits and the NUL fit in 20 bytes; the padding gives every digest
        // the same width.
        char buffer[20];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
        return buffer;
    }

    static std::string Point(const uint8_t* p) {
        return Cat("(", Num(I32(p)), ",", Num(I32(p + 4)), ",", Num(I32(p + 8)), ")");
    }

    // The item must have ItemSize(kind) readable bytes. An unknown kind gives an empty string,
    // since its size is 0 and the hex loop never runs.
    static std::string Item(int kind, const uint8_t* item) {
        std::string s;
        if (kind < 3 || kind > 7) {
            static const char digits[] = "0123456789abcdef";
            for (int i = 0; i < ItemSize(kind); ++i) {
                s.push_back(digits[item[i] >> 4]);
                s.push_back(digits[item[i] & 15]);
            }
            return s;
        }
        // The name fills offsets 32 to 159 and may use all 128 bytes without a NUL, so the extra
        // byte ends it. Cat stops at the first NUL, which keeps leftover bytes behind a shorter
        // name out of the line.
        char name[129];
        std::memcpy(name, item + 32, 128);
        name[128] = 0;
        // These fields cover offsets 0 to 167 without a gap; what follows depends on the kind.
        s = Cat("p1", Point(item), " p2", Point(item + 12), " ref ", Num(I32(item + 24)), "/",
                Num(item[28]), "/", Num(item[29]), "/", Num(U16(item + 30)), " name \"", name,
                "\" z160 ", Num(I32(item + 160)), " z164 ", Num(U16(item + 164)), " byte ",
                Num(U16(item + 166)));
        // Kind 6 is as long as kind 3 but gets no extra field, because its offset 168 is not
        // rewritten.
        if (kind == 3) Append(s, Cat(" v168 ", Num(I32(item + 168))));
        if (kind == 4 || kind == 5 || kind == 7)
            Append(s, Cat(" xy1 ", Num(I32(item + 172)), ",", Num(I32(item + 176))));
        if (kind == 4 || kind == 5)
            Append(s, Cat(" xy2 ", Num(I32(item + 180)), ",", Num(I32(item + 184))));
        // The second point starts at 200 and takes 12 bytes, ending at 212, the size of kind 5.
        if (kind == 5) Append(s, Cat(" p3", Point(item + 188), " p4", Point(item + 200)));
        if (kind == 7) {
            Append(s, " values");
            // The last value starts at 180 + 4 * 4 = 196 and ends at 200, the size of kind 7.
            for (int v = 0; v < 5; ++v)
                Append(s, Cat(" ", Num(I32(item + 180 + 4 * v))));
        }
        return s;
    }

    // A null list, an unknown kind and a count of 0 all give "[]". Otherwise item i starts at i *
    // size, so the third item of kind 0 is read from byte 32.
    static std::string Items(int kind, int count, const void* items) {
        int size = ItemSize(kind);
        if (size == 0 || items == nullptr) return "[]";
        std::string s = "[";
        for (int i = 0; i < count; ++i) {
            if (i > 0) Append(s, "; ");
            Append(s, Item(kind, static_cast<const uint8_t*>(items) + i * size));
        }
        Append(s, "]");
        return s;
    }

    static std::string Call1(const char* name, int w, int h, unsigned short n) {
        return Cat("OnCommand1 ", Text(name), " ", Num(w), " ", Num(h), " ", Num(n));
    }
    static std::string Call4(const char* name, int zero, unsigned short value) {
        return Cat("OnCommand4 ", Text(name), " ", Num(zero), " ", Num(value));
    }
    // `bytes`: the items as a digest of all their bytes rather than field by field.
    static std::string ItemsOrBytes(int kind, int count, const void* items, bool bytes) {
        // Null lists and unknown kinds go to Items even in byte mode, so they give "[]" and
        // nothing is hashed. A count of 0 with a non-null list still gives a digest here, so both
        // sides of a comparison must use the same mode.
        if (!bytes || items == nullptr || ItemSize(kind) == 0) return Items(kind, count, items);
        return Digest(items, static_cast<size_t>(count) * static_cast<size_t>(ItemSize(kind)));
    }
    static std::string Call11(unsigned char count, const void* items, unsigned char kind,
                              unsigned char b, bool bytes = false) {
        return Cat("OnCommand11 ", Num(count), " kind ", Num(kind), " b ", Num(b), " ",
                   ItemsOrBytes(kind, count, items, bytes));
    }
    // Writes the value behind zeroValue, not the address, which would differ from run to run.
    static std::string Call12(unsigned char count, const void* items, unsigned char kind,
                              const char* name, int zero, const int* zeroValue,
                              bool bytes = false) {
        return Cat("OnCommand12 ", Num(count), " kind ", Num(kind), " ", Text(name), " ", Num(zero),
                   " ", zeroValue != nullptr ? Num(*zeroValue) : std::string("null"), " ",
                   ItemsOrBytes(kind, count, items, bytes));
    }
    // The text is written up to its NUL and length as it was passed, so a length that disagrees
    // with the text shows in the line. Null params give {null}.
    static std::string Call13(unsigned char n, const YQRepParams13* p, const char* text,
                              unsigned short length, unsigned short l) {
        std::string params = p == nullptr ? std::string("null")
                                          : Cat(Num(p->a), ",", Num(p->b), ",", Num(p->c), ",",
                                                Num(p->d), ",", Num(p->e), ",", Num(p->f), ",",
                                                Num(p->g), ",", Num(p->h), ",", Num(p->i));
        return Cat("OnCommand13 ", Num(n), " {", params, "} ", Text(text), " ", Num(length), " ",
                   Num(l));
    }
    static std::string Call14(unsigned char n, const char* text, unsigned short length, int x,
                              int y, int o, unsigned short l, short z, int b) {
        return Cat("OnCommand14 ", Num(n), " ", Text(text), " ", Num(length), " ", Num(x), " ",
                   Num(y), " ", Num(o), " ", Num(l), " ", Num(z), " ", Num(b));
    }
    static std::string Call17(int x, int y, int z) {
        return Cat("OnCommand17 ", Num(x), " ", Num(y), " ", Num(z));
    }
    static std::string Call20(int e, bool b) {
        return Cat("OnCommand20 ", Num(e), " ", b ? "true" : "false");
    }
    // A non-null data must point to 18432 readable bytes; no size comes with the call to check
    // against.
    static std::string Call21(int x, int y, const void* data) {
        return Cat("OnCommand21 ", Num(x), " ", Num(y), " ",
                   data != nullptr ? Digest(data, 18432) : std::string("null"));
    }
    static std::string Call22(const char* name, int n, int v, unsigned char b) {
        return Cat("OnCommand22 ", Text(name), " ", Num(n), " ", Num(v), " ", Num(b));
    }
    static std::string Call23(const char* name) { return Cat("OnCommand23 ", Text(name)); }
    static std::string Call24(const char* name, int n, int b) {
        return Cat("OnCommand24 ", Text(name), " ", Num(n), " ", Num(b));
    }
    static std::string Call25() { return "OnCommand25"; }
};

}  // namespace yqhost

#endif
