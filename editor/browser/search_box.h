#pragma once
// The preset browser's search field: a placeholder while empty, an in-place
// editor that stays out of the way of the rest of the browser (no modal
// catcher), live reports of every text change and a clear button. It knows
// nothing about presets; the browser gives it its images and listens.
#include <string>

#include "core/events/events.h"
#include "gui/core/animator.h"

namespace gui {
class Button;
class Image;
class Label;
class TextEditor;
} // namespace gui

class SearchBox : public gui::AnimatedControl
{
public:
    SearchBox(gui::UserInterface& userInterface, gui::Animator* animator);
    ~SearchBox() override;

    void propertyChanged(AbstractProperty* property) override;
    void click() override;
    void rightClick() override {}

    // Empties text and line and closes the editor; raises nothing.
    void clear();
    void setText(const std::string& newText);
    // A letter the browser forwards: opens the editor holding it.
    void typeCharacter(char character);
    // Closes the in-place editor and keeps the text.
    void closeEdit() { closeEditor(); }

    const std::string& text() const { return searchText; }
    bool isEditing() const { return editing; }

    gui::Image& background() const { return *backgroundImage; }
    gui::Image& glow() const { return *glowImage; }
    gui::Label& label() const { return *textLabel; }
    gui::Button& clearButton() const { return *clearTextButton; }

    NotifyEvent editStarted;
    NotifyEvent textChanged;
    NotifyEvent cleared;
    NotifyEvent downPressed;
    NotifyEvent rightPressed;

private:
    void onEditBegan();
    void onEditTextChanged();
    void onEditCommitted();
    void onEditEnded();
    void onEditorKey();
    void onClearClicked();
    void setGlow(bool on);
    void openEditor();
    void closeEditor();
    gui::TextEditor* editor() const;
    std::string editorText() const;

    gui::Image* backgroundImage = nullptr;
    gui::Image* glowImage = nullptr;
    gui::Label* textLabel = nullptr;
    gui::Button* clearTextButton = nullptr;
    std::string searchText;
    bool editing = false;
    bool keyHandlerInstalled = false;
    // Set while the box closes its own editor: the close is its own clearing.
    bool closingEditor = false;
};
