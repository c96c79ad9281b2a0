/*
 * Unpacks one named top-level folder of an archive stream, or the list at the current position,
 * onto disk. extractEntry rewinds, checks the signature and walks the top-level headers; on a
 * match extractList creates the folder and handles its entries, calling itself for folders and
 * extractFile for files, whose zlib data is inflated in memory before being written. The methods
 * share one stream position, so extractList returns to a remembered place after each entry. A
 * refused or damaged entry makes the result false but its siblings still go, whereas an unusable
 * header ends its list at once.
 */
#include "core/io/document_archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/resources.h"

namespace {

std::int32_t int32At(const unsigned char* p)
{
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

std::string withoutTrailingSeparator(const std::string& folder)
{
    if (folder.size() > 1 && isPathSeparator(folder.back()))
        return folder.substr(0, folder.size() - 1);
    return folder;
}

// Inflates one zlib stream that must produce exactly `size` bytes. The output
// grows with what the data really yields, so a size field that lies costs no
// memory.
bool inflateExactly(const std::string& compressed, std::size_t size, std::string& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    constexpr std::size_t chunk = 1 << 16;
    out.clear();
    int status = Z_OK;
    // A size of 100000 is inflated in steps of 65536 and 34464 bytes. Input that runs out leaves
    // room in the chunk, so Z_BUF_ERROR then stands and ends the loop.
    while (status == Z_OK && out.size() < size) {
        const std::size_t had = out.size();
        const std::size_t room = std::min(chunk, size - had);
        out.resize(had + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        z.avail_out = static_cast<uInt>(room);
        status = inflate(&z, Z_FINISH);
        out.resize(had + (room - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_out == 0)
            status = Z_OK; // only the output chunk was full
    }
    inflateEnd(&z);
    // A stream with more than size bytes stops before Z_STREAM_END, and one with fewer ends too
    // small; both fail.
    return status == Z_STREAM_END && out.size() == size;
}

} // namespace

// The current position is kept as the archive's beginning, so extractEntry can be called more than
// once.
DocumentArchive::DocumentArchive(std::istream& stream) : overwrite(nullptr, false), in(stream), start(stream.tellg())
{
}

bool DocumentArchive::isSafeEntryName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Without separators a name stays one path component: a..b passes, a/b does not.
    return std::none_of(name.begin(), name.end(), [](char c) { return c == '\0' || isPathSeparator(c); });
}

// A header holds the name length in byte 0, the name from byte 1, and two little-endian integers
// at 68 and 72. Reading it leaves the stream at the entry's content.
bool DocumentArchive::readHeader(EntryHeader& header)
{
    unsigned char bytes[entryHeaderSize];
    if (!in.read(reinterpret_cast<char*>(bytes), entryHeaderSize))
        return false;
    const std::size_t length = bytes[0];
    header.name.assign(reinterpret_cast<const char*>(bytes + 1), std::min<std::size_t>(length, maxNameLength));
    if (length > static_cast<std::size_t>(maxNameLength))
        header.name.push_back('\0'); // too long to be real: never matches, never safe
    header.contentLength = int32At(bytes + 68);
    header.size = int32At(bytes + 72);
    return true;
}

bool DocumentArchive::skip(std::int64_t bytes)
{
    // A negative length would lead back into the list and round again.
    if (bytes < 0)
        return false;
    in.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    return static_cast<bool>(in);
}

bool DocumentArchive::extractEntry(std::string_view name, const std::string& folder)
{
    in.clear();
    in.seekg(start);
    char preamble[28];
    if (!in.read(preamble, sizeof preamble) || std::memcmp(preamble, signature, 8) != 0)
        return false;
    if (!skip(preambleSize - static_cast<std::int64_t>(sizeof preamble)))
        return false;

    const std::string target = withoutTrailingSeparator(folder);
    EntryHeader header;
    while (readHeader(header)) {
        if (header.name.empty())
            return false;
        // The position is now just behind the folder's header, where its own list starts. An entry
        // of that name that is no folder is passed over.
        if (header.name == name && header.isFolder())
            return extractList(target, 1);
        if (!skip(header.contentLength))
            return false;
    }
    return false;
}

// Neither rewinds nor checks the signature: the stream must already stand at the first header of a
// list.
bool DocumentArchive::extractDirectory(const std::string& folder)
{
    return extractList(folder, 1);
}

bool DocumentArchive::extractList(const std::string& folder, int depth)
{
    if (depth > maxDepth || !createDirectories(folder))
        return false;

    bool ok = true;
    EntryHeader header;
    for (;;) {
        // A list cut off before its ending entry is damaged, not complete.
        if (!readHeader(header))
            return false;
        if (header.name.empty())
            return ok;
        if (header.contentLength < 0 || header.size < folderSize)
            return false; // the rest of the list cannot be found again
        // The next sibling is found from here, however much the extraction consumed: content at
        // 1000 with length 300 puts it at 1300.
        const std::streampos after = in.tellg();
        if (!isSafeEntryName(header.name)) {
            // Would land outside the folder: refused, its siblings still go.
            ok = false;
        } else {
            const std::string path = joinPath(folder, header.name);
            // The call stands before && ok, so that an earlier failure does not skip it.
            if (header.isFolder())
                ok = extractList(path, depth + 1) && ok;
            else
                ok = extractFile(path, header.contentLength, header.size) && ok;
        }
        // An entry that ran into the end of the stream leaves it failed, and the seek would then
        // fail too.
        in.clear();
        in.seekg(after);
        if (!skip(header.contentLength))
            return false;
    }
}

bool DocumentArchive::extractFile(const std::string& path, std::int32_t compressedLength, std::int32_t size)
{
    // An existing file counts as done and its content stays unread; extractList seeks past it.
    if (!overwrite.get() && fileExists(path))
        return true;
    if (directoryExists(path))
        return false;
    if (size < 1)
        return writeFileAtomically(path, std::string_view());

    // Read what the stream really holds, chunk by chunk, rather than trust
    // the length with one allocation.
    std::string compressed;
    bool complete = compressedLength >= 0;
    std::array<char, 1 << 16> buffer;
    std::int64_t left = complete ? compressedLength : 0;
    while (complete && left > 0) {
        const std::streamsize want = static_cast<std::streamsize>(std::min<std::int64_t>(left, buffer.size()));
        in.read(buffer.data(), want);
        compressed.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        left -= in.gcount();
        complete = in.gcount() == want;
    }

    std::string data;
    // An entry that is cut off or does not inflate to its exact size becomes an empty file and is
    // still reported as failed.
    if (!complete || !inflateExactly(compressed, static_cast<std::size_t>(size), data)) {
        writeFileAtomically(path, std::string_view());
        return false;
    }
    return writeFileAtomically(path, data);
}

bool extractSetupDocument(std::string_view entryName, const std::string& folder, bool overwrite)
{
    constexpr std::string_view resourceName = "WindowsSetupDocs";
    if (!resourceExists(resourceName))
        return false;
    std::unique_ptr<std::istream> stream;
    try {
        stream = openResourceStream(resourceName);
    } catch (const EResource&) {
        return false;
    }
    // The archive only refers to the stream, which must outlive it.
    DocumentArchive archive(*stream);
    archive.overwrite = overwrite;
    return archive.extractEntry(entryName, folder);
}
