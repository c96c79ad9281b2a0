#pragma once
// The documents archive each library carries as the resource
// "WindowsSetupDocs": nested folders of zlib-compressed files (application
// data and factory presets) that are unpacked onto the user's disk on first
// use and when the user restores the factory presets.
//
// Layout, little-endian: the signature "KV/DCA/3", 45 reserved bytes, then the
// top-level entry list. Each entry is a 76-byte header followed by its
// content; a header with name length 0 ends a list.
//   0  name length n (0 ... 63)     1  name (n bytes used of 63)
//   64 int32 time stamp             68 int32 content length
//   72 int32 size after inflation, -1 for a folder
// A file's content is one zlib stream; a folder's content is its own list.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "core/events/property.h"

class DocumentArchive
{
public:
    static constexpr char signature[] = "KV/DCA/3";
    static constexpr std::int32_t preambleSize = 53;
    static constexpr std::int32_t entryHeaderSize = 76;
    static constexpr std::int32_t maxNameLength = 63;
    static constexpr std::int32_t folderSize = -1;
    // Folders nested deeper than this are refused rather than followed.
    static constexpr int maxDepth = 32;

    // Reads from the stream's current position; the stream is not owned.
    explicit DocumentArchive(std::istream& stream);

    // Whether files that already exist are replaced.
    Property<bool> overwrite;

    // Unpacks the contents of the top-level folder `name` into `folder`
    // (not into a sub-folder of that name). True on full success.
    bool extractEntry(std::string_view name, const std::string& folder);
    // Creates the folder and unpacks the list at the current position into it.
    bool extractDirectory(const std::string& folder);
    // Writes one file from the compressed data at the current position. True
    // on success or when an existing file was kept; a file that fails to
    // inflate is left empty.
    bool extractFile(const std::string& path, std::int32_t compressedLength, std::int32_t size);

    // An entry name that stays inside its folder: not empty, not "." or "..",
    // and without separators or NUL.
    static bool isSafeEntryName(std::string_view name);

private:
    struct EntryHeader
    {
        std::string name;
        std::int32_t contentLength = 0;
        std::int32_t size = 0;
        bool isFolder() const { return size == folderSize; }
    };

    bool readHeader(EntryHeader& header);
    bool extractList(const std::string& folder, int depth);
    bool skip(std::int64_t bytes);

    std::istream& in;
    std::streampos start;
};

// Installs one top-level entry of this module's embedded archive into a
// folder. False when the module carries no archive or the entry failed.
bool extractSetupDocument(std::string_view entryName, const std::string& folder, bool overwrite);
