#include "gui/x11/accelerated_windows_control.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "gui/render/pixel_snap.h"
#include "gui/core/bitmap.h"
#include "gui/core/user_interface.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace gui {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool differs(float a, float b) { return std::fabs(a - b) > 0.001f; }

bool hasExtension(const char* list, std::string_view name) {
    if (!list)
        return false;
    std::string_view all(list);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(' ', at);
        if (end == std::string_view::npos)
            end = all.size();
        if (all.substr(at, end - at) == name)
            return true;
        at = end + 1;
    }
    return false;
}

// The configuration of the window's visual: RGBA with 8 bits a colour,
// double-buffered, 8 alpha bits where the visual offers them.
GLXFBConfig chooseConfig(Display* dpy, int screen, VisualID visual) {
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(dpy, screen, attributes, &count);
    if (!configs)
        return nullptr;
    GLXFBConfig best = nullptr;
    int bestAlpha = -1;
    for (int i = 0; i < count; ++i) {
        int id = 0, alpha = 0, red = 0, green = 0, blue = 0;
        glXGetFBConfigAttrib(dpy, configs[i], GLX_VISUAL_ID, &id);
        glXGetFBConfigAttrib(dpy, configs[i], GLX_ALPHA_SIZE, &alpha);
        glXGetFBConfigAttrib(dpy, configs[i], GLX_RED_SIZE, &red);
        glXGetFBConfigAttrib(dpy, configs[i], GLX_GREEN_SIZE, &green);
        glXGetFBConfigAttrib(dpy, configs[i], GLX_BLUE_SIZE, &blue);
        if (VisualID(id) != visual || red != 8 || green != 8 || blue != 8)
            continue;
        int score = alpha == 8 ? 2 : alpha == 0 ? 1 : 0;
        if (score > bestAlpha) {
            best = configs[i];
            bestAlpha = score;
        }
    }
    XFree(configs);
    return best;
}

}  // namespace

AcceleratedWindowsControl::AcceleratedWindowsControl(UserInterface& ui, platform::X11Id parent,
                                                     const platform::X11Rect& rect, int32_t accelerationSetting,
                                                     const GLFunctions& functions)
    : WindowsControl(ui, parent, rect),
      accelerationSetting_(accelerationSetting),
      renderer_(&ui.deviceBacking, functions),
      canvas_(&renderer_) {
    createContext();
}

AcceleratedWindowsControl::~AcceleratedWindowsControl() {
    // Editors stop the thread with dropLock first; a thread still running
    // here must not outlive the control.
    if (renderThread_.joinable()) {
        RootControl::releaseLock();
        stopRenderThread(stateClose);
    }
    wake_.reset();
    frameDone_.reset();
    if (context_ && glDisplay_) {
        Display* dpy = glDisplay_->handle();
        if (!glDisplay_->broken()) {
            platform::X11Display::ErrorTrap trap(*glDisplay_);
            glXMakeCurrent(dpy, None, nullptr);
            glXDestroyContext(dpy, static_cast<GLXContext>(context_));
            trap.failed();
        }
        context_ = nullptr;
    }
    glDisplay_.reset();
}

