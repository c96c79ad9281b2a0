/*
 * Lists one folder and hands out its entries one at a time, keeping those of the wanted kind whose
 * names fit a wildcard mask. The first next() splits the pattern, reads the whole folder and sorts
 * it; later calls walk that snapshot, so changes on disk in between go unseen. name() and
 * lastWriteTime() describe the entry of the latest next() that returned true.
 */
#include "core/io/file_enumerator.h"

#include <algorithm>

namespace {

// Folds ASCII letters only; the bytes of multi-byte UTF-8 characters must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Length of the UTF-8 sequence starting at `c`, so '?' takes one character.
size_t sequenceLength(unsigned char c) {
    if (c >= 0xF0)
        return 4;
    if (c >= 0xE0)
        return 3;
    if (c >= 0xC0)
        return 2;
    return 1;
}

bool lessNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(lower(a[i]));
        unsigned char y = static_cast<unsigned char>(lower(b[i]));
        if (x != y)
            return x < y;
    }
    // Equal so far apart from case: the shorter name goes first, then plain byte order decides, so
    // "README" precedes "Readme".
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::unique_ptr<FileEnumerator> FileEnumerator::create(const std::string& pattern, int32_t mode) {
    return std::make_unique<WindowsFileEnumerator>(pattern, mode);
}

bool FileEnumerator::matches(const std::string& maskIn, const std::string& name) {
    const std::string& mask = maskIn == "*.*" ? std::string("*") : maskIn;
    // Iterative wildcard match with backtracking to the last '*'.
    size_t m = 0, n = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && mask[m] == '?') {
            ++m;
            // The cap keeps n inside the name when its last UTF-8 sequence is cut short.
            n += std::min(sequenceLength(static_cast<unsigned char>(name[n])), name.size() - n);
        } else if (m < mask.size() && lower(mask[m]) == lower(name[n])) {
            ++m;
            ++n;
        } else if (starM != std::string::npos) {
            // Let the last '*' swallow one more character and retry the rest of the mask. With
            // "a*c" and "abcc", the '*' takes "b", then "bc", before the final 'c' fits the end.
            m = starM + 1;
            starN += sequenceLength(static_cast<unsigned char>(name[starN]));
            n = std::min(starN, name.size());
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

WindowsFileEnumerator::WindowsFileEnumerator(std::string pattern, int32_t mode)
    : pattern_(std::move(pattern)), mode_(mode) {}

bool WindowsFileEnumerator::next() {
    if (state_ == State::Done)
        return false;
    if (state_ == State::Fresh) {
        size_t sep = pattern_.find_last_of("/\\");
        std::string folder = sep == std::string::npos ? std::string(".") : sep == 0 ? std::string("/")
                                                                                      : pattern_.substr(0, sep);
        mask_ = sep == std::string::npos ? pattern_ : pattern_.substr(sep + 1);
        if (mask_.empty() || !platform::listDirectory(folder, entries_)) {
            state_ = State::Done;
            return false;
        }
        // Listed in name order, so callers see a stable order.
        std::sort(entries_.begin(), entries_.end(),
                  [](const auto& a, const auto& b) { return lessNoCase(a.name, b.name); });
        state_ = State::Searching;
    }
    const bool wantFolders = mode_ == Folders;
    while (position_ < entries_.size()) {
        // Advance before the test, so that a skipped entry is not looked at again.
        const platform::DirectoryEntry& e = entries_[position_++];
        if (e.isDirectory != wantFolders || !matches(mask_, e.name))
            continue;
        name_ = e.name;
        lastWriteTime_ = e.lastWriteTime;
        return true;
    }
    state_ = State::Done;
    entries_.clear();
    return false;
}
