// The gui extension without a display: which windows are offered, scale and
// size negotiation before the window exists, the refusals of create and the
// calls that need an editor.
#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/clap/clap_plugin_adapter.h"
#include "formats/clap/clap_plugin_editor.h"
#include "formats/clap/clap_test_host.h"
#include "plugin/generic_plugin.h"
#include "plugin/state/plugin_settings.h"
#include "support/mxcsr_guard.h"

namespace {

using testsupport::ClapTestHost;

// Calls the gui extension table as a host does, in a process without a display, and checks the
// answers against the state of the editor object and the plug-in object. A test first sets what
// its host offers, then calls open, and in most cases then calls create, which makes the editor
// object but no window. Scale and size can be negotiated at that stage, and the chosen size is
// kept by the plug-in object. Attaching to a parent is the step that needs a display, so it fails
// here.
class ClapEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These tests never open a window; the desktop scale is then 1.
        ::unsetenv("DISPLAY");
        // Zero means that no scale is forced. It is set before and after each test because the
        // override is not part of the fixture and would carry over to the next test.
        pluginsettings::setBackingScaleOverride(0.0f);
    }
    void TearDown() override
    {
        // Null when a test has destroyed the plug-in itself.
        if (plugin != nullptr)
            plugin->destroy(plugin);
        pluginsettings::setBackingScaleOverride(0.0f);
    }
    // Kept apart from SetUp so that a test can switch off host services before init runs.
    void open()
    {
        adapter = new ClapPluginAdapter(host.clapHost(), &descriptor);
        plugin = adapter->clapPlugin();
        ASSERT_TRUE(plugin->init(plugin));
        gui = static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        ASSERT_NE(gui, nullptr);
    }

    clap_plugin_descriptor_t descriptor{};
    ClapTestHost host;
    ClapPluginAdapter* adapter = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapEditorTest, OnlyEmbeddedX11WindowsAreOffered)
{
    open();
    struct Case
    {
        const char* api;
        bool floating;
        bool supported;
    };
    // Names are compared exactly, so upper-case X11 is refused, and a floating window is refused
    // even for the supported name.
    for (const Case& c : {Case{"x11", false, true}, Case{"x11", true, false}, Case{"win32", false, false},
             Case{"wayland", false, false}, Case{"X11", false, false}})
        EXPECT_EQ(gui->is_api_supported(plugin, c.api, c.floating), c.supported) << c.api << " " << c.floating;
    EXPECT_FALSE(gui->is_api_supported(plugin, nullptr, false));
    // Both variables start with the opposite of the expected answer, so the call has to write
    // them.
    const char* api = nullptr;
    bool floating = true;
    EXPECT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
}

TEST_F(ClapEditorTest, TheEditorExtensionsComeWithTheGui)
{
    open();
    EXPECT_NE(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT), nullptr);
    EXPECT_NE(plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT), nullptr);
    EXPECT_EQ(plugin->get_extension(plugin, "clap.gui.draft"), nullptr);
}

TEST_F(ClapEditorTest, CreateRefusesWhatItCannotRun)
{
    open();
    EXPECT_FALSE(gui->create(plugin, "win32", false));
    EXPECT_FALSE(gui->create(plugin, "x11", true));
    EXPECT_FALSE(gui->create(plugin, nullptr, false));
    // A refused create must leave no editor behind, or the valid one that follows would be refused
    // as a second.
    EXPECT_EQ(adapter->pluginEditor(), nullptr);
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    ClapPluginEditor* first = adapter->pluginEditor();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isFloating());
    // A second create keeps the editor that exists.
    EXPECT_FALSE(gui->create(plugin, "x11", false));
    EXPECT_EQ(adapter->pluginEditor(), first);
    gui->destroy(plugin);
    EXPECT_EQ(adapter->pluginEditor(), nullptr);
    gui->destroy(plugin); // a second destroy is harmless
    // After a destroy, create works again. This editor is left for the plug-in's own destroy in
    // TearDown.
    EXPECT_TRUE(gui->create(plugin, "x11", false));
}

