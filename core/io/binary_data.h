#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

class AtomicFileWriter;

// Little-endian binary streams. Every block starts with a four-byte signature
// and an int32 version; a string is an int32 byte count followed by the bytes.
//
// Readers never throw on short or damaged data: each value is zeroed before it
// is read, so a read past the end yields 0 and leaves the stream failed. The
// format code checks good() or the values it got and stops.
class BinaryDataReader {
public:
    explicit BinaryDataReader(std::istream* stream) : stream_(stream) {}
    virtual ~BinaryDataReader() = default;
    BinaryDataReader(const BinaryDataReader&) = delete;
    BinaryDataReader& operator=(const BinaryDataReader&) = delete;

    // Reads the signature and the int32 version into `version` (0 when missing).
    // True only when both were read and the bytes equal `expected`, which must
    // have exactly four characters.
    bool checkSignature(std::string_view expected);

    // A count <= 0 gives the empty string. The count is never trusted: bytes are
    // taken as they arrive, so a count beyond the end of the data allocates no
    // more than what is there; the result then holds the bytes that were there
    // and the stream is failed.
    std::string readString();

    int32_t readInt32();
    int64_t readInt64();
    float readFloat();
    // Scalars read as 0 when the stream cannot supply all their bytes.
    // readBytes zero-fills `size` bytes at `out`, then reads into it; false
    // when short (the bytes that did arrive are kept).
    bool readBytes(void* out, size_t size);

    bool good() const;
    std::istream& stream() const { return *stream_; }

    // Set by every checkSignature; -1 before the first.
    int32_t version = -1;

protected:
    BinaryDataReader() = default;
    std::istream* stream_ = nullptr;
};

// A reader that owns a file opened for binary reading. When the file cannot
// be opened the reader is not good() and every read fails.
class BinaryFileReader : public BinaryDataReader {
public:
    explicit BinaryFileReader(const std::string& path);
    ~BinaryFileReader() override;

private:
    std::unique_ptr<std::istream> owned_;
};

// A reader that owns a stream over a copy of one of the library's resources.
// Throws EResource "Resource not found" when there is no such resource.
class BinaryResourceReader : public BinaryDataReader {
public:
    explicit BinaryResourceReader(std::string_view name);
    ~BinaryResourceReader() override;

private:
    std::unique_ptr<std::istream> owned_;
};

class BinaryDataWriter {
public:
    explicit BinaryDataWriter(std::ostream* stream) : stream_(stream) {}
    virtual ~BinaryDataWriter() = default;
    BinaryDataWriter(const BinaryDataWriter&) = delete;
    BinaryDataWriter& operator=(const BinaryDataWriter&) = delete;

    // The signature is cut or zero-filled to four bytes, then the version.
    void writeSignature(std::string_view signature, int32_t version);
    void writeInt32(int32_t value);
    void writeInt64(int64_t value);
    void writeFloat(float value);
    void writeBytes(const void* data, size_t size);
    void writeString(std::string_view text);

    bool good() const;
    std::ostream& stream() const { return *stream_; }

protected:
    BinaryDataWriter() = default;
    std::ostream* stream_ = nullptr;
};

// Writes a file safely: the bytes go to a new file beside the target, which
// replaces the target only when everything was written. Destruction commits
// unless discard() was called; commit() reports whether the file was saved.
class BinaryFileWriter : public BinaryDataWriter {
public:
    explicit BinaryFileWriter(const std::string& path);
    ~BinaryFileWriter() override;

    // Flushes, closes and renames over the target; false (and the target left
    // untouched) when anything failed. Later calls return the same result.
    bool commit();
    // Drops what was written; the target is left untouched.
    void discard();

private:
    std::unique_ptr<AtomicFileWriter> file_;
    enum class State { Open, Committed, Failed } state_ = State::Open;
};
