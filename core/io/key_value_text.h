#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/events/property.h"

// Line-oriented documents of bracketed sections holding "key = value" lines:
//
//   ; comment
//   [Section]
//   Key = plain value, trailing blanks dropped
//   Other = "quoted \"value\" keeps  its blanks "
//
// Values may use the escapes \" \\ \n \r, quoted or not; a backslash before any
// other character stays as it is.
//
// Callers read one section per reader: the reader stops at the next section
// header and, when it is destroyed, puts the stream back to that header (with
// the comment and blank lines before it) so the next reader starts there.
class KeyValueTextReader {
public:
    enum Error : int32_t {
        NoError = 0,
        EmptyKey = 1,          // an entry line starting with "="
        EmptySectionName = 2,  // "[ ]"
        NotAnEntry = 3,        // neither a header nor holds "="
        UnclosedHeader = 4,    // "[" without "]"
        TrailingText = 5,      // text after "]" or after a closing quote
    };

    explicit KeyValueTextReader(std::istream* stream);
    ~KeyValueTextReader();
    KeyValueTextReader(const KeyValueTextReader&) = delete;
    KeyValueTextReader& operator=(const KeyValueTextReader&) = delete;

    // The next line that is neither blank nor a comment, from its first
    // non-blank character. A section header sets section() and gives "", and
    // so do the end of the stream and any error.
    std::string readLine();

    // The key of the next entry, its value in value(). "" ends the section: at a
    // header (section() holds its name), at the end of the stream, or on an
    // error (error() is set); the caller tells them apart by those two.
    std::string readKeyValue();

    // Parses the value syntax into value(); sets TrailingText for text after a
    // closing quote. A missing closing quote is not an error.
    void parseValue(std::string_view text);

    // Reads the next header and checks its name; an empty name stands for "Preset".
    bool expectSection(std::string_view name);

    // Sticky: once set, nothing more is read and the stream is not rewound.
    int32_t error() const { return error_; }
    const std::string& section() const { return section_; }
    const std::string& value() const { return value_; }

private:
    void fail(Error code);

    int32_t error_ = NoError;
    std::streamoff position_ = -1;
    std::string section_;
    std::string value_;
    std::istream* stream_;
};

// The text escaped for a value: LF as \n, CR as \r, " as \", \ as \\; enclosed
// in double quotes when it holds a blank or a tab, so no blank is ever lost.
std::string quoteValue(std::string_view text);

class KeyValueTextWriter {
public:
    explicit KeyValueTextWriter(std::ostream* stream);
    KeyValueTextWriter(const KeyValueTextWriter&) = delete;
    KeyValueTextWriter& operator=(const KeyValueTextWriter&) = delete;

    // "[name]"; after anything already written, an empty line comes first.
    void writeSection(std::string_view name);
    // key=value with the value quoted as needed; no blanks around "=".
    void writeValue(std::string_view key, std::string_view value);
    void writeInt(std::string_view key, int64_t value);
    // Up to 15 significant digits, whatever the process locale.
    void writeDouble(std::string_view key, double value);

    bool written() const { return written_; }
    bool good() const;

    Property<std::string> terminator{nullptr, "\n"};

private:
    std::ostream* stream_;
    bool written_ = false;
};
