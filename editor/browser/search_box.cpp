/*
 * Runs a search field made of a label with an in-place editor, a glow and a clear button. A click
 * or a forwarded character opens the editor, whose events then drive the box: each text change
 * goes through setText, which stores the text and raises textChanged, while commit, end and Escape
 * decide whether the search is dropped and cleared is raised. closingEditor is shared by these
 * paths and tells the end handler that the box itself started the close. clear() stays silent, so
 * a caller that wants listeners to know must raise cleared itself.
 */
#include "editor/browser/search_box.h"

#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/controls/property_animation.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"

namespace {

constexpr int restAlpha = 173;
constexpr int disabledAlpha = 60;
constexpr float sideWidth = 20.0f;
constexpr int allEdges = 15;

} // namespace

SearchBox::SearchBox(gui::UserInterface& userInterface, gui::Animator* givenAnimator)
    : gui::AnimatedControl(userInterface, givenAnimator)
{
    setBounds(0, 0, 156, 20);
    // Read after setBounds, so the parts are laid out for 156 by 20; the label, for instance, gets
    // 156 - 2 * 20 = 116 in width.
    const float w = width();
    const float h = height();

    backgroundImage = new gui::Image(userInterface);
    backgroundImage->stretchMode = gui::Image::stretchThreePart;
    backgroundImage->setBounds(0, 0, w, h);
    backgroundImage->anchors = allEdges;
    backgroundImage->alpha = restAlpha;
    backgroundImage->parent = this;

    glowImage = new gui::Image(userInterface);
    glowImage->stretchMode = gui::Image::stretchThreePart;
    glowImage->setBounds(0, 0, w, h);
    glowImage->anchors = allEdges;
    glowImage->alpha = 0;
    glowImage->parent = this;

    textLabel = new gui::Label(userInterface);
    textLabel->autoSize = false;
    textLabel->setBounds(sideWidth, 0, w - 2 * sideWidth, h);
    textLabel->anchors = allEdges;
    textLabel->alignment = gui::alignCentre;
    textLabel->verticalLayout = gui::layoutCentre;
    textLabel->lineText(0).size = 10.125f;
    textLabel->setTextColour(gui::Color{254, 254, 254, 255});
    textLabel->setPlaceholder(0, "Search");
    textLabel->alpha = restAlpha;
    textLabel->hitThreshold = 5;
    textLabel->parent = this;
    textLabel->clickEvent.setPrimaryHandler([this] { click(); });
    textLabel->beginEditEvent.addHandler(this, &SearchBox::onEditBegan);
    textLabel->editTextChangedEvent.addHandler(this, &SearchBox::onEditTextChanged);
    textLabel->commitEditEvent.addHandler(this, &SearchBox::onEditCommitted);
    textLabel->endEditEvent.addHandler(this, &SearchBox::onEditEnded);

    clearTextButton = new gui::Button(userInterface);
    clearTextButton->setBounds(w - sideWidth, 0, sideWidth, h);
    clearTextButton->anchors = 2 | 4 | 8;
    clearTextButton->parent = this;
    clearTextButton->clickEvent.setPrimaryHandler(this, &SearchBox::onClearClicked);

    // Also hides the clear button at the start. No editor need exist yet, as closeEditor returns
    // on null.
    clear();
}

SearchBox::~SearchBox()
{
    // A glow animation still running would go on writing to an alpha that is about to be
    // destroyed.
    if (gui::Animator* a = animator.get())
        a->cancelAnimationsOf(&glowImage->alpha);
}

void SearchBox::propertyChanged(AbstractProperty* property)
{
    gui::AnimatedControl::propertyChanged(property);
    if (property == &enabled) {
        // Disabling drops the search without raising cleared, so whoever disables the box must
        // reset the results.
        if (!enabled.get())
            clear();
        const int a = enabled.get() ? restAlpha : disabledAlpha;
        textLabel->alpha = a;
        backgroundImage->alpha = a;
    }
}

gui::TextEditor* SearchBox::editor() const
{
    return textLabel->textEditor();
}

// Gives an empty string both for an empty editor and for a missing one; callers treat the two
// alike.
std::string SearchBox::editorText() const
{
    gui::TextEditor* e = editor();
    return e != nullptr && e->text != nullptr ? e->text->text.get() : std::string();
}

