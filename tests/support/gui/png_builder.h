/*
 * Assembles a PNG file in memory: a test sets the public fields and calls build(), which asks
 * pixel for every position, puts a filter byte before each row, deflates the rows and wraps them
 * in chunks. The settings are not checked against each other, so the header can claim something
 * that the data does not follow. Interlace and bit depth, for instance, go into the header alone,
 * while the rows stay top to bottom with one byte per channel.
 */
#pragma once
// Builds PNG files with deliberate variants for reader tests: colour type,
// bit depth, interlace flag, gAMA, IDAT split, filter bytes and broken lengths.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace testsupport {

struct PngBuilder
{
    std::uint32_t width = 4;
    std::uint32_t height = 3;
    int bitDepth = 8;
    int colourType = 6; // 2 RGB, 6 RGBA
    int interlace = 0;
    // PNG stores gamma times 100000, so 45455 stands for 1/2.2.
    std::optional<std::int32_t> gamma;   // gAMA value when set
    std::size_t idatChunkSize = 0;       // 0: one IDAT chunk
    // With filterData off, a value from 1 to 4 makes a reader undo a filter that was not applied,
    // so the decoded pixels generally differ from pixel.
    int filter = 0;                      // filter byte of every row (the data is stored unfiltered)
    bool filterData = false;             // encode the rows with the filter (1 to 4) so they decode back
    // Straight RGBA bytes of each pixel (alpha ignored for RGB).
    std::function<std::vector<std::uint8_t>(std::uint32_t x, std::uint32_t y)> pixel =
        [](std::uint32_t x, std::uint32_t y) {
            return std::vector<std::uint8_t> {std::uint8_t(x * 40), std::uint8_t(y * 60), 200, 255};
        };
    std::vector<std::pair<std::string, std::string>> extraChunksBeforeData;

    static void put32(std::string& out, std::uint32_t v)
    {
        out += char(v >> 24);
        out += char(v >> 16);
        out += char(v >> 8);
        out += char(v);
    }

    static std::uint32_t read32(const std::string& s, std::size_t at)
    {
        auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    }

    // The length counts the data alone, while the checksum covers type and data, hence the joined
    // body.
    static void chunk(std::string& out, const std::string& type, const std::string& data)
    {
        put32(out, std::uint32_t(data.size()));
        std::string body = type + data;
        out += body;
        put32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    }

    // Any type other than 2 counts as four channels, so the rows then hold RGBA bytes whatever the
    // header says.
    int channels() const { return colourType == 2 ? 3 : 4; }

    // Picks the neighbour closest to a + b - c: for 10, 20 and 5 the estimate is 25, so b wins
    // with distance 5. On a tie the order a, b, c is fixed by the PNG format.
    static int paeth(int a, int b, int c)
    {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    }

    std::string rawRows() const
    {
        const std::size_t bpp = std::size_t(channels()), n = std::size_t(width) * bpp;
        std::string raw;
        // PNG filtering treats the row above the first one as zeros.
        std::vector<std::uint8_t> previous(n, 0), row(n);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::vector<std::uint8_t> p = pixel(x, y);
                for (std::size_t c = 0; c < bpp; ++c)
                    row[x * bpp + c] = p[c];
            }
            raw += char(filter);
            for (std::size_t j = 0; j < n; ++j) {
                int v = row[j];
                if (filterData) {
                    // Neighbours come from the unfiltered rows, because a decoder predicts from
                    // bytes it has already restored. The left neighbour is the same channel one
                    // pixel back, bpp bytes earlier.
                    const int a = j >= bpp ? row[j - bpp] : 0, b = previous[j], c = j >= bpp ? previous[j - bpp] : 0;
                    if (filter == 1)
                        v -= a;
                    else if (filter == 2)
                        v -= b;
                    else if (filter == 3)
                        v -= (a + b) >> 1;
                    else if (filter == 4)
                        v -= paeth(a, b, c);
                }
                // The difference wraps modulo 256: 10 - 20 is stored as 246, and the decoder's 246
                // + 20 = 266 wraps back to 10.
                raw += char(std::uint8_t(v));
            }
            previous = row;
        }
        return raw;
    }

    std::string compressed() const
    {
        const std::string raw = rawRows();
        // This is the worst case; compress2 replaces size with the real length, to which the
        // string is then cut.
        uLongf size = compressBound(uLong(raw.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9);
        out.resize(size);
        return out;
    }

    std::string header() const
    {
        std::string h;
        put32(h, width);
        put32(h, height);
        h += char(bitDepth);
        h += char(colourType);
        // Compression method and filter method, for which PNG defines only 0.
        h += char(0);
        h += char(0);
        h += char(interlace);
        return h;
    }

    std::string build() const
    {
        std::string out("\x89PNG\r\n\x1a\n", 8);
        chunk(out, "IHDR", header());
        if (gamma) {
            std::string g;
            put32(g, std::uint32_t(*gamma));
            chunk(out, "gAMA", g);
        }
        for (const auto& [type, data] : extraChunksBeforeData)
            chunk(out, type, data);
        const std::string data = compressed();
        if (idatChunkSize == 0) {
            chunk(out, "IDAT", data);
        } else {
            // Ten bytes at a chunk size of 4 give chunks of 4, 4 and 2, which a reader joins into
            // one zlib stream.
            for (std::size_t i = 0; i < data.size(); i += idatChunkSize)
                chunk(out, "IDAT", data.substr(i, idatChunkSize));
        }
        chunk(out, "IEND", "");
        return out;
    }
};

} // namespace testsupport
