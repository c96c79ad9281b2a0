// Build tool: writes the documents archive ("KV/DCA/3") that every library
// carries as the resource "WindowsSetupDocs".
//
//   make_document_archive <output> <entry name>=<folder> ...
//
// Each argument after the output becomes one top-level folder entry holding
// that folder's files and sub-folders (names sorted, hidden files left out).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// Width in bytes of the name field. Every entry header takes 1 + 63 + 3 * 4 = 76 bytes, so another
// width moves every field that follows the name.
constexpr std::size_t maxNameLength = 63;

// Appends value as four bytes, lowest first, whatever the byte order of the build machine: 300
// becomes 2C 01 00 00 and -1 becomes FF FF FF FF.
void putInt32(std::string& out, std::int64_t value)
{
    // Lengths arrive as 64 bits so that an oversized one stops the tool here; a bare cast would
    // wrap it, possibly to a negative number.
    if (value < INT32_MIN || value > INT32_MAX)
        throw std::runtime_error("value does not fit the archive's 32-bit fields");
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// contentLength counts the bytes stored right after the header, size a file's bytes before
// compression. Folders and the ending entry carry -1 as size.
std::string entryHeader(const std::string& name, std::int64_t stamp, std::int64_t contentLength, std::int64_t size)
{
    if (name.size() > maxNameLength)
        throw std::runtime_error("name longer than 63 bytes: " + name);
    std::string h(1, static_cast<char>(name.size()));
    std::string field = name;
    field.resize(maxNameLength, '\0');
    h += field;
    putInt32(h, stamp);
    putInt32(h, contentLength);
    putInt32(h, size);
    return h;
}

// The empty name marks the end of a list, so no real entry may have one.
std::string endOfList() { return entryHeader("", 0, 0, -1); }

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string deflated(const std::string& data)
{
    // compress2 reads length as the room available and overwrites it with the bytes used.
    // compressBound gives the worst case, so even incompressible data fits, and the surplus is cut
    // off below.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("compression failed");
    out.resize(length);
    return out;
}

// Seconds since 1970 in UTC. putInt32 later rejects times past January 2038.
std::int64_t stampOf(const fs::path& path)
{
    const auto time = fs::last_write_time(path);
    const auto system = fs::file_time_type::clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// The entry list of one folder, ending entry included.
std::string folderList(const fs::path& folder)
{
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() != '.')
            children.push_back(entry.path());
    // directory_iterator promises no order, so without sorting the same folder could give
    // different archives on different machines.
    std::sort(children.begin(), children.end());

    std::string list;
    for (const fs::path& child : children) {
        const std::string name = child.filename().string();
        if (fs::is_directory(child)) {
            // The nested list is built first because its header, written ahead of it, needs its
            // length. That length includes the nested ending entry, so an empty sub-folder has 76
            // bytes of content.
            const std::string nested = folderList(child);
            list += entryHeader(name, 0, static_cast<std::int64_t>(nested.size()), -1) + nested;
        } else if (fs::is_regular_file(child)) {
            const std::string data = readFile(child);
            const std::string z = deflated(data);
            list += entryHeader(name, stampOf(child), static_cast<std::int64_t>(z.size()),
                        static_cast<std::int64_t>(data.size())) + z;
        }
    }
    return list + endOfList();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output> <entry name>=<folder> ...\n", argv[0]);
        return 2;
    }
    try {
        std::string entries;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            // The first '=' splits the argument, so a folder path may contain more of them but an
            // entry name cannot.
            const std::size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0)
                throw std::runtime_error("expected <entry name>=<folder>: " + arg);
            const fs::path folder = arg.substr(eq + 1);
            // A folder that does not exist is no error: its entry is still written, holding an
            // empty list.
            const std::string list = fs::is_directory(folder) ? folderList(folder) : endOfList();
            entries += entryHeader(arg.substr(0, eq), 0, static_cast<std::int64_t>(list.size()), -1) + list;
        }
        entries += endOfList();

        std::string archive = "KV/DCA/3";
        // Bytes 8 to 11: how many bytes follow byte 28; the rest of the
        // 45 reserved bytes stay zero.
        std::string reserved;
        // The magic and the reserved bytes take 8 + 45 = 53 bytes, 25 of them from byte 28 on.
        // With no folders given, entries is one 76-byte ending entry and the value is 101.
        putInt32(reserved, static_cast<std::int64_t>(25 + entries.size()));
        reserved.resize(45, '\0');
        archive += reserved + entries;

        const fs::path out = argv[1];
        // Writing beside the output and renaming leaves an earlier archive untouched if writing
        // throws. The inner scope closes the stream before the rename.
        const fs::path temporary = out.string() + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
            if (!file)
                throw std::runtime_error("cannot write " + temporary.string());
        }
        fs::rename(temporary, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_document_archive: %s\n", e.what());
        return 1;
    }
    return 0;
}
