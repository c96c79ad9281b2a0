/*
 * Feeds PNG bytes made in memory to the bitmap reader and checks the pixels or the error text that
 * come out. Most tests configure a PngBuilder, build the bytes and pass them through messageOf,
 * which turns a read failure into a string. Others cut or alter valid bytes, decode the writer's
 * output with zlib, or register bytes as named resources so that load can pick a variant for the
 * device scale. The reader's gamma exponent and the resource overrides outlast a single bitmap, so
 * the order of reads and the removal of overrides matter.
 */
#include "gui/render/png_filer.h"

#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/maths/random.h"
#include "gui/core/bitmap.h"
#include "gui/render/png_writer.h"
#include "platform/resources.h"
#include "support/gui/png_builder.h"

using namespace gui;
using testsupport::PngBuilder;

namespace {

// An empty result means the read succeeded. Only EBitmap is caught, so any other exception fails
// the calling test, and b keeps whatever the read left in it for later checks.
std::string messageOf(Bitmap& b, const std::string& bytes)
{
    std::istringstream in(bytes);
    try {
        b.readWithFilers(in);
    } catch (const EBitmap& e) {
        return e.what();
    }
    return "";
}

Pixel at(const Bitmap& b, int x, int y) { return b.pixels()[y * b.pixelWidth() + x]; }

// The reference gamma mapping without gAMA.
std::uint32_t defaultGamma(int v) { return std::uint32_t(int(std::pow(float(v) * (1.0f / 255.0f), 1.0101010f) * 255.0f)); }

// Registers resource bytes for the length of one test. The table is shared, so the destructor
// takes the names out again; it erases entries and does not bring back earlier values.
struct OverrideScope
{
    std::vector<std::string> names;
    void add(const std::string& name, const std::string& bytes)
    {
        resourceOverrides()[name] = bytes;
        names.push_back(name);
    }
    ~OverrideScope()
    {
        for (const std::string& n : names)
            resourceOverrides().erase(n);
    }
};

} // namespace

TEST(PngFilerTest, RgbIsOpaque)
{
    PngBuilder png;
    png.colourType = 2;
    Bitmap b;
    EXPECT_EQ(messageOf(b, png.build()), "");
    ASSERT_EQ(b.pixelBounds(), PixelRect(0, 0, 4, 3));
    EXPECT_FALSE(b.hasTransparency());
    // Stored colours pass through the gamma mapping even without a gAMA chunk, so the 80 in the
    // data is expected as 79.
    EXPECT_EQ(at(b, 2, 1), makePixel(0, defaultGamma(80), defaultGamma(60), defaultGamma(200)));
}

TEST(PngFilerTest, AlphaMakesTransparency)
{
    PngBuilder png;
    png.pixel = [](std::uint32_t x, std::uint32_t y) {
        // Column 3 is fully transparent, pixel (1, 1) has alpha 254 and the rest are opaque.
        return std::vector<std::uint8_t> {100, 50, 25, std::uint8_t(x == 1 && y == 1 ? 254 : (x == 3 ? 0 : 255))};
    };
    Bitmap b;
    EXPECT_EQ(messageOf(b, png.build()), "");
    EXPECT_TRUE(b.hasTransparency());
    EXPECT_EQ(at(b, 3, 0), transparentPixel);
    // Pixels hold transparency, not alpha: 255 - 254 = 1.
    EXPECT_EQ(pixelT(at(b, 1, 1)), 1u);
    // Gamma comes before the multiplication by alpha: 100 maps to 99, and 99 * 254 is then divided
    // by 255.
    EXPECT_EQ(pixelR(at(b, 1, 1)), div255(defaultGamma(100) * 254));
}

