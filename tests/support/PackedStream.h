// The packed replay file with zlib directly, none of the module's code: a zlib stream at the
// default level whose input pieces are each sync-flushed, never finished (no final block, no
// Adler-32 trailer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace yq::test {

// Puts up to `capacity` bytes into `into` and returns how many; 0 at the end.
using ByteSource = std::function<size_t(uint8_t* into, size_t capacity)>;
// Takes `n` bytes of output.
using ByteSink = std::function<void(const uint8_t* piece, size_t n)>;

// How data goes through zlib: `input` bytes asked of the source at a time, at most `output`
// bytes handed to the sink at a time.
struct StreamPieces {
    size_t input;
    size_t output;
};

// A source that copies `bytes` out piece by piece, as a read of a file would; the vector must
// outlive it.
ByteSource MemorySource(const std::vector<uint8_t>& bytes);

// Inflates what `source` supplies. True when every byte was consumed without error and without
// the stream ending; otherwise false with the reason in *error. No input inflates to nothing.
bool InflateStream(const ByteSource& source, StreamPieces pieces, const ByteSink& sink,
                   std::string* error);
// Deflates what `source` supplies, each input piece sync-flushed. False when zlib fails.
bool DeflateStream(const ByteSource& source, StreamPieces pieces, const ByteSink& sink);

// Inflates a whole packed file into *out, which holds whatever inflated even when it fails.
bool InflatePacked(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out,
                   std::string* error);
// Packs `unpacked` the way a replay file is packed (32,768-byte pieces); nothing for nothing.
std::vector<uint8_t> PackSyncFlushed(const std::vector<uint8_t>& unpacked);

}  // namespace yq::test
