#pragma once
// The small panel an instance hands out to a window of another product (the
// host), which embeds it, paints it and feeds it input through the
// cross-module interfaces. The panel runs its own GUI tree on the host's
// thread; the host's GUI lock comes before the panel lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/threads/lock.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/instances/instance_panel_interfaces.h"

class GenericPluginInstanceInterface;

// The image list of all panels of this module that share one host.
class InstanceBitmapResourceList : public gui::BitmapResourceList
{
public:
    // The host's list with one more reference, or a new one.
    static gui::BitmapResourceList* acquire(IInstancePanelHost* host);
    ~InstanceBitmapResourceList() override;
    // The host's list, or null; for tests.
    static gui::BitmapResourceList* find(IInstancePanelHost* host);

private:
    explicit InstanceBitmapResourceList(IInstancePanelHost* host);
    IInstancePanelHost* host;
};

// A timer run by the host.
class InstanceTimer : public gui::Timer, public IInstanceTimerCallback
{
public:
    InstanceTimer(gui::UserInterface& userInterface, IInstancePanelHost* host);
    ~InstanceTimer() override;
    void start() override;
    void stop() override;
    void timerElapsed() override;

private:
    IInstancePanelHost* host;
    std::intptr_t handle = 0;
};

// The panel root: the host's GUI lock, and a marker child that splits the
// other children into two overlay layers.
class InstanceRootControl : public gui::RootControl
{
public:
    InstanceRootControl(gui::UserInterface& userInterface, IInstancePanelHost* host, ILock* panelLock);
    void lock() override;
    void unlock() override;
    int releaseLock() override;
    void reacquireLock(int depth) override;
    void setMouseCapture(gui::Control* control) override;
    void setPanelLock(ILock* lock) { panelLock = lock; }
    // Whether the panel's instance is still there, read under the panel lock.
    bool panelAlive();

    IGenericPluginInstanceInterface* panel = nullptr;
    gui::Control* marker;

private:
    IInstancePanelHost* host;
    ILock* panelLock;
};

class InstanceUserInterface : public gui::UserInterface
{
public:
    InstanceUserInterface(IInstancePanelHost* host, gui::BitmapResourceList* images, std::thread::id uiThread);
    gui::Timer* createTimer() override;
    void* nativeWindow() override;
    bool isActive() override;
    gui::RootControl* rootControl() override { return root; }

    IInstancePanelHost* host;
    InstanceRootControl* root = nullptr; // a component of this interface
};

// Base of a product's panel control; the host's settings arrive as its properties.
class GenericPluginInstanceInterfaceControl : public gui::Control
{
public:
    GenericPluginInstanceInterfaceControl(gui::UserInterface& userInterface, GenericPluginInstanceInterface* panel);

    virtual void openFile(std::int32_t kind, const char* path) {}
    virtual std::intptr_t panelHandle() { return 0; }
    virtual float panelLevel() { return -1.0f; }
    virtual bool panelCommand(std::int32_t command) { return false; }
    virtual void panelAction(std::int32_t action, double a, double b) {}
    virtual void panelColorAction(std::int32_t action, gui::Color colour) {}
    // -1: all.
    virtual void parameterChanged(std::int32_t index) {}

    LimitedProperty<float> controlsOpacity{this, 0.0f, 0.0f, 1.0f};
    Property<gui::Color> instanceColor{this, gui::Color{}};
    Property<gui::BasicRect<float>> contentInsets{this, gui::BasicRect<float>{}};
    Property<std::int32_t> hostIntValue{this, -1};
    Property<float> hostFloatValue{this, -1.0f};

    GenericPluginInstanceInterface* panel;
};

class GenericPluginInstanceInterface : public GenericPluginInterfaceBase,
                                       public IGenericPluginInstanceInterface,
                                       public GenericPlugin::LifetimeListener,
                                       public LockedObject
{
public:
    // The most host menu entries a panel keeps.
    static constexpr std::int32_t maxMenuEntries = 256;

    GenericPluginInstanceInterface(GenericPlugin* instance, IInstancePanelHost* host);
    ~GenericPluginInstanceInterface() override;

    void parameterChanged(std::int32_t index) override;
    void helpHint(const std::string& text) override;
    void instanceGone(GenericPlugin* plugin) override;

    // --- IGenericPluginInstanceInterface ---
    void idle() override;
    void processNotifications() override;
    void openFile(std::int32_t kind, const char* path) override;
    std::intptr_t panelHandle() override;
    float panelLevel() override;
    bool panelCommand(std::int32_t command) override;
    bool isAlive() override;
    bool hitTest(std::int32_t layer, gui::BasicPoint<float> point) override;
    void updateScale() override;
    void paint(gui::ICanvas* canvas, std::int32_t layer) override;
    void* release() override;
    gui::BasicRect<float> takeDirtyRect() override;
    bool keyEvent(std::int32_t kind, std::int32_t character, std::int32_t modifiers) override;
    void mouseEvent(std::int32_t kind, std::int32_t button, gui::BasicPoint<float> point,
                    std::int32_t modifiers) override;
    bool wheelEvent(std::int32_t phase, std::int32_t kind, gui::BasicPoint<float> point, std::int32_t modifiers,
                    const gui::BasicPoint<float>* rate, const gui::BasicPoint<float>* pixels,
                    float zoomAmount) override;
    void touchEvent(const gui::TouchRecord& record, gui::BasicPoint<float> point) override;
    void panelAction(std::int32_t action, double a, double b) override;
    void setInstanceColor(gui::Color colour) override;
    void setBounds(gui::BasicRect<float> rect) override;
    void setMenuEntries(const InstancePanelMenuEntry* entries, std::int32_t count) override;
    void panelColorAction(std::int32_t action, gui::Color colour) override;
    void setFullScreen(bool on) override;
    void setControlsOpacity(float opacity) override;
    void setSize(float width, float height) override;
    void setContentInsets(gui::BasicRect<float> insets) override;
    void setHostIntValue(std::int32_t value) override;
    void setHostFloatValue(float value) override;

    // Calls the host's callback of a chosen menu entry.
    static void chooseMenuEntry(const InstancePanelMenuEntry& entry);

    InstanceUserInterface& instanceUserInterface() { return *static_cast<InstanceUserInterface*>(userInterface); }
    InstanceRootControl& rootControl() { return *instanceUserInterface().root; }
    GenericPlugin* instance() const { return plugin; }
    bool alive() const { return aliveFlag; }

    std::vector<InstancePanelMenuEntry> menuEntries;
    IInstancePanelHost* host;
    std::unique_ptr<GenericPlugin::InstanceProxy> proxy;
    // Set by the product's createEditor; the root's first child.
    GenericPluginInstanceInterfaceControl* panelControl = nullptr;

private:
    // Holds the panel lock for an operation; false once the instance is gone.
    class Scope;

    bool aliveFlag = true;
    std::int32_t lastChangeCount = -1;
    void* moduleHandle = nullptr;
};