TEST(PngFilerTest, DefaultGammaTable)
{
    PngBuilder png;
    png.colourType = 2;
    png.width = 4;
    png.height = 1;
    png.pixel = [](std::uint32_t x, std::uint32_t) {
        const std::uint8_t v[] = {128, 1, 254, 255};
        return std::vector<std::uint8_t> {v[x], 0, 0, 255};
    };
    float exponent = 0;
    // The case without a gAMA chunk has to run first, because it records the exponent the other
    // three are compared with. Values of 0 and -5 must act as if the chunk were absent.
    for (std::optional<std::int32_t> gamma : {std::optional<std::int32_t>(), std::optional<std::int32_t>(45000),
                                              std::optional<std::int32_t>(0), std::optional<std::int32_t>(-5)}) {
        png.gamma = gamma;
        Bitmap b;
        ASSERT_EQ(messageOf(b, png.build()), "");
        // 45000 gives the same exponent within the tolerance: the table is not rebuilt.
        if (!gamma)
            exponent = pngGammaExponent();
        EXPECT_EQ(pngGammaExponent(), exponent);
        // The result is truncated, not rounded: 128 maps to about 127.1 and 254 to about 253.99,
        // which become 127 and 253.
        EXPECT_EQ(pixelR(at(b, 0, 0)), 127u);
        EXPECT_EQ(pixelR(at(b, 1, 0)), 0u);
        EXPECT_EQ(pixelR(at(b, 2, 0)), 253u);
        EXPECT_EQ(pixelR(at(b, 3, 0)), 255u);
    }
    // gAMA counts in units of 1/100000, so this stands for 1.0 and the exponent 1 / 2.2 lifts 128
    // to about 186.
    png.gamma = 100000; // exponent 0.45: brighter
    Bitmap b;
    ASSERT_EQ(messageOf(b, png.build()), "");
    EXPECT_GT(pixelR(at(b, 0, 0)), 150u);
}

TEST(PngFilerTest, SplitDataAndFilters)
{
    PngBuilder png;
    png.width = 9;
    png.height = 7;
    png.gamma = 100000;
    png.pixel = [](std::uint32_t x, std::uint32_t y) {
        return std::vector<std::uint8_t> {std::uint8_t(x * 29 + y), std::uint8_t(y * 37), std::uint8_t(x * y), std::uint8_t(255 - x)};
    };
    // The unsplit, unfiltered image is the reference; later builds change only how the same pixels
    // are stored.
    Bitmap whole;
    ASSERT_EQ(messageOf(whole, png.build()), "");
    // Every byte of compressed data gets its own IDAT chunk, so the reader has to carry its
    // decoding state across chunk borders.
    png.idatChunkSize = 1;
    Bitmap split;
    ASSERT_EQ(messageOf(split, png.build()), "");
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(split.pixels()[i], whole.pixels()[i]);
    png.idatChunkSize = 0;
    png.filterData = true;
    // Filters 1 to 4 are Sub, Up, Average and Paeth. With filterData set the rows are really
    // filtered, so the reader must undo each one to match the reference.
    for (int filter = 1; filter <= 4; ++filter) {
        png.filter = filter;
        Bitmap f;
        ASSERT_EQ(messageOf(f, png.build()), "") << filter;
        for (int i = 0; i < 63; ++i)
            ASSERT_EQ(f.pixels()[i], whole.pixels()[i]) << filter << " " << i;
    }
    // An unknown filter type leaves the bytes as stored.
    png.filterData = false;
    png.filter = 7;
    Bitmap seven;
    ASSERT_EQ(messageOf(seven, png.build()), "");
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(seven.pixels()[i], whole.pixels()[i]);
}

TEST(PngFilerTest, UnsupportedFormats)
{
    // The cases cover 16-bit samples, the colour types for grey, palette and grey with alpha,
    // interlacing, an empty width, oversized images, and a width that would be negative as a
    // signed 32-bit number.
    struct Case
    {
        int depth, colour, interlace;
        std::uint32_t width, height;
    } cases[] = {{16, 6, 0, 4, 3}, {8, 0, 0, 4, 3}, {8, 3, 0, 4, 3}, {8, 4, 0, 4, 3}, {8, 6, 1, 4, 3},
                 {8, 6, 0, 0, 3}, {8, 6, 0, 16385, 1}, {8, 6, 0, 10000, 10000}, {8, 6, 0, 0x80000000u, 1}};
    for (const Case& c : cases) {
        PngBuilder png;
        png.bitDepth = c.depth;
        png.colourType = c.colour;
        png.interlace = c.interlace;
        png.width = c.width;
        png.height = c.height;
        png.pixel = [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t> {0, 0, 0, 0}; };
        // Building the full file would mean producing rows for as many as 100 million pixels, so
        // these cases stop after the IHDR chunk.
        if (c.width > 100 || c.height > 100) {
            // Only the header matters: no rows are ever read.
            std::string out("\x89PNG\r\n\x1a\n", 8);
            PngBuilder::chunk(out, "IHDR", png.header());
            Bitmap b;
            EXPECT_EQ(messageOf(b, out), "Unsupported PNG format") << c.width;
            continue;
        }
        Bitmap b;
        EXPECT_EQ(messageOf(b, png.build()), "Unsupported PNG format") << c.depth << " " << c.colour;
    }
}

