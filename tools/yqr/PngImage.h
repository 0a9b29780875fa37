// The smallest PNG writer: one 8-bit grey image, unfiltered rows, deflated by zlib. Used to put
// the minimap block into an SVG file as a data URL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yqr {

class PngImage {
  public:
    // `pixels` holds width * height grey levels, row by row. Empty on a zlib failure.
    static std::vector<uint8_t> Grey(int width, int height, const uint8_t* pixels);
};

}  // namespace yqr
