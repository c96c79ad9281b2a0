/*
 * Reads and writes little-endian integers, floats, counted strings and block headers over a
 * borrowed stream pointer, which the file and resource classes point at a stream they own. Scalars
 * go through readBytes or writeBytes, so a missing stream yields zeros on reading and is ignored
 * on writing. Errors stay in the stream state, to be asked with good(). A file writer ends in one
 * commit or discard, after which it has no stream.
 */
#include "core/io/binary_data.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <istream>
#include <ostream>

#include "platform/files.h"
#include "platform/resources.h"

namespace {

uint32_t loadLe32(const unsigned char* p) {
    // Each byte is widened to unsigned before its shift, so a high top byte cannot overflow a
    // signed int. Bytes 78 56 34 12 in hex give 0x12345678.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void storeLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Largest piece of a string taken from the stream at once: the count in the
// data is not believed until the bytes are actually there.
constexpr size_t kStringChunk = 64 * 1024;

}  // namespace

bool BinaryDataReader::good() const {
    return stream_ && stream_->good();
}

bool BinaryDataReader::readBytes(void* out, size_t size) {
    std::memset(out, 0, size);
    if (!stream_ || size == 0)
        return stream_ && !stream_->fail();
    stream_->read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    // A short read sets failbit, while reading up to exactly the last byte does not.
    return !stream_->fail();
}

int32_t BinaryDataReader::readInt32() {
    unsigned char b[4];
    if (!readBytes(b, 4))
        return 0;  // a partial value is no value
    return static_cast<int32_t>(loadLe32(b));
}

int64_t BinaryDataReader::readInt64() {
    unsigned char b[8];
    if (!readBytes(b, 8))
        return 0;
    return static_cast<int64_t>(uint64_t(loadLe32(b)) | uint64_t(loadLe32(b + 4)) << 32);
}

float BinaryDataReader::readFloat() {
    unsigned char b[4];
    if (!readBytes(b, 4))
        return 0.0f;
    return std::bit_cast<float>(loadLe32(b));
}

bool BinaryDataReader::checkSignature(std::string_view expected) {
    char signature[4];
    readBytes(signature, 4);
    // The version is read even after a wrong signature, so callers find it set either way.
    version = readInt32();
    // The length test comes before memcmp, which would otherwise read past the end of a shorter
    // expected.
    return good() && expected.size() == 4 && std::memcmp(signature, expected.data(), 4) == 0;
}

std::string BinaryDataReader::readString() {
    int32_t count = readInt32();
    std::string text;
    if (count <= 0 || !good())
        return text;
    size_t remaining = static_cast<size_t>(count);
    while (remaining > 0) {
        // A count of 150000 is taken as 65536, 65536 and 18928 bytes.
        size_t chunk = std::min(remaining, kStringChunk);
        size_t old = text.size();
        text.resize(old + chunk);
        stream_->read(text.data() + old, static_cast<std::streamsize>(chunk));
        size_t got = static_cast<size_t>(stream_->gcount());
        if (got < chunk) {
            text.resize(old + got);
            break;
        }
        remaining -= chunk;
    }
    return text;
}

BinaryFileReader::BinaryFileReader(const std::string& path) {
    owned_ = openFileStream(path, std::ios::in | std::ios::binary);
    stream_ = owned_.get();
}

BinaryFileReader::~BinaryFileReader() = default;

BinaryResourceReader::BinaryResourceReader(std::string_view name) {
    owned_ = openResourceStream(name);
    stream_ = owned_.get();
}

BinaryResourceReader::~BinaryResourceReader() = default;

bool BinaryDataWriter::good() const {
    return stream_ && stream_->good();
}

void BinaryDataWriter::writeBytes(const void* data, size_t size) {
    if (stream_ && size > 0)
        stream_->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void BinaryDataWriter::writeInt32(int32_t value) {
    unsigned char b[4];
    storeLe32(b, static_cast<uint32_t>(value));
    writeBytes(b, 4);
}

void BinaryDataWriter::writeInt64(int64_t value) {
    unsigned char b[8];
    storeLe32(b, static_cast<uint32_t>(uint64_t(value)));
    storeLe32(b + 4, static_cast<uint32_t>(uint64_t(value) >> 32));
    writeBytes(b, 8);
}

void BinaryDataWriter::writeFloat(float value) {
    unsigned char b[4];
    storeLe32(b, std::bit_cast<uint32_t>(value));
    writeBytes(b, 4);
}

void BinaryDataWriter::writeSignature(std::string_view signature, int32_t version) {
    // A shorter signature keeps zeros at its end: AB is written as 41 42 00 00 in hex.
    char field[4] = {0, 0, 0, 0};
    std::memcpy(field, signature.data(), std::min<size_t>(signature.size(), 4));
    writeBytes(field, 4);
    writeInt32(version);
}

void BinaryDataWriter::writeString(std::string_view text) {
    // Strings of 2 GiB and more cannot be described by the int32 count.
    size_t size = std::min<size_t>(text.size(), INT32_MAX);
    writeInt32(static_cast<int32_t>(size));
    writeBytes(text.data(), size);
}

BinaryFileWriter::BinaryFileWriter(const std::string& path) : file_(std::make_unique<AtomicFileWriter>(path)) {
    stream_ = &file_->stream();  // failed when the new file could not be created
}

// The result of this commit is dropped; a caller that must know whether the file was saved calls
// commit() itself first.
BinaryFileWriter::~BinaryFileWriter() {
    if (state_ == State::Open)
        commit();
}

bool BinaryFileWriter::commit() {
    // After the first commit or discard the stored state is the answer, so a discarded writer
    // returns false.
    if (state_ != State::Open)
        return state_ == State::Committed;
    bool ok = file_->isOpen() && file_->commit();
    file_.reset();  // removes the new file when it was not committed
    // It pointed into the file writer just destroyed; as null it makes later writes do nothing and
    // good() false.
    stream_ = nullptr;
    state_ = ok ? State::Committed : State::Failed;
    return ok;
}

void BinaryFileWriter::discard() {
    if (state_ != State::Open)
        return;
    file_.reset();
    stream_ = nullptr;
    state_ = State::Failed;
}
