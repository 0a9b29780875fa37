// A folder of its own below the system's temporary folder for one test, removed with it. The
// name is unique across parallel test processes.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace yq::test {

class TestFolder {
  public:
    explicit TestFolder(const char* prefix) {
        std::random_device entropy;
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        std::string name(prefix);
        name.append("-")
            .append(std::to_string(entropy()))
            .append("-")
            .append(std::to_string(stamp));
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A path inside the folder, as a narrow string for the module's char* interfaces.
    std::string File(const char* name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace yq::test
