/*
 * Turns one recorded command block into the matching call on the host's callback objects.
 * DispatchCommand checks the block, reads its fields at fixed offsets, resolves string ids to text
 * and calls the draw host, or the second host for types 22 to 25. Types 11 and 12 carry a list,
 * which DecodeRecords first unpacks into one shared buffer that the host is then handed.
 * DecodeListOf runs the same decode into a caller's buffer without calling the host. A decode
 * writes only the items it reaches, so a buffer's content depends on the lists decoded into it
 * before, and on their order.
 */
#include "play/KRepDispatch.h"

#include <cstddef>
#include <cstring>

#include "IRepAuxHost.h"
#include "IRepDrawHost.h"
#include "core/HostCallbacks.h"
#include "model/KRepCommandLayout.h"
#include "model/KRepDrawList.h"
#include "model/KRepNamedRef.h"
#include "model/KRepPacked13.h"
#include "model/KRepPackedPoint.h"
#include "model/LittleEndian.h"

namespace yq {

// The host compiles YQRepParams13 with its own compiler; the dispatch fills it member by member
// and relies on this layout (natural alignment, the same on x86_64 and i686).
static_assert(sizeof(YQRepParams13) == 32 && offsetof(YQRepParams13, a) == 0 &&
                  offsetof(YQRepParams13, b) == 4 && offsetof(YQRepParams13, c) == 8 &&
                  offsetof(YQRepParams13, d) == 12 && offsetof(YQRepParams13, e) == 14 &&
                  offsetof(YQRepParams13, f) == 16 && offsetof(YQRepParams13, g) == 20 &&
                  offsetof(YQRepParams13, h) == 24 && offsetof(YQRepParams13, i) == 28,
              "YQRepParams13 must keep the 32-byte host layout");

// Case 13 copies kSize bytes straight out of the block, so the packed struct and the parameter
// field of the block layout must have the same length.
static_assert(KRepPacked13::kSize == command_layout::Type13::kParamsSize);

namespace {

// Layouts in model/KRepDrawList.h.
constexpr int kNameMaxChars = 127;

// Zero-filled at load and never cleared afterwards.
uint8_t g_drawListBuffer[KRepDispatch::kDrawListBufferSize];

// The text under a string id; null for id 0 and for an id the table does not hold.
const char* TextOf(KRepStringDict* strings, uint16_t id) {
    return strings != nullptr ? strings->GetById(id) : nullptr;
}

// The text whose u16 id stands at `field` of a block.
const char* TextAt(KRepStringDict* strings, const uint8_t* field) {
    // DispatchCommand hands this result on unchecked, so an id that does not resolve reaches the
    // host as a null text pointer.
    return TextOf(strings, DecodeU16(field));
}

// Resolves a point id and writes the unpacked point at `dst`. False when the id does not
// resolve; `dst` is then left as it was.
bool WritePoint(KRepPointDict* points, uint16_t id, uint8_t* dst, bool fillGaps) {
    // Both failure exits come before the first write, which is what keeps dst intact. DecodeItem
    // relies on that for kind 3, and for points 3 and 4 of kind 5, where a missing point does not
    // stop the list.
    if (points == nullptr) return false;
    const KRepPackedPoint* packed = fillGaps ? points->GetById(id) : points->PeekById(id);
    if (packed == nullptr) return false;
    // KRepPackedPoint::Unpack then KRepPoint::ToBytes, written out here: this runs for every
    // point of every item played.
    EncodeI32(dst, DecodePacked24(packed->bytes));
    // A packed point is 8 bytes: two 24-bit values at 0 and 3 and a signed 16-bit value at 6. It
    // becomes 12 bytes at dst, three i32 at 0, 4 and 8.
    EncodeI32(dst + 4, DecodePacked24(packed->bytes + 3));
    EncodeI32(dst + 8, DecodeI16(packed->bytes + 6));
    return true;
}

// KRepPackedXY::Unpack into the host's two i32, written out as WritePoint is.
void WriteXY(const uint8_t* src, uint8_t* dst) {
    EncodeI32(dst, DecodePacked24(src));
    EncodeI32(dst + 4, DecodePacked24(src + 3));
}

// Decodes one record of kinds 3..7 into `item`. False when decoding must stop here.
bool DecodeItem(int kind, const uint8_t* record, uint8_t* item, KRepStringDict* strings,
                KRepPointDict* points, KRepNamedRefDict* namedRefs, bool fillGaps) {
    using namespace draw_list;
    const uint16_t refId = DecodeU16(record + kRecNamedRef);
    const KRepNamedRef* ref = namedRefs == nullptr ? nullptr
                              : fillGaps           ? namedRefs->GetById(refId)
                                                   : namedRefs->PeekById(refId);
    // The reference is resolved before anything is written, so a record whose reference is missing
    // leaves its item slot wholly as it was. A stop at a missing point further down leaves the
    // slot partly rewritten instead.
    if (ref == nullptr) return false;
    EncodeI32(item + kItemRefValue, ref->Value());
    item[kItemRefByte1] = ref->Byte1();
    item[kItemRefByte2] = ref->Byte2();
    EncodeU16(item + kItemRefField3, ref->Byte3());
    const char* name = TextOf(strings, ref->NameId());
    // The name is cut at 127 characters and the NUL follows it: a text of 200 characters fills
    // bytes 0 to 126 and the NUL goes to byte 127, so the field needs 128 bytes. A null or empty
    // name writes just the NUL. Bytes behind the NUL keep their earlier content.
    size_t length = name != nullptr ? strnlen(name, kNameMaxChars) : 0;
    if (length > 0) std::memcpy(item + kItemName, name, length);
    item[kItemName + length] = 0;
    // The record has no value for this field. It is zeroed because the buffer is reused, and the
    // slot would otherwise show what an earlier list left there.
    EncodeU16(item + kItemUnrecorded164, 0);
    EncodeU16(item + kItemByte, record[kRecItemByte]);

    // Point 2 first, then point 1, as the encoder interned them.
    bool stopsOnMissingPoint = kind != 3;
    // WritePoint stands before the kind test so that the lookup and the write happen for kind 3 as
    // well. Kind 3 then goes on after a failed lookup with the old point bytes still in the slot,
    // while kinds 4 to 7 end the list here.
    if (!WritePoint(points, DecodeU16(record + kRecPoint2), item + kItemPoint2, fillGaps) &&
        stopsOnMissingPoint)
        return false;
    if (!WritePoint(points, DecodeU16(record + kRecPoint1), item + kItemPoint1, fillGaps) &&
        stopsOnMissingPoint)
        return false;
    EncodeI32(item + kItemUnrecorded160, 0);

    switch (kind) {
        case 3:
            EncodeI32(item + kItemKind3Value, DecodeI32(record + kRecKind3Value));
            break;
        case 4:
        case 5:
            WriteXY(record + kRecXY1, item + kItemXY1);
            WriteXY(record + kRecXY2, item + kItemXY2);
            // Kind 5 is kind 4 with two more points, so both share the two XY pairs.
            if (kind == 5) {
                // Points 3 and 4 only where they resolve; neither stops the list.
                WritePoint(points, DecodeU16(record + kRecPoint3), item + kItemPoint3, fillGaps);
                WritePoint(points, DecodeU16(record + kRecPoint4), item + kItemPoint4, fillGaps);
            }
            break;
        case 7:
            WriteXY(record + kRecXY1, item + kItemXY1);
            for (int v = 0; v < kValueCount; ++v)
                EncodeI32(item + kItemValues + 4 * v, DecodeI32(record + kRecValues + 4 * v));
            break;
        default:  // kind 6: the base record only
            break;
    }
    return true;
}

// KRepDispatch::DecodeDrawList into `buffer`; `fillGaps` chooses GetById (what playback does)
// or PeekById (a walk that must leave the tables as they are).
void DecodeRecords(uint8_t* buffer, int kind, int count, const uint8_t* data, int available,
                   KRepStringDict* strings, KRepPointDict* points, KRepNamedRefDict* namedRefs,
                   bool fillGaps) {
    // Nothing is written for an empty list, so the buffer still holds the previous one.
    if (data == nullptr || count <= 0 || available <= 0) return;
    const int recordSize = draw_list::RecordSize(kind);
    const int itemSize = draw_list::ItemSize(kind);
    if (recordSize == 0) return;  // kind above 9
    // The number of records is the smallest of three bounds: whole records in the block, the
    // recorded count, and whole items in the buffer. With 100 bytes available and records of 30
    // bytes, the division gives 3 and drops the last 10 bytes; a count of 5 then still decodes 3.
    // Both sizes serve as divisors, so a kind with a record size must also have a nonzero item
    // size.
    int records = available / recordSize;
    if (records > count) records = count;
    // The count comes from one byte in every recorded block; the buffer bound holds for any
    // caller all the same.
    constexpr int kBufferSize = KRepDispatch::kDrawListBufferSize;
    if (records > kBufferSize / itemSize) records = kBufferSize / itemSize;
    if (draw_list::IsEncoded(kind)) {
        // The first record that fails ends the whole list. Items before it stay decoded, and the
        // slots after it are not touched.
        for (int i = 0; i < records; ++i) {
            if (!DecodeItem(kind, data + i * recordSize, buffer + i * itemSize, strings, points,
                            namedRefs, fillGaps))
                return;
        }
        return;
    }
    // Kinds that are not encoded are copied as recorded. The length is counted in item sizes
    // although the block bound above used the record size, so for these kinds an item must not be
    // larger than its record.
    std::memcpy(buffer, data, static_cast<size_t>(records) * itemSize);
}

// The decode of a type-11 or type-12 block before its host call.
void DecodeListBlock(const KRepCommand& command, uint8_t* buffer, KRepStringDict* strings,
                     KRepPointDict* points, KRepNamedRefDict* namedRefs, bool fillGaps) {
    using namespace command_layout;
    const uint8_t* block = command.GetBlock();
    const int size = command.BlockSize();
    if (command.GetType() == 11)
        DecodeRecords(buffer, block[Type11::kKind], block[Type11::kCount], block + Type11::kList,
                      size - Type11::kList, strings, points, namedRefs, fillGaps);
    else
        DecodeRecords(buffer, block[Type12::kKind], block[Type12::kCount], block + Type12::kList,
                      size - Type12::kList, strings, points, namedRefs, fillGaps);
}

}  // namespace

int KRepDispatch::ItemSize(int kind) {
    return draw_list::ItemSize(kind);
}

int KRepDispatch::RecordSize(int kind) {
    return draw_list::RecordSize(kind);
}

// Hands out the one shared buffer itself, not a copy: the next list decoded for playback
// overwrites it.
uint8_t* KRepDispatch::DrawListBuffer() {
    return g_drawListBuffer;
}

void KRepDispatch::DecodeDrawList(int kind, int count, const uint8_t* data, int available,
                                  KRepStringDict* strings, KRepPointDict* points,
                                  KRepNamedRefDict* namedRefs) {
    DecodeRecords(g_drawListBuffer, kind, count, data, available, strings, points, namedRefs, true);
}

bool KRepDispatch::IsDispatched(const KRepCommand& command) {
    const int minimum = command_layout::MinimumSize(command.GetType());
    // This is the gate for every fixed-offset read in DispatchCommand, DecodeListOf and
    // ListBytesOf, which do no further size checks on those fields. A new command type needs its
    // minimum size in the layout, since a minimum of 0 means the type is passed over.
    return command.GetBlock() != nullptr && minimum != 0 && command.BlockSize() >= minimum;
}

bool KRepDispatch::DecodeListOf(const KRepCommand& command, uint8_t* buffer,
                                KRepStringDict* strings, KRepPointDict* points,
                                KRepNamedRefDict* namedRefs) {
    const int32_t type = command.GetType();
    if ((type != 11 && type != 12) || !IsDispatched(command)) return false;
    // The buffer must hold kDrawListBufferSize bytes, because DecodeRecords bounds its writes by
    // that size and not by the caller's. True means the command was a list that could be read,
    // even if the decode stopped at an early record.
    DecodeListBlock(command, buffer, strings, points, namedRefs, false);
    return true;
}

int KRepDispatch::ListBytesOf(const KRepCommand& command) {
    const int32_t type = command.GetType();
    if ((type != 11 && type != 12) || !IsDispatched(command)) return 0;
    using namespace command_layout;
    const uint8_t* block = command.GetBlock();
    const int kind = type == 11 ? block[Type11::kKind] : block[Type12::kKind];
    const int count = type == 11 ? block[Type11::kCount] : block[Type12::kCount];
    // This is an upper limit taken from the recorded count, not the bytes a decode really writes:
    // a count of 3 with items of 100 bytes gives 300 even if the second record stops the list.
    const int bytes = count * ItemSize(kind);
    return bytes < kDrawListBufferSize ? bytes : kDrawListBufferSize;
}

void KRepDispatch::DispatchCommand(const KRepCommand& command, KRepStringDict* strings,
                                   KRepPointDict* points, KRepNamedRefDict* namedRefs,
                                   bool decodeList) {
    IRepDrawHost* draw = GetDrawHost();
    // Without a draw host nothing is played, not even types 22 to 25, which go to the other host.
    if (draw == nullptr) return;
    if (!IsDispatched(command)) return;
    const uint8_t* block = command.GetBlock();
    int32_t type = command.GetType();

    using namespace command_layout;
    switch (type) {
        case 1:
            draw->OnCommand1(TextAt(strings, block + Type1::kText), DecodeI32(block + Type1::kW),
                             DecodeI32(block + Type1::kH), DecodeU16(block + Type1::kN));
            return;
        case 4:
            draw->OnCommand4(TextAt(strings, block + Type4::kText), 0,
                             DecodeU16(block + Type4::kValue));
            return;
        case 11:
            // With decodeList false the host gets whatever the shared buffer already holds, so the
            // caller must have put the right content there first.
            if (decodeList)
                DecodeListBlock(command, g_drawListBuffer, strings, points, namedRefs, true);
            draw->OnCommand11(block[Type11::kCount], g_drawListBuffer, block[Type11::kKind],
                              block[Type11::kB]);
            return;
        case 12: {
            if (decodeList)
                DecodeListBlock(command, g_drawListBuffer, strings, points, namedRefs, true);
            const uint8_t count = block[Type12::kCount];
            const uint8_t kind = block[Type12::kKind];
            // The host gets the address of this local, so anything it writes there is dropped when
            // the case returns.
            int zero = 0;
            draw->OnCommand12(count, g_drawListBuffer, kind, TextAt(strings, block + Type12::kText),
                              0, &zero);
            return;
        }
        case 13: {
            KRepPacked13 packed;
            std::memcpy(packed.bytes, block + Type13::kParams, KRepPacked13::kSize);
            KRepParams13 unpacked = packed.Unpack();
            // Zeroed first: the host may take the 32 bytes whole, padding at 26..27 included.
            YQRepParams13 params;
            std::memset(&params, 0, sizeof params);
            params.a = unpacked.a;
            params.b = unpacked.b;
            params.c = unpacked.c;
            params.d = unpacked.d;
            params.e = unpacked.e;
            params.f = unpacked.f;
            params.g = unpacked.g;
            params.h = unpacked.h;
            params.i = unpacked.i;
            draw->OnCommand13(block[Type13::kN], &params, TextAt(strings, block + Type13::kText),
                              DecodeU16(block + Type13::kLength), DecodeU16(block + Type13::kL));
            return;
        }
        case 14:
            draw->OnCommand14(block[Type14::kN], TextAt(strings, block + Type14::kText),
                              DecodeU16(block + Type14::kLength), DecodeI32(block + Type14::kX),
                              DecodeI32(block + Type14::kY), DecodeI32(block + Type14::kO),
                              DecodeU16(block + Type14::kL), DecodeI16(block + Type14::kZ),
                              DecodeI32(block + Type14::kB));
            return;
        case 17:
            draw->OnCommand17(DecodeI32(block + Type17::kX), DecodeI32(block + Type17::kY),
                              DecodeI32(block + Type17::kZ));
            return;
        case 20:
            draw->OnCommand20(DecodeI32(block + Type20::kE), DecodeI32(block + Type20::kB) != 0);
            return;
        case 21:
            // The data pointer leads into the command's own block, so the block must stay alive
            // for the whole call.
            draw->OnCommand21(DecodeI32(block + Type21::kX), DecodeI32(block + Type21::kY),
                              block + Type21::kData);
            return;
        default:
            break;
    }

    // Only types the first switch did not handle get here, since each of its cases returns.
    IRepAuxHost* aux = GetAuxHost();
    if (aux == nullptr) return;
    switch (type) {
        case 22:
            aux->OnCommand22(TextAt(strings, block + Type22::kText), DecodeI32(block + Type22::kN),
                             DecodeI32(block + Type22::kV), block[Type22::kB]);
            return;
        case 23:
            aux->OnCommand23(TextAt(strings, block + Type23::kText));
            return;
        case 24:
            aux->OnCommand24(TextAt(strings, block + Type24::kText), DecodeI32(block + Type24::kN),
                             DecodeI32(block + Type24::kB));
            return;
        case 25:
            aux->OnCommand25();
            return;
        default:
            return;
    }
}

}  // namespace yq