TEST(PngFilerTest, SignatureAndStructureErrors)
{
    // One bitmap serves all the failing reads, so each must report its own error whatever the
    // previous one left behind.
    Bitmap b;
    EXPECT_EQ(messageOf(b, "GIF89a..."), "Unknown file format");
    EXPECT_EQ(messageOf(b, ""), "Unknown file format");
    PngBuilder png;
    const std::string good = png.build();
    // The first chunk must be IHDR.
    std::string noHeader = good.substr(0, 8);
    // The first 8 bytes are the PNG signature, so this makes a well-formed chunk the first one,
    // but of the wrong type.
    PngBuilder::chunk(noHeader, "gAMA", std::string(4, '\0'));
    EXPECT_EQ(messageOf(b, noHeader), "Invalid PNG image");
    // End of data before any IDAT; IEND before IDAT.
    std::string headerOnly = good.substr(0, 8);
    PngBuilder::chunk(headerOnly, "IHDR", png.header());
    EXPECT_EQ(messageOf(b, headerOnly), "Invalid PNG image");
    std::string endFirst = headerOnly;
    PngBuilder::chunk(endFirst, "IEND", "");
    EXPECT_EQ(messageOf(b, endFirst), "Invalid PNG image");
    // A chunk length above 2^31 - 1.
    std::string huge = headerOnly;
    // The explicit count of 8 is needed because the text contains zero bytes, at which a plain C
    // string would end. The length field reads 0x80000010.
    huge += std::string("\x80\x00\x00\x10gAMA", 8);
    EXPECT_EQ(messageOf(b, huge), "Invalid PNG image");
    // A length that, read as a signed number, would step back onto the same header.
    std::string backwards = headerOnly;
    // As a signed number 0xFFFFFFF4 is -12, which cancels the 12 bytes of length, type and
    // checksum around a chunk's data; a reader that skipped by it would never move on.
    backwards += std::string("\xFF\xFF\xFF\xF4zzzz", 8);
    EXPECT_EQ(messageOf(b, backwards), "Invalid PNG image");
    // Image data continuing in another chunk type.
    PngBuilder split;
    split.idatChunkSize = 5;
    std::string broken = split.build();
    // The inner search finds the first IDAT and the + 4 steps past its tag, so the outer one lands
    // on the second. The replacement is also four letters long, which keeps later offsets in
    // place.
    const std::size_t second = broken.find("IDAT", broken.find("IDAT") + 4);
    broken.replace(second, 4, "tEXt");
    EXPECT_EQ(messageOf(b, broken), "Invalid PNG image");
    // Undecoded rows are transparent.
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 4, 3));
    // The bitmap already has its full 4 x 3 size when the read fails, and its last pixel, which
    // was never reached, must read as transparent.
    EXPECT_EQ(at(b, 3, 2), transparentPixel);
}

TEST(PngFilerTest, EveryTruncationFailsCleanly)
{
    PngBuilder png;
    png.width = 7;
    png.height = 5;
    png.idatChunkSize = 13;
    const std::string good = png.build();
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bitmap b;
        // Lengths from 0 to one byte short of the file are tried, each with a fresh bitmap so that
        // no pixels carry over.
        const std::string message = messageOf(b, good.substr(0, n));
        // Up to the image data nothing can be decoded; later cuts may only lose the end.
        if (n < good.find("IDAT") + 8) {
            EXPECT_NE(message, "") << n;
        }
        // A cut before the size is known may leave no pixel block. Where there is one, each pixel
        // must be fully opaque or fully transparent, with nothing in between.
        if (b.pixels() != nullptr) {
            for (int i = 0; i < b.pixelWidth() * b.pixelHeight(); ++i)
                ASSERT_TRUE(pixelT(b.pixels()[i]) == 255 || pixelT(b.pixels()[i]) == 0);
        }
    }
}

TEST(PngFilerTest, MutatedFilesGiveAnImageOrAnError)
{
    // The fixed seed makes each run produce the same mutations, so a failing round can be
    // repeated.
    RandomGenerator random(2024);
    // The two fixtures take different paths: one has alpha and a gamma chunk, the other is RGB
    // with Paeth filtering and data split into 7-byte chunks.
    PngBuilder a, c;
    a.width = 6;
    a.height = 6;
    a.gamma = 45455;
    c.colourType = 2;
    c.idatChunkSize = 7;
    c.filter = 4;
    c.filterData = true;
    const std::string fixtures[] = {a.build(), c.build()};
    int images = 0, errors = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = fixtures[round % 2];
        const int edits = 1 + random.next() % 4;
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = std::size_t(random.next()) % bytes.size();
            switch (random.next() % 3) {
            case 0: bytes[at] = char(random.next()); break;
            case 1: bytes[at] = char(bytes[at] ^ (1 << (random.next() % 8))); break;
            // Erasing shifts everything behind it, which puts chunk lengths out of step with the
            // data; near the end, erase stops at the last byte.
            default: bytes.erase(at, std::size_t(random.next() % 8)); break;
            }
            // The next edit takes a remainder by bytes.size(), which must not be zero.
            if (bytes.empty())
                bytes = "x";
        }
        Bitmap b;
        std::istringstream in(bytes);
        try {
            b.readWithFilers(in);
            ++images;
        } catch (const EBitmap&) {
            ++errors;
        }
    }
    // Both outcomes have to occur, otherwise the mutations would be exercising only one side of
    // the reader.
    EXPECT_GT(images, 0);
    EXPECT_GT(errors, 0);
}

