// IFile over a stdio stream.
//
// Three states: no stream; an owned stream (opened by Open, closed by Close and the destructor);
// a borrowed stream (handed in at construction: Close leaves it open and Open refuses while it
// is held). Without a stream every operation answers with a fixed value and touches nothing:
//   Close 1, Read 0, Write 0, Seek 0, Tell 0, Size -1, Flush 0, IsEof 1, Error -1, PutByte 0,
//   GetByte -1.
#pragma once

#include <cstdio>
#include <memory>

#include "file/IFile.h"

namespace yq {

class KRepFile : public IFile {
  public:
    // A non-null `borrowed` stream is used but never closed by this object.
    explicit KRepFile(std::FILE* borrowed = nullptr);
    ~KRepFile() override;
    KRepFile(const KRepFile&) = delete;
    KRepFile& operator=(const KRepFile&) = delete;

    // 1 when the stream was closed (or kept, if borrowed, or there was none); 0 when fclose
    // failed, in which case the owned stream is dropped all the same.
    int Close() override;
    int Read(void* buffer, int size, int count) override;
    int Write(const void* data, int size, int count) override;
    int Seek(int offset, int origin) override;
    // Position in bytes; -1 on failure or beyond the range of int.
    int Tell() override;
    // End position in bytes, leaving the position where it was; -1 on failure or beyond the
    // range of int (offsets in the replay file are int32, so a longer file is unusable anyway).
    int Size() override;
    int Flush() override;
    int IsEof() override;
    int Error() override;
    // Writes through fputc rather than Write.
    int PutByte(int value) override;
    int GetByte() override;

    // Slot 12. Fails (0) at once while a stream is held; otherwise platform::OpenFile(path, mode),
    // and on success the object owns the stream (1).
    virtual int Open(const char* path, const char* mode);
    // Opens an existing regular file for reading (binary); 0 while a stream is held, or when the
    // path is missing or names a device, a pipe or a FIFO (platform::OpenRegularFileForReading).
    int OpenRegularForReading(const char* path);
    // Creates `path` for reading and writing (binary), failing when it exists already.
    int CreateNew(const char* path);

    bool HasStream() const { return stream_ != nullptr; }

  protected:
    // Takes a freshly created stream as the object's own (owned) stream. False while a stream
    // is already held or for null.
    bool Adopt(std::FILE* created);

  private:
    // An owned stream is buffered in kStreamBufferSize bytes of its own rather than stdio's
    // default (4 KB with glibc): the replay files are written and read in many small pieces,
    // and each buffer's worth costs a system call.
    static constexpr size_t kStreamBufferSize = 262144;
    void UseOwnBuffer();

    std::FILE* stream_;
    int owns_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace yq
