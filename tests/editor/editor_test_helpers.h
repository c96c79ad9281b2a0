#pragma once
// Small pieces the editor tests share: a listener that refuses every request,
// a headless platform with real FreeType text, and a control's window origin.
#include <cstdint>

#include "editor/generic_plugin_interface.h"
#include "gui/core/control.h"
#include "gui/x11/windows_text.h"
#include "support/gui/headless_interface.h"

namespace gui::test {

struct NoListener : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return false; }
};

struct RealTextPlatform : HeadlessPlatformDelegate
{
    Text* createText() override { return new WindowsText(ui->deviceBacking); }
};

// Window coordinates of a control's top left.
inline BasicPoint<float> windowOrigin(const Control* c)
{
    return c != nullptr ? c->toWindow(BasicPoint<float>(0, 0)) : BasicPoint<float>(0, 0);
}

} // namespace gui::test
