#include "tests/support/PackedStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace yq::test {

ByteSource MemorySource(const std::vector<uint8_t>& bytes) {
    return [&bytes, at = size_t{0}](uint8_t* into, size_t capacity) mutable {
        const size_t n = std::min(capacity, bytes.size() - at);
        if (n > 0) std::memcpy(into, bytes.data() + at, n);
        at += n;
        return n;
    };
}

bool InflateStream(const ByteSource& source, StreamPieces pieces, const ByteSink& sink,
                   std::string* error) {
    std::vector<uint8_t> in(pieces.input);
    std::vector<uint8_t> out(pieces.output);
    z_stream stream{};
    // A finished stream fails here whatever its trailer says, so the Adler-32 that only the
    // trailer is checked against is not computed (as the module's own unpacker does).
    if (inflateInit(&stream) != Z_OK) {
        *error = "inflateInit failed";
        return false;
    }
    inflateValidate(&stream, 0);
    int rc = Z_OK;
    size_t got = 0;
    while (rc == Z_OK && (got = source(in.data(), in.size())) > 0) {
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        // Until the piece is used up and the output has room left over.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&stream, Z_SYNC_FLUSH);
            const size_t produced = out.size() - stream.avail_out;
            if (produced > 0) sink(out.data(), produced);
        } while (rc == Z_OK && (stream.avail_in != 0 || stream.avail_out == 0));
        // No progress without more input: the piece was used up exactly.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) rc = Z_OK;
    }
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    if (rc == Z_STREAM_END) {
        *error = "the packed stream is finished (it should only be sync-flushed)";
        return false;
    }
    if (rc != Z_OK) {
        *error = "inflate failed: " + std::to_string(rc);
        return false;
    }
    if (left != 0) {
        *error = std::to_string(left) + " packed bytes left over";
        return false;
    }
    return true;
}

bool DeflateStream(const ByteSource& source, StreamPieces pieces, const ByteSink& sink) {
    std::vector<uint8_t> in(pieces.input);
    std::vector<uint8_t> out(pieces.output);
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    bool ok = true;
    size_t got = 0;
    while (ok && (got = source(in.data(), in.size())) > 0) {
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        // Until the flush leaves room in the output: then the piece is all out.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&stream, Z_SYNC_FLUSH);
            // Nothing left to flush: the last output filled its buffer exactly.
            if (rc == Z_BUF_ERROR) break;
            if (rc != Z_OK) {
                ok = false;
                break;
            }
            sink(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok;
}

bool InflatePacked(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out,
                   std::string* error) {
    out->clear();
    return InflateStream(
        MemorySource(packed), StreamPieces{65536, 65536},
        [out](const uint8_t* piece, size_t n) { out->insert(out->end(), piece, piece + n); },
        error);
}

std::vector<uint8_t> PackSyncFlushed(const std::vector<uint8_t>& unpacked) {
    std::vector<uint8_t> packed;
    DeflateStream(MemorySource(unpacked), StreamPieces{32768, 4096},
                  [&packed](const uint8_t* piece, size_t n) {
                      packed.insert(packed.end(), piece, piece + n);
                  });
    return packed;
}

}  // namespace yq::test
