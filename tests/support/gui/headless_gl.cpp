#include "support/gui/headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <vector>

namespace gui::test {

HeadlessGL::HeadlessGL(std::int32_t width, std::int32_t height) : w(width), h(height)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        reason = "no eglGetPlatformDisplayEXT";
        return;
    }
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        reason = "no surfaceless EGL display";
        return;
    }
    display = d;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                       EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig c = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d, configAttributes, &c, 1, &count) || count < 1) {
        reason = "no RGBA8 pbuffer configuration";
        return;
    }
    config = c;
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(d, c, surfaceAttributes);
    if (s == EGL_NO_SURFACE) {
        reason = "no pbuffer";
        return;
    }
    surface = s;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        reason = "no desktop OpenGL";
        return;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext x = eglCreateContext(d, c, EGL_NO_CONTEXT, contextAttributes);
    if (x == EGL_NO_CONTEXT) {
        reason = "no compatibility context";
        return;
    }
    context = x;
    if (!makeCurrent())
        reason = "context not made current";
}

HeadlessGL::~HeadlessGL()
{
    if (display == nullptr)
        return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != nullptr)
        eglDestroyContext(display, context);
    if (surface != nullptr)
        eglDestroySurface(display, surface);
    eglReleaseThread();
}

bool HeadlessGL::makeCurrent()
{
    current = context != nullptr && eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
    return current;
}

void* HeadlessGL::lookup(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

GLFunctions HeadlessGL::functions()
{
    GLFunctions f = GLFunctions::system();
    f.getProcAddress = lookup;
    return f;
}

void HeadlessGL::readPixels(Bitmap& into)
{
    into.setPixelSize(w, h);
    std::vector<Pixel> rows(std::size_t(w) * std::size_t(h));
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    Pixel* out = into.pixels();
    for (std::int32_t y = 0; y < h; ++y) {
        const Pixel* row = rows.data() + std::size_t(h - 1 - y) * std::size_t(w);
        for (std::int32_t x = 0; x < w; ++x)
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = row[x] ^ 0xFF000000u;
    }
    into.transparency = true;
}

} // namespace gui::test
