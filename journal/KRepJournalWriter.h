// Appends framed records to a journal file (layout: KRepJournalFormat.h): each body gets its
// length and its CRC-32 in front. Used by one thread at a time. A write that fails makes every
// later one fail too, so the file never holds a record behind a hole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace yq {

class KRepJournalWriter {
  public:
    KRepJournalWriter() = default;
    ~KRepJournalWriter();
    KRepJournalWriter(const KRepJournalWriter&) = delete;
    KRepJournalWriter& operator=(const KRepJournalWriter&) = delete;

    // Creates (or empties) the journal at `path`. False when a journal is open or the file
    // cannot be opened.
    bool Open(const char* path);
    bool IsOpen() const { return stream_ != nullptr; }
    // Appends one record; false (and nothing more is ever written) when the body is empty or
    // longer than the format allows, when no journal is open, or when the write fails.
    bool Append(const uint8_t* body, uint32_t size);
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
    std::FILE* stream_ = nullptr;
    std::string path_;
    bool failed_ = false;
    uint64_t size_ = 0;
};

}  // namespace yq
