// A file of yqr's own in the user's temporary folder (std::tmpfile would use the root of the
// drive on Windows, where a user may not create files). It is created exclusively under a fresh
// name, so nothing of anyone else's is emptied, and removed again when the object goes.
#pragma once

#include <cstdio>
#include <string>

namespace yqr {

class ScratchFile {
  public:
    // `extension` ends the name (".tmp", ".yqr").
    explicit ScratchFile(const char* extension = ".tmp");
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Null when no file could be created.
    std::FILE* Stream() const { return stream_; }
    const std::string& Path() const { return path_; }
    // Closes the stream (the file stays until the object goes), so another reader may open
    // the path. False when closing failed.
    bool CloseStream();

  private:
    static constexpr int kAttempts = 100;
    std::string path_;
    std::FILE* stream_ = nullptr;
};

}  // namespace yqr
