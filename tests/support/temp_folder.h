#pragma once
// A fresh folder for one test, below QX_TEST_HOME (or the system temp folder),
// removed with everything in it when the object goes.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace testsupport {

class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        const char* home = std::getenv("QX_TEST_HOME");
        std::filesystem::path base = home && *home ? home : std::filesystem::temp_directory_path().string();
        path_ = base / ("tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
