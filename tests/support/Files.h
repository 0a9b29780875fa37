// Whole-file reads and writes, and stdio streams over bytes in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace yq::test {

bool FileExists(const std::string& path);
// False when the file cannot be opened; *out holds the bytes read.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out);
// The file's bytes; none when it cannot be opened.
std::vector<uint8_t> ReadFile(const std::string& path);
// Creates or truncates the file; true when every byte was written and the file closed.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A stdio stream reading `bytes` from memory; the vector must outlive the stream. Windows has
// no memory streams: there it is a temporary file holding the bytes, deleted when closed.
std::FILE* OpenMemory(std::vector<uint8_t>& bytes);
// Puts a folder at every name the module's pack into `path` could write to first, so that a
// stop into `path` is accepted and its packing then fails. False when a name could not be made.
bool TakeEveryPackingName(const std::string& path);

}  // namespace yq::test
