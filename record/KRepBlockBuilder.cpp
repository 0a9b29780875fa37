#include "record/KRepBlockBuilder.h"

#include <cstring>

#include "model/KRepDrawList.h"
#include "model/KRepPacked13.h"
#include "model/LittleEndian.h"

namespace yq {

namespace {

uint8_t LowByte(int32_t value) {
    return static_cast<uint8_t>(value);
}

uint16_t LowWord(int32_t value) {
    return static_cast<uint16_t>(value);
}

// Length of the text of types 13 and 14: the given length when it is positive, else the text's
// up to its zero byte (0 without a text). A text is interned with at most 65,535 bytes, so the
// length is cut to that too: the block's u16 and the string agree.
int32_t TextLength(const char* text, int32_t given) {
    size_t length = static_cast<size_t>(given);
    if (given < 1) length = text != nullptr ? std::strlen(text) : 0;
    return length > 65535 ? 65535 : static_cast<int32_t>(length);
}

// What a letter of a format takes for one type: nothing (skipped), an int or a pointer, and
// the slot of the call's values that it fills. A table per type, made at compile time, so a
// letter is decoded by one index; a type knows at most kMaxInts int letters and kMaxPointers
// pointer letters, so the values of one call fit a few words and start zeroed at no cost.
struct LetterKinds {
    static constexpr uint8_t kSkip = 0;
    static constexpr uint8_t kInt = 1;
    static constexpr uint8_t kPointer = 2;
    static constexpr int kMaxInts = 8;
    static constexpr int kMaxPointers = 2;
    uint8_t of[256] = {};
    uint8_t slot[256] = {};
};

constexpr LetterKinds MakeLetterKinds(const char* ints, const char* pointers) {
    LetterKinds kinds;
    uint8_t next = 0;
    for (const char* letter = ints; *letter != '\0'; ++letter, ++next) {
        // Not a constant expression once a type has too many letters: the build fails.
        if (next >= LetterKinds::kMaxInts) throw "too many int letters";
        kinds.of[static_cast<unsigned char>(*letter)] = LetterKinds::kInt;
        kinds.slot[static_cast<unsigned char>(*letter)] = next;
    }
    next = 0;
    for (const char* letter = pointers; *letter != '\0'; ++letter, ++next) {
        if (next >= LetterKinds::kMaxPointers) throw "too many pointer letters";
        kinds.of[static_cast<unsigned char>(*letter)] = LetterKinds::kPointer;
        kinds.slot[static_cast<unsigned char>(*letter)] = next;
    }
    return kinds;
}

// The values of one call's letters. Each letter the type knows takes the next argument, an int
// or, for its pointer letters, a pointer; a letter given again takes another argument and the
// later value wins; any other letter takes none and is skipped (letters are matched
// case-sensitively). A known letter the format does not carry reads as 0 or null. Only letters
// of `kinds` are asked for.
class Letters {
  public:
    // Only the format's first letter is read (types 22 and 24).
    static constexpr bool kFirstOnly = true;

    Letters(const char* format, va_list args, const LetterKinds& kinds, bool firstOnly = false)
        : kinds_(kinds) {
        for (const char* letter = format; *letter != '\0'; ++letter) {
            const auto index = static_cast<unsigned char>(*letter);
            switch (kinds.of[index]) {
                case LetterKinds::kInt:
                    ints_[kinds.slot[index]] = va_arg(args, int);
                    break;
                case LetterKinds::kPointer:
                    pointers_[kinds.slot[index]] = va_arg(args, const void*);
                    break;
                case LetterKinds::kSkip:
                default:
                    break;
            }
            if (firstOnly) break;
        }
    }

    int32_t Int(char letter) const {
        return ints_[kinds_.slot[static_cast<unsigned char>(letter)]];
    }
    const void* Pointer(char letter) const {
        return pointers_[kinds_.slot[static_cast<unsigned char>(letter)]];
    }
    const char* Text(char letter) const { return static_cast<const char*>(Pointer(letter)); }

