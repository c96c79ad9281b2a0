/*
 * Opens, reads, renames and deletes files, and replaces a file as a whole. AtomicFileWriter writes
 * to a temporary file beside the target; commit flushes, syncs and renames it, and the destructor
 * deletes it if commit did not succeed. Without a successful commit the target is left as it was.
 */
#include "platform/files.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<std::fstream> openFileStream(const std::string& path, std::ios::openmode mode)
{
    auto stream = std::make_unique<std::fstream>();
    // Numbers written or read through the stream never follow the process locale.
    stream->imbue(std::locale::classic());
    // An empty path yields a stream in the failed state, not a null pointer, so callers test the
    // stream.
    if (path.empty())
        stream->setstate(std::ios::failbit);
    else
        stream->open(path, mode);
    return stream;
}

bool readFileBytes(const std::string& path, std::string& bytes, std::size_t maxBytes)
{
    bytes.clear();
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    if (size > 0 && static_cast<std::uint64_t>(size) > maxBytes)
        return false;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        file.read(bytes.data(), size);
        // Cuts the string to what was really read, in case the file shrank after its size was
        // taken.
        bytes.resize(static_cast<std::size_t>(file.gcount()));
    }
    // Files whose size is not known up front (pipes, /proc) are read to the end.
    char buffer[4096];
    // The last block is short, so read fails while gcount still holds its bytes: 5000 remaining
    // bytes arrive as 4096 and 904. This also picks up bytes appended meanwhile, so the limit is
    // checked again.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > maxBytes) {
            bytes.clear();
            return false;
        }
    }
    if (file.bad()) {
        bytes.clear();
        return false;
    }
    return true;
}

bool fileLargerThan(const std::string& path, std::uint64_t bytes)
{
    struct stat info = {};
    // A file that cannot be examined gives false, just like a small one.
    return ::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > bytes;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

AtomicFileWriter::AtomicFileWriter(std::string path) : target(std::move(path))
{
    static std::atomic<unsigned> counter{0};
    // The process id and counter keep simultaneous writers of one target apart. The name stays in
    // the target's folder because rename does not work across file systems.
    temporary = target + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    file.imbue(std::locale::classic());
    file.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (!committed) {
        if (file.is_open())
            file.close();
        ::unlink(temporary.c_str());
    }
}

bool AtomicFileWriter::commit()
{
    // After the first attempt the file is closed, so a second commit returns false even if the
    // first one failed.
    if (committed || !file.is_open())
        return false;
    file.flush();
    const bool written = file.good();
    file.close();
    // Closing can itself fail, so the stream is checked again after the earlier result.
    if (!written || file.fail())
        return false;
    // Any descriptor of the file flushes its data; done before the rename so a
    // crash leaves either the old file or the complete new one.
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // The rename replaces an existing target in one step.
    if (!synced || !renameFile(temporary, target))
        return false;
    committed = true;
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes)
{
    AtomicFileWriter writer(path);
    if (!writer.isOpen())
        return false;
    writer.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // If this fails, the writer's destructor removes the temporary file on return.
    return writer.commit();
}
