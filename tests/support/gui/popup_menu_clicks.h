#pragma once
// A user's click on a row of an open popup menu level, for display tests.
#include <gtest/gtest.h>

#include "gui/x11/windows_popup_menu.h"
#include "support/gui/xvfb_harness.h"

#include <X11/X.h>

namespace testsupport {

// Moves to the row's centre, then presses and releases there in the level's own window.
inline void clickPopupRow(X11Host& host, gui::WindowsPopupMenu& menu, int level, int row)
{
    platform::X11Rect r;
    ASSERT_TRUE(menu.rowRect(level, row, r));
    const int x = r.x + r.width / 2, y = r.y + r.height / 2;
    host.sendMotion(menu.levelWindow(level), x, y);
    host.sendButton(menu.levelWindow(level), 1, true, x, y);
    host.sendButton(menu.levelWindow(level), 1, false, x, y, Button1Mask);
}

} // namespace testsupport
