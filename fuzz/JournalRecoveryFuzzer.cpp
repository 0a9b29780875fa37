// Arbitrary bytes as a recording's journal (in the two forms of JournalFrames.h), through the
// journal reader and the whole recovery, the rebuilt replay file written to a scratch file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "JournalFrames.h"
#include "file/KYQRFile.h"
#include "journal/KRepJournalRecovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> journal = yq_fuzz::JournalOf(data[0], data + 1, size - 1);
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
