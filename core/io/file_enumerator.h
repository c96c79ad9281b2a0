#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"

// Enumerates the files or the folders that match a path pattern: a folder
// path followed by a name that may hold the wildcards '*' and '?' (matched
// without regard to case). '/' and '\' both separate folders. An enumerator
// runs once: after the last entry, or when the folder cannot be read, next()
// keeps returning false.
class FileEnumerator {
public:
    enum Mode : int32_t { Files = 0, Folders = 1 };

    // mode 1 keeps only folders ("." and ".." among them), any other mode only files.
    static std::unique_ptr<FileEnumerator> create(const std::string& pattern, int32_t mode);
    virtual ~FileEnumerator() = default;

    virtual bool next() = 0;
    virtual std::string name() const = 0;
    // Seconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t lastWriteTime() const = 0;

    // Whether `name` matches the wildcard `mask`; "*.*" matches every name.
    static bool matches(const std::string& mask, const std::string& name);
};

class WindowsFileEnumerator final : public FileEnumerator {
public:
    WindowsFileEnumerator(std::string pattern, int32_t mode);

    bool next() override;
    std::string name() const override { return name_; }
    int64_t lastWriteTime() const override { return lastWriteTime_; }

private:
    enum class State { Fresh, Searching, Done };

    std::string name_;
    int64_t lastWriteTime_ = 0;
    std::string pattern_;
    int32_t mode_;
    State state_ = State::Fresh;
    std::string mask_;
    std::vector<platform::DirectoryEntry> entries_;
    size_t position_ = 0;
};
