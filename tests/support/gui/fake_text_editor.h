#pragma once
// A text editor whose platform field is a string: tests type into it and
// press Enter, Tab, Shift+Tab, Escape, arrow keys and Ctrl+A, or take the
// focus away, the way the platform field reports them. The headless platform
// delegate makes these.
#include <string>
#include <vector>

#include "gui/core/geometry.h"
#include "gui/core/text_editor.h"

namespace gui::test {

class FakeTextEditor : public TextEditor
{
public:
    explicit FakeTextEditor(UserInterface& userInterface) : TextEditor(userInterface) {}
    ~FakeTextEditor() override;

    void openField() override;
    void closeField() override;
    void setText(const std::string& text) override;
    void selectAll() override;
    void reposition() override;
    void readText() override;

    // The user's actions; nothing happens while the field is closed.
    // Typing replaces a whole selected text, else appends.
    void type(const std::string& characters);
    // Single-line: commits (and closes or stays as the owner says);
    // multi-line: types a line break.
    void pressEnter();
    void pressTab(bool shift = false);
    void pressEscape();
    // An arrow key (TextEditor::NavigationKey); moves the caret unless a
    // navigate handler swallows it.
    void pressArrow(int key);
    void pressSelectAll();
    void loseFocus();

    bool fieldOpen = false;
    std::string fieldText;
    bool allSelected = false;
    // The rectangle the field was placed at (open and reposition).
    BasicRect<float> fieldRect;
    // Platform operations in call order: "openField", "closeField",
    // "setText <text>", "selectAll", "reposition", "readText".
    std::vector<std::string> calls;

private:
    // Offers a key to the navigation handlers; true when swallowed.
    bool offer(int key);
};

} // namespace gui::test
