// "-" in place of a file name: standard input for a replay to read, standard output for a file
// to write. A replay is read with seeks, so standard input is first copied whole into a scratch
// file; both streams are switched to binary on Windows, where text mode would rewrite the bytes.
#pragma once

#include <cstdio>
#include <string>

#include "ScratchFile.h"

namespace yqr {

class StandardStreams {
  public:
    // The name that stands for standard input or standard output.
    static bool IsStandard(const std::string& name) { return name == "-"; }
    // How messages name the stream that "-" stands for.
    static constexpr const char* kInputName = "standard input";
    static constexpr const char* kOutputName = "standard output";

    // Copies all of standard input into `scratch` and closes its stream. False when standard
    // input could not be read or the copy not written.
    static bool SpoolInput(ScratchFile& scratch);
    // Writes `length` bytes to standard output; false on a write error.
    static bool Write(const void* bytes, size_t length);
    // Copies the file at `path` to standard output; false when it could not be read or written.
    static bool CopyFileToOutput(const std::string& path);
};

}  // namespace yqr
