#pragma once
// Faces found by fontconfig and rasterised by FreeType. One FreeType library
// and one face cache serve the whole process; FreeType objects are not safe
// to share between threads, so every use happens inside a Session, which
// holds the library's lock (the UI thread and a render thread both draw text).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// A font as the GUI asks for it.
struct FontRequest {
    std::string family;  // empty: the default face
    bool bold = false;
    bool italic = false;
    int emPixels = 0;  // em height in device pixels
};

// Line metrics of a face at one size, in whole device pixels.
struct FontMetrics {
    int ascent = 0;   // baseline below the line's top
    int descent = 0;  // line's bottom below the baseline
    int underlineTop = 0;  // first row of the underline, below the baseline
    int underlineThickness = 1;
    int lineHeight() const { return ascent + descent; }
};

class FontLibrary;

// A face at one pixel size; valid while its Session lives.
class FontFace {
public:
    const std::string& family() const { return family_; }
    const FontMetrics& metrics() const { return metrics_; }
    bool hasGlyph(char32_t c) const;
    // Horizontal advance in whole pixels (hinted).
    int advance(char32_t c);
    // Adds the glyph's coverage at the pen position (x, baseline y) into an
    // 8-bit buffer of width x height, clipped to it.
    void draw(char32_t c, int x, int baseline, std::uint8_t* coverage, int width, int height);

private:
    friend class FontLibrary;
    void* face_ = nullptr;  // FT_Face
    std::string family_;
    FontMetrics metrics_;
    bool emboldenSynthetic_ = false;
    bool slantSynthetic_ = false;
};

class FontLibrary {
public:
    // The process's library (created on first use, kept for the process).
    static FontLibrary& shared();

    class Session {
    public:
        explicit Session(FontLibrary& library = FontLibrary::shared());
        // The face asked for (fontconfig's best match: an unknown family
        // falls back to the default); null only when no font can be loaded.
        FontFace* face(const FontRequest& request);

    private:
        FontLibrary& library_;
        std::lock_guard<std::mutex> lock_;
    };

    // The family the default face comes from.
    static const char* defaultFamily() { return "DejaVu Sans"; }

private:
    FontLibrary();
    struct Resolved;
    struct Loaded;
    Loaded* load(const FontRequest& request);

    std::mutex mutex_;
    void* library_ = nullptr;  // FT_Library
    bool fontconfigReady_ = false;
    std::vector<std::unique_ptr<Resolved>> resolved_;
    std::vector<std::unique_ptr<Loaded>> loaded_;
    FontFace current_;
};

}  // namespace platform
