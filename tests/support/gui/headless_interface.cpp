#include "support/gui/headless_interface.h"

#include "support/gui/fake_text_editor.h"
#include "support/gui/test_text.h"

namespace gui::test {

Text* HeadlessPlatformDelegate::createText()
{
    return new TestText(ui != nullptr ? &ui->deviceBacking : nullptr);
}

PopupMenu* HeadlessPlatformDelegate::createPopupMenu()
{
    return new ScriptedPopupMenu(popupMenus, ui);
}

void HeadlessPlatformDelegate::setClipboardText(const std::string& text)
{
    clipboard = text;
    if (ui != nullptr)
        ui->clipboardChangedEvent.notify(ui);
}

void HeadlessPlatformDelegate::messageBox(const std::string& text, int flags, std::function<void()> action)
{
    messageBoxes.push_back({text, flags});
    if (answerOk && action)
        action();
}

TextEditor* HeadlessPlatformDelegate::createTextEditor()
{
    return ui != nullptr ? new FakeTextEditor(*ui) : nullptr;
}

OpenSaveDialog* HeadlessPlatformDelegate::createOpenSaveDialog()
{
    return new ScriptedOpenSaveDialog(dialogs);
}

SelectFolderDialog* HeadlessPlatformDelegate::createSelectFolderDialog()
{
    return new ScriptedSelectFolderDialog(dialogs);
}

FakeTextEditor* HeadlessPlatformDelegate::textEditor() const
{
    if (ui == nullptr)
        return nullptr;
    const auto& list = ui->componentList();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (auto* editor = dynamic_cast<FakeTextEditor*>(*it))
            return editor;
    }
    return nullptr;
}

HeadlessInterface::HeadlessInterface(float width, float height, float scale)
    : OffscreenInterface(width, height, scale, nullptr, std::this_thread::get_id(),
                         std::make_unique<HeadlessPlatformDelegate>())
{
    headlessPlatform().ui = this;
}

HeadlessInterface::~HeadlessInterface() = default;

void HeadlessInterface::tick()
{
    dispatchNotifications(0);
    dispatchNotifications(1);
    tickEvent.notify(this);
}

void HeadlessInterface::frame()
{
    fireFrameTimers();
    dispatchNotifications(0);
}

} // namespace gui::test
