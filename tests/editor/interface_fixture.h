#pragma once
// An editor base over a real product plug-in object on a headless user
// interface. The host echoes performed edits back into the parameters, as a
// host's automation does.
#include <gtest/gtest.h>

#include <memory>

#include "editor/generic_plugin_interface_base.h"
#include "gui/core/root_control.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_snapshots.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/recording_plugin_adapter.h"

namespace gui::test {

using EchoingHost = EchoingPluginAdapter;

struct EditorUnderTest : GenericPluginInterfaceBase
{
    using GenericPluginInterfaceBase::GenericPluginInterfaceBase;
    bool isMidiLearnActive() override { return midiLearn; }
    bool midiLearn = false;
};

struct EditorFixture : ::testing::Test
{
    EchoingHost host;
    HeadlessInterface* ui = nullptr; // owned by the editor
    std::unique_ptr<EditorUnderTest> editor;
    std::unique_ptr<InputDriver> driver;
    InputDriver& input() { return *driver; }

    EditorFixture() { rebuild<EditorUnderTest>(); }

    template <class E>
    void rebuild()
    {
        driver.reset();
        editor.reset();
        ui = new HeadlessInterface(800, 600);
        editor = std::make_unique<E>(ui, &host.plugin());
        driver = std::make_unique<InputDriver>(*ui);
        host.take();
    }

    // A 40 x 40 value control at (x, y), bound to the parameter and wired to
    // the value display.
    ValueControl* boundControl(int index, float x, float y)
    {
        auto* c = new ValueControl(*ui);
        c->parent = &ui->rootRef();
        c->setBounds(x, y, 40, 40);
        editor->bindControl(host.plugin().parameter(index), c);
        connectValueControl(*editor, c);
        return c;
    }
    static BasicPoint<float> centreOf(Control* c)
    {
        const BasicRect<float> r = c->bounds.get();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
};

} // namespace gui::test