  private:
    const LetterKinds& kinds_;
    int32_t ints_[LetterKinds::kMaxInts] = {};
    const void* pointers_[LetterKinds::kMaxPointers] = {};
};

// The memo's view of a draw-list call: the count and kind decide which host bytes the encoder
// reads (none when it would encode nothing), `third` is the type-11 b (0 for type 12), `text`
// the type-12 s.
KRepCallMemo::Call DrawListCall(int32_t type, int32_t n, int32_t u, int32_t third,
                                const void* items, const char* text) {
    KRepCallMemo::Call call;
    call.type = type;
    call.fields[0] = n;
    call.fields[1] = u;
    call.fields[2] = third;
    const int itemSize = draw_list::ItemSize(u);
    if (items == nullptr || n <= 0 || itemSize == 0 ||
        static_cast<int64_t>(n) * draw_list::RecordSize(u) > KRepDrawListEncoder::kAreaSize)
        return call;  // bytes stay null: not remembered
    call.bytes = static_cast<const uint8_t*>(items);
    call.size = static_cast<size_t>(n) * static_cast<size_t>(itemSize);
    call.text = text;
    call.textLength = text != nullptr ? std::strlen(text) : 0;
    return call;
}

// The head of a draw-list block (types 11 and 12) whose `length` bytes of list the encoder
// wrote at L::kList: the size word and the low bytes of n and u. The block's size.
template <class L>
int PutDrawListHead(uint8_t* block, unsigned length, int32_t n, int32_t u) {
    static_assert(L::kList == L::kHead);
    const int size = L::kHead + static_cast<int>(length);
    EncodeU16(block, static_cast<uint16_t>(size));
    EncodeU8(block + L::kCount, LowByte(n));
    EncodeU8(block + L::kKind, LowByte(u));
    return size;
}

// The fields types 22 and 24 share: the size word, the text's id and n.
template <class L>
void PutTextAndN(uint8_t* block, uint16_t textId, int32_t n) {
    EncodeU16(block, L::kSize);
    EncodeU16(block + L::kText, textId);
    EncodeI32(block + L::kN, n);
}

}  // namespace

KRepBlockBuilder::KRepBlockBuilder(KRepRecordTables& tables, KRepDrawListEncoder& encoder)
    : tables_(tables), encoder_(encoder) {}

int KRepBlockBuilder::Build(int type, const char* format, va_list args, KRepPointDict* points,
                            const KRepCallMemo* memo, uint32_t serial) {
    memo_ = memo;
    memoSerial_ = serial;
    memoHas_ = false;
    memoBytesAt_ = -1;
    memoHit_ = 0;
    // Types 23 and 25 do not read the format; every other type needs one.
    if (format == nullptr && type != 23 && type != 25) return 0;
    switch (type) {
        case 1:
            return BuildType1(format, args);
        case 11:
            return BuildType11(format, args, points);
        case 12:
            return BuildType12(format, args, points);
        case 13:
            return BuildType13(format, args);
        case 14:
            return BuildType14(format, args);
        case 17:
            return BuildType17(format, args);
        case 20:
            return BuildType20(format, args);
        case 21:
            return BuildType21(format, args);
        case 22:
            return BuildType22(format, args);
        case 23:
            return BuildType23(args);
        case 24:
            return BuildType24(format, args);
        case 25:
            return BuildType25();
        default:  // types 0, 2..10, 15, 16, 18, 19 record nothing
            return 0;
    }
}

// Each BuildTypeN reads its letters (Letters), writes the block and returns its size, or 0
// when nothing is to be recorded. The letter that fills each field is named beside it.

int KRepBlockBuilder::BuildType1(const char* format, va_list args) {
    using L = command_layout::Type1;
    static constexpr LetterKinds kLetters = MakeLetterKinds("whn", "p");
    const Letters letters(format, args, kLetters);
    uint16_t textId = 0;
    if (!InternText(letters.Text('p'), 0, &textId)) return 0;
    EncodeU16(block_, L::kSize);
    EncodeI32(block_ + L::kW, letters.Int('w'));
    EncodeI32(block_ + L::kH, letters.Int('h'));
    EncodeU16(block_ + L::kN, LowWord(letters.Int('n')));
    EncodeU16(block_ + L::kText, textId);  // p
    return L::kSize;
}

// n is the item count, u the kind.
int KRepBlockBuilder::BuildType11(const char* format, va_list args, KRepPointDict* points) {
    using L = command_layout::Type11;
    static constexpr LetterKinds kLetters = MakeLetterKinds("nub", "p");
    const Letters letters(format, args, kLetters);
    const int32_t n = letters.Int('n');
    const int32_t u = letters.Int('u');
    if (MemoLookup(DrawListCall(11, n, u, letters.Int('b'), letters.Pointer('p'), nullptr)))
        return 0;
    const unsigned length =
        encoder_.EncodeInto(block_ + L::kList, u, n, letters.Pointer('p'), points, EncoderSerial());
    if (length == 0) return 0;
    EncodeU8(block_ + L::kB, LowByte(letters.Int('b')));
    return PutDrawListHead<L>(block_, length, n, u);
}

// n is the item count, u the kind, s the text. `i` and `m` take an argument that is not used.
// The list is encoded first, so the names inside it get their ids before s.
int KRepBlockBuilder::BuildType12(const char* format, va_list args, KRepPointDict* points) {
    using L = command_layout::Type12;
    static constexpr LetterKinds kLetters = MakeLetterKinds("numi", "ps");
    const Letters letters(format, args, kLetters);
    const int32_t n = letters.Int('n');
    const int32_t u = letters.Int('u');
    if (MemoLookup(DrawListCall(12, n, u, 0, letters.Pointer('p'), letters.Text('s')))) return 0;
    const unsigned length =
        encoder_.EncodeInto(block_ + L::kList, u, n, letters.Pointer('p'), points, EncoderSerial());
    if (length == 0) return 0;
    uint16_t textId = 0;
    if (!InternText(letters.Text('s'), 0, &textId)) return 0;
    EncodeU16(block_ + L::kText, textId);
    return PutDrawListHead<L>(block_, length, n, u);
}

// p is the host's parameter block (packed; zero without p), c the text length, s the text: its
// id is that of the first c bytes. Without a positive c the length is that of s up to its zero
// byte.
int KRepBlockBuilder::BuildType13(const char* format, va_list args) {
    using L = command_layout::Type13;
    static constexpr LetterKinds kLetters = MakeLetterKinds("ncl", "ps");
    const Letters letters(format, args, kLetters);
    const char* s = letters.Text('s');
    const int32_t c = TextLength(s, letters.Int('c'));
    uint16_t textId = 0;
    if (!InternText(s, c, &textId)) return 0;
    KRepPacked13 packed;
    if (const void* p = letters.Pointer('p'))
        packed = KRepPacked13::Pack(KRepParams13::FromHostBytes(static_cast<const uint8_t*>(p)));
    EncodeU16(block_, L::kSize);
    EncodeU8(block_ + L::kN, LowByte(letters.Int('n')));
    std::memcpy(block_ + L::kParams, packed.bytes, KRepPacked13::kSize);
    EncodeU16(block_ + L::kLength, LowWord(c));
    EncodeU16(block_ + L::kL, LowWord(letters.Int('l')));
    EncodeU16(block_ + L::kText, textId);
    return L::kSize;
}

// c is the text length, p the text; the length rule is that of type 13.
int KRepBlockBuilder::BuildType14(const char* format, va_list args) {
    using L = command_layout::Type14;
    static constexpr LetterKinds kLetters = MakeLetterKinds("ncxyolzb", "p");
    const Letters letters(format, args, kLetters);
    const char* p = letters.Text('p');
    const int32_t c = TextLength(p, letters.Int('c'));
    if (p != nullptr) {
        // The block is these fields and the id of the first c bytes of p: they decide it.
        KRepCallMemo::Call call;
        call.type = 14;
        const char fieldLetters[] = "nxyolzb";
        for (int i = 0; i < 7; ++i)
            call.fields[i] = letters.Int(fieldLetters[i]);
        call.fields[7] = c;
        call.bytes = reinterpret_cast<const uint8_t*>(p);
        call.size = static_cast<size_t>(c);
        if (MemoLookup(call)) return 0;
    }
    uint16_t textId = 0;
    if (!InternText(p, c, &textId)) return 0;
    EncodeU16(block_, L::kSize);
    EncodeU8(block_ + L::kN, LowByte(letters.Int('n')));
    EncodeU16(block_ + L::kLength, LowWord(c));
    EncodeI32(block_ + L::kX, letters.Int('x'));
    EncodeI32(block_ + L::kY, letters.Int('y'));
    EncodeI32(block_ + L::kO, letters.Int('o'));
    EncodeU16(block_ + L::kL, LowWord(letters.Int('l')));
    EncodeU16(block_ + L::kZ, LowWord(letters.Int('z')));
    EncodeI32(block_ + L::kB, letters.Int('b'));
    EncodeU16(block_ + L::kText, textId);
    return L::kSize;
}

int KRepBlockBuilder::BuildType17(const char* format, va_list args) {
    using L = command_layout::Type17;
    static constexpr LetterKinds kLetters = MakeLetterKinds("xyz", "");
    const Letters letters(format, args, kLetters);
    EncodeU16(block_, L::kSize);
    EncodeI32(block_ + L::kX, letters.Int('x'));
    EncodeI32(block_ + L::kY, letters.Int('y'));
    EncodeI32(block_ + L::kZ, letters.Int('z'));
    return L::kSize;
}

// b: its low byte, zero-extended to 32 bits.
int KRepBlockBuilder::BuildType20(const char* format, va_list args) {
    using L = command_layout::Type20;
    static constexpr LetterKinds kLetters = MakeLetterKinds("eb", "");
    const Letters letters(format, args, kLetters);
    EncodeU16(block_, L::kSize);
    EncodeI32(block_ + L::kE, letters.Int('e'));
    EncodeU32(block_ + L::kB, LowByte(letters.Int('b')));
    return L::kSize;
}

// The l bytes at p, then zero bytes to the end of the data field. A length above the field is
// cut to it; a negative length or a null p copies nothing.
int KRepBlockBuilder::BuildType21(const char* format, va_list args) {
    using L = command_layout::Type21;
    static constexpr LetterKinds kLetters = MakeLetterKinds("xyl", "p");
    const Letters letters(format, args, kLetters);
    const void* p = letters.Pointer('p');
    const int32_t l = letters.Int('l');
    int32_t copied = l < 0 || p == nullptr ? 0 : l;
    if (copied > L::kDataSize) copied = L::kDataSize;
    if (copied > 0) {
        // The block is x, y and the copied bytes (the rest zeros): they decide it.
        KRepCallMemo::Call call;
        call.type = 21;
        call.fields[0] = letters.Int('x');
        call.fields[1] = letters.Int('y');
        call.fields[2] = copied;
        call.bytes = static_cast<const uint8_t*>(p);
        call.size = static_cast<size_t>(copied);
        if (MemoLookup(call)) return 0;
        // The data field below is the copied bytes as they are.
        memoBytesAt_ = L::kData;
    }
    EncodeU16(block_, L::kSize);
    EncodeI32(block_ + L::kX, letters.Int('x'));
    EncodeI32(block_ + L::kY, letters.Int('y'));
    uint8_t* data = block_ + L::kData;
    if (copied > 0) std::memcpy(data, p, static_cast<size_t>(copied));
    std::memset(data + copied, 0, static_cast<size_t>(L::kDataSize - copied));
    return L::kSize;
}

// f is the text. Only the format's first letter is read; the other fields stay 0.
int KRepBlockBuilder::BuildType22(const char* format, va_list args) {
    using L = command_layout::Type22;
    static constexpr LetterKinds kLetters = MakeLetterKinds("bnv", "f");
    const Letters letters(format, args, kLetters, Letters::kFirstOnly);
    uint16_t textId = 0;
    if (!InternText(letters.Text('f'), 0, &textId)) return 0;
    PutTextAndN<L>(block_, textId, letters.Int('n'));
    EncodeI32(block_ + L::kV, letters.Int('v'));
    EncodeU8(block_ + L::kB, LowByte(letters.Int('b')));
    return L::kSize;
}

// The text is the first argument; the format is not read.
int KRepBlockBuilder::BuildType23(va_list args) {
    using L = command_layout::Type23;
    uint16_t textId = 0;
    if (!InternText(va_arg(args, const char*), 0, &textId)) return 0;
    EncodeU16(block_, L::kSize);
    EncodeU16(block_ + L::kText, textId);
    return L::kSize;
}

// f is the text, b a byte zero-extended to 32 bits. Only the format's first letter is read.
int KRepBlockBuilder::BuildType24(const char* format, va_list args) {
    using L = command_layout::Type24;
    static constexpr LetterKinds kLetters = MakeLetterKinds("bn", "f");
    const Letters letters(format, args, kLetters, Letters::kFirstOnly);
    uint16_t textId = 0;
    if (!InternText(letters.Text('f'), 0, &textId)) return 0;
    PutTextAndN<L>(block_, textId, letters.Int('n'));
    EncodeU32(block_ + L::kB, LowByte(letters.Int('b')));
    return L::kSize;
}

int KRepBlockBuilder::BuildType25() {
    EncodeU16(block_, command_layout::Type25::kSize);
    return command_layout::Type25::kSize;
}

bool KRepBlockBuilder::MemoLookup(const KRepCallMemo::Call& call) {
    if (memo_ == nullptr || call.bytes == nullptr) return false;
    memoHit_ = memo_->Find(call, memoSerial_);
    if (memoHit_ != 0) return true;
    // Only a call the memo did not answer is remembered afterwards.
    memoCall_ = call;
    memoHas_ = true;
    return false;
}

bool KRepBlockBuilder::InternText(const char* text, int size, uint16_t* id) {
    *id = text != nullptr ? tables_.InternString(text, size) : 0;
    // Only a full table gives 0 for a text: the command would lose its text, so it is dropped.
    return text == nullptr || *id != 0;
}

static_assert(KRepPacked13::kSize == command_layout::Type13::kParamsSize);
static_assert(KRepBlockBuilder::kBlockCapacity <= 65535, "a block's size fits its size word");

}  // namespace yq