TEST_F(ClapEditorTest, CreateNeedsTheHostsTimer)
{
    // Has to precede open, so that the plug-in never meets a host with timers.
    host.offerTimers = false;
    open();
    EXPECT_FALSE(gui->create(plugin, "x11", false));
    EXPECT_EQ(adapter->pluginEditor(), nullptr);
}

TEST_F(ClapEditorTest, WithoutTheFdServiceTheTimerAloneWillDo)
{
    // Timers are still offered, and create depends on those alone.
    host.offerFds = false;
    open();
    EXPECT_TRUE(gui->create(plugin, "x11", false));
}

TEST_F(ClapEditorTest, CallsThatNeedAnEditorAnswerFalseBeforeCreate)
{
    open();
    // Real sizes, so a call that writes to them despite answering false would show.
    std::uint32_t w = 800, h = 500;
    EXPECT_FALSE(gui->set_scale(plugin, 1.5));
    EXPECT_FALSE(gui->get_size(plugin, &w, &h));
    EXPECT_FALSE(gui->adjust_size(plugin, &w, &h));
    EXPECT_EQ(w, 800u);
    EXPECT_FALSE(gui->set_size(plugin, 800, 500));
    // The window names the supported api, so the refusal comes from the lack of an editor and not
    // from the argument.
    clap_window_t window{};
    window.api = "x11";
    window.x11 = 1234;
    EXPECT_FALSE(gui->set_parent(plugin, &window));
    EXPECT_FALSE(gui->show(plugin));
    EXPECT_FALSE(gui->hide(plugin));
    EXPECT_FALSE(gui->set_transient(plugin, &window));
    gui->suggest_title(plugin, "ignored");
    gui->destroy(plugin);
    EXPECT_TRUE(gui->can_resize(plugin)); // the product's editor is resizable
    clap_gui_resize_hints_t hints{};
    EXPECT_FALSE(gui->get_resize_hints(plugin, &hints));
}

TEST_F(ClapEditorTest, ScalesAreQuantised)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    ClapPluginEditor* editor = adapter->pluginEditor();
    struct Case
    {
        double asked;
        bool exact;
        float used;
    };
    // The nearest step is used even when the answer is false: 1.3 becomes 1.25 and 2.45 becomes
    // 2.5. The answer tells whether the step is close enough to the request, so 1.005 counts as
    // met by 1.0, being off by 0.005, while 1.3 is off by 0.05 and does not.
    for (const Case& c : {Case{1.5, true, 1.5f}, Case{1.3, false, 1.25f}, Case{2.0, true, 2.0f}, Case{1.005, true, 1.0f},
             Case{3.0, true, 3.0f}, Case{2.45, false, 2.5f}}) {
        EXPECT_EQ(gui->set_scale(plugin, c.asked), c.exact) << c.asked;
        EXPECT_FLOAT_EQ(editor->hostScale(), c.used) << c.asked;
    }
    EXPECT_FALSE(gui->set_scale(plugin, 0.0));
    EXPECT_FALSE(gui->set_scale(plugin, -2.0));
    // Zero and negative scales are refused without touching the last one in use.
    EXPECT_FLOAT_EQ(editor->hostScale(), 2.5f);
}

TEST_F(ClapEditorTest, AForcedScaleRefusesTheHostsScale)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    pluginsettings::setBackingScaleOverride(1.5f);
    EXPECT_FALSE(gui->set_scale(plugin, 2.0));
    // Zero is the state before any host scale was taken.
    EXPECT_FLOAT_EQ(adapter->pluginEditor()->hostScale(), 0.0f) << "nothing changes";
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    const GenericPlugin& object = *adapter->plugin();
    // Sizes reported to the host are editor units times the scale in use, here the forced one.
    EXPECT_EQ(w, std::uint32_t(object.editorWidth() * 1.5));
    EXPECT_EQ(h, std::uint32_t(object.editorHeight() * 1.5));
}

