/*
 * Builds a complete PNG in memory: the pixels become straight RGBA rows, are deflated in one call
 * and are wrapped in three chunks. Each chunk goes through putChunk, which adds its length and
 * checksum. Failure shows as an empty string, and writePngFile then leaves the path alone.
 */
#include "gui/render/png_writer.h"

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "platform/files.h"

namespace gui {

namespace {

void putBigEndian(std::string& out, std::uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void putChunk(std::string& out, const char type[4], const std::string& data)
{
    putBigEndian(out, std::uint32_t(data.size()));
    // An index rather than a pointer, since the appends below may reallocate the string. The
    // checksum covers type and data but not the length, so it starts here.
    const std::size_t typeAt = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + typeAt),
                            uInt(data.size() + 4));
    putBigEndian(out, std::uint32_t(crc));
}

} // namespace

std::string encodePng(const IBitmap& image)
{
    const PixelRect b = image.pixelBounds();
    const Pixel* pixels = image.pixels();
    if (pixels == nullptr || b.width() <= 0 || b.height() <= 0)
        return {};
    const std::size_t w = std::size_t(b.width()), h = std::size_t(b.height());
    std::vector<unsigned char> raw;
    // One filter byte precedes each row: a 3 x 2 image needs 2 * (12 + 1) = 26 bytes.
    raw.reserve(h * (w * 4 + 1));
    for (std::size_t y = 0; y < h; ++y) {
        raw.push_back(0); // no filter
        for (std::size_t x = 0; x < w; ++x) {
            const Color c = unpremultiply(pixels[y * w + x]);
            raw.push_back(c.r);
            raw.push_back(c.g);
            raw.push_back(c.b);
            raw.push_back(c.a);
        }
    }
    // This is the worst-case size; compress2 replaces it with the real one, to which the string is
    // then cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK)
        return {};
    packed.resize(packedSize);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    putBigEndian(header, std::uint32_t(w));
    putBigEndian(header, std::uint32_t(h));
    header += char(8); // bit depth
    header += char(6); // RGBA
    header += char(0);
    header += char(0);
    header += char(0);
    putChunk(out, "IHDR", header);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", {});
    return out;
}

bool writePngFile(const IBitmap& image, const std::string& path)
{
    const std::string bytes = encodePng(image);
    return !bytes.empty() && writeFileAtomically(path, bytes);
}

} // namespace gui
