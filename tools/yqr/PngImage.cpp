/*
 * Builds a complete greyscale PNG in memory as one byte vector. Grey writes the signature and then
 * three chunks in the order the format demands: header, pixel data, end. PutChunk frames each of
 * them and relies on PutU32 for the big-endian numbers PNG uses.
 */
#include "PngImage.h"

#include <zlib.h>

#include <cstring>

namespace yqr {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// length, type, data, CRC-32 of type and data
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    // The checksum starts here, after the length, because PNG leaves the length out of the CRC.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> PngImage::Grey(int width, int height, const uint8_t* pixels) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kSignature, kSignature + 8);

    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header, static_cast<uint32_t>(height));
    header.push_back(8);  // bit depth
    header.push_back(0);  // grey
    header.push_back(0);  // deflate
    header.push_back(0);  // adaptive filtering (every row uses filter 0)
    header.push_back(0);  // no interlace
    PutChunk(out, "IHDR", header);

    std::vector<uint8_t> rows;
    // One extra byte per row holds its filter type: a 3 by 2 image gives 2 * (3 + 1) = 8 bytes.
    rows.reserve(static_cast<size_t>(height) * (width + 1));
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), pixels + static_cast<size_t>(y) * width,
                    pixels + static_cast<size_t>(y + 1) * width);
    }
    // zlib takes the buffer's capacity in packedSize and returns the bytes used there, so the
    // buffer is cut to that size before it is framed.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK)
        return {};
    packed.resize(packedSize);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

}  // namespace yqr
