#include "tests/support/PackedStream.h"

#include <zlib.h>

#include <algorithm>

namespace yq::test {

bool InflatePieces(const uint8_t* packed, size_t size,
                   const std::function<void(const uint8_t*, size_t)>& sink, std::string* error) {
    if (size == 0) return true;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        *error = "inflateInit failed";
        return false;
    }
    stream.next_in = const_cast<Bytef*>(packed);
    stream.avail_in = static_cast<uInt>(size);
    uint8_t piece[65536];
    int rc = Z_OK;
    do {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        rc = inflate(&stream, Z_SYNC_FLUSH);
        const size_t produced = sizeof piece - stream.avail_out;
        if (produced > 0) sink(piece, produced);
    } while (rc == Z_OK && (stream.avail_in != 0 || stream.avail_out == 0));
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    if (rc == Z_STREAM_END) {
        *error = "the packed stream is finished (it should only be sync-flushed)";
        return false;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        *error = "inflate failed: " + std::to_string(rc);
        return false;
    }
    if (left != 0) {
        *error = std::to_string(left) + " packed bytes left over";
        return false;
    }
    return true;
}

bool InflatePacked(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out,
                   std::string* error) {
    out->clear();
    return InflatePieces(
        packed.data(), packed.size(),
        [out](const uint8_t* piece, size_t n) { out->insert(out->end(), piece, piece + n); },
        error);
}

std::vector<uint8_t> PackSyncFlushed(const std::vector<uint8_t>& unpacked) {
    z_stream stream{};
    std::vector<uint8_t> out;
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return out;
    for (size_t at = 0; at < unpacked.size(); at += 32768) {
        const size_t n = std::min<size_t>(32768, unpacked.size() - at);
        stream.next_in = const_cast<Bytef*>(unpacked.data() + at);
        stream.avail_in = static_cast<uInt>(n);
        uint8_t piece[4096];
        do {
            stream.next_out = piece;
            stream.avail_out = sizeof piece;
            if (deflate(&stream, Z_SYNC_FLUSH) != Z_OK) break;
            out.insert(out.end(), piece, piece + (sizeof piece - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace yq::test
