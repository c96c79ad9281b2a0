#pragma once
// A user interface without an operating-system window: its root paints into
// a software back buffer at the interface scale. Tests drive it headless and
// the demo saves editor screenshots from it.
#include <memory>
#include <string>
#include <thread>

#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"

namespace gui {

class Bitmap;

class OffscreenInterface : public UserInterface
{
public:
    OffscreenInterface(float width, float height, float deviceScale = 1.0f, BitmapResourceList* imageCache = nullptr,
                       std::thread::id uiThread = std::this_thread::get_id(),
                       std::unique_ptr<PlatformDelegate> delegate = nullptr);
    ~OffscreenInterface() override;

    RootControl* rootControl() override { return root; }
    RootControl& rootRef() { return *root; }

    // Paints what the root collected as dirty into the back buffer; a buffer
    // of another size is resized and painted whole. The first paint drains
    // channel 0, as a window's first paint does.
    void render();
    Bitmap& backBuffer() { return *buffer; }
    // Renders and writes the back buffer as a PNG file.
    bool saveScreenshot(const std::string& path);

private:
    RootControl* root; // owned as a component
    Bitmap* buffer;
    bool painted = false;
};

} // namespace gui
