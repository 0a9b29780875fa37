// The module's stream abstraction. All file traffic goes through it; KRepFile implements it over
// a stdio stream.
//
// The slot order is part of the interface and must not change:
//   0 destructor, 1 Close, 2 Read, 3 Write, 4 Seek, 5 Tell, 6 Size, 7 Flush, 8 IsEof, 9 Error,
//   10 PutByte, 11 GetByte.
//
// Read and Write take fread/fwrite's arguments: item size first, item count second, and return
// the number of whole items transferred. The section code passes the byte length as the size and
// 1 as the count, so 1 means "all of it" and 0 "not all of it"; the zlib loops pass size 1 and a
// byte count to learn how many bytes came. Seek's origin takes the stdio values 0 (start),
// 1 (current position) and 2 (end).
#pragma once

namespace yq {

class IFile {
  public:
    virtual ~IFile() {}
    virtual int Close() = 0;
    virtual int Read(void* buffer, int size, int count) = 0;
    virtual int Write(const void* data, int size, int count) = 0;
    virtual int Seek(int offset, int origin) = 0;
    virtual int Tell() = 0;
    virtual int Size() = 0;
    virtual int Flush() = 0;
    virtual int IsEof() = 0;
    virtual int Error() = 0;
    // Writes the low-order byte of `value` through Write (size 1, count 1); 1 when that wrote
    // the byte, else 0.
    virtual int PutByte(int value);
    virtual int GetByte() = 0;
};

}  // namespace yq