void AcceleratedWindowsControl::createContext() {
    if (!window_ || !display_)
        return;
    display_->sync();  // the window exists on the server before another connection names it
    if (!glDisplay_)
        glDisplay_ = platform::X11Display::open(DisplayString(display_->handle()));
    if (!glDisplay_)
        return;
    Display* dpy = glDisplay_->handle();
    int errorBase = 0, eventBase = 0;
    if (!glXQueryExtension(dpy, &errorBase, &eventBase))
        return;
    platform::X11Display::ErrorTrap trap(*glDisplay_);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window_->id(), &attributes) || trap.failed() || !attributes.visual)
        return;
    VisualID visual = XVisualIDFromVisual(attributes.visual);
    int screen = XScreenNumberOfScreen(attributes.screen);
    if (!context_) {
        GLXFBConfig config = chooseConfig(dpy, screen, visual);
        if (!config)
            return;
        GLXContext context = glXCreateNewContext(dpy, config, GLX_RGBA_TYPE, nullptr, True);
        if (trap.failed() || !context)
            return;
        context_ = context;
        contextVisual_ = visual;
    } else if (visual != contextVisual_) {
        return;  // the context cannot draw into this window
    }
    GLXContext context = static_cast<GLXContext>(context_);
    if (!glXMakeCurrent(dpy, window_->id(), context) || trap.failed())
        return;
    // No waiting for the vertical blank. Drivers without either extension
    // (Mesa's software rasterisers) never wait in the swap.
    const char* extensions = glXQueryExtensionsString(dpy, screen);
    auto lookup = [&](const char* name) {
        return renderer_.functions().getProcAddress ? renderer_.functions().getProcAddress(name) : nullptr;
    };
    if (hasExtension(extensions, "GLX_EXT_swap_control")) {
        using SwapIntervalEXT = void (*)(Display*, GLXDrawable, int);
        if (auto set = reinterpret_cast<SwapIntervalEXT>(lookup("glXSwapIntervalEXT")))
            set(dpy, window_->id(), 0);
    } else if (hasExtension(extensions, "GLX_MESA_swap_control")) {
        using SwapIntervalMESA = int (*)(unsigned);
        if (auto set = reinterpret_cast<SwapIntervalMESA>(lookup("glXSwapIntervalMESA")))
            set(0);
    }
    if (!frameDone_ && renderer_.isAvailable(accelerationSetting_)) {
        wake_ = std::make_unique<platform::WaitableEvent>();
        frameDone_ = std::make_unique<platform::WaitableEvent>();
    }
    glXMakeCurrent(dpy, None, nullptr);
    trap.failed();
}

bool AcceleratedWindowsControl::makeCurrent() {
    if (!glDisplay_ || glDisplay_->broken() || !context_)
        return false;
    platform::X11Display::ErrorTrap trap(*glDisplay_);
    bool ok = glXMakeCurrent(glDisplay_->handle(), renderWindow_, static_cast<GLXContext>(context_));
    return !trap.failed() && ok;
}

void AcceleratedWindowsControl::releaseCurrent() {
    if (glDisplay_ && !glDisplay_->broken())
        glXMakeCurrent(glDisplay_->handle(), None, nullptr);
}

void AcceleratedWindowsControl::windowProc(const platform::X11Event& event) {
    RootControlLock scope(*this);
    WindowsControl::windowProc(event);
}

bool AcceleratedWindowsControl::fireTimer(int id) {
    RootControlLock scope(*this);
    return WindowsControl::fireTimer(id);
}

void AcceleratedWindowsControl::paintWindow() {
    // The window's paint: only when the server asks for the window's
    // contents (exposure, resize, full-screen switch).
    if (!window_ || !exposed_)
        return;
    RootControlLock scope(*this);
    exposed_ = false;
    if (!renderThread_.joinable()) {
        // The first frame in software, before the render thread exists.
        userInterface().dispatchNotifications(0);
        userInterface().fireFrameTimers();
        if (!window_)
            return;
        if (backBuffer_)
            paintDirtyRegion(backBuffer_->canvas());
        blit(nullptr);
        display_->flush();
    }
    invalidateRect(localRect);
    if (!renderThread_.joinable())
        startRenderThread();
}

void AcceleratedWindowsControl::startRenderThread() {
    if (!frameDone_ || !window_ || renderThread_.joinable())
        return;
    display_->sync();
    renderWindow_ = window_->id();
    renderState_.store(stateRun);
    try {
        renderThread_ = std::thread(threadEntry, this);
    } catch (...) {
        // The next paint tries again, in software meanwhile.
    }
}

void AcceleratedWindowsControl::stopRenderThread(int32_t state) {
    if (!renderThread_.joinable())
        return;
    renderState_.store(state);
    wake_->set();
    renderThread_.join();
    wake_->reset();
    renderState_.store(stateRun);
}

void AcceleratedWindowsControl::threadEntry(AcceleratedWindowsControl* control) { control->renderLoop(); }

