#include "journal/KRepJournalWriter.h"

#include "journal/KRepJournalFormat.h"
#include "model/LittleEndian.h"
#include "platform/System.h"

namespace yq {

namespace jf = journal_format;

KRepJournalWriter::~KRepJournalWriter() {
    Close();
}

bool KRepJournalWriter::Open(const char* path) {
    if (stream_ != nullptr || path == nullptr) return false;
    stream_ = platform::CreateFileTruncating(path);
    if (stream_ == nullptr) return false;
    path_ = path;
    failed_ = false;
    size_ = 0;
    return true;
}

bool KRepJournalWriter::Append(const uint8_t* body, uint32_t size) {
    if (stream_ == nullptr || failed_) return false;
    if (body == nullptr || size == 0 || size > jf::kMaxBodySize) {
        failed_ = true;
        return false;
    }
    uint8_t head[jf::kFrameHeadSize];
    EncodeU32(head + jf::kFrameLengthOffset, size);
    EncodeU32(head + jf::kFrameChecksumOffset, jf::FrameChecksum(body, size));
    if (std::fwrite(head, sizeof head, 1, stream_) != 1 ||
        std::fwrite(body, size, 1, stream_) != 1) {
        failed_ = true;
        return false;
    }
    size_ += sizeof head + size;
    return true;
}

bool KRepJournalWriter::Flush() {
    if (stream_ == nullptr) return false;
    if (std::fflush(stream_) != 0) failed_ = true;
    return !failed_;
}

bool KRepJournalWriter::Sync() {
    if (stream_ == nullptr) return false;
    if (!platform::SyncFile(stream_)) failed_ = true;
    return !failed_;
}

void KRepJournalWriter::Close() {
    if (stream_ == nullptr) return;
    if (!platform::CloseFile(stream_)) failed_ = true;
    stream_ = nullptr;
}

bool KRepJournalWriter::Remove() {
    Close();
    if (path_.empty()) return false;
    const bool removed = platform::RemoveFile(path_.c_str());
    if (removed) path_.clear();
    return removed;
}

}  // namespace yq
