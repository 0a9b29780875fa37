// The two forms the journal fuzzers take a journal in. Byte 0 of an input chooses: odd, the
// rest is the journal as it is (frames, lengths and checksums fuzzed); even, the rest is record
// bodies, each a u16 length and that many bytes, framed here with correct checksums, so the
// fuzzer reaches the records' contents rather than dying at the first checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "journal/KRepJournalFormat.h"
#include "model/LittleEndian.h"

namespace yq_fuzz {

inline std::vector<uint8_t> FrameBodies(const uint8_t* data, size_t size) {
    namespace jf = yq::journal_format;
    std::vector<uint8_t> journal;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = yq::DecodeU16(data + at);
        at += 2;
        if (length == 0 || length > size - at) break;
        uint8_t head[jf::kFrameHeadSize];
        yq::EncodeU32(head + jf::kFrameLengthOffset, static_cast<uint32_t>(length));
        yq::EncodeU32(head + jf::kFrameChecksumOffset,
                      static_cast<uint32_t>(
                          crc32(crc32(0L, Z_NULL, 0), data + at, static_cast<uInt>(length))));
        journal.insert(journal.end(), head, head + sizeof head);
        journal.insert(journal.end(), data + at, data + at + length);
        at += length;
    }
    return journal;
}

// The journal an input stands for: `form` is the input's byte 0, `data` the bytes after it.
inline std::vector<uint8_t> JournalOf(uint8_t form, const uint8_t* data, size_t size) {
    return (form & 1) != 0 ? std::vector<uint8_t>(data, data + size) : FrameBodies(data, size);
}

}  // namespace yq_fuzz
