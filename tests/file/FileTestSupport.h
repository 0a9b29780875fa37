// Helpers shared by the replay-file tests: a scratch folder, a little-endian byte builder for
// hand-made (and deliberately broken) files, and whole-file reads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/LittleEndian.h"
#include "platform/System.h"

namespace yq::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the
// end of the test. Paths below it use the platform's separator ("a/b" names become "a\\b" on
// Windows), as the module's own paths do.
class ScratchDir {
  public:
    ScratchDir() {
#if defined(_WIN32)
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        for (int n = 0; n < 1000 && path_.empty() && !error; ++n) {
            const std::filesystem::path candidate =
                base / ("yqfile-" + std::to_string(getpid()) + "-" + std::to_string(n));
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
        }
#else
        char pattern[] = "/tmp/yqfile-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
#endif
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const {
        return path_;
    }
    std::string operator/(std::string name) const {
        std::replace(name.begin(), name.end(), '/', platform::kPathSeparator);
        return path_ + platform::kPathSeparator + name;
    }

  private:
    std::string path_;
};

inline bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

// Builds byte strings field by field, little-endian.
class Bytes {
  public:
    Bytes& U8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) {
        uint8_t raw[2];
        EncodeU16(raw, v);
        data.insert(data.end(), raw, raw + 2);
        return *this;
    }
    Bytes& I32(int32_t v) {
        uint8_t raw[4];
        EncodeI32(raw, v);
        data.insert(data.end(), raw, raw + 4);
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& more) {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& Fill(size_t n, uint8_t v) {
        data.insert(data.end(), n, v);
        return *this;
    }
    size_t Size() const { return data.size(); }
    void PutI32At(size_t at, int32_t v) { EncodeI32(data.data() + at, v); }

    std::vector<uint8_t> data;
};

// A stdio stream reading `bytes` from memory; the vector must outlive the stream. Windows has
// no memory streams: there it is a temporary file holding the bytes, deleted when closed.
inline std::FILE* OpenMemory(std::vector<uint8_t>& bytes) {
#if defined(_WIN32)
    static int counter = 0;
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path(error) /
        ("yqmemory-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    if (error) return nullptr;
    std::FILE* stream = std::fopen(path.string().c_str(), "w+bD");  // D: delete on close
    if (stream == nullptr) return nullptr;
    if ((!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, stream) != 1) ||
        std::fseek(stream, 0, SEEK_SET) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
#else
    return fmemopen(bytes.data(), bytes.size(), "rb");
#endif
}

}  // namespace yq::test