void SearchBox::closeEditor()
{
    gui::TextEditor* e = editor();
    if (e == nullptr)
        return;
    // Saving the old value rather than resetting to false keeps the flag set for an outer close
    // when calls nest.
    const bool was = closingEditor;
    closingEditor = true;
    e->close();
    closingEditor = was;
}

void SearchBox::clear()
{
    searchText.clear();
    textLabel->lineText(0).text = std::string();
    closeEditor();
    clearTextButton->alpha = 0;
}

void SearchBox::setText(const std::string& newText)
{
    textLabel->lineText(0).text = newText;
    // Stored before the notification, so a listener that reads text() gets the new value. An empty
    // string is reported too, as when the last character is deleted.
    searchText = newText;
    clearTextButton->alpha = 255;
    textLabel->alpha = 255;
    textChanged.notify(this);
}

void SearchBox::typeCharacter(char character)
{
    gui::TextEditor* e = editor();
    if (!enabled.get() || (e != nullptr && e->isOpen))
        return;
    openEditor();
    // Fetched again because the label may have had no editor before openEditor. A character of 0
    // just opens the editor and leaves the text alone.
    e = editor();
    if (character == 0 || e == nullptr || !e->isOpen || !e->onUserInterfaceThread())
        return;
    const std::string one(1, character);
    // The platform field puts the caret after the text it is given.
    e->setText(one);
    e->readText();
    setText(one);
}

void SearchBox::click()
{
    gui::AnimatedControl::click();
    if (enabled.get() && !editing)
        openEditor();
}

void SearchBox::openEditor()
{
    textLabel->beginEdit(0);
    // Return must reach the box even when the text is unchanged since
    // opening (typed and deleted again): no opening text matches this one.
    if (gui::TextEditor* e = editor(); e != nullptr && e->isOpen)
        e->initialText.assign(1, '\0');
}

void SearchBox::onEditBegan()
{
    gui::TextEditor* e = editor();
    if (e == nullptr)
        return;
    // Adding the handler at every edit would make one key press run onEditorKey several times from
    // the second edit on.
    if (!keyHandlerInstalled) {
        keyHandlerInstalled = true;
        e->navigateEvent.addHandler(this, &SearchBox::onEditorKey);
    }
    // Typing filters live, so the rest of the browser stays usable.
    e->modal = false;
    e->reportNavigationKeys = true;
    if (!editing) {
        editing = true;
        setGlow(true);
    }
    editStarted.notify(this);
}

void SearchBox::onEditTextChanged()
{
    setText(editorText());
}

void SearchBox::onEditCommitted()
{
    // Committing an empty field counts as clearing the search; with text in it, the editor closes
    // and the text stays.
    if (editorText().empty()) {
        clear();
        cleared.notify(this);
    }
    closeEditor();
}

void SearchBox::onEditEnded()
{
    // The glow goes off however the edit ended. After that, remaining text such as "bass" is kept,
    // and a close begun by the box is left to its caller. What is left is an edit ended from
    // elsewhere with nothing searched, which is reported as cleared.
    if (editing) {
        editing = false;
        setGlow(false);
    }
    if (!searchText.empty() || closingEditor)
        return;
    if (editorText().empty()) {
        clear();
        cleared.notify(this);
    }
    closeEditor();
}

void SearchBox::onEditorKey()
{
    gui::TextEditor* e = editor();
    if (e == nullptr)
        return;
    switch (e->navigationKey) {
    case gui::TextEditor::navigationDown:
        e->keyHandled = true;
        downPressed.notify(this);
        break;
    case gui::TextEditor::navigationRight:
        e->keyHandled = true;
        rightPressed.notify(this);
        break;
    case gui::TextEditor::navigationEscape:
        e->keyHandled = true;
        if (editorText().empty()) {
            clear();
            cleared.notify(this);
        }
        // Escape drops the text as well, unlike closeEdit, which keeps it.
        closeEditor();
        clear();
        cleared.notify(this);
        break;
    default:
        break;
    }
}

void SearchBox::onClearClicked()
{
    clear();
    cleared.notify(this);
}

void SearchBox::setGlow(bool on)
{
    gui::startIntPropertyAnimation(animator.get(), glowImage->alpha, on ? 255 : 0, this, -1, 1);
}
