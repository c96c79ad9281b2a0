#pragma once
// An offscreen window whose texts come from the platform's real text
// (FreeType, DejaVu), for pictures a person looks at.
#include <memory>
#include <thread>
#include <utility>

#include "gui/core/offscreen_interface.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"

namespace testsupport {

struct RealTextDelegate : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

inline std::unique_ptr<gui::OffscreenInterface> makeRealTextWindow(float width, float height, float scale)
{
    auto d = std::make_unique<RealTextDelegate>();
    RealTextDelegate* delegate = d.get();
    auto ui = std::make_unique<gui::OffscreenInterface>(width, height, scale, nullptr, std::this_thread::get_id(),
                                                        std::move(d));
    delegate->ui = ui.get();
    return ui;
}

} // namespace testsupport
