#pragma once
// A desktop OpenGL compatibility context on Mesa's surfaceless EGL platform,
// drawing into a pbuffer: no display and no X server; Mesa's llvmpipe renders.
#include <cstdint>
#include <string>

#include "gui/core/bitmap.h"
#include "gui/gl/gl_functions.h"

namespace gui::test {

class HeadlessGL
{
public:
    HeadlessGL(std::int32_t width, std::int32_t height);
    ~HeadlessGL();
    HeadlessGL(const HeadlessGL&) = delete;
    HeadlessGL& operator=(const HeadlessGL&) = delete;

    // False with a reason in error() when no context could be made current.
    bool ok() const { return context != nullptr && current; }
    const std::string& error() const { return reason; }
    std::int32_t width() const { return w; }
    std::int32_t height() const { return h; }

    bool makeCurrent();
    // libGL's entry points with EGL's lookup for the extensions.
    static GLFunctions functions();
    static void* lookup(const char* name);

    // The pbuffer's pixels in the bitmap layout (premultiplied, T = 255 - alpha),
    // top row first; the bitmap takes the pbuffer's pixel size.
    void readPixels(Bitmap& into);

private:
    void* display = nullptr;
    void* config = nullptr;
    void* surface = nullptr;
    void* context = nullptr;
    bool current = false;
    std::int32_t w;
    std::int32_t h;
    std::string reason;
};

} // namespace gui::test
