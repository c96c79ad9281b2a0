#pragma once
// The editor window drawn with OpenGL by a render thread of its own. The UI
// thread handles events, input and timers as in the software window, under
// the GUI lock; the render thread opens its own X connection, makes a GLX
// context current on the window and repaints the whole tree whenever the
// dirty region is not empty. Without a usable context there is no frame-done
// event, and the interface builds the software window instead.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "gui/core/canvas.h"
#include "gui/gl/gl_functions.h"
#include "gui/gl/opengl_renderer.h"
#include "gui/x11/render_pacing.h"
#include "gui/x11/windows_control.h"
#include "platform/waitable_event.h"

namespace gui {

class AcceleratedWindowsControl : public WindowsControl {
public:
    // Render states: run, stop for a window change, stop for close.
    static constexpr int32_t stateRun = 0;
    static constexpr int32_t stateWindowChange = 1;
    static constexpr int32_t stateClose = 2;
    // The longest a resize waits for the render thread's frame at the new size.
    static constexpr int32_t resizeFrameWait = 250;

    // accelerationSetting: the process's "GraphicsAcceleration" value.
    AcceleratedWindowsControl(UserInterface& userInterface, platform::X11Id parent, const platform::X11Rect& rect,
                              int32_t accelerationSetting, const GLFunctions& functions = GLFunctions::system());
    // The render thread must have been stopped with dropLock before.
    ~AcceleratedWindowsControl() override;

    // OpenGL is usable exactly when the frame-done event exists.
    bool hasFrameDoneEvent() const { return frameDone_ != nullptr; }
    platform::WaitableEvent* frameDoneEvent() const { return frameDone_.get(); }
    platform::WaitableEvent* wakeEvent() const { return wake_.get(); }
    bool renderThreadRunning() const { return renderThread_.joinable(); }
    int32_t renderState() const { return renderState_.load(); }
    OpenGLRenderer& renderer() { return renderer_; }
    // Frames the render thread has run and drawn so far.
    int64_t framesRun() const { return framesRun_.load(); }
    int64_t framesDrawn() const { return framesDrawn_.load(); }

    void resized() override;
    void dropLock() override;
    void enterFullScreen() override;
    void leaveFullScreen() override;
    void windowProc(const platform::X11Event& event) override;

    // One frame on the render thread (its context current); true when
    // something was drawn.
    bool renderFrame();

protected:
    bool fireTimer(int id) override;
    void paintWindow() override;

private:
    static void threadEntry(AcceleratedWindowsControl* control);
    void renderLoop();
    void createContext();
    void startRenderThread();
    void stopRenderThread(int32_t state);
    bool makeCurrent();
    void releaseCurrent();
    void deleteAllTextures();

    int32_t accelerationSetting_;
    OpenGLRenderer renderer_;
    Canvas canvas_;
    std::unique_ptr<platform::WaitableEvent> wake_;
    std::atomic<int32_t> renderState_{stateRun};
    // The GLX context lives on a connection of its own, used by the UI
    // thread only while no render thread runs and by the render thread
    // while it runs; never by both at once.
    std::shared_ptr<platform::X11Display> glDisplay_;
    void* context_ = nullptr;
    unsigned long contextVisual_ = 0;
    std::unique_ptr<platform::WaitableEvent> frameDone_;
    int32_t resizeDepth_ = 0;
    std::thread renderThread_;
    // The window the running thread draws into; set before it starts.
    platform::X11Id renderWindow_ = 0;
    std::atomic<int64_t> framesRun_{0};
    std::atomic<int64_t> framesDrawn_{0};
};

}  // namespace gui
