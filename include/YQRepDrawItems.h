/* The draw items of command types 11 and 12, one struct per draw-list kind. C++98-clean.
 *
 * A host records a draw list with RecordCommand(tick, 11, "nupb", count, kind, items, b) (or
 * type 12, "nups"), where `items` points at `count` items of the kind laid out back to back;
 * playback hands the same layout back to OnCommand11 / OnCommand12. Every struct here is packed
 * byte for byte as the module reads and writes it (1-byte packing, little-endian integers,
 * int 32 bits, short 16 bits), so an array of them can be passed as it is.
 *
 *   kind  struct              bytes  recorded as
 *   0     YQRepItem0           16    the 16 bytes, copied
 *   1     YQRepItem1           28    the 28 bytes, copied
 *   2     YQRepItem2           28    the 28 bytes, copied
 *   3     YQRepItem3          172    points, name and reference fields, item byte, kind-3 value
 *   4     YQRepItem4          188    as kind 3 without the kind-3 value, plus two XY pairs
 *   5     YQRepItem5          212    as kind 4, plus points 3 and 4
 *   6     YQRepItem6          172    as kind 3 without the kind-3 value
 *   7     YQRepItem7          200    as kind 6, plus one XY pair and five values
 *   8     YQRepItem8           28    the 28 bytes, copied
 *   9     YQRepItem9           44    the 44 bytes, copied
 *
 * What survives a recording in kinds 3 to 7 (everything else of kinds 0, 1, 2, 8, 9 survives):
 *   - point x and y keep their low 24 bits (-8,388,608 .. 8,388,607), point z its low 16 bits;
 *     XY pair values keep their low 24 bits; both come back sign-extended;
 *   - name: up to its NUL (at most 127 characters come back, always NUL-terminated);
 *   - refField3 and itemByte keep their low byte only;
 *   - unrecorded160 and unrecorded164 are not recorded; playback sets them to 0;
 *   - kind3Value is recorded for kind 3 only; for kinds 4 to 7 playback leaves those four bytes
 *     as its buffer held them (do not read them).
 * A list of kinds 3 to 7 whose references cannot be resolved in a damaged file may come back
 * partly filled; the count passed to the host is always the recorded one. */
#ifndef YQREPLAY_YQREPDRAWITEMS_H
#define YQREPLAY_YQREPDRAWITEMS_H

#pragma pack(push, 1)

/* A point of kinds 3 to 7, 12 bytes. */
struct YQRepPoint {
    int x;
    int y;
    int z;
};

/* An XY pair of kinds 4, 5 and 7, 8 bytes. */
struct YQRepXY {
    int x;
    int y;
};

/* Kinds 0, 1, 2, 8 and 9: the module copies these bytes without looking inside; what they mean
 * is the host's own business. */
struct YQRepItem0 {
    unsigned char bytes[16];
};
struct YQRepItem1 {
    unsigned char bytes[28];
};
struct YQRepItem2 {
    unsigned char bytes[28];
};
struct YQRepItem8 {
    unsigned char bytes[28];
};
struct YQRepItem9 {
    unsigned char bytes[44];
};

/* The first 172 bytes of every item of kinds 3 to 7; the whole item of kinds 3 and 6. The byte
 * offsets are part of the replay format. */
struct YQRepItemBase {
    YQRepPoint point1;            /*   0 */
    YQRepPoint point2;            /*  12 */
    int refValue;                 /*  24  name and the ref fields are recorded together, once */
    unsigned char refByte1;       /*  28 */
    unsigned char refByte2;       /*  29 */
    unsigned short refField3;     /*  30  low byte recorded */
    char name[128];               /*  32  NUL-terminated */
    int unrecorded160;            /* 160  not recorded, 0 in playback */
    unsigned short unrecorded164; /* 164  not recorded, 0 in playback */
    unsigned short itemByte;      /* 166  low byte recorded */
    int kind3Value;               /* 168  recorded for kind 3 only */
};

typedef YQRepItemBase YQRepItem3;
typedef YQRepItemBase YQRepItem6;

struct YQRepItem4 {
    YQRepItemBase base; /*   0 */
    YQRepXY xy1;        /* 172 */
    YQRepXY xy2;        /* 180 */
};

struct YQRepItem5 {
    YQRepItemBase base; /*   0 */
    YQRepXY xy1;        /* 172 */
    YQRepXY xy2;        /* 180 */
    YQRepPoint point3;  /* 188  not written in playback when the file lacks it */
    YQRepPoint point4;  /* 200  likewise */
};

struct YQRepItem7 {
    YQRepItemBase base; /*   0 */
    YQRepXY xy1;        /* 172 */
    int values[5];      /* 180, 184, 188, 192, 196 */
};

#pragma pack(pop)

/* Bytes of one item of `kind`, 0 for a kind the module does not know (above 9). */
inline int YQRepItemSize(int kind) {
    switch (kind) {
        case 0:
            return (int)sizeof(YQRepItem0);
        case 1:
            return (int)sizeof(YQRepItem1);
        case 2:
            return (int)sizeof(YQRepItem2);
        case 3:
            return (int)sizeof(YQRepItem3);
        case 4:
            return (int)sizeof(YQRepItem4);
        case 5:
            return (int)sizeof(YQRepItem5);
        case 6:
            return (int)sizeof(YQRepItem6);
        case 7:
            return (int)sizeof(YQRepItem7);
        case 8:
            return (int)sizeof(YQRepItem8);
        case 9:
            return (int)sizeof(YQRepItem9);
        default:
            return 0;
    }
}

#endif
