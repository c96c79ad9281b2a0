/*
 * Turns a block of 32-bit pixels into an RGB PNG held in memory and writes it to disk in one go.
 * The rows are first laid out as PNG scanlines, then wrapped in a zlib stream of stored blocks,
 * and finally framed as chunks behind the file signature. A separate helper picks and creates the
 * folder for such files.
 */
#pragma once
// Writes pictures that tests capture as PNG files for a person to look at.
// Uncompressed (stored deflate blocks): no library needed, and the files are
// only for viewing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

namespace pngdetail {
// The inversion on entry undoes the one on exit, so passing an earlier result as crc continues the
// checksum over further data.
inline uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    // Taken after the length is written, because a PNG chunk's CRC covers its type and data but
    // not its length.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}
}  // namespace pngdetail

// pixels: 0x..RRGGBB, the top byte ignored; rows back to back. Saves opaque RGB.
inline bool writeRgbPng(const std::filesystem::path& path, int width, int height, const uint32_t* pixels) {
    using namespace pngdetail;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        // Each scanline starts with a filter byte; 0 means the bytes are stored unfiltered.
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            raw.push_back(uint8_t(p >> 16));
            raw.push_back(uint8_t(p >> 8));
            raw.push_back(uint8_t(p));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // Adler-32 of the unpacked bytes, filter bytes included. Reducing at each step keeps both sums
    // below 65521, so they fit the two halves of one 32-bit word.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes: a 200 by 200 picture gives 200 * 601 = 120200
    // bytes, split into 65535 and 54665. The pos == 0 test still emits one final block when there
    // are no bytes.
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n >= raw.size();
        z.push_back(last ? 1 : 0);
        // Deflate wants the length and its complement low byte first, unlike the big-endian fields
        // put32 writes.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + long(pos), raw.begin() + long(pos + n));
        pos += n;
        if (last)
            break;
    }
    put32(z, (b << 16) | a);
    std::vector<uint8_t> ihdr;
    put32(ihdr, uint32_t(width));
    put32(ihdr, uint32_t(height));
    // Eight bits per channel, colour type 2 (RGB without alpha), then the standard compression and
    // filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(file, "IHDR", ihdr);
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

// Folder for pictures tests leave behind: $QX_CAPTURE_DIR, else captures/
// in the working folder.
inline std::filesystem::path captureFolder() {
    const char* env = std::getenv("QX_CAPTURE_DIR");
    std::filesystem::path dir = env && *env ? std::filesystem::path(env) : std::filesystem::current_path() / "captures";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace testsupport
