/*
 * Exercises the object through which a host embeds a plug-in instance's panel: forwarding to the
 * product's control, behaviour after the instance is destroyed, shared images, scaling, locking,
 * timers and painting in layers. A Panel couples the interface under test with a ProbeControl that
 * records which hooks were reached, and a test host supplies locks, timers, scales and hints. The
 * plug-in instance can go before the panel does; from then on calls have no effect and queries
 * return fixed defaults. A test that creates a panel ends its life with release() and passes the
 * returned handle to releaseModule().
 */
#include "editor/generic_plugin_instance_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "editor/test_instance_panel_host.h"
#include "core/channel_layout.h"
#include "engine/quellix_plugin.h"
#include "gui/core/device_backing.h"
#include "platform/module.h"
#include "support/gui/recording_canvas.h"

namespace gui::test {
namespace {

// A product panel control that records the hooks the host reaches.
struct ProbeControl : GenericPluginInstanceInterfaceControl
{
    using GenericPluginInstanceInterfaceControl::GenericPluginInstanceInterfaceControl;
    // The base class handles the change first; the address comparison then singles out the opacity
    // from the control's other properties.
    void propertyChanged(AbstractProperty* p) override
    {
        GenericPluginInstanceInterfaceControl::propertyChanged(p);
        if (p == &controlsOpacity)
            ++opacityChanges;
    }
    void openFile(std::int32_t, const char* path) override { opened = path; }
    float panelLevel() override { return 0.5f; }
    bool panelCommand(std::int32_t) override { return true; }
    void parameterChanged(std::int32_t index) override { changes.push_back(index); }
    void paint(Canvas& canvas) override { canvas.fillRect({0, 0, 10, 10}, Color{255, 0, 0, 255}); }
    int opacityChanges = 0;
    std::string opened;
    std::vector<std::int32_t> changes;
};

// Holds raw pointers and has no destructor, so leaving scope frees nothing. The test must call
// release() itself and not use object or control afterwards.
struct Panel
{
    explicit Panel(GenericPlugin* instance, IInstancePanelHost* host)
        : object(new GenericPluginInstanceInterface(instance, host))
    {
        control = new ProbeControl(*object->userInterface, object);
        control->parent = &object->rootControl();
        // Index 0 puts the control in front of the root's other children in the list, which makes
        // it part of layer 0 when painting.
        object->rootControl().setChildIndex(control, 0);
        object->panelControl = control;
        object->rootControl().setSize(200, 100);
        control->setBounds(0, 0, 200, 100);
    }
    IGenericPluginInstanceInterface* operator->() { return object; }
    GenericPluginInstanceInterface* object;
    ProbeControl* control;
};

struct InstancePanelTest : ::testing::Test
{
    // Declared before the plug-in, so it is destroyed after it.
    TestInstancePanelHost host;
    std::unique_ptr<QuellixPlugin> plugin = createQuellixPlugin(chl::layoutStereo);
};

TEST_F(InstancePanelTest, ReachesTheProductHooksWhileTheInstanceLives)
{
    Panel panel(plugin.get(), &host);
    EXPECT_TRUE(panel->isAlive());
    EXPECT_FLOAT_EQ(panel->panelLevel(), 0.5f);
    EXPECT_TRUE(panel->panelCommand(3));
    panel->openFile(0, "/tmp/a.klp");
    EXPECT_EQ(panel.control->opened, "/tmp/a.klp");
    // A null path must be stopped before it reaches the control, because ProbeControl assigns it
    // to a std::string, which is not allowed for null. The earlier path therefore stays.
    panel->openFile(0, nullptr);
    EXPECT_EQ(panel.control->opened, "/tmp/a.klp");
    panel->setHostIntValue(7);
    panel->setHostFloatValue(0.25f);
    panel->setContentInsets({20, 0, 0, 0});
    EXPECT_EQ(panel.control->hostIntValue.get(), 7);
    EXPECT_EQ(panel.control->hostFloatValue.get(), 0.25f);
    EXPECT_EQ(panel.control->contentInsets.get().left, 20.0f);
    // Every lock taken on the host during the calls above has been given back.
    EXPECT_EQ(host.depth, 0);
    void* handle = panel->release();
    releaseModule(handle);
}

TEST_F(InstancePanelTest, IsInertOnceTheInstanceIsGone)
{
    Panel panel(plugin.get(), &host);
    // Leaves a value behind that differs from the 1.0 set later, so an ignored call can be told
    // from one that worked.
    panel->setControlsOpacity(0.5f);
    plugin.reset();
    EXPECT_FALSE(panel->isAlive());

    RecordingCanvas canvas;
    panel->paint(&canvas, 0);
    panel->paint(&canvas, 2);
    EXPECT_TRUE(canvas.calls.empty());
    EXPECT_FALSE(panel->hitTest(0, {5, 5}));
    EXPECT_FALSE(panel->hitTest(2, {5, 5}));
    EXPECT_FALSE(panel->keyEvent(0, 'a', 0));
    EXPECT_FALSE(panel->panelCommand(3));
    // A level of -1 stands for no instance; while it lives, the probe answers 0.5.
    EXPECT_EQ(panel->panelLevel(), -1.0f);
    EXPECT_EQ(panel->panelHandle(), 0);
    panel->mouseEvent(0, 1, {5, 5}, 0);
    panel->setControlsOpacity(1.0f);
    panel->setHostIntValue(3);
    panel->setSize(10, 10);
    panel->idle();
    panel->processNotifications();
    EXPECT_EQ(panel.control->controlsOpacity.get(), 0.5f);
    // Still the value from before any host call: neither the 3 above nor another number got
    // through.
    EXPECT_EQ(panel.control->hostIntValue.get(), -1);
    EXPECT_EQ(panel.object->rootControl().width(), 200.0f);
    EXPECT_TRUE(panel->takeDirtyRect() == (BasicRect<float>{}));

    // Releasing is the one thing that must still work without an instance, and it still yields a
    // module handle.
    void* handle = panel->release();
    EXPECT_NE(handle, nullptr);
    releaseModule(handle);
}

TEST_F(InstancePanelTest, ReleaseWhileAliveLeavesTheInstanceItsOtherListeners)
{
    Panel first(plugin.get(), &host);
    Panel second(plugin.get(), &host);
    // Releasing the first panel may remove only its own registration. If it took the second one's
    // too, that panel would not learn that the plug-in is gone.
    releaseModule(first->release());
    plugin.reset();
    EXPECT_FALSE(second->isAlive());
    releaseModule(second->release());
}

TEST_F(InstancePanelTest, PanelsOfOneHostShareOneImageList)
{
    TestInstancePanelHost other;
    Panel a(plugin.get(), &host);
    Panel b(plugin.get(), &host);
    Panel c(plugin.get(), &other);
    // Lists are kept per host: a and b share one, c has its own. The list survives the release of
    // a because b still uses it, and find() returns null only after b is released too.
    EXPECT_EQ(&a.object->userInterface->images(), &b.object->userInterface->images());
    EXPECT_NE(&a.object->userInterface->images(), &c.object->userInterface->images());
    EXPECT_EQ(InstanceBitmapResourceList::find(&host), &a.object->userInterface->images());
    releaseModule(a->release());
    EXPECT_EQ(InstanceBitmapResourceList::find(&host), &b.object->userInterface->images());
    releaseModule(b->release());
    EXPECT_EQ(InstanceBitmapResourceList::find(&host), nullptr);
    EXPECT_NE(InstanceBitmapResourceList::find(&other), nullptr);
    releaseModule(c->release());
    EXPECT_EQ(InstanceBitmapResourceList::find(&other), nullptr);
}

TEST_F(InstancePanelTest, IgnoresUnknownMouseAndWheelKinds)
{
    Panel panel(plugin.get(), &host);
    int downs = 0;
    // Counted on the control itself, so the test notices a press that gets through and not just
    // the call's return.
    panel.control->mouseDownEvent.addHandler([&downs] { ++downs; });
    panel->mouseEvent(4, 1, {5, 5}, 0);
    EXPECT_EQ(downs, 0);
    const Point zero;
    EXPECT_FALSE(panel->wheelEvent(0, 0, {5, 5}, 0, &zero, &zero, 0));
    EXPECT_FALSE(panel->wheelEvent(0, 2, {5, 5}, 0, &zero, &zero, 0));
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, SettingTheCurrentOpacityNotifiesNobody)
{
    Panel panel(plugin.get(), &host);
    panel->setControlsOpacity(0.4f);
    EXPECT_EQ(panel.control->opacityChanges, 1);
    // The same value again: the count stays at 1 because the property reports changes, not
    // assignments.
    panel->setControlsOpacity(0.4f);
    EXPECT_EQ(panel.control->opacityChanges, 1);
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, DrawsAtTheHostsInterfaceScale)
{
    // Set before the panel exists, since it reads the scales when it is built; later changes need
    // updateScale().
    host.deviceScale = 1.5f;
    host.interfaceScale = 2.0f;
    Panel panel(plugin.get(), &host);
    DeviceBacking& backing = panel.object->userInterface->deviceBacking;
    // The numbers fit steps of 0.25 counted from 1.0: a device scale of 1.5 is step 2 and an
    // interface scale of 2.0 is step 4. The override is stored in the slot of the device step, so
    // slot 2 holds 4. In the second half, 1.0 selects slot 0 and 1.25 is stored as 1.
    EXPECT_EQ(backing.deviceStepIndex(), 2);
    EXPECT_EQ(backing.windowedOverrides[2], 4);
    EXPECT_EQ(backing.fullScreenOverrides[2], 4);
    EXPECT_FLOAT_EQ(backing.scale(), 2.0f);

    host.deviceScale = 1.0f;
    host.interfaceScale = 1.25f;
    panel->updateScale();
    EXPECT_EQ(backing.deviceStepIndex(), 0);
    EXPECT_EQ(backing.windowedOverrides[0], 1);
    EXPECT_FLOAT_EQ(backing.scale(), 1.25f);
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, MenuEntriesAreCopiedAndCapped)
{
    Panel panel(plugin.get(), &host);
    std::vector<InstancePanelMenuEntry> entries(300, InstancePanelMenuEntry{"x", nullptr, 0, 0});
    panel->setMenuEntries(entries.data(), 2);
    EXPECT_EQ(panel.object->menuEntries.size(), 2u);
    // Of 300 entries the first call's limit does not apply, but the cap of 256 does.
    panel->setMenuEntries(entries.data(), 300);
    EXPECT_EQ(panel.object->menuEntries.size(), 256u);
    panel->setMenuEntries(nullptr, 5);
    EXPECT_TRUE(panel.object->menuEntries.empty());
    // Filled again first, so that the empty list below is the work of the negative count and not
    // left over from the null call.
    panel->setMenuEntries(entries.data(), 2);
    panel->setMenuEntries(entries.data(), -1);
    EXPECT_TRUE(panel.object->menuEntries.empty());
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, ChosenEntryCallsTheHostWithItsArgument)
{
    struct Callback : IInstanceMenuCallback
    {
        void entryChosen(std::intptr_t a) override { argument = a; }
        std::intptr_t argument = 0;
    } callback;
    // Needs no panel: the entry carries both the callback and the number, 42, that is handed back
    // to it.
    GenericPluginInstanceInterface::chooseMenuEntry({"Pin", &callback, 42, 0});
    EXPECT_EQ(callback.argument, 42);
}

TEST_F(InstancePanelTest, IdleRefreshesBoundControlsOnANewChangeCount)
{
    Panel panel(plugin.get(), &host);
    panel->idle();
    // The first idle() reports once, with -1 in place of a parameter index. The second finds the
    // change count unaltered and stays silent.
    ASSERT_EQ(panel.control->changes.size(), 1u);
    EXPECT_EQ(panel.control->changes[0], -1);
    panel->idle();
    EXPECT_EQ(panel.control->changes.size(), 1u);
    // Writes the value the parameter already has. That still raises the change count, so the next
    // idle() refreshes again.
    plugin->setParameter(0, plugin->parameter(0)->value(), 0);
    panel->idle();
    EXPECT_EQ(panel.control->changes.size(), 2u);
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, TimersRunThroughTheHost)
{
    Panel panel(plugin.get(), &host);
    Timer* timer = panel.object->userInterface->createTimer();
    int fired = 0;
    timer->timerEvent.addHandler([&fired] { ++fired; });
    timer->interval = 20;
    timer->running = true;
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers.begin()->second.interval, 20);
    // With an interval of 20, an advance of 45 passes 20 and 40, so the timer fires twice.
    host.advance(45);
    EXPECT_EQ(fired, 2);
    // Stopping the timer also removes it from the host, so nothing there can call into the panel
    // later.
    timer->running = false;
    EXPECT_TRUE(host.timers.empty());
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, TakesTheHostLockBeforeThePanelLock)
{
    Panel panel(plugin.get(), &host);
    InstanceRootControl& root = panel.object->rootControl();
    {
        RootControlLock guiLock(root);
        EXPECT_EQ(host.depth, 1);
        // Taken second, after the host lock. Code that needs both must keep this order, or two
        // threads could each hold one and wait for the other.
        panel.object->lock();
        // Gives up both locks for a while and returns the depth, which reacquireLock() needs to
        // restore the same state.
        const int depth = root.releaseLock();
        EXPECT_EQ(depth, 1);
        EXPECT_EQ(host.depth, 0);
        // The panel lock is free now: another thread can take it.
        std::thread other([&] {
            panel.object->lock();
            panel.object->unlock();
        });
        // If the panel lock were still held, the other thread would wait for it and this join
        // would not return.
        other.join();
        root.reacquireLock(depth);
        EXPECT_EQ(host.depth, 1);
        // Matches the lock() call above; the host lock goes when guiLock leaves the inner scope.
        panel.object->unlock();
    }
    EXPECT_EQ(host.depth, 0);
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, HelpHintsReachTheHostWithTheProductName)
{
    Panel panel(plugin.get(), &host);
    panel.object->userInterface->setHelpHint("About $plugin");
    panel.object->helpHint("About $plugin");
    ASSERT_FALSE(host.hints.empty());
    // Checks that the placeholder was replaced, without fixing the product name that takes its
    // place.
    EXPECT_EQ(host.hints.back().find("$plugin"), std::string::npos);
    releaseModule(panel->release());
}

TEST_F(InstancePanelTest, LayersPaintAroundTheMarker)
{
    Panel panel(plugin.get(), &host);
    InstanceRootControl& root = panel.object->rootControl();
    struct Box : Control
    {
        Box(UserInterface& ui, Color c) : Control(ui), colour(c) {}
        void paint(Canvas& canvas) override { canvas.fillRect({0, 0, 4, 4}, colour); }
        Color colour;
    };
    auto* popup = new Box(*panel.object->userInterface, Color{0, 255, 0, 255});
    auto* browser = new Box(*panel.object->userInterface, Color{0, 0, 255, 255});
    // New children go to the end of the root's list, behind the marker. The popup is then moved in
    // front of it, while the browser stays behind.
    popup->parent = &root;
    browser->parent = &root;
    root.setChildIndex(popup, 1); // between the panel control and the marker
    popup->setBounds(50, 10, 4, 4);
    browser->setBounds(80, 20, 4, 4);

    RecordingCanvas layer0, layer1, layer2;
    // The marker divides the children: layer 0 is the panel control, layer 1 what lies between it
    // and the marker, layer 2 what follows the marker.
    panel->paint(&layer0, 0);
    panel->paint(&layer1, 1);
    panel->paint(&layer2, 2);
    auto colours = [](const RecordingCanvas& c) {
        std::vector<std::uint32_t> out;
        for (const auto& call : c.calls)
            if (call.op == "fillRect")
                out.push_back((std::uint32_t(call.colour.r) << 16) | (std::uint32_t(call.colour.g) << 8) |
                              call.colour.b);
        return out;
    };
    EXPECT_EQ(colours(layer0), std::vector<std::uint32_t>{0xff0000});
    EXPECT_EQ(colours(layer1), std::vector<std::uint32_t>{0x00ff00});
    EXPECT_EQ(colours(layer2), std::vector<std::uint32_t>{0x0000ff});
    releaseModule(panel->release());
}

// The instance may go on another thread while the host paints and idles.
TEST_F(InstancePanelTest, InstanceGoesWhileTheHostWorks)
{
    // The moment of destruction varies from run to run, so twenty rounds give it several chances
    // to meet a different call.
    for (int round = 0; round < 20; ++round) {
        auto instance = createQuellixPlugin(chl::layoutStereo);
        Panel panel(instance.get(), &host);
        std::atomic<bool> started{false};
        std::thread killer([&] {
            // Waits for the sixth pass of the loop below, so the panel is already working when the
            // instance goes.
            while (!started.load())
                std::this_thread::yield();
            instance.reset();
        });
        RecordingCanvas canvas;
        for (int i = 0; i < 200; ++i) {
            if (i == 5)
                started = true;
            panel->idle();
            panel->paint(&canvas, 0);
            // Alternates between 0 and 1, because repeating a value would be dropped as no change
            // and exercise less.
            panel->setControlsOpacity(float(i % 2));
            (void)panel->isAlive();
        }
        // Joined before the check: only then is the instance certain to be gone. The thread also
        // uses locals of this round by reference, so it must end within it.
        killer.join();
        EXPECT_FALSE(panel->isAlive());
        releaseModule(panel->release());
    }
}

TEST_F(InstancePanelTest, ImageListsOfTwoHostsOnTwoThreads)
{
    TestInstancePanelHost other;
    auto work = [](IInstancePanelHost* h) {
        for (int i = 0; i < 500; ++i) {
            // Each pass takes the list twice and gives it back twice, so the use count returns to
            // zero and the list is created anew 500 times per host.
            BitmapResourceList* a = InstanceBitmapResourceList::acquire(h);
            BitmapResourceList* b = InstanceBitmapResourceList::acquire(h);
            EXPECT_EQ(a, b);
            BitmapResourceList::release(b);
            BitmapResourceList::release(a);
        }
    };
    // The hosts differ, so the threads share no list, only the registry in which lists are looked
    // up, added and removed.
    std::thread t(work, &other);
    work(&host);
    t.join();
    EXPECT_EQ(InstanceBitmapResourceList::find(&host), nullptr);
    EXPECT_EQ(InstanceBitmapResourceList::find(&other), nullptr);
}

} // namespace
} // namespace gui::test
