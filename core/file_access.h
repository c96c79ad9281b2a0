#pragma once

// Internal: the one place where the core's readers and writers open files.

#include <iosfwd>
#include <memory>
#include <string>

namespace file_access {

// A binary input stream on the file; in the failed state when it cannot be opened.
std::unique_ptr<std::istream> openForReading(const std::string& path);
// A binary output stream that creates or truncates the file; failed when it cannot.
std::unique_ptr<std::ostream> openForWriting(const std::string& path);
// A name beside `path` for writing its new contents before they replace it.
std::string temporaryPathFor(const std::string& path);
// Flushes and closes a stream from openForWriting; true when every byte reached the file.
bool closeWritten(std::unique_ptr<std::ostream>& stream);
// Renames `from` over `to` in one step.
bool replaceFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);

}  // namespace file_access
