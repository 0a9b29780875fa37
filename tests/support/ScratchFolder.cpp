/*
 * Creates a uniquely named folder on construction and deletes its tree on destruction; an empty
 * path_ is the only sign that creation failed.
 */
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include "platform/System.h"

namespace yq::test {

ScratchFolder::ScratchFolder(const char* prefix) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
#if defined(_WIN32)
    // No mkdtemp: a name of fixed length from the process id and a random number, taken only
    // by the process whose create_directory made it.
    std::random_device entropy;
    for (int n = 0; n < 1000 && path_.empty(); ++n) {
        // A dash, two groups of eight hex digits and the terminator take 18 of the 24 bytes.
        char unique[24];
        std::snprintf(unique, sizeof unique, "-%08x%08x", static_cast<unsigned>(_getpid()),
                      static_cast<unsigned>(entropy()));
        const std::filesystem::path candidate = base / (std::string(prefix) + unique);
        // An existing directory gives false without an error, so the loop draws another number; a
        // real error ends the attempts.
        if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
        if (error) return;
    }
#else
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so pattern then holds the final name.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports failed removals without throwing from the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::operator/(std::string name) const {
    std::replace(name.begin(), name.end(), '/', platform::kPathSeparator);
    return path_ + platform::kPathSeparator + name;
}

}  // namespace yq::test
