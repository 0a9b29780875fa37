// Arbitrary bytes as a recording's journal, through the journal reader and the whole
// recovery, the rebuilt replay file written to a scratch file.
//
// The first byte chooses the form of the rest: odd, the bytes are the journal as it is (the
// frames, lengths and checksums are fuzzed); even, they are record bodies, each a u16 length
// and that many bytes, which are framed here with correct checksums, so the fuzzer reaches the
// records' contents rather than dying at the first checksum.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <zlib.h>

#include "file/KYQRFile.h"
#include "journal/KRepJournalFormat.h"
#include "journal/KRepJournalRecovery.h"
#include "model/LittleEndian.h"

namespace {

std::vector<uint8_t> Frame(const uint8_t* data, size_t size) {
    std::vector<uint8_t> journal;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = yq::DecodeU16(data + at);
        at += 2;
        if (length == 0 || length > size - at) break;
        uint8_t head[yq::journal_format::kFrameHeadSize];
        yq::EncodeU32(head + yq::journal_format::kFrameLengthOffset, static_cast<uint32_t>(length));
        yq::EncodeU32(head + yq::journal_format::kFrameChecksumOffset,
                      static_cast<uint32_t>(
                          crc32(crc32(0L, Z_NULL, 0), data + at, static_cast<uInt>(length))));
        journal.insert(journal.end(), head, head + sizeof head);
        journal.insert(journal.end(), data + at, data + at + length);
        at += length;
    }
    return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> journal = (data[0] & 1) != 0
                                             ? std::vector<uint8_t>(data + 1, data + size)
                                             : Frame(data + 1, size - 1);
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) return 0;
    {
        yq::KYQRFile out(scratch);
        yq::KRepJournalRecovery recovery;
        int64_t handedEnd = 0;
        recovery.Rebuild(journal.data(), journal.size(), nullptr, &out, &handedEnd);
    }
    std::fclose(scratch);
    return 0;
}
