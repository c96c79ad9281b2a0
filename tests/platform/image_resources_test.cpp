// The editor's images: every SVG source below resources/images is rendered at
// build time and embedded; these tests read the embedded PNG bytes directly.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The macro must expand to something a path can be built from. The folder is read while the tests
// run, so it has to be there then too, not just at build time.
const std::filesystem::path sourceFolder = QX_IMAGE_SOURCES;

// Folds ASCII letters by arithmetic and leaves other bytes as they are, so the result does not
// depend on the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// A file that cannot be opened reads as an empty string, with no error raised here.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Source
{
    std::string name; // "Background"
    int width = 0;
    int height = 0;
};

// Finds the attribute by text search. The space put before the name keeps "width" from matching
// inside "stroke-width". stoi stops at the first character that is no digit, so width="100px"
// gives 100. A missing attribute gives -1, which the size checks of the first test reject.
int svgDimension(const std::string& root, const std::string& attribute)
{
    const std::string key = " " + attribute + "=\"";
    const std::size_t at = root.find(key);
    if (at == std::string::npos)
        return -1;
    return std::stoi(root.substr(at + key.size()));
}

std::vector<Source> sources()
{
    std::vector<Source> list;
    for (const auto& entry : std::filesystem::directory_iterator(sourceFolder)) {
        if (entry.path().extension() != ".svg")
            continue;
        const std::string text = readFile(entry.path());
        const std::size_t open = text.find("<svg");
        // Keeps just the opening tag, so that a width or height on an inner element cannot be
        // taken for the image's own.
        const std::string root = text.substr(open, text.find('>', open) - open);
        list.push_back({entry.path().stem().string(), svgDimension(root, "width"), svgDimension(root, "height")});
    }
    // Directory iteration has no fixed order; sorting makes the failures come out in the same
    // order on each run.
    std::sort(list.begin(), list.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
    return list;
}

// Image names ("Name.png") listed for a plain 1x image.
std::set<std::string> manifest()
{
    std::set<std::string> names;
    std::istringstream in(readFile(sourceFolder / "1x.txt"));
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        // On a blank line find_first_not_of gives npos and the erase empties it; the next erase
        // then starts at npos + 1, which is 0. The '\r' in the set copes with CRLF line ends.
        line.erase(0, line.find_first_not_of(" \t\r"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

// The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as an int, would
// run into the sign bit. Bytes 00 00 07 D0 give 2000.
std::uint32_t bigEndian(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Filled while the chunks are walked, so the sizes may already be set although the image turns out
// damaged; wellFormed has to be looked at first.
struct PngHeader
{
    bool wellFormed = false; // signature, IHDR first, whole chunks, IEND last at the very end
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colourType = 0;
    int interlace = 0;
    std::vector<std::string> chunks;
};

// Steps from chunk to chunk by their lengths and does not check the CRCs. Any return before a
// final IEND leaves wellFormed false.
PngHeader readPngHeader(const EmbeddedResource& r)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PngHeader h;
    const std::size_t size = r.size();
    // 8 bytes of signature and 25 of IHDR: length 4, type 4, data 13, CRC 4.
    if (size < 8 + 25 || !std::equal(signature, signature + 8, r.begin))
        return h;
    std::size_t at = 8;
    // A chunk takes 12 bytes besides its data. This condition also keeps the subtraction below
    // from wrapping under zero.
    while (at + 12 <= size) {
        const std::uint32_t length = bigEndian(r.begin + at);
        if (length > size - at - 12)
            return h;
        const std::string type(reinterpret_cast<const char*>(r.begin + at + 4), 4);
        const unsigned char* data = r.begin + at + 8;
        if (h.chunks.empty()) {
            if (type != "IHDR" || length != 13)
                return h;
            h.width = bigEndian(data);
            h.height = bigEndian(data + 4);
            // Offsets into the 13 IHDR bytes, whose length was checked above; bytes 10 and 11,
            // compression and filter, are passed over.
            h.depth = data[8];
            h.colourType = data[9];
            h.interlace = data[12];
        }
        h.chunks.push_back(type);
        at += 12 + length;
        if (type == "IEND") {
            // Bytes behind IEND leave at smaller than size, so they count as malformed.
            h.wellFormed = at == size;
            return h;
        }
    }
    return h;
}

// A failed ASSERT leaves only this helper, not the calling test, so callers that go on to use the
// resource must check it again.
void expectReadableImage(const std::string& name, int width, int height)
{
    SCOPED_TRACE(name);
    const EmbeddedResource* r = findResource(name);
    ASSERT_NE(r, nullptr);
    const PngHeader h = readPngHeader(*r);
    ASSERT_TRUE(h.wellFormed);
    EXPECT_EQ(h.width, std::uint32_t(width));
    EXPECT_EQ(h.height, std::uint32_t(height));
    // What the image reader takes: 8-bit RGB or RGBA, not interlaced, and no
    // gamma of its own (the reader's default exponent applies).
    EXPECT_EQ(h.depth, 8);
    EXPECT_TRUE(h.colourType == 2 || h.colourType == 6) << h.colourType;
    EXPECT_EQ(h.interlace, 0);
    for (const char* unwanted : {"gAMA", "iCCP", "sRGB", "cHRM"})
        EXPECT_EQ(std::count(h.chunks.begin(), h.chunks.end(), unwanted), 0) << unwanted;
}

// Checks both ways: from each source to its embedded images, then from each listed name back to a
// source, so that an entry left behind by a removed SVG is noticed.
TEST(ImageResources, EverySourceIsEmbeddedAtDoubleSizeAndAtItsOwnSizeOnlyWhenListed)
{
    const std::vector<Source> list = sources();
    ASSERT_FALSE(list.empty());
    const std::set<std::string> single = manifest();
    for (const Source& s : list) {
        SCOPED_TRACE(s.name);
        // Stops on the -1 of a missing attribute before the sizes are doubled and compared as
        // unsigned numbers.
        ASSERT_GT(s.width, 0);
        ASSERT_GT(s.height, 0);
        expectReadableImage(s.name + "_2x.png", 2 * s.width, 2 * s.height);
        const std::string plain = s.name + ".png";
        if (single.count(plain) != 0)
            expectReadableImage(plain, s.width, s.height);
        else
            EXPECT_EQ(findResource(plain), nullptr);
    }
    for (const std::string& name : single) {
        SCOPED_TRACE(name);
        // Cuts the four characters of ".png": "LogoBar.png" becomes "LogoBar.svg".
        EXPECT_TRUE(std::filesystem::exists(sourceFolder / (name.substr(0, name.size() - 4) + ".svg")));
    }
}

TEST(ImageResources, NamesAreUniqueIgnoringCase)
{
    std::set<std::string> seen;
    // The array ends with an entry whose name is null. insert reports false in second when the
    // folded name is already in the set.
    for (const EmbeddedResource* r = embeddedResources; r->name; ++r)
        EXPECT_TRUE(seen.insert(upper(r->name)).second) << r->name;
    std::set<std::string> sourceNames;
    for (const Source& s : sources())
        EXPECT_TRUE(sourceNames.insert(upper(s.name)).second) << s.name;
}

TEST(ImageResources, FirstImagesHaveTheirSizesAndAreOpaque)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
    };
    // The bottom bar less its two 110-column ends is as wide as the smallest
    // editor (its ends stretch over wider windows) and the top strip as wide
    // as the largest; the editor frame settles the bottom bar's height.
    const int barHeight = [] {
        for (const Source& s : sources())
            if (s.name == "BottomBar")
                return s.height;
        // No such source: 0 then fails the lower bound below.
        return 0;
    }();
    EXPECT_GE(barHeight, 24);
    EXPECT_LE(barHeight, 36);
    for (const Case& c : {Case{"Background_2x.png", 2000, 1320}, Case{"BottomBar_2x.png", 1800, 2 * barHeight},
                        Case{"LogoBar_2x.png", 2000, 76}, Case{"LogoBar.png", 1000, 38}}) {
        expectReadableImage(c.name, c.width, c.height);
        const EmbeddedResource* r = findResource(c.name);
        ASSERT_NE(r, nullptr);
        // Stricter than the helper, which accepts colour type 6 (RGBA) as well as 2 (RGB).
        EXPECT_EQ(readPngHeader(*r).colourType, 2) << c.name << " has an alpha channel";
    }
}

} // namespace
