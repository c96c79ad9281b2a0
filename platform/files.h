#pragma once
// File streams and whole-file operations on UTF-8 paths.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

// A bidirectional byte stream opened with the given mode bits. A failed open
// gives a stream in the failed state (never null, never an exception). The
// stream uses the classic locale whatever the process locale is.
std::unique_ptr<std::fstream> openFileStream(const std::string& path, std::ios::openmode mode);

// Reads the whole file; false (and bytes empty) when it cannot be read or holds
// more than maxBytes (a larger file is refused before any of it is read).
bool readFileBytes(const std::string& path, std::string& bytes, std::size_t maxBytes = SIZE_MAX);

// Whether the path names a file of more than the given size, asked without
// reading it.
bool fileLargerThan(const std::string& path, std::uint64_t bytes);

bool removeFile(const std::string& path);

// Renames, replacing an existing target in one step.
bool renameFile(const std::string& from, const std::string& to);

// Saving without ever leaving a half-written file: the data goes to a temporary
// file beside the target, which commit() flushes to disk and renames over the
// target. A writer destroyed without a successful commit removes its temporary.
class AtomicFileWriter
{
public:
    explicit AtomicFileWriter(std::string path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False when the temporary could not be created.
    bool isOpen() const { return file.is_open(); }
    std::ostream& stream() { return file; }
    bool commit();

private:
    std::string target;
    std::string temporary;
    std::ofstream file;
    bool committed = false;
};

// Writes bytes with an AtomicFileWriter.
bool writeFileAtomically(const std::string& path, std::string_view bytes);