bool AcceleratedWindowsControl::renderFrame() {
    lock();
    LockGuard guard(this);
    ++framesRun_;
    userInterface().dispatchNotifications(0);
    userInterface().fireFrameTimers();
    bool drawn = false;
    if (!dirtyRegion.isEmpty() && !inFullScreenTransition) {
        platform::X11Display::ErrorTrap trap(*glDisplay_);
        XWindowAttributes attributes{};
        bool viewable = XGetWindowAttributes(glDisplay_->handle(), renderWindow_, &attributes) && !trap.failed() &&
                        attributes.map_state == IsViewable;
        if (viewable) {
            float s = interfaceScale();
            PixelRect device(snapToPixel(localRect.left, s), snapToPixel(localRect.top, s), snapToPixel(localRect.right, s),
                             snapToPixel(localRect.bottom, s));
            if (isFullScreenWindow()) {
                // The popup's extra row lies below the frame.
                device.top += 1;
                device.bottom += 1;
            }
            renderer_.beginFrame(device);
            const Point origin = canvas_.translation.get();
            if (differs(origin.x, 0) || differs(origin.y, 0))
                canvas_.translation = Point(0, 0);
            const Rect clip = canvas_.clip.get();
            if (differs(clip.left, localRect.left) || differs(clip.top, localRect.top) ||
                differs(clip.right, localRect.right) || differs(clip.bottom, localRect.bottom))
                canvas_.clip = localRect;
            paintTree(canvas_);
            dirtyRegion = {};
            drawn = true;
            ++framesDrawn_;
        }
    }
    if (frameDone_)
        frameDone_->set();
    return drawn;
}

void AcceleratedWindowsControl::renderLoop() {
    Display* dpy = glDisplay_->handle();
    // No refresh timing on X11: the target period paces the thread.
    const RenderPacing pacing = renderPacing(accelerationSetting_, 0);
    if (makeCurrent()) {
        renderer_.loadEntryPoints();
        releaseCurrent();
    }
    int32_t turn = 0;
    while (renderState_.load() == stateRun) {
        double render = 0, present = 0;
        if (makeCurrent()) {
            Clock::time_point start = Clock::now();
            bool drawn = false;
            if (turn == 0)
                drawn = renderFrame();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            turn = turn >= pacing.skip ? 0 : turn + 1;
            render = millisecondsSince(start);
            start = Clock::now();
            if (drawn)
                glXSwapBuffers(dpy, renderWindow_);
            releaseCurrent();
            present = millisecondsSince(start);
        }
        wake_->wait(renderSleep(pacing, render, present));
    }
    if (renderState_.load() == stateClose)
        deleteAllTextures();
}

void AcceleratedWindowsControl::deleteAllTextures() {
    OpenGLTextureList& list = renderer_.textureList();
    std::vector<uint32_t> names(list.live);
    names.insert(names.end(), list.pending.begin(), list.pending.end());
    list.live.clear();
    list.pending.clear();
    if (names.empty() || !makeCurrent())
        return;
    renderer_.functions().deleteTextures(GLsizei(names.size()), names.data());
    releaseCurrent();
}

void AcceleratedWindowsControl::resized() {
    if (resizeDepth_++ == 0 && wake_)
        wake_->set();  // the render thread stops sleeping while the size changes
    WindowsControl::resized();
    // The render thread's connection must see the new size.
    if (display_)
        display_->sync();
    // Straight into the dirty region: the size changes inside an update
    // batch, which would hold a control's invalidation back until after the wait.
    RootControl::invalidate(localRect);
    if (--resizeDepth_ == 0 && wake_) {
        if (renderThread_.joinable()) {
            // A frame that never comes (the context cannot be made current)
            // must not hang the host: the wait is bounded.
            frameDone_->reset();
            int depth = releaseLock();
            frameDone_->wait(resizeFrameWait);
            reacquireLock(depth);
        }
        wake_->reset();
    }
}

void AcceleratedWindowsControl::dropLock() {
    RootControl::dropLock();
    stopRenderThread(stateClose);
}

void AcceleratedWindowsControl::enterFullScreen() {
    int depth = releaseLock();
    stopRenderThread(stateWindowChange);
    WindowsControl::enterFullScreen();
    createContext();
    reacquireLock(depth);
}

void AcceleratedWindowsControl::leaveFullScreen() {
    int depth = releaseLock();
    stopRenderThread(stateWindowChange);
    WindowsControl::leaveFullScreen();
    reacquireLock(depth);
}

}  // namespace gui
