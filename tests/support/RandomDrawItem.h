// One host draw item of a kind filled with random values as a game hands them: the copied kinds
// (0, 1, 2, 8, 9) with small bytes; kinds 3..7 with points from a small grid (some outside 24
// bits, which wrap, and z beyond 16 bits), a named reference, a name and the kind's own fields.
// `uniform(lo, hi)` gives an int in [lo, hi], `chance(p)` true with probability p, so that a
// caller keeps its own random stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hostkit/ReplayCallFormat.h"

namespace yq::test {

template <class Uniform, class Chance>
void FillRandomDrawItem(uint8_t* item, int kind, const char* name, Uniform&& uniform,
                        Chance&& chance) {
    using yqhost::ReplayCallFormat;
    const int size = ReplayCallFormat::ItemSize(kind);
    std::memset(item, 0, static_cast<size_t>(size));
    if (kind < 3 || kind > 7) {
        for (int i = 0; i < size; ++i)
            item[i] = static_cast<uint8_t>(uniform(0, 3));
        return;
    }
    auto point = [&](uint8_t* p) {
        ReplayCallFormat::PutI32(p, uniform(-6, 6) * (chance(0.1) ? 3000000 : 17));
        ReplayCallFormat::PutI32(p + 4, uniform(-6, 6) * 13);
        ReplayCallFormat::PutI32(p + 8, chance(0.1) ? 70000 : uniform(-2, 2));
    };
    point(item);
    point(item + 12);
    ReplayCallFormat::PutI32(item + 24, uniform(0, 3));
    item[28] = static_cast<uint8_t>(uniform(0, 2));
    item[29] = 1;
    ReplayCallFormat::PutU16(item + 30,
                             static_cast<unsigned>(uniform(0, 2) | (uniform(0, 1) << 8)));
    std::snprintf(reinterpret_cast<char*>(item + 32), 128, "%s", name);
    ReplayCallFormat::PutU16(item + 166, static_cast<unsigned>(uniform(0, 300)));
    ReplayCallFormat::PutI32(item + 168, uniform(-3, 3));
    for (int o = 172; o + 4 <= size; o += 4)
        ReplayCallFormat::PutI32(item + o, uniform(-9000000, 9000000));
    if (kind == 5) {
        point(item + 188);
        point(item + 200);
    }
}

}  // namespace yq::test
