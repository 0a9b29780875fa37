// The packed value records: byte layouts, sign and zero extension, truncation, and the two
// orders the interning tables use.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "model/KRepNamedRef.h"
#include "model/KRepPacked13.h"
#include "model/KRepPackedPoint.h"
#include "model/KRepPackedXY.h"
#include "model/KRepPoint.h"

namespace yq {
namespace {

// Pins down how the packed records turn field values into exact bytes and back, so a change to a
// layout, a widening rule or a sort order shows up as a failed comparison. Layout tests pack known
// values, compare the raw bytes with a literal table, then read the fields back. Order tests run
// pairs of records through Less in both directions. The small helpers at file scope build the
// inputs and make byte arrays comparable; the tests share no mutable state, so they can run in any
// order.
template <size_t N>
std::vector<uint8_t> Bytes(const uint8_t (&bytes)[N]) {
    // A vector compares by length and content, and gtest prints its elements on a mismatch, which
    // a raw array would not give.
    return std::vector<uint8_t>(bytes, bytes + N);
}

KRepPackedPoint PackPoint(int32_t x, int32_t y, int32_t z) {
    KRepPoint point;
    point.x = x;
    point.y = y;
    point.z = z;
    return KRepPackedPoint::Pack(point);
}

TEST(KRepPoint, HostBytesRoundTrip) {
    // Three little-endian 32-bit integers in the order x, y, z; FE FF FF FF reads as -2.
    const uint8_t host[12] = {0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF,
                              0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
    const KRepPoint point = KRepPoint::FromBytes(host);
    EXPECT_EQ(point.x, 1);
    EXPECT_EQ(point.y, -2);
    EXPECT_EQ(point.z, 0x12345678);
    uint8_t out[12] = {};
    point.ToBytes(out);
    EXPECT_EQ(std::memcmp(out, host, sizeof host), 0);
}

TEST(KRepPackedPoint, LayoutAndSignExtension) {
    // The high byte of x comes first, then its low word little-endian; y follows the same way,
    // then z as a little-endian word. Here y = 5 gives 00, 05 00.
    const KRepPackedPoint packed = PackPoint(-1, 5, -2);
    const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0x00, 0x05, 0x00, 0xFE, 0xFF};
    EXPECT_EQ(Bytes(packed.bytes), Bytes(expected));
    const KRepPoint back = packed.Unpack();
    EXPECT_EQ(back.x, -1);
    EXPECT_EQ(back.y, 5);
    EXPECT_EQ(back.z, -2);

    // Every byte differs, so a swapped byte or field cannot pass unnoticed: x = 0x123456 is stored
    // as 12, 56 34.
    const KRepPackedPoint wide = PackPoint(0x123456, 0x7890AB, 0x1234);
    const uint8_t wideBytes[8] = {0x12, 0x56, 0x34, 0x78, 0xAB, 0x90, 0x34, 0x12};
    EXPECT_EQ(Bytes(wide.bytes), Bytes(wideBytes));
}

TEST(KRepPackedPoint, KeepsTheLowBitsOnly) {
    struct Case {
        KRepPoint in;
        KRepPoint out;
    };
    // x and y keep 24 bits and z 16, each read back as signed. For example, -8388609 is
    // 0xFF7FFFFF; its low 24 bits, 0x7FFFFF, read back as 8388607.
    const Case cases[] = {
        {{8388607, -8388608, 32767}, {8388607, -8388608, 32767}},  // extremes survive
        {{-8388608, 8388607, -32768}, {-8388608, 8388607, -32768}},
        {{8388608, 0, 0}, {-8388608, 0, 0}},     // bit 23 becomes the sign
        {{0, 16777216 + 3, 0}, {0, 3, 0}},       // bits above 23 dropped
        {{0, 0, 40000}, {0, 0, 40000 - 65536}},  // z keeps 16 bits
        {{-8388609, 0, 0}, {8388607, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.z);
        const KRepPoint back = KRepPackedPoint::Pack(c.in).Unpack();
        EXPECT_EQ(back.x, c.out.x);
        EXPECT_EQ(back.y, c.out.y);
        EXPECT_EQ(back.z, c.out.z);
    }
    // The round trip alone would not show where bit 23 is stored: 8388608 is 0x800000, so the bit
    // must land in the first byte.
    const KRepPackedPoint high = PackPoint(8388608, 0, 0);
    EXPECT_EQ(high.bytes[0], 0x80);
    EXPECT_EQ(high.bytes[1], 0x00);
    EXPECT_EQ(high.bytes[2], 0x00);
}

TEST(KRepPackedPoint, TableOrder) {
    struct Case {
        const char* what;
        KRepPoint first;
        KRepPoint second;
    };
    // The high bytes compare unsigned: x = -1 starts with FF and sorts after x = 1, which starts
    // with 00. The low words compare as numbers: 0x00FF is stored as FF 00 and 0x0100 as 00 01, so
    // a plain memcmp would reverse them. Only z compares as signed.
    const Case cases[] = {
        {"negative x after positive x", {1, 0, 0}, {-1, 0, 0}},
        {"z signed", {0, 0, -1}, {0, 0, 1}},
        {"x low word compared as a number, not byte-wise", {0x00FF, 0, 0}, {0x0100, 0, 0}},
        {"y low word compared as a number", {0, 0x00FF, 0}, {0, 0x0100, 0}},
        {"x high byte before x low word", {0x00FFFF, 0, 0}, {0x010000, 0, 0}},
        {"x before y", {0, 0x7FFFFF, 0}, {1, 0, 0}},
        {"y high byte before y low word", {0, 0x00FFFF, 0}, {0, 0x010000, 0}},
        {"y before z", {0, 0, 32767}, {0, 1, -32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KRepPackedPoint a = KRepPackedPoint::Pack(c.first);
        const KRepPackedPoint b = KRepPackedPoint::Pack(c.second);
        // Checking both directions catches a comparison that holds either way round, which would
        // break a sorted table.
        EXPECT_TRUE(KRepPackedPoint::Less(a, b));
        EXPECT_FALSE(KRepPackedPoint::Less(b, a));
        EXPECT_FALSE(a == b);
    }
    // A record must not sort before itself, and equality must hold between two records packed
    // separately from the same values.
    const KRepPackedPoint p = PackPoint(3, -4, 5);
    EXPECT_FALSE(KRepPackedPoint::Less(p, p));
    EXPECT_TRUE(p == PackPoint(3, -4, 5));
}

TEST(KRepPackedXY, LayoutAndSignExtension) {
    // Uses the same 24-bit form as the packed point, high byte then little-endian low word, but
    // without z: -2 becomes FF, FE FF.
    const KRepPackedXY packed = KRepPackedXY::Pack(-2, 0x123456);
    const uint8_t expected[6] = {0xFF, 0xFE, 0xFF, 0x12, 0x56, 0x34};
    EXPECT_EQ(Bytes(packed.bytes), Bytes(expected));
    int32_t x = 0;
    int32_t y = 0;
    packed.Unpack(&x, &y);
    EXPECT_EQ(x, -2);
    EXPECT_EQ(y, 0x123456);

    // Both values lie one step outside the signed 24-bit range and wrap to the opposite end; the
    // next pair sits exactly on the limits and survives.
    KRepPackedXY::Pack(8388608, -8388609).Unpack(&x, &y);
    EXPECT_EQ(x, -8388608);
    EXPECT_EQ(y, 8388607);
    KRepPackedXY::Pack(-8388608, 8388607).Unpack(&x, &y);
    EXPECT_EQ(x, -8388608);
    EXPECT_EQ(y, 8388607);
}

TEST(KRepNamedRef, LayoutAndAccessors) {
    // Nine bytes without padding: a little-endian 32-bit value, three single bytes, then a
    // little-endian 16-bit name id, so 0xABCD ends as CD AB.
    const KRepNamedRef ref = KRepNamedRef::Make(-2, 0x11, 0x22, 0x33, 0xABCD);
    const uint8_t expected[9] = {0xFE, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0xCD, 0xAB};
    EXPECT_EQ(Bytes(ref.bytes), Bytes(expected));
    EXPECT_EQ(ref.Value(), -2);
    EXPECT_EQ(ref.Byte1(), 0x11);
    EXPECT_EQ(ref.Byte2(), 0x22);
    EXPECT_EQ(ref.Byte3(), 0x33);
    EXPECT_EQ(ref.NameId(), 0xABCD);

    const KRepNamedRef cleared;
    EXPECT_EQ(Bytes(cleared.bytes), std::vector<uint8_t>(9, 0));
}

TEST(KRepNamedRef, OrderIsRawBytes) {
    struct Case {
        const char* what;
        KRepNamedRef first;
        KRepNamedRef second;
    };
    // Comparison runs byte by byte as stored, so it is not numeric: 256 is 00 01 00 00 and sorts
    // before 1, which is 01 00 00 00. Likewise -1 starts with FF and sorts after 0x7F.
    const Case cases[] = {
        {"value least significant byte first", KRepNamedRef::Make(256, 0, 0, 0, 0),
         KRepNamedRef::Make(1, 0, 0, 0, 0)},
        {"value bytes unsigned", KRepNamedRef::Make(0x7F, 0, 0, 0, 0),
         KRepNamedRef::Make(-1, 0, 0, 0, 0)},
        {"value before the bytes", KRepNamedRef::Make(0, 9, 9, 9, 9),
         KRepNamedRef::Make(1, 0, 0, 0, 0)},
        {"name id low byte first", KRepNamedRef::Make(0, 0, 0, 0, 0x0100),
         KRepNamedRef::Make(0, 0, 0, 0, 0x0001)},
        {"third byte before the name", KRepNamedRef::Make(0, 0, 0, 1, 0),
         KRepNamedRef::Make(0, 0, 0, 2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(KRepNamedRef::Less(c.first, c.second));
        EXPECT_FALSE(KRepNamedRef::Less(c.second, c.first));
        EXPECT_FALSE(c.first == c.second);
    }
    const KRepNamedRef ref = KRepNamedRef::Make(5, 1, 2, 3, 4);
    EXPECT_FALSE(KRepNamedRef::Less(ref, ref));
    EXPECT_TRUE(ref == KRepNamedRef::Make(5, 1, 2, 3, 4));
}

// d, h and i have bits above their low byte, so truncation is visible. e is 0x00FF, so a
// sign-extending read would give 0xFFFF instead.
KRepParams13 SampleParams() {
    KRepParams13 params;
    params.a = -1;
    params.b = 0x01020304;
    params.c = 0x7FFFFFFF;
    params.d = 0x1234;
    params.e = 0x00FF;
    params.f = -100000;
    params.g = 0x0A0B0C0D;
    params.h = 0xBEEF;
    params.i = 0x12345680;
    return params;
}

TEST(KRepPacked13, PackKeepsOneByteOfTheSmallFields) {
    const KRepPacked13 packed = KRepPacked13::Pack(SampleParams());
    // d, e, h and i take one byte each and the other five fields four, giving 24 bytes. f =
    // -100000 is 0xFFFE7960, stored as 60 79 FE FF.
    const uint8_t expected[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                                  0xFF, 0xFF, 0xFF, 0x7F, 0x34, 0xFF, 0x60, 0x79,
                                  0xFE, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0x80};
    EXPECT_EQ(Bytes(packed.bytes), Bytes(expected));

    const KRepParams13 back = packed.Unpack();
    EXPECT_EQ(back.a, -1);
    EXPECT_EQ(back.b, 0x01020304);
    EXPECT_EQ(back.c, 0x7FFFFFFF);
    EXPECT_EQ(back.d, 0x34);
    EXPECT_EQ(back.e, 0xFF);  // zero-extended, not sign-extended
    EXPECT_EQ(back.f, -100000);
    EXPECT_EQ(back.g, 0x0A0B0C0D);
    EXPECT_EQ(back.h, 0xEF);
    EXPECT_EQ(back.i, 0x80);  // zero-extended to 32 bits
}

TEST(KRepPacked13, HostLayoutRoundTripWithZeroPadding) {
    std::array<uint8_t, KRepParams13::kHostSize> host;
    // The nonzero fill shows whether ToHostBytes writes the padding itself: bytes 26 and 27,
    // between h and i, must come out as 0 rather than 0xCC.
    host.fill(0xCC);
    SampleParams().ToHostBytes(host.data());
    const uint8_t expected[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF,
                                  0x7F, 0x34, 0x12, 0xFF, 0x00, 0x60, 0x79, 0xFE, 0xFF, 0x0D, 0x0C,
                                  0x0B, 0x0A, 0xEF, 0xBE, 0x00, 0x00, 0x80, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::vector<uint8_t>(host.begin(), host.end()), Bytes(expected));

    // Unlike the packed form, the host layout keeps d and h at 16 bits and i at 32, so their high
    // bytes survive.
    const KRepParams13 back = KRepParams13::FromHostBytes(expected);
    EXPECT_EQ(back.d, 0x1234);
    EXPECT_EQ(back.h, 0xBEEF);
    EXPECT_EQ(back.i, 0x12345680);
    EXPECT_EQ(back.f, -100000);
}

}  // namespace
}  // namespace yq
