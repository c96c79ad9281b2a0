/*
 * Opens files as binary streams and supplies the steps of a save that swaps a finished file into
 * place: a temporary name, a checked close, then a rename.
 */
#include "core/file_access.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace file_access {

std::unique_ptr<std::istream> openForReading(const std::string& path) {
    return std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
}

std::unique_ptr<std::ostream> openForWriting(const std::string& path) {
    return std::make_unique<std::ofstream>(path, std::ios::out | std::ios::binary | std::ios::trunc);
}

std::string temporaryPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep names distinct between running processes and between
    // calls, as in a.bin.412.0.tmp followed by a.bin.412.1.tmp.
    return path + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
}

bool closeWritten(std::unique_ptr<std::ostream>& stream) {
    if (!stream)
        return false;
    stream->flush();
    bool ok = stream->good();
    if (auto* file = dynamic_cast<std::ofstream*>(stream.get())) {
        file->close();
        // Closing can fail even after a good flush, so both results count.
        ok = ok && !file->fail();
    }
    stream.reset();
    return ok;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) {
    std::remove(path.c_str());
}

}  // namespace file_access
