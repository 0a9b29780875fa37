/*
 * Tries fresh names in the temporary folder until one can be created exclusively, and ties the
 * file's life to the object.
 */
#include "ScratchFile.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/System.h"

namespace yqr {

ScratchFile::ScratchFile(const char* extension) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return;
    const auto tag = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // The clock tag is the same for all attempts; the attempt number makes each name differ.
    for (int attempt = 0; attempt < kAttempts && stream_ == nullptr; ++attempt) {
        const std::filesystem::path candidate =
            folder / ("yqr-" + std::to_string(tag) + "-" + std::to_string(attempt) + extension);
        path_ = candidate.string();
        stream_ = yq::platform::CreateFileExclusive(path_.c_str());
    }
    // An empty path tells the destructor that there is no file of ours to remove.
    if (stream_ == nullptr) path_.clear();
}

ScratchFile::~ScratchFile() {
    // Closed before removal, because Windows may refuse to delete an open file.
    if (stream_ != nullptr) std::fclose(stream_);
    if (!path_.empty()) yq::platform::RemoveFile(path_.c_str());
}

bool ScratchFile::CloseStream() {
    if (stream_ == nullptr) return true;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return closed;
}

}  // namespace yqr
