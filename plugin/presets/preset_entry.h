#pragma once
// One preset file as the preset store hands it out. Entries are keyed by the
// 64-bit FNV-1a hash of their full path, so paths compare exactly, with case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 64-bit FNV-1a (standard offset basis and prime) of the bytes.
constexpr std::uint64_t fnv1aHash64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Whole-file reads of preset data stop here: a larger file is refused unread.
inline constexpr std::size_t maxPresetFileBytes = std::size_t(16) << 20;
inline constexpr std::size_t maxPresetCacheFileBytes = std::size_t(256) << 20;

struct PresetEntry
{
    PresetEntry() = default;
    // Path set, name derived from it, not numbered.
    explicit PresetEntry(std::string path);

    // Stores bank and program (counted from 0) and sets the label
    // "(<bank>/<program>) <name>".
    void setProgramNumber(std::int32_t bank, std::int32_t program);
    // The tags joined with "," and no blanks.
    std::string joinTags() const;
    std::uint64_t pathHash() const { return fnv1aHash64(path); }

    std::string author;
    std::string description;
    std::string path;          // full path of the file; the key of the entry
    std::int64_t fileTime = 0; // last write, seconds since 1970; 0 until known
    std::string name;          // file name without folder and extension
    std::string label;         // empty until numbered
    std::int32_t bank = -1;
    std::int32_t program = -1;
    std::vector<std::string> tags;
};
