// Appends framed records to a journal file (layout: KRepJournalFormat.h): each body gets its
// length and its CRC-32 in front. Used by one thread at a time. A write that fails makes every
// later one fail too, so the file never holds a record behind a hole.
//
// Records are framed into a batch in memory and handed to the stream in one write once the
// batch holds kBatchBytes, and at every Flush, Sync and Close: one stream call (and one take of
// the stream's lock) per batch instead of two per record. The file's bytes are those of a
// write per record, and Flush, Sync and Close hand the operating system and the disk all of
// them as before; in between, the batch stands in for the stream's own buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace yq {

class KRepJournalWriter {
  public:
    // A batch is written out once it holds this many bytes (about one stream buffer).
    static constexpr uint32_t kBatchBytes = 4096;

    KRepJournalWriter() = default;
    ~KRepJournalWriter();
    KRepJournalWriter(const KRepJournalWriter&) = delete;
    KRepJournalWriter& operator=(const KRepJournalWriter&) = delete;

    // Creates (or empties) the journal at `path`. False when a journal is open or the file
    // cannot be opened.
    bool Open(const char* path);
    bool IsOpen() const { return stream_ != nullptr; }
    // Appends one record; false (and nothing more is ever written) when the body is empty or
    // longer than the format allows, when no journal is open, or when a write fails.
    bool Append(const uint8_t* body, uint32_t size);
    // Appends one record whose body is written in place: where its `size` bytes go, or null
    // (nothing appended, and with a size the format cannot hold nothing more ever is) in the
    // cases Append refuses. The bytes are written there, then FinishAppend(size) frames them;
    // no other call of this writer comes between the two.
    uint8_t* StartAppend(uint32_t size);
    bool FinishAppend(uint32_t size);
    // Hands the buffered records to the operating system (they survive the process).
    bool Flush();
    // Flush, then wait until the disk holds them (they survive a power loss).
    bool Sync();
    // Flushes and closes; the file stays.
    void Close();
    // Closes and removes the file. False when there was none or removing failed.
    bool Remove();
    // Path of the open or last journal, "" before the first Open.
    const std::string& Path() const { return path_; }
    bool Failed() const { return failed_; }
    // Bytes appended since Open.
    uint64_t Size() const { return size_; }

  private:
    // Hands the batch to the stream; false (failed_ set) when the write fails.
    bool WriteBatch();

    std::FILE* stream_ = nullptr;
    std::string path_;
    bool failed_ = false;
    uint64_t size_ = 0;
    // Framed records not handed to the stream yet: batchUsed_ bytes at batch_, which holds
    // kBatchBytes and one more record of the largest size (so a record never waits for room).
    std::unique_ptr<uint8_t[]> batch_;
    uint32_t batchUsed_ = 0;
};

}  // namespace yq
