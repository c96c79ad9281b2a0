/*
 * Reads and writes bracketed sections of key=value lines. On the reading side each entry passes
 * from readLine() through readKeyValue(), which splits it and has parseValue() decode the
 * right-hand part. An empty result means header, end or error, told apart by section_ and error_.
 * The destructor uses the position noted by the last readLine() to give the header back. The
 * writer escapes through quoteValue(), whose output parseValue() turns back into the same text.
 */
#include "core/io/key_value_text.h"

#include <istream>
#include <ostream>

#include "core/text/formatting.h"
#include "core/text/text_utils.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skipBlanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.substr(i);
}

std::string_view trimTrailingBlanks(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && isBlank(s[n - 1]))
        --n;
    return s.substr(0, n);
}

bool onlyBlanks(std::string_view s) {
    return skipBlanks(s).empty();
}

}  // namespace

KeyValueTextReader::KeyValueTextReader(std::istream* stream) : stream_(stream) {
    value_.reserve(80);
}

KeyValueTextReader::~KeyValueTextReader() {
    // Hand the header that ended this section back to the next reader. A
    // header on the last line leaves the stream at its end, so that state is
    // cleared too.
    if (error_ == NoError && !section_.empty() && stream_ && !stream_->bad() && position_ >= 0) {
        // Clear before seeking, since seekg() does nothing on a stream whose fail bit is set.
        stream_->clear();
        stream_->seekg(position_);
    }
}

// Dropping the section and value along with setting the code keeps a caller from taking leftovers
// of an earlier line for a result.
void KeyValueTextReader::fail(Error code) {
    error_ = code;
    section_.clear();
    value_.clear();
}

std::string KeyValueTextReader::readLine() {
    section_.clear();
    if (error_ != NoError || !stream_)
        return {};
    // Noted before blank and comment lines are skipped, so a rewind returns to those as well. A
    // stream that has already failed gets -1, which rules the rewind out.
    position_ = stream_->fail() ? std::streamoff(-1) : std::streamoff(stream_->tellg());
    for (;;) {
        // The leading :: is needed because the member of the same name hides the free function.
        std::string raw = ::readLine(*stream_);
        if (raw.empty() && stream_->fail())
            return {};
        std::string_view line = skipBlanks(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() != '[')
            return std::string(line);

        size_t close = line.find(']');
        if (close == std::string_view::npos) {
            fail(UnclosedHeader);
            return {};
        }
        // Blanks inside the brackets are dropped, so "[ Main ]" names the section "Main".
        std::string_view name = trimTrailingBlanks(skipBlanks(line.substr(1, close - 1)));
        if (name.empty()) {
            fail(EmptySectionName);
            return {};
        }
        if (!onlyBlanks(line.substr(close + 1))) {
            fail(TrailingText);
            return {};
        }
        section_ = name;
        value_.clear();
        return {};
    }
}

std::string KeyValueTextReader::readKeyValue() {
    std::string line = readLine();
    if (line.empty())
        return {};
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        fail(NotAnEntry);
        return {};
    }
    // Leading blanks are already gone, so a line such as "  = 5" also ends up here.
    if (eq == 0) {
        fail(EmptyKey);
        return {};
    }
    parseValue(std::string_view(line).substr(eq + 1));
    if (error_ != NoError)
        return {};
    return std::string(trimTrailingBlanks(std::string_view(line).substr(0, eq)));
}

// Turns the raw text after '=' into value_. Plain text loses its trailing blanks before the
// escapes are decoded; quoted text keeps them up to the closing quote, or to the end of the line
// if there is none. A quote inside plain text is an ordinary character.
void KeyValueTextReader::parseValue(std::string_view text) {
    value_.clear();
    text = skipBlanks(text);
    const bool quoted = !text.empty() && text.front() == '"';
    if (quoted)
        text.remove_prefix(1);
    else
        text = trimTrailingBlanks(text);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has no partner and is kept as text.
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            switch (next) {
            case '"': value_.push_back('"'); ++i; continue;
            case '\\': value_.push_back('\\'); ++i; continue;
            case 'n': value_.push_back('\n'); ++i; continue;
            case 'r': value_.push_back('\r'); ++i; continue;
            default: break;  // the backslash stays, the next character follows as it is
            }
        }
        if (c == '"' && quoted) {
            if (!onlyBlanks(text.substr(i + 1)))
                fail(TrailingText);
            return;
        }
        value_.push_back(c);
    }
}

bool KeyValueTextReader::expectSection(std::string_view name) {
    if (name.empty())
        name = "Preset";
    // A failed read leaves section_ empty, which cannot equal the name, so errors and the end of
    // the stream give false. An entry found before the header gives false too, and is consumed.
    return readKeyValue().empty() && section_ == name;
}

std::string quoteValue(std::string_view text) {
    std::string out;
    // Room for the worst case, in which each character becomes two.
    out.reserve(text.size() * 2);
    bool blank = false;
    for (char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            blank = blank || isBlank(c);
            out.push_back(c);
        }
    }
    // Without the quotes the reader would trim blanks at either end. The text say "hi" becomes
    // "say \"hi\"", while one without blanks stays unquoted.
    if (blank)
        out = '"' + out + '"';
    return out;
}

KeyValueTextWriter::KeyValueTextWriter(std::ostream* stream) : stream_(stream) {
    if (stream_ && stream_->good()) {
        std::streamoff p = stream_->tellp();
        // A stream that already holds text counts as written, so the first section added to it is
        // set off by an empty line.
        written_ = p > 0;
    }
}

bool KeyValueTextWriter::good() const {
    return stream_ && stream_->good();
}

void KeyValueTextWriter::writeSection(std::string_view name) {
    if (!stream_)
        return;
    if (written_)
        *stream_ << terminator.get();
    *stream_ << '[' << name << ']' << terminator.get();
    written_ = true;
}

// The key goes out unescaped and the reader splits at the first '=', so a key must not contain '='
// or begin with ';' or '['.
void KeyValueTextWriter::writeValue(std::string_view key, std::string_view value) {
    if (!stream_)
        return;
    *stream_ << key << '=' << quoteValue(value) << terminator.get();
    written_ = true;
}

void KeyValueTextWriter::writeInt(std::string_view key, int64_t value) {
    writeValue(key, std::to_string(value));
}

void KeyValueTextWriter::writeDouble(std::string_view key, double value) {
    writeValue(key, formatValue(value, "%.15g"));
}
