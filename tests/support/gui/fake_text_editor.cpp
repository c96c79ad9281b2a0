#include "support/gui/fake_text_editor.h"

#include "gui/core/text.h"

namespace gui::test {

FakeTextEditor::~FakeTextEditor()
{
    if (fieldOpen)
        FakeTextEditor::closeField();
}

void FakeTextEditor::openField()
{
    calls.push_back("openField");
    fieldOpen = true;
    fieldText = text != nullptr ? text->text.get() : std::string();
    fieldRect = rectangle.get();
    selectAll();
}

void FakeTextEditor::closeField()
{
    calls.push_back("closeField");
    fieldOpen = false;
    allSelected = false;
}

void FakeTextEditor::setText(const std::string& newText)
{
    calls.push_back("setText " + newText);
    fieldText = newText;
    allSelected = false;
}

void FakeTextEditor::selectAll()
{
    calls.push_back("selectAll");
    allSelected = true;
}

void FakeTextEditor::reposition()
{
    calls.push_back("reposition");
    fieldRect = rectangle.get();
}

void FakeTextEditor::readText()
{
    calls.push_back("readText");
    if (text != nullptr)
        text->text = fieldText;
}

bool FakeTextEditor::offer(int key)
{
    return navigationKeyDown(key);
}

void FakeTextEditor::type(const std::string& characters)
{
    if (!fieldOpen)
        return;
    fieldText = allSelected ? characters : fieldText + characters;
    allSelected = false;
    textEdited();
}

void FakeTextEditor::pressEnter()
{
    if (!fieldOpen || offer(navigationNone))
        return;
    if (isMultiLine())
        type("\n");
    else
        enterKey();
}

void FakeTextEditor::pressTab(bool shift)
{
    if (!fieldOpen || offer(navigationNone))
        return;
    keyAction(shift ? keyShiftTab : keyTab);
}

void FakeTextEditor::pressEscape()
{
    if (!fieldOpen || offer(navigationEscape))
        return;
    keyAction(keyEscape);
}

void FakeTextEditor::pressArrow(int key)
{
    if (!fieldOpen || offer(key))
        return;
    allSelected = false;
}

void FakeTextEditor::pressSelectAll()
{
    if (!fieldOpen || offer(navigationNone))
        return;
    selectAll();
}

void FakeTextEditor::loseFocus()
{
    if (fieldOpen)
        focusLost();
}

} // namespace gui::test
