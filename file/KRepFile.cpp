/*
 * Wraps one stdio stream and turns its results into the fixed int answers of IFile. Open,
 * OpenRegularForReading and CreateNew each obtain a stream and make it owned, with a private
 * buffer attached before any transfer. Reads, writes and seeks then share that stream's single
 * position. Close drops an owned stream, after which the object can open another.
 */
#include "file/KRepFile.h"

#include <climits>
#include <new>

#include "platform/System.h"

namespace yq {

KRepFile::KRepFile(std::FILE* borrowed) : stream_(borrowed), owns_(borrowed == nullptr ? 1 : 0) {}

KRepFile::~KRepFile() {
    // Runs before the members are destroyed, so an owned stream is closed while the buffer stdio
    // uses still exists.
    KRepFile::Close();
}

int KRepFile::Open(const char* path, const char* mode) {
    if (stream_ != nullptr) return 0;
    if (path == nullptr || mode == nullptr) return 0;
    std::FILE* opened = platform::OpenFile(path, mode);
    if (opened == nullptr) return 0;
    stream_ = opened;
    owns_ = 1;
    UseOwnBuffer();
    return 1;
}

void KRepFile::UseOwnBuffer() {
    // Before the first operation on the stream, as setvbuf requires. Without memory for the
    // buffer the stream keeps stdio's own.
    if (buffer_ == nullptr) buffer_.reset(new (std::nothrow) char[kStreamBufferSize]);
    // The buffer outlives Close and is reused by the next stream this object opens.
    if (buffer_ != nullptr) std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBufferSize);
}

int KRepFile::OpenRegularForReading(const char* path) {
    if (stream_ != nullptr) return 0;
    return Adopt(platform::OpenRegularFileForReading(path)) ? 1 : 0;
}

// The stream serves both directions, and C requires a seek or flush between a write and a
// following read.
int KRepFile::CreateNew(const char* path) {
    if (stream_ != nullptr) return 0;
    std::FILE* created = platform::CreateFileExclusive(path);
    if (Adopt(created)) return 1;
    // Adopt takes ownership only when it returns true, so a refused stream still has to be closed
    // here.
    if (created != nullptr) platform::CloseFile(created);
    return 0;
}

bool KRepFile::Adopt(std::FILE* created) {
    if (stream_ != nullptr || created == nullptr) return false;
    stream_ = created;
    owns_ = 1;
    UseOwnBuffer();
    return true;
}

int KRepFile::Close() {
    if (stream_ == nullptr) return 1;
    // A borrowed stream stays attached, so the object remains usable after Close.
    if (owns_ == 0) return 1;
    const bool closed = platform::CloseFile(stream_);
    stream_ = nullptr;
    return closed ? 1 : 0;
}

int KRepFile::Read(void* buffer, int size, int count) {
    if (stream_ == nullptr || buffer == nullptr || size <= 0 || count <= 0) return 0;
    // Counts whole items only: with 10 bytes left, size 4 and count 3 return 2, although the last
    // 2 bytes are consumed as well.
    return static_cast<int>(
        std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), stream_));
}

int KRepFile::Write(const void* data, int size, int count) {
    if (stream_ == nullptr || data == nullptr || size <= 0 || count <= 0) return 0;
    return static_cast<int>(
        std::fwrite(data, static_cast<size_t>(size), static_cast<size_t>(count), stream_));
}

int KRepFile::Seek(int offset, int origin) {
    if (stream_ == nullptr) return 0;
    return std::fseek(stream_, offset, origin) == 0 ? 1 : 0;
}

int KRepFile::Tell() {
    if (stream_ == nullptr) return 0;
    const long position = std::ftell(stream_);
    // A failed ftell gives -1, which passes through the cast unchanged.
    return position > INT_MAX ? -1 : static_cast<int>(position);
}

int KRepFile::Size() {
    if (stream_ == nullptr) return -1;
    const long position = std::ftell(stream_);
    if (position < 0) return -1;
    if (std::fseek(stream_, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream_);
    // Puts the position back before the range check, so an oversized file also keeps its place. A
    // successful seek clears the end-of-file flag, so IsEof can change from 1 to 0 after Size.
    std::fseek(stream_, position, SEEK_SET);
    if (end < 0 || end > INT_MAX) return -1;
    return static_cast<int>(end);
}

int KRepFile::Flush() {
    if (stream_ == nullptr) return 0;
    return std::fflush(stream_) == 0 ? 1 : 0;
}

int KRepFile::IsEof() {
    if (stream_ == nullptr) return 1;
    return std::feof(stream_) != 0 ? 1 : 0;
}

int KRepFile::Error() {
    if (stream_ == nullptr) return -1;
    return std::ferror(stream_);
}

int KRepFile::PutByte(int value) {
    if (stream_ == nullptr) return 0;
    // fputc returns the byte as an unsigned char value, so -1 must become 255 first for the
    // comparison to succeed.
    const int byte = value & 0xFF;
    return std::fputc(byte, stream_) == byte ? 1 : 0;
}

int KRepFile::GetByte() {
    if (stream_ == nullptr) return -1;
    // Bytes come back as 0 to 255, which keeps a 0xFF byte distinct from the negative EOF.
    return std::getc(stream_);
}

}  // namespace yq
