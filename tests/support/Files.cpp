/*
 * Moves whole byte vectors to and from disk through stdio, and opens a read stream over a vector.
 * The vector-returning ReadFile drops the result of the other one, so a missing file and an empty
 * one look the same through it. TakeEveryPackingName asks KYQRFile for each name instead of
 * building its own.
 */
#include "tests/support/Files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "file/KYQRFile.h"

#if defined(_WIN32)
#include <process.h>
#endif

namespace yq::test {

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    out->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    ReadFile(path, &bytes);
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty vector skips fwrite, which returns 0 for a zero size and would look like a failure.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, f) == 1;
    // fclose comes first in the test, so the stream is closed after a failed write too, and an
    // error in its final flush counts.
    return std::fclose(f) == 0 && ok;
}

std::FILE* OpenMemory(std::vector<uint8_t>& bytes) {
#if defined(_WIN32)
    static int counter = 0;
    std::error_code error;
    // The process id and the counter keep names apart between processes and between calls.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path(error) /
        ("yqmemory-" + std::to_string(_getpid()) + "-" + std::to_string(counter++));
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

bool TakeEveryPackingName(const std::string& path) {
    for (int attempt = 0; attempt < KYQRFile::kMaxNameAttempts; ++attempt) {
        char name[KYQRFile::kPathCapacity + 32];
        if (!KYQRFile::PackingPathFor(path.c_str(), attempt, name, sizeof name)) return false;
        std::error_code error;
        // A folder that already exists sets no error, so a repeated call for the same path
        // succeeds too.
        std::filesystem::create_directory(name, error);
        if (error) return false;
    }
    return true;
}

}  // namespace yq::test
