/*
 * Decodes 8-bit RGB and RGBA PNG streams into a Bitmap and picks the filer for a given stream.
 * load chooses the resource, readWithFilers asks the registered factories in turn, and the filer's
 * read takes the header and gamma before decodeRows inflates and unfilters the image row by row.
 * nextChunk and chunkRemaining carry the position between these steps, so fillInput can continue
 * across IDAT chunks. Malformed or unsupported input ends in an EBitmap exception.
 */
#include "gui/render/png_filer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/maths/static_tables.h"
#include "gui/core/bitmap.h"
#include "platform/paths.h"
#include "platform/resources.h"

namespace gui {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr float defaultExponent = 1.0101010f;

std::uint8_t gammaTable[256];
float gammaTableExponent = -1;

PNGFilerFactory pngFactory;

std::uint32_t bigEndian(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

[[noreturn]] void invalid() { throw EBitmap("Invalid PNG image"); }

void buildGammaTable(float x)
{
    for (int i = 0; i < 256; ++i)
        gammaTable[i] = std::uint8_t(int(std::pow(float(i) * (1.0f / 255.0f), x) * 255.0f));
    gammaTableExponent = x;
}

// Picks the neighbour closest to a + b - c. Ties go to a, then b, and this order has to match the
// encoder's. For a = 10, b = 20, c = 15 the estimate is 15, so c wins.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

void buildRegistry() { registerPngFiler(); }

} // namespace

std::vector<BitmapFilerFactory*>& bitmapFilers()
{
    // A function-local static exists from its first use, so registration during static
    // initialisation does not depend on the order in which files are initialised.
    static std::vector<BitmapFilerFactory*> registry;
    return registry;
}

void registerPngFiler()
{
    auto& r = bitmapFilers();
    if (std::find(r.begin(), r.end(), &pngFactory) == r.end())
        r.push_back(&pngFactory);
}

QX_STATIC_TABLE(StaticTableOrder::imageReaders, imageReaders, buildRegistry, nullptr);

float& imageGammaFactor()
{
    static float factor = 1.0f;
    return factor;
}

float pngGammaExponent()
{
    return gammaTableExponent;
}

// Consumes 8 bytes, which readWithFilers rewinds; the caller also owns the returned filer.
BitmapFiler* PNGFilerFactory::create(Bitmap& bitmap, std::istream& stream)
{
    unsigned char bytes[8];
    if (!stream.read(reinterpret_cast<char*>(bytes), 8) || std::memcmp(bytes, signature, 8) != 0)
        return nullptr;
    return new PNGFiler(bitmap);
}

PNGFiler::~PNGFiler()
{
    // Still open here when decodeRows threw midway.
    if (inflaterOpen)
        inflateEnd(inflater.get());
}

void PNGFiler::readBytes(void* data, std::size_t count)
{
    if (!stream->read(static_cast<char*>(data), std::streamsize(count)))
        invalid();
}

void PNGFiler::readChunkHeader()
{
    // A failed state would make seekg fail too, so it is cleared first. Seeking to nextChunk skips
    // whatever the last chunk left unread: IHDR at 8 with 13 data bytes puts the next header at 8
    // + 8 + 13 + 4 = 33.
    stream->clear();
    if (!stream->seekg(nextChunk))
        invalid();
    unsigned char header[8];
    readBytes(header, 8);
    const std::uint32_t length = bigEndian(header);
    if (length > 0x7FFFFFFFu)
        invalid();
    chunkLength = chunkRemaining = length;
    std::memcpy(chunkType, header + 4, 4);
    // Always forward: the data, then its CRC.
    nextChunk = nextChunk + 8 + chunkLength + 4;
}

void PNGFiler::read(std::istream& in)
{
    stream = &in;
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), 8) || std::memcmp(head, signature, 8) != 0)
        throw EBitmap("Invalid PNG signature");
    nextChunk = std::int64_t(in.tellg());
    if (nextChunk < 0)
        invalid();
    readChunkHeader();
    if (std::memcmp(chunkType, "IHDR", 4) != 0)
        invalid();
    unsigned char ihdr[13];
    readBytes(ihdr, 13);
    const std::uint32_t w = bigEndian(ihdr), h = bigEndian(ihdr + 4);
    // Accepts 8 bits per channel, colour type 2 (RGB) or 6 (RGBA), and no interlacing. The pixel
    // count is taken in 64 bits so that it cannot wrap below the limit.
    if (w < 1 || h < 1 || w > maximumSide || h > maximumSide || std::int64_t(w) * h > maximumPixels || ihdr[8] != 8 ||
        (ihdr[9] != 2 && ihdr[9] != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
        throw EBitmap("Unsupported PNG format");
    width = std::int32_t(w);
    height = std::int32_t(h);
    bytesPerPixel = ihdr[9] == 2 ? 3 : 4;
    target.setPixelSize(width, height);
    // Rows that a failure leaves undecoded stay transparent.
    std::fill(target.pixels(), target.pixels() + std::int64_t(width) * height, transparentPixel);

    float exponent = defaultExponent;
    for (;;) {
        const std::int64_t header = nextChunk;
        readChunkHeader();
        if (std::memcmp(chunkType, "IDAT", 4) == 0 || std::memcmp(chunkType, "IEND", 4) == 0) {
            // Steps back so that decodeRows reads this header again.
            nextChunk = header;
            break;
        }
        if (std::memcmp(chunkType, "gAMA", 4) == 0 && chunkLength >= 4) {
            unsigned char g[4];
            readBytes(g, 4);
            const std::int32_t v = std::int32_t(bigEndian(g));
            // gAMA holds the gamma times 100000: 45455 gives an exponent near 1, and 100000 gives
            // about 0.4545, which lifts 128 to 186 at a gamma factor of 1. Zero, or a value that
            // turns negative as int32, falls back to the default.
            exponent = v > 0 ? 45454.547f / float(v) : defaultExponent;
        }
    }
    const float x = exponent * imageGammaFactor();
    if (std::fabs(x - gammaTableExponent) > 1.1920929e-7f)
        buildGammaTable(x);
    decodeRows();
}

void PNGFiler::fillInput()
{
    // Loops because an IDAT chunk may be empty; another chunk type here means the data ended
    // before the image did.
    while (chunkRemaining == 0) {
        readChunkHeader();
        if (std::memcmp(chunkType, "IDAT", 4) != 0)
            invalid();
    }
    const std::size_t n = std::size_t(std::min<std::int64_t>(chunkRemaining, sizeof input));
    readBytes(input, n);
    chunkRemaining -= std::int64_t(n);
    inflater->next_in = input;
    inflater->avail_in = uInt(n);
}

void PNGFiler::decodeRows()
{
    do {
        readChunkHeader();
        if (std::memcmp(chunkType, "IEND", 4) == 0)
            invalid(); // no image data at all
    } while (std::memcmp(chunkType, "IDAT", 4) != 0);
    inflater = std::make_unique<z_stream>();
    // Zeroed allocator fields make zlib use its own. inflateInit also expects next_in and avail_in
    // to be set, hence fillInput before it.
    std::memset(inflater.get(), 0, sizeof(z_stream));
    fillInput();
    if (inflateInit(inflater.get()) != Z_OK)
        invalid();
    inflaterOpen = true;

    const std::size_t rowBytes = std::size_t(width) * std::size_t(bytesPerPixel) + 1;
    // A filter type byte precedes each row, so 3 RGB pixels take 10 bytes. The two buffers
    // alternate, and the zeros serve as the row above the first.
    std::vector<unsigned char> rows[2] = {std::vector<unsigned char>(rowBytes, 0),
                                          std::vector<unsigned char>(rowBytes, 0)};
    bool transparent = false;
    Pixel* out = target.pixels();
    const std::size_t bpp = std::size_t(bytesPerPixel);
    for (std::int32_t i = 0; i < height; ++i) {
        std::vector<unsigned char>& current = rows[i % 2];
        const std::vector<unsigned char>& previous = rows[(i + 1) % 2];
        inflater->next_out = current.data();
        inflater->avail_out = uInt(rowBytes);
        while (inflater->avail_out > 0) {
            if (inflater->avail_in == 0)
                fillInput();
            const int result = inflate(inflater.get(), Z_SYNC_FLUSH);
            // The stream may end exactly with a full row; ending earlier means missing data.
            if (result == Z_STREAM_END) {
                if (inflater->avail_out > 0)
                    invalid();
            } else if (result != Z_OK) {
                invalid();
            }
        }
        // The filters add modulo 256 to neighbours already restored, so the row buffers must stay
        // raw and gamma is applied only when the pixels are written.
        unsigned char* x = current.data() + 1;
        const unsigned char* b = previous.data() + 1;
        const std::size_t n = rowBytes - 1;
        switch (current[0]) {
        case 1:
            for (std::size_t j = bpp; j < n; ++j)
                x[j] = std::uint8_t(x[j] + x[j - bpp]);
            break;
        case 2:
            for (std::size_t j = 0; j < n; ++j)
                x[j] = std::uint8_t(x[j] + b[j]);
            break;
        case 3:
            for (std::size_t j = 0; j < n; ++j)
                x[j] = std::uint8_t(x[j] + ((int(j >= bpp ? x[j - bpp] : 0) + int(b[j])) >> 1));
            break;
        case 4:
            for (std::size_t j = 0; j < n; ++j)
                x[j] = std::uint8_t(x[j] + paeth(j >= bpp ? x[j - bpp] : 0, b[j], j >= bpp ? b[j - bpp] : 0));
            break;
        default:
            break; // type 0 and unknown types leave the bytes as stored
        }
        Pixel* row = out + std::int64_t(i) * width;
        for (std::int32_t k = 0; k < width; ++k) {
            const unsigned char* p = x + std::size_t(k) * bpp;
            const std::uint32_t a = bpp == 4 ? p[3] : 255;
            if (a != 255)
                transparent = true;
            // Colours are premultiplied after the gamma lookup, and the first argument is inverted
            // alpha, 0 for opaque.
            row[k] = makePixel(255 - a, div255(gammaTable[p[0]] * a), div255(gammaTable[p[1]] * a),
                               div255(gammaTable[p[2]] * a));
        }
    }
    target.transparency = transparent;
    inflateEnd(inflater.get());
    inflaterOpen = false;
}

void Bitmap::readWithFilers(std::istream& stream)
{
    const std::streampos start = stream.tellg();
    std::unique_ptr<BitmapFiler> filer;
    for (BitmapFilerFactory* factory : bitmapFilers()) {
        filer.reset(factory->create(*this, stream));
        // A stream shorter than the signature is left failed, and seekg does nothing in that
        // state, so clear comes first.
        stream.clear();
        stream.seekg(start);
        if (filer)
            break;
    }
    if (!filer)
        throw EBitmap("Unknown file format");
    UpdateScope scope(*this);
    filer->read(stream);
    changed();
}

void Bitmap::load(std::string_view name)
{
    decodedScale = 1;
    std::string chosen(name);
    const std::string hiRes = makeHiResName(name);
    // The high-resolution variant is taken when the scale is not 1, or at scale 1 when the plain
    // resource is missing.
    if (resourceExists(hiRes) && (std::fabs(scale() - 1) > 1.1920929e-7f || !resourceExists(name))) {
        chosen = hiRes;
        decodedScale = 2;
    }
    UpdateScope scope(*this);
    std::unique_ptr<std::istream> stream = openResourceStream(chosen);
    readWithFilers(*stream);
    dropSource();
    sourcePixels = pixelBlock;
    sourceWidth = bounds.right;
    sourceHeight = bounds.bottom;
    rescaleToBacking();
}

} // namespace gui