TEST_F(ClapEditorTest, SizeBeforeTheWindowFollowsTheHostScale)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    const GenericPlugin& object = *adapter->plugin();
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, std::uint32_t(object.editorWidth())) << "no host scale, no display: 1";
    EXPECT_EQ(h, std::uint32_t(object.editorHeight()));
    // No scale is set yet, so these pixels are also editor units. At a scale of 2 the same size
    // reads 1480 x 900.
    ASSERT_TRUE(gui->set_size(plugin, 740, 450));
    ASSERT_TRUE(gui->set_scale(plugin, 2.0));
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 1480u);
    EXPECT_EQ(h, 900u);
}

TEST_F(ClapEditorTest, AdjustSize)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    ASSERT_TRUE(gui->set_scale(plugin, 1.25));
    GenericPlugin& object = *adapter->plugin();

    // A size the editor accepts comes back unchanged.
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    const std::uint32_t acceptedW = w, acceptedH = h;
    EXPECT_TRUE(gui->adjust_size(plugin, &w, &h));
    EXPECT_EQ(w, acceptedW);
    EXPECT_EQ(h, acceptedH);

    // Below the smallest size: the smallest size at the scale is written back.
    std::int32_t smallestW = 1, smallestH = 1;
    // Asking for 1 x 1 makes the plug-in object raise the values to its smallest size, so the test
    // needs no fixed numbers.
    object.constrainEditorSize(smallestW, smallestH);
    // Makes sure that the request below, 16 x 8 editor units at 1.25, really is too small.
    ASSERT_GT(smallestW, 100);
    w = 20;
    h = 10;
    EXPECT_FALSE(gui->adjust_size(plugin, &w, &h));
    EXPECT_EQ(w, std::uint32_t(smallestW * 1.25));
    EXPECT_EQ(h, std::uint32_t(smallestH * 1.25));
    // Hosts may pass the answer straight back, so rounding must not make it fail on the second
    // try.
    EXPECT_TRUE(gui->adjust_size(plugin, &w, &h)) << "the answer is itself accepted";
}

TEST_F(ClapEditorTest, SetSizeBeforeTheWindowIsKeptForTheNextEditor)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    ASSERT_TRUE(gui->set_scale(plugin, 2.0));
    GenericPlugin& object = *adapter->plugin();
    ASSERT_TRUE(gui->set_size(plugin, 2000, 1320)); // 1000 x 660 in editor units
    // The size is stored in the plug-in object in editor units, which is why it outlives the
    // editor destroyed below.
    EXPECT_EQ(object.editorWidth(), 1000);
    EXPECT_EQ(object.editorHeight(), 660);
    gui->destroy(plugin);
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    // At a scale of 1, pixels equal editor units, so the stored size shows up directly.
    ASSERT_TRUE(gui->set_scale(plugin, 1.0));
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->get_size(plugin, &w, &h));
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 660u);
}

TEST_F(ClapEditorTest, WithoutADisplayTheWindowCannotOpen)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    clap_window_t window{};
    window.api = "x11";
    window.x11 = 0x200001;
    EXPECT_FALSE(gui->set_parent(plugin, &window));
    EXPECT_EQ(adapter->pluginEditor()->mainEditor(), nullptr);
    // An attempt that fails must leave no timer or descriptor registered with the host.
    EXPECT_TRUE(host.timers.empty());
    EXPECT_TRUE(host.fds.empty());
    window.api = "win32";
    EXPECT_FALSE(gui->set_parent(plugin, &window));
    EXPECT_FALSE(gui->set_parent(plugin, nullptr));
}

TEST_F(ClapEditorTest, ARightClickWithoutAWindowDoesNothing)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    adapter->pluginEditor()->showParameterMenu(3, {10, 10});
    EXPECT_TRUE(host.popups.empty());
    EXPECT_FALSE(adapter->pluginEditor()->requestResize(800, 500));
    EXPECT_FALSE(adapter->pluginEditor()->request(1));
}

TEST_F(ClapEditorTest, DestroyingThePluginWithTheEditorCreatedIsClean)
{
    open();
    ASSERT_TRUE(gui->create(plugin, "x11", false));
    plugin->destroy(plugin);
    // Keeps TearDown from destroying the plug-in a second time.
    plugin = nullptr;
}

} // namespace
