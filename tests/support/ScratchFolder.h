// A fresh folder of its own below the system's temporary folder, removed with everything in it
// when the object goes. The name is unique across parallel test processes. Paths below it use
// the platform's separator ("a/b" names become "a\\b" on Windows), as the module's own paths do.
#pragma once

#include <string>

namespace yq::test {

class ScratchFolder {
  public:
    // The folder's name starts with `prefix`.
    explicit ScratchFolder(const char* prefix = "yqtest");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when no folder could be made.
    const std::string& Path() const { return path_; }
    // A path inside the folder; '/' in `name` becomes the platform's separator.
    std::string operator/(std::string name) const;

  private:
    std::string path_;
};

}  // namespace yq::test
