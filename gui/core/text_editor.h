#pragma once
// The in-place text entry that controls open over themselves: a platform edit
// field placed over a rectangle of the window, with the protocol for
// committing, cancelling, tabbing and closing. Everything runs on the
// user-interface thread; open and close called from elsewhere do nothing and
// rectangle changes post themselves.
//
// A platform subclass supplies the field (openField .. readText) and feeds
// the user's keys back through enterKey, focusLost, navigationKeyDown,
// keyAction and textEdited. Its destructor closes a field that is still open.
#include <cstdint>
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/alignment.h"
#include "gui/core/component.h"
#include "gui/core/geometry.h"

namespace gui {

class Control;
class Text;

class TextEditor : public Component
{
public:
    // What a Tab does: forwards, backwards, or stay (reopen with the
    // committed text).
    enum TabAction : std::int32_t {
        tabForward = 0,
        tabBackward = 1,
        tabStay = 2,
    };
    // Kinds of keyAction.
    enum KeyKind : std::int32_t {
        keyCommit = 0, // like Tab without the tab event
        keyEscape = 1,
        keyTab = 2,
        keyShiftTab = 3,
    };
    // Values of navigationKey.
    enum NavigationKey : std::int32_t {
        navigationNone = 0,
        navigationUp = 2,
        navigationDown = 3,
        navigationLeft = 4,
        navigationRight = 5,
        navigationEscape = 9,
    };

    // The text comes from the platform delegate's text factory.
    explicit TextEditor(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~TextEditor() override;
    // 0 closes, 1 deletes the retired catchers, 2 repositions the field.
    void handlePosted(int argument, int channel) override;
    void unlink(Component*) override {}
    // The platform field.
    virtual void openField() = 0;
    virtual void closeField() = 0;
    virtual void setText(const std::string& text) = 0;
    virtual void selectAll() = 0;
    virtual void reposition() = 0;
    // Closes and opens the field again, with closing set meanwhile.
    virtual void reopen();
    // Copies the field's text into the editor's text.
    virtual void readText() = 0;

    // Nothing when open already or off the user-interface thread.
    void open();
    void close();
    // Reads the field; textAccepted becomes true (its owner told); changed
    // fires when the text differs from the text at opening.
    void commit();
    // Escape, Tab, Shift+Tab, or a plain commit (KeyKind).
    void keyAction(int kind);

    // Entry points of the platform field, on the user-interface thread.
    // Enter in a single-line field (a multi-line field keeps Enter for itself).
    void enterKey();
    // The field lost the keyboard focus: commit, and close at the next drain.
    void focusLost();
    // A key went down while reportNavigationKeys is set (NavigationKey, 0
    // for any other key); true when a navigate handler swallowed it.
    bool navigationKeyDown(int key);
    // The field's text changed while typing: read it, fire editedEvent.
    void textEdited();

    // Line style 2 (word wrap): Enter inserts a line break, Tab does nothing.
    bool isMultiLine() const;
    bool onUserInterfaceThread() const;
    Text& editorText() { return *text; }

    Property<Alignment> alignment{nullptr, alignLeft};
    // Where the field sits, in window coordinates.
    Property<BasicRect<float>> rectangle{this, BasicRect<float>{}};
    // Cleared: the field is drawn in the text's colour on the window's
    // colour under its centre.
    Property<bool> nativeColours{this, true};
    Property<bool> textAccepted{nullptr, false};
    Property<bool> reportNavigationKeys{nullptr, false};
    Property<bool> keyHandled{nullptr, false};
    Property<bool> modal{nullptr, true};
    std::int32_t navigationKey = navigationNone;
    Property<TabAction> tabAction{nullptr, tabForward};
    NotifyEvent closedEvent;
    NotifyEvent changedEvent;
    NotifyEvent navigateEvent;
    NotifyEvent tabEvent;
    NotifyEvent editedEvent;
    bool isOpen = false;
    bool closing = false;
    // Covers the root while a modal editor is open.
    Control* catcher = nullptr;
    std::vector<Control*> retiredCatchers;
    Text* text;
    std::string initialText;

private:
    // A click outside the field of a modal editor.
    void catcherClicked();
    void deleteCatcher();
    // Closes at the next drain of channel 1.
    void postClose();
    std::string currentText() const;
    // Enter and Tab in a modal field: commit; false when the field stays as
    // it is (not modal, or the text was refused and is selected again).
    bool commitModal();
    // After an accepted commit: close, or reopen with the committed text
    // when the owner asked to stay.
    void closeOrStay();
};

} // namespace gui
