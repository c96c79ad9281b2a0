/*
 * Turns a font request into a sized face that can measure and draw single glyphs. A Session takes
 * the library's lock, and its face() asks load() for the request's family and style, which either
 * come from the cache or go through fontconfig to a file that FreeType opens. face() then sets the
 * pixel size and works out the line metrics afresh on each call, since size is not part of the
 * cache key. Styles that the matched file lacks are imitated glyph by glyph in loadGlyph, which
 * both measuring and drawing use, so advances fit what is drawn.
 */
#include "platform/fonts/font_library.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>

namespace platform {

// One opened font file and face index. Several styles may share it, so its pixel size is whatever
// the last successful Session::face() call on it set.
struct FontLibrary::Loaded {
    std::string path;
    int index = 0;
    FT_Face face = nullptr;
};

// The cached answer for one family and style; family holds the name as requested, which may be
// empty or differ from the matched one in face.
struct FontLibrary::Resolved {
    std::string family;
    bool bold = false;
    bool italic = false;
    // Not owned: points to an entry of loaded_, whose address stays fixed when that vector grows.
    Loaded* loaded = nullptr;
    FontFace face;
};

namespace {

FT_Face ftFace(void* face) { return static_cast<FT_Face>(face); }

// Rounds 26.6 fixed-point units (64 to a pixel) up: 64 gives 1, 65 gives 2.
int ceilPixels(FT_Pos v) { return int((v + 63) >> 6); }

// Loads the glyph with light (vertical) hinting and applies the synthetic
// styles the face lacks; false when FreeType refuses.
bool loadGlyph(FT_Face face, char32_t c, bool embolden, bool slant) {
    // Without a render flag an outline font stays an outline in the slot, which the two synthetic
    // styles below change before draw() rasterises it.
    if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_TARGET_LIGHT) != 0)
        return false;
    if (slant)
        FT_GlyphSlot_Oblique(face->glyph);
    if (embolden)
        FT_GlyphSlot_Embolden(face->glyph);
    return true;
}

}  // namespace

bool FontFace::hasGlyph(char32_t c) const { return FT_Get_Char_Index(ftFace(face_), FT_ULong(c)) != 0; }

int FontFace::advance(char32_t c) {
    FT_Face face = ftFace(face_);
    if (!loadGlyph(face, c, emboldenSynthetic_, slantSynthetic_))
        return 0;
    // Rounds 26.6 units to the nearest pixel: 480 (7.5 pixels) gives 8.
    return int((face->glyph->advance.x + 32) >> 6);
}

void FontFace::draw(char32_t c, int x, int baseline, std::uint8_t* coverage, int width, int height) {
    FT_Face face = ftFace(face_);
    if (!loadGlyph(face, c, emboldenSynthetic_, slantSynthetic_))
        return;
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT) != 0)
        return;
    const FT_Bitmap& b = face->glyph->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.buffer == nullptr)
        return;
    // bitmap_left and bitmap_top place the bitmap relative to the pen, with top counted upwards:
    // baseline 20 and bitmap_top 12 put the first row at y 8.
    const int left = x + face->glyph->bitmap_left;
    const int top = baseline - face->glyph->bitmap_top;
    for (int row = 0; row < int(b.rows); ++row) {
        const int y = top + row;
        if (y < 0 || y >= height)
            continue;
        // Rows are pitch bytes apart, which need not equal the bitmap's width.
        const unsigned char* src = b.buffer + std::ptrdiff_t(row) * b.pitch;
        std::uint8_t* dst = coverage + std::ptrdiff_t(y) * width;
        for (int col = 0; col < int(b.width); ++col) {
            const int px = left + col;
            if (px < 0 || px >= width)
                continue;
            // Overlapping glyphs: the darker coverage wins.
            dst[px] = std::max<std::uint8_t>(dst[px], src[col]);
        }
    }
}

FontLibrary& FontLibrary::shared() {
    // Kept for the life of the process: texts may render until the very end.
    static FontLibrary* library = new FontLibrary();
    return *library;
}

FontLibrary::FontLibrary() {
    FT_Library ft = nullptr;
    // On failure library_ stays null, and load() then finds no font.
    if (FT_Init_FreeType(&ft) == 0)
        library_ = ft;
    fontconfigReady_ = FcInit() == FcTrue;
}

// The lock is held until the Session ends. The mutex is not recursive, so a thread must not open a
// second Session on this library while it has one.
FontLibrary::Session::Session(FontLibrary& library) : library_(library), lock_(library.mutex_) {}

