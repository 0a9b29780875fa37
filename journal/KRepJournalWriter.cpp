/*
 * Frames records into a batch in memory and hands the batch to the stream in single writes. Append
 * runs through StartAppend and FinishAppend, the pair a caller can also use to build a body in
 * place; both rely on `batchUsed_` being below kBatchBytes between records. A refused size or a
 * failed write sets `failed_`, which stops further appends until a successful Open clears it.
 */
#include "journal/KRepJournalWriter.h"

#include <cstring>

#include "journal/KRepJournalFormat.h"
#include "model/LittleEndian.h"
#include "platform/System.h"

namespace yq {

namespace jf = journal_format;

namespace {

// The fullest batch that still takes a record holds 4095 bytes, so even the largest record ends
// one byte short of this capacity.
constexpr uint32_t kBatchCapacity =
    KRepJournalWriter::kBatchBytes + jf::kFrameHeadSize + jf::kMaxBodySize;

}  // namespace

KRepJournalWriter::~KRepJournalWriter() {
    Close();
}

bool KRepJournalWriter::Open(const char* path) {
    if (stream_ != nullptr || path == nullptr) return false;
    stream_ = platform::CreateFileTruncating(path);
    if (stream_ == nullptr) return false;
    if (batch_ == nullptr) batch_.reset(new uint8_t[kBatchCapacity]);
    path_ = path;
    failed_ = false;
    size_ = 0;
    batchUsed_ = 0;
    return true;
}

uint8_t* KRepJournalWriter::StartAppend(uint32_t size) {
    if (stream_ == nullptr || failed_) return nullptr;
    if (size == 0 || size > jf::kMaxBodySize) {
        failed_ = true;
        return nullptr;
    }
    // A batch below kBatchBytes always has room for one more record.
    return batch_.get() + batchUsed_ + jf::kFrameHeadSize;
}

bool KRepJournalWriter::FinishAppend(uint32_t size) {
    uint8_t* head = batch_.get() + batchUsed_;
    EncodeU32(head + jf::kFrameLengthOffset, size);
    EncodeU32(head + jf::kFrameChecksumOffset, jf::FrameChecksum(head + jf::kFrameHeadSize, size));
    batchUsed_ += jf::kFrameHeadSize + size;
    size_ += jf::kFrameHeadSize + size;
    // A write error surfaces on the append that fills the batch; earlier appends in the same batch
    // have already returned true.
    if (batchUsed_ >= kBatchBytes) WriteBatch();
    return !failed_;
}

bool KRepJournalWriter::Append(const uint8_t* body, uint32_t size) {
    // A null body ends the journal just as a bad size does; with no journal open, StartAppend
    // refuses instead.
    if (body == nullptr && stream_ != nullptr) {
        failed_ = true;
        return false;
    }
    uint8_t* out = StartAppend(size);
    if (out == nullptr) return false;
    std::memcpy(out, body, size);
    return FinishAppend(size);
}

bool KRepJournalWriter::WriteBatch() {
    // Written even after a refused record: the records before it are whole and stay.
    const uint32_t used = batchUsed_;
    // Emptied before the write, so a batch that failed is not written again by a later Flush or
    // Close, which could repeat bytes already in the file.
    batchUsed_ = 0;
    if (used == 0 || std::fwrite(batch_.get(), used, 1, stream_) == 1) return true;
    failed_ = true;
    return false;
}

bool KRepJournalWriter::Flush() {
    if (stream_ == nullptr) return false;
    if (!WriteBatch() || std::fflush(stream_) != 0) failed_ = true;
    return !failed_;
}

bool KRepJournalWriter::Sync() {
    if (stream_ == nullptr) return false;
    if (!WriteBatch() || !platform::SyncFile(stream_)) failed_ = true;
    return !failed_;
}

void KRepJournalWriter::Close() {
    if (stream_ == nullptr) return;
    WriteBatch();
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
