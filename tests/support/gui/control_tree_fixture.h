#pragma once
// A headless interface with its root, an input driver and a shared event log
// of controls added under the root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gui/event_log_control.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"

namespace gui::test {

struct ControlTreeTest : ::testing::Test
{
    using Log = std::vector<std::string>;

    Log log; // outlives the interface, which deletes its controls
    HeadlessInterface ui;
    InputDriver input{ui};
    RootControl& root = *ui.rootControl();

    EventLogControl* add(const char* name, BasicRect<float> r, Control* parent = nullptr)
    {
        auto* c = new EventLogControl(ui, &log, name);
        c->setBoundsRect(r);
        c->parent = parent != nullptr ? parent : &root;
        return c;
    }
    // The log so far, emptied.
    Log take()
    {
        Log out;
        out.swap(log);
        return out;
    }
};

} // namespace gui::test