TEST(PngFilerTest, WriterRoundTrip)
{
    Bitmap b;
    b.setPixelSize(13, 7);
    for (int i = 0; i < 91; ++i)
        b.pixels()[i] = makePixel(0, std::uint32_t(i * 2), std::uint32_t(255 - i), std::uint32_t(i * 5 % 256));
    const std::string file = encodePng(b);
    ASSERT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // An independent decode: IHDR, one IDAT, unfiltered RGBA rows.
    ASSERT_EQ(file.substr(12, 4), "IHDR");
    const std::size_t idat = file.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A chunk's length is the four bytes in front of its type tag.
    const std::uint32_t length = PngBuilder::read32(file, idat - 4);
    // Each row is one filter byte plus 13 * 4 colour bytes, 53 in all, and the 7 rows make 371.
    std::string raw(7 * (13 * 4 + 1), '\0');
    uLongf rawSize = uLongf(raw.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                         reinterpret_cast<const Bytef*>(file.data() + idat + 4), length),
              Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (int y = 0; y < 7; ++y) {
        ASSERT_EQ(raw[std::size_t(y * 53)], 0);
        for (int x = 0; x < 13; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + y * 53 + 1 + x * 4);
            ASSERT_EQ(premultiply(Color(p[0], p[1], p[2], p[3])), b.pixels()[y * 13 + x]);
        }
    }
    // Read back through the reader it is an opaque image of the same size.
    Bitmap back;
    EXPECT_EQ(messageOf(back, file), "");
    // Only the size and opacity are compared on this way back; the exact colours were checked in
    // the decoded rows above.
    EXPECT_EQ(back.pixelBounds(), b.pixelBounds());
    EXPECT_FALSE(back.hasTransparency());
    // A bitmap without pixels encodes to an empty string, not even a signature.
    EXPECT_EQ(encodePng(Bitmap()), "");
}

TEST(PngFilerTest, LoadChoosesTheVariantForTheScale)
{
    PngBuilder normal, hiRes;
    normal.width = 10;
    normal.height = 4;
    hiRes.width = 20;
    hiRes.height = 8;
    OverrideScope overrides;
    // Only the double-size file exists at first, so scale 1 has to reduce its 20 x 8 pixels to 10
    // x 4.
    overrides.add("TestBar_2x.png", hiRes.build());
    DeviceBacking backing;
    {
        Bitmap b(&backing);
        b.load("TestBar.png");
        EXPECT_EQ(b.imageScale(), 2);
        EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 10, 4));
        EXPECT_FLOAT_EQ(b.logicalWidth(), 10);
    }
    // Added after the first load on purpose: from here on scale 1 finds a file of its own size and
    // must prefer it.
    overrides.add("TestBar.png", normal.build());
    {
        Bitmap b(&backing);
        int changes = 0;
        b.changedEvent.addHandler([&](void*) { ++changes; });
        b.load("TestBar.png");
        EXPECT_EQ(b.imageScale(), 1);
        // With matching scales nothing is resampled, so the bitmap shows the source block itself
        // and not a copy.
        EXPECT_EQ(b.pixels(), b.sourcePixelBlock());
        EXPECT_EQ(changes, 1);
    }
    backing.setDeviceScale(1.5f);
    {
        Bitmap b(&backing);
        b.load("TestBar.png");
        // At 1.5 the larger file is chosen although the 1x one exists, and reduced by 1.5 / 2: 20
        // x 8 becomes 15 x 6.
        EXPECT_EQ(b.imageScale(), 2);
        EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 15, 6));
    }
    Bitmap missing(&backing);
    EXPECT_THROW(missing.load("NoSuchImage.png"), EResource);
    overrides.add("Broken.png", "not an image");
    // A name that is not found raises EResource, while one that is found but does not decode
    // raises EBitmap, so callers can tell the two apart.
    EXPECT_THROW(missing.load("Broken.png"), EBitmap);
}
