// Arbitrary bytes as a packed replay file: inflated by the unpack loop into memory, then read
// like an unpacked file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file/IFile.h"
#include "file/KRepFile.h"
#include "file/KRepProgress.h"
#include "fuzz/ReadEverySection.h"

namespace {

// Collects what the unpack loop writes, up to a bound that keeps a zlib bomb from exhausting
// the fuzzer's memory (further writes fail, as on a full disk).
class MemorySink : public yq::IFile {
  public:
    static constexpr size_t kLimit = 16u << 20;
    int Close() override { return 1; }
    int Read(void*, int, int) override { return 0; }
    int Write(const void* data, int size, int count) override {
        const size_t n = static_cast<size_t>(size) * static_cast<size_t>(count);
        if (bytes.size() + n > kLimit) return 0;
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return count;
    }
    int Seek(int, int) override { return 0; }
    int Tell() override { return static_cast<int>(bytes.size()); }
    int Size() override { return static_cast<int>(bytes.size()); }
    int Flush() override { return 1; }
    int IsEof() override { return 1; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

    std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> packed(data, data + size);
    std::FILE* stream = fmemopen(packed.data(), packed.size(), "rb");
    if (stream == nullptr) return 0;
    MemorySink sink;
    {
        yq::KRepFile source(stream);
        yq::KRepProgress progress;
        const bool whole = progress.UnpackStreamChecked(&sink, &source);
        // Done never passes total; it reaches it when every byte was read, which a damaged
        // stream (its unpack ends at the first rejected chunk) need not do.
        if (progress.GetDone() > progress.GetTotal()) __builtin_trap();
        if (whole && progress.GetDone() != progress.GetTotal()) __builtin_trap();
    }
    std::fclose(stream);
    yq::fuzz::ReadEverySection(sink.bytes);
    return 0;
}
