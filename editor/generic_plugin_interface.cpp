#include "editor/generic_plugin_interface.h"

#include <cctype>
#include <cmath>
#include <thread>

#include "core/version_info.h"
#include "gui/controls/popup_button.h"
#include "gui/controls/value_control.h"
#include "gui/core/root_control.h"
#include "plugin/state/plugin_settings.h"

namespace {

// Placeholders until the maker's real addresses exist.
constexpr const char* homeAddress = "https://www.quellix.example/";
constexpr const char* supportAddress = "https://www.quellix.example/support/";
constexpr const char* shopAddress = "https://shop.quellix.example/";

constexpr const char* cannotResizeNotice =
    "Your host cannot dynamically resize the plug-in interface. To apply the new interface size, simply close "
    "the plug-in interface and then re-open it.";

std::int32_t roundToInt(float v) { return static_cast<std::int32_t>(std::lround(v)); }

// Sum of the offsets of control and of each ancestor that has a parent.
gui::BasicPoint<float> windowOffset(gui::Control* control)
{
    gui::BasicPoint<float> offset{0.0f, 0.0f};
    for (gui::Control* c = control; c != nullptr && c->parentControl() != nullptr; c = c->parentControl()) {
        offset.x += c->bounds.get().left;
        offset.y += c->bounds.get().top;
    }
    return offset;
}

} // namespace

GenericPluginInterface::GenericPluginInterface(gui::UserInterface* userInterface, GenericPlugin* plugin,
                                               InterfaceListener* listener, std::string backgroundImageName)
    : GenericPluginInterfaceBase(userInterface, plugin),
      backgroundImageName(std::move(backgroundImageName)),
      interfaceListener(listener)
{
    plugin->setInterfaceListener(this);
}

GenericPluginInterface::~GenericPluginInterface()
{
    // Waits for notifications in flight, so none reaches a half-destroyed editor.
    plugin->setInterfaceListener(nullptr);
}

ILock* GenericPluginInterface::guiLock()
{
    gui::RootControl* root = userInterface->rootControl();
    return root;
}

void GenericPluginInterface::notify(std::int32_t code, std::int32_t value)
{
    // Parameter changes have their own channel so they never crowd out the rest.
    userInterface->pushNotification(code == -1025 ? 1 : 0, code, value);
}

bool GenericPluginInterface::onUiThread() const { return std::this_thread::get_id() == userInterface->uiThreadId; }

void GenericPluginInterface::onPluginNotification(std::int32_t code, std::int32_t value)
{
    if (code == applySizeNotification) {
        applyEditorSize();
        return;
    }
    if (code == panelNotification) {
        setInterfacePanel(value >> 1, (value & 1) != 0);
        return;
    }
    GenericPluginInterfaceBase::onPluginNotification(code, value);
}

void GenericPluginInterface::bindControl(AbstractPluginParameter* parameter, gui::ValueControl* control)
{
    GenericPluginInterfaceBase::bindControl(parameter, control);
    if (control != nullptr)
        control->rightClickEvent.setPrimaryHandler([this, control] { controlRightClicked(control); });
}

void GenericPluginInterface::controlRightClicked(gui::Control* control)
{
    if (interfaceListener == nullptr || control == nullptr)
        return;
    std::int32_t index = -1;
    if (auto* popup = dynamic_cast<gui::PopupButton*>(control)) {
        // A popup button without item parts stands for no parameter.
        if (popup->items.empty())
            return;
        auto* item = dynamic_cast<gui::ValueControl*>(popup->items.front().control);
        if (item == nullptr)
            return;
        index = item->parameterIndex.get();
    } else if (auto* value = dynamic_cast<gui::ValueControl*>(control)) {
        index = value->parameterIndex.get();
    } else {
        return;
    }
    const gui::BasicPoint<float> offset = windowOffset(control);
    interfaceListener->showParameterMenu(index, {control->pressOrigin.x + offset.x, control->pressOrigin.y + offset.y});
}

void GenericPluginInterface::parametersAtPosition(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices)
{
    gui::Control* control = userInterface->rootControl();
    if (control == nullptr)
        return;
    while (gui::Control* child = control->childAt(point)) {
        point.x -= child->bounds.get().left;
        point.y -= child->bounds.get().top;
        control = child;
    }
    if (auto* info = dynamic_cast<PositionToParameterInfo*>(control))
        info->parametersAt(point, indices);
    else if (auto* value = dynamic_cast<gui::ValueControl*>(control))
        indices.push_back(value->parameterIndex.get());
}

std::int32_t GenericPluginInterface::parameterAtPosition(gui::BasicPoint<float> point)
{
    std::vector<std::int32_t> indices;
    parametersAtPosition(point, indices);
    return indices.empty() ? -1 : indices.front();
}

std::string GenericPluginInterface::webAddress(std::int32_t kind)
{
    switch (kind) {
    case 0:
        return homeAddress;
    case 1:
        return supportAddress;
    case 2: {
        std::string name;
        if (const VersionInfo* info = plugin->versionInfo())
            name = info->productName();
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return shopAddress + name + "/";
    }
    default:
        return {};
    }
}

void GenericPluginInterface::applyEditorSize()
{
    if (!onUiThread()) {
        notify(applySizeNotification, 0);
        return;
    }
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr)
        return;
    gui::RootControlLock lock(*root);
    const std::int32_t width = plugin->editorWidth();
    const std::int32_t height = plugin->editorHeight();
    if (width == roundToInt(root->width()) && height == roundToInt(root->height()))
        return;
    if (interfaceListener != nullptr && interfaceListener->resizeWindow(width, height))
        root->setSize(static_cast<float>(width), static_cast<float>(height));
    else
        showHelpHint(cannotResizeNotice, 3);
}

void GenericPluginInterface::setInterfacePanel(std::int32_t panel, bool shown)
{
    // A panel outside the mask's 16 bits would shift out of range.
    if (panel < 0 || panel > 15)
        return;
    if (!onUiThread()) {
        notify(panelNotification, panel * 2 + (shown ? 1 : 0));
        return;
    }
    GenericPlugin::Settings* settings = plugin->settings();
    if (settings == nullptr)
        return;
    std::int32_t mask = settings->panels.get() & 0xffff;
    if (shown)
        mask |= 1 << panel;
    else
        mask &= ~(1 << panel);
    settings->panels = mask;
    gui::RootControl* root = userInterface->rootControl();
    if (root == nullptr || !root->fullScreen.get())
        applyEditorSize();
    layoutBars();
    updatePresetBrowser();
}