// The returned pointer refers to the cached entry, so a later call for the same family and style
// overwrites its metrics and size.
FontFace* FontLibrary::Session::face(const FontRequest& request) {
    Loaded* loaded = library_.load(request);
    if (!loaded)
        return nullptr;
    Resolved* r = nullptr;
    const std::string& family = request.family;
    for (auto& each : library_.resolved_)
        if (each->family == family && each->bold == request.bold && each->italic == request.italic)
            r = each.get();
    if (!r)
        return nullptr;
    FT_Face face = loaded->face;
    // Keeps a request with the default emPixels of 0 usable, as a size of 1.
    const int em = std::clamp(request.emPixels, 1, 2000);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(em)) != 0)
        return nullptr;
    FontMetrics m;
    m.ascent = ceilPixels(face->size->metrics.ascender);
    // FreeType gives the descender as a negative number below the baseline, hence the sign change.
    m.descent = ceilPixels(-face->size->metrics.descender);
    if (m.ascent + m.descent <= 0) {
        m.ascent = em;
        m.descent = 0;
    }
    if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) {
        // Scales font units to pixels. At em 16 with 2048 units, a thickness of 90 is 0.7 and
        // becomes 1; a position of -130 puts the centre 1.02 below the baseline, so the top row is
        // round(0.52) = 1.
        const double unit = double(em) / double(face->units_per_EM);
        const double thickness = std::max(1.0, std::round(face->underline_thickness * unit));
        const double centre = -face->underline_position * unit;
        m.underlineThickness = int(thickness);
        m.underlineTop = int(std::round(centre - thickness / 2));
    } else {
        m.underlineThickness = std::max(1, em / 14);
        m.underlineTop = std::max(1, m.descent / 2);
    }
    // Keeps the underline below the baseline and, where there is room, inside the descent. The
    // inner max keeps the upper bound from falling under 1, which std::clamp requires.
    m.underlineTop = std::clamp(m.underlineTop, 1, std::max(1, m.descent - m.underlineThickness));
    r->face.face_ = face;
    r->face.metrics_ = m;
    return &r->face;
}

// Success leaves an entry in resolved_, which Session::face() looks up afterwards. Failures are
// not cached, so the next request tries again.
FontLibrary::Loaded* FontLibrary::load(const FontRequest& request) {
    for (auto& each : resolved_)
        if (each->family == request.family && each->bold == request.bold && each->italic == request.italic)
            return each->loaded;
    if (!library_)
        return nullptr;

    std::string path;
    int index = 0;
    std::string matchedFamily;
    bool emboldenSynthetic = false, slantSynthetic = false;
    if (fontconfigReady_) {
        const std::string family = request.family.empty() ? defaultFamily() : request.family;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Both substitutions must come before FcFontMatch: they apply the configured aliases and
        // fill in the properties left unset.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* file = nullptr;
            // The returned text belongs to match, so it is copied before the pattern is destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
                path = reinterpret_cast<const char*>(file);
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
                matchedFamily = reinterpret_cast<const char*>(name);
            // These values stand when the match does not state its weight or slant, so a bold or
            // italic request then gets the synthetic style.
            int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(match, FC_SLANT, 0, &slant);
            emboldenSynthetic = request.bold && weight < FC_WEIGHT_DEMIBOLD;
            slantSynthetic = request.italic && slant == FC_SLANT_ROMAN;
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    if (path.empty())
        return nullptr;

    Loaded* loaded = nullptr;
    // Different requests can match the same file, for example two unknown families; they then
    // share one FT_Face.
    for (auto& each : loaded_)
        if (each->path == path && each->index == index)
            loaded = each.get();
    if (!loaded) {
        FT_Face face = nullptr;
        if (FT_New_Face(static_cast<FT_Library>(library_), path.c_str(), FT_Long(index), &face) != 0)
            return nullptr;
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        auto made = std::make_unique<Loaded>();
        made->path = path;
        made->index = index;
        made->face = face;
        loaded = made.get();
        loaded_.push_back(std::move(made));
    }
    auto r = std::make_unique<Resolved>();
    r->family = request.family;
    r->bold = request.bold;
    r->italic = request.italic;
    r->loaded = loaded;
    r->face.family_ = matchedFamily.empty() && loaded->face->family_name ? loaded->face->family_name : matchedFamily;
    r->face.emboldenSynthetic_ = emboldenSynthetic;
    r->face.slantSynthetic_ = slantSynthetic;
    resolved_.push_back(std::move(r));
    return loaded;
}

}  // namespace platform
