#pragma once
// Image readers: a registry of factories that recognise a format from the
// first bytes of a stream, and the PNG reader (8-bit RGB and RGBA, not
// interlaced) on zlib, with the gamma table and premultiplication.
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include <zlib.h>

namespace gui {

class Bitmap;

class BitmapFiler
{
public:
    virtual ~BitmapFiler() = default;
    // Fills the target bitmap or throws EBitmap.
    virtual void read(std::istream& stream) = 0;
};

class BitmapFilerFactory
{
public:
    virtual ~BitmapFilerFactory() = default;
    // A new reader for the bitmap when the stream holds this format, else null.
    virtual BitmapFiler* create(Bitmap& bitmap, std::istream& stream) = 0;
};

// The registered factories in registration order (the PNG reader).
std::vector<BitmapFilerFactory*>& bitmapFilers();
void registerPngFiler();

// Multiplies every image's gamma exponent; the editor frame sets 1.
float& imageGammaFactor();
// The exponent the PNG gamma table was last built for (-1 before the first image).
float pngGammaExponent();

class PNGFilerFactory : public BitmapFilerFactory
{
public:
    BitmapFiler* create(Bitmap& bitmap, std::istream& stream) override;
};

class PNGFiler : public BitmapFiler
{
public:
    // Images beyond these are refused as unsupported before any allocation.
    static constexpr std::int64_t maximumSide = 16384;
    static constexpr std::int64_t maximumPixels = std::int64_t(1) << 26;

    explicit PNGFiler(Bitmap& target) : target(target) {}
    ~PNGFiler() override;
    PNGFiler(const PNGFiler&) = delete;
    PNGFiler& operator=(const PNGFiler&) = delete;

    void read(std::istream& stream) override;

private:
    void readChunkHeader();
    void readBytes(void* data, std::size_t count);
    void fillInput();
    void decodeRows();

    Bitmap& target;
    unsigned char input[1024] {};
    std::int64_t chunkLength = 0;
    char chunkType[4] {};
    std::int64_t chunkRemaining = 0;
    std::int32_t height = 0;
    std::int64_t nextChunk = 0;
    std::int32_t bytesPerPixel = 0;
    std::istream* stream = nullptr;
    std::int32_t width = 0;
    std::unique_ptr<z_stream> inflater;
    bool inflaterOpen = false;
};

} // namespace gui
