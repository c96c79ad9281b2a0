/*
 * Runs the life of an in-place text field: open creates it, commit reads the text and tells the
 * owner, and close removes it. Keys and loss of focus commit first and then post the close, which
 * handlePosted carries out later. In modal mode a catcher control over the whole window turns a
 * click elsewhere into a commit and close.
 */
#include "gui/core/text_editor.h"

#include <thread>

#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace gui {

TextEditor::TextEditor(UserInterface& userInterface)
    : Component(userInterface), text(userInterface.platformDelegate().createText())
{
}

TextEditor::~TextEditor()
{
    // A catcher left behind by an editor destroyed while open would send
    // its clicks to a dead editor.
    deleteCatcher();
    for (Control* c : retiredCatchers)
        delete c;
    retiredCatchers.clear();
    delete text;
    text = nullptr;
}

bool TextEditor::onUserInterfaceThread() const
{
    return std::this_thread::get_id() == userInterface().uiThreadId;
}

bool TextEditor::isMultiLine() const
{
    return text != nullptr && text->lineStyle.get() == Text::WordWrap;
}

std::string TextEditor::currentText() const
{
    return text != nullptr ? text->text.get() : std::string();
}

void TextEditor::propertyChanged(AbstractProperty* property)
{
    if (property != &rectangle)
        return;
    if (!onUserInterfaceThread())
        userInterface().postNotification(this, 2, 1);
    else if (isOpen)
        reposition();
}

void TextEditor::handlePosted(int argument, int)
{
    // The codes match the postNotification calls: 0 closes, 1 deletes retired catchers, 2 moves
    // the field.
    switch (argument) {
    case 0:
        close();
        break;
    case 1: {
        std::vector<Control*> retired;
        // Deletes from a local list, so a catcher retired meanwhile lands in the emptied member
        // and cannot disturb the loop.
        retired.swap(retiredCatchers);
        for (Control* c : retired)
            delete c;
        break;
    }
    case 2:
        if (isOpen)
            reposition();
        break;
    default:
        break;
    }
}

void TextEditor::reopen()
{
    // Keeps focusLost from committing and closing while the field is swapped.
    closing = true;
    closeField();
    openField();
    closing = false;
}

void TextEditor::open()
{
    if (!onUserInterfaceThread() || isOpen)
        return;
    UserInterface& ui = userInterface();
    if (modal.get()) {
        if (RootControl* root = ui.rootControl()) {
            catcher = new Control(ui);
            catcher->setBounds(0, 0, root->width(), root->height());
            catcher->parent = root;
            // Added as the last child, after all the controls the root already has.
            root->setChildIndex(catcher, static_cast<int>(root->childList().size()));
            catcher->clickEvent.setPrimaryHandler(this, &TextEditor::catcherClicked);
        }
    }
    isOpen = true;
    initialText = currentText();
    openField();
}

void TextEditor::close()
{
    if (!onUserInterfaceThread() || !isOpen)
        return;
    closeField();
    deleteCatcher();
    // Cleared before closedEvent, so that a handler can call open again; open returns at once
    // while the flag is set.
    isOpen = false;
    closing = false;
    if (!userInterface().isDestroying())
        closedEvent.notify(this);
}

void TextEditor::commit()
{
    readText();
    // Every commit tells the owner, also when the flag was still set.
    textAccepted.setSilently(false);
    // The owner may set this back to false to reject the text; commitModal checks it afterwards.
    textAccepted = true;
    if (currentText() != initialText)
        changedEvent.notify(this);
}

void TextEditor::postClose()
{
    // Until the posted close runs, focusLost would otherwise commit and post a second time.
    closing = true;
    userInterface().postNotification(this, 0, 1);
}

void TextEditor::keyAction(int kind)
{
    if (!onUserInterfaceThread())
        return;
    if (kind == keyEscape) {
        // Closing without a commit drops the typed text.
        if (modal.get() && isOpen)
            close();
        return;
    }
    if (kind != keyCommit && kind != keyTab && kind != keyShiftTab)
        return;
    // The order matters: a multi-line editor leaves before anything is committed, while a
    // non-modal one commits but stays open.
    if (isMultiLine() || !commitModal())
        return;
    // Set before tabEvent, so a handler can replace it with tabStay, which makes closeOrStay
    // reopen the field.
    tabAction = kind == keyShiftTab ? tabBackward : tabForward;
    if (kind == keyTab || kind == keyShiftTab)
        tabEvent.notify(this);
    closeOrStay();
}

void TextEditor::enterKey()
{
    if (!onUserInterfaceThread() || isMultiLine() || !commitModal())
        return;
    if (tabAction.get() != tabForward)
        tabAction = tabForward;
    // The owner, told of the reset, may ask to stay.
    closeOrStay();
}

bool TextEditor::commitModal()
{
    commit();
    if (!modal.get())
        return false;
    // Rejected text stays in the open field, selected for retyping.
    if (!textAccepted.get()) {
        selectAll();
        return false;
    }
    return true;
}

void TextEditor::closeOrStay()
{
    if (tabAction.get() == tabStay) {
        initialText = currentText();
        reopen();
    } else {
        postClose();
    }
}

void TextEditor::focusLost()
{
    if (!onUserInterfaceThread() || !isOpen || closing)
        return;
    commit();
    postClose();
}

bool TextEditor::navigationKeyDown(int key)
{
    if (!reportNavigationKeys.get())
        return false;
    navigationKey = key;
    // Drops the answer to the previous key; only a handler of this event can make the result true.
    if (keyHandled.get())
        keyHandled = false;
    if (key != navigationNone)
        navigateEvent.notify(this);
    return keyHandled.get();
}

void TextEditor::textEdited()
{
    readText();
    editedEvent.notify(this);
}

void TextEditor::catcherClicked()
{
    Control* c = catcher;
    if (c == nullptr)
        return;
    // Detached first, so the close below finds no catcher to delete.
    catcher = nullptr;
    // The click is still being dispatched to the catcher: it dies at the
    // next drain.
    c->visible = false;
    retiredCatchers.push_back(c);
    userInterface().postNotification(this, 1, 1);
    commit();
    close();
}

void TextEditor::deleteCatcher()
{
    Control* c = catcher;
    catcher = nullptr;
    delete c;
}

} // namespace gui
