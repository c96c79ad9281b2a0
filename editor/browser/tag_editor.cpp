/*
 * Lays out tags as chips in wrapping rows, followed by an add button, and lets the user edit, add,
 * remove and tab between them. The chips are found by walking the child controls, whose order is
 * the tag order, and tagCount is kept in step beside them. Changes only request a layout, which
 * update() later performs unless layoutLock is held. When an edit ends, the chip stores its text
 * and the editor raises tagsChanged, or the chip is removed if empty. A removed chip is detached
 * at once but deleted later, through a posted notification.
 */
#include "editor/browser/tag_editor.h"

#include <algorithm>
#include <exception>

#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/core/bitmap.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace {

constexpr gui::Color tagTextColour{254, 254, 254, 255};
// Room kept at the end of a row for the add button.
constexpr float addButtonReserve = 16.0f;
constexpr int removeRestAlpha = 170;
// Marks the posted notification from removeTag; handlePosted passes every other argument to the
// base class, so the two uses must agree.
constexpr int postDeleteRetired = 7;

} // namespace

// ------------------------------------------------------------------ TagEditor

TagEditor::TagEditor(gui::UserInterface& userInterface, gui::Animator* givenAnimator)
    : gui::AnimatedControl(userInterface, givenAnimator)
{
    // One style and one background bitmap serve all chips, so loading an image once changes them
    // all, and both must outlive the chips.
    removeButtonStyle = new gui::Button::Style(userInterface);
    chipBackgroundImage = new gui::Bitmap(&userInterface.deviceBacking);
    addTagButton = new gui::Button(userInterface);
    addTagButton->setBounds(0, 0, 12, 12);
    addTagButton->parent = this;
    addTagButton->clickEvent.setPrimaryHandler(this, &TagEditor::addTag);
}

TagEditor::~TagEditor()
{
    // Detaching chips asks for layouts; the lock, never released here, keeps those requests from
    // calling changed() on an editor being torn down. Live and retired chips go before the style
    // and bitmap they use.
    ++layoutLock;
    for (TagControl* c : chips())
        destroyChip(c);
    deleteRetired();
    delete removeButtonStyle;
    delete chipBackgroundImage;
}

void TagEditor::propertyChanged(AbstractProperty* property)
{
    gui::AnimatedControl::propertyChanged(property);
    if (property == &editable) {
        for (TagControl* c : chips())
            c->editable = editable.get();
        addTagButton->visible = editable.get();
    } else if (property == &topInset || property == &rowGap || property == &chipGap) {
        requestLayout();
    }
}

void TagEditor::childChanged(gui::Control* child, int kind)
{
    gui::AnimatedControl::childChanged(child, kind);
    // Also fires for moves made by layoutTags itself, which is why that method holds the lock and
    // resets layoutPending at its end.
    if (kind == childAdded || kind == childRemoved || kind == visibilityChanged || kind == boundsChanged)
        requestLayout();
}

void TagEditor::resized()
{
    gui::AnimatedControl::resized();
    requestLayout();
}

void TagEditor::handlePosted(int argument, int channel)
{
    if (argument == postDeleteRetired)
        deleteRetired();
    else
        gui::AnimatedControl::handlePosted(argument, channel);
}

void TagEditor::deleteRetired()
{
    std::vector<TagControl*> list;
    // Swapping first leaves retired empty, so a chip retired during the loop lands in the member
    // and cannot disturb the iteration.
    list.swap(retired);
    for (TagControl* c : list)
        destroyChip(c);
}

void TagEditor::destroyChip(TagControl* c)
{
    // Detached before its editor is closed, so if the close ends an edit, onEditEnded finds no
    // index for the chip and leaves the tags alone.
    c->parent = nullptr;
    // The interface owns the chip's parts; once it is going it deletes them itself.
    if (!userInterface().isDestroying()) {
        if (gui::TextEditor* e = c->label().textEditor(); e != nullptr && e->isOpen)
            e->close();
        c->deleteChildren();
    }
    delete c;
}

void TagEditor::requestLayout()
{
    // Remembered even under the lock, when changed() is held back.
    layoutPending = true;
    if (layoutLock == 0)
        changed();
}

void TagEditor::update()
{
    if (layoutPending && layoutLock == 0)
        layoutTags();
    gui::AnimatedControl::update();
}

// Returns a copy, so callers can detach or destroy chips while looping over it. The cast leaves
// out the add button, which is a child too.
std::vector<TagEditor::TagControl*> TagEditor::chips() const
{
    std::vector<TagControl*> out;
    for (gui::Control* c : childList())
        if (auto* chip = dynamic_cast<TagControl*>(c))
            out.push_back(chip);
    return out;
}

TagEditor::TagControl* TagEditor::chip(int index) const
{
    const std::vector<TagControl*> list = chips();
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)] : nullptr;
}

// The result -1 doubles as the test for a chip that has already been taken out of the editor.
int TagEditor::indexOf(const TagControl* wanted) const
{
    const std::vector<TagControl*> list = chips();
    const auto it = std::find(list.begin(), list.end(), wanted);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

bool TagEditor::isEditingAnyTag() const
{
    const std::vector<TagControl*> list = chips();
    return std::any_of(list.begin(), list.end(), [](const TagControl* c) { return c->isEditing(); });
}

void TagEditor::setImage(int kind, const std::string& name)
{
    // A missing image leaves the look empty rather than taking the pane down.
    try {
        switch (kind) {
        case 0:
            chipBackgroundImage->load(name);
            // The bitmap object stays the same when its content is reloaded, so each chip's image
            // has to be told to refresh.
            for (TagControl* c : chips())
                c->background().refreshImage();
            break;
        case 1:
            for (int i = 0; i < 3; ++i)
                removeButtonStyle->images[static_cast<std::size_t>(i)].reset();
            removeButtonStyle->images[3].load(name);
            removeButtonStyle->images[4].load(name);
            for (TagControl* c : chips())
                c->removeButton().invalidateRect(c->removeButton().localRect);
            break;
        case 2:
            addTagButton->setIconFiles(name, std::string());
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
    }
}

TagEditor::TagControl* TagEditor::makeChip()
{
    auto* c = new TagControl(userInterface(), *this);
    c->parent = this;
    return c;
}

// Trims from the end: going from 5 to 3 destroys chips 4 and 3. A negative count acts as 0, and
// tagsChanged is not raised. Surplus chips are deleted immediately, so do not call this from an
// event handler of a chip that may go.
void TagEditor::setTagCount(int count)
{
    count = std::max(count, 0);
    std::vector<TagControl*> list = chips();
    while (static_cast<int>(list.size()) > count) {
        TagControl* c = list.back();
        list.pop_back();
        destroyChip(c);
    }
    while (static_cast<int>(list.size()) < count)
        list.push_back(makeChip());
    tagCount = count;
}

void TagEditor::addTag()
{
    TagControl* c = makeChip();
    c->editable = editable.get();
    // Counted before the edit opens, so tabFrom already sees the new chip as the last tag.
    // tagsChanged waits until the edit ends.
    ++tagCount;
    c->label().beginEdit(0);
    requestLayout();
}

void TagEditor::removeTag(TagControl* chip)
{
    // Makes a second call for the same chip harmless; otherwise one tag could lower tagCount twice
    // and be queued twice for deletion.
    if (chip == nullptr || indexOf(chip) < 0)
        return;
    chip->parent = nullptr;
    chip->visible = false;
    // The call may come from the chip's own button or label, whose handler is still running, so
    // deleting the chip here would pull the object out from under it.
    retired.push_back(chip);
    userInterface().postNotification(this, postDeleteRetired, 1);
    tagCount = std::max(tagCount - 1, 0);
    tagsChanged.notify(this);
}

void TagEditor::beginEditAt(bool fromEnd)
{
    const std::vector<TagControl*> list = chips();
    // With no tags there is nothing to edit, so a new one is started from either end.
    if (list.empty()) {
        addTag();
        return;
    }
    (fromEnd ? list.back() : list.front())->label().beginEdit(0);
}

void TagEditor::tabFrom(int direction)
{
    if (editingIndex == -1)
        return;
    TagControl* current = chip(editingIndex);
    if (current == nullptr)
        return;
    gui::TextEditor* e = current->label().textEditor();
    // The open editor holds the current text; tagText is not updated until the edit ends, so it
    // would be out of date here.
    const std::string text = e != nullptr && e->isOpen && e->text != nullptr ? e->text->text.get()
                                                                             : current->tagText.get();
    const bool backward = direction == gui::TextEditor::tabBackward;
    tabDirection = backward ? gui::TextEditor::tabBackward : gui::TextEditor::tabForward;
    const int next = editingIndex + (backward ? -1 : 1);
    if (next != -1 && next != tagCount) {
        // Saved because beginEdit on the target runs onEditBegan, which overwrites editingIndex.
        // With tags 0, 1, 2 and an empty tag 1, tabbing forward opens tag 2; once tag 1 is
        // removed, that chip has index 1, which is the saved value.
        const int from = editingIndex;
        if (TagControl* target = chip(next))
            target->label().beginEdit(0);
        // An empty tag is about to go, which moves the following ones down.
        editingIndex = !text.empty() ? next : backward ? from - 1 : from;
        return;
    }
    // Tabbing on from a filled last tag starts a new one: with 3 tags, index 2 gives next = 3. An
    // empty last tag, or going back from the first, leaves the editor through tabbedOut instead.
    if (next == tagCount && !text.empty()) {
        addTag();
        return;
    }
    tabbedOut.notify(this);
}

void TagEditor::layoutTags()
{
    // Setting positions and the size below calls back into childChanged and resized; the lock
    // stops those from scheduling another pass.
    ++layoutLock;
    const float gap = chipGap.get();
    const float editorWidth = width();
    float y = topInset.get();
    float rowHeight = 0.0f;
    float x = 0.0f;
    const std::vector<TagControl*> list = chips();
    for (TagControl* c : list) {
        if (!c->visible.get())
            continue;
        float nextX = x + c->width() + gap;
        const float textWidth = c->label().lineText(0).width();
        // Tests the text width, not the chip width, and reserves room for the button. With
        // editorWidth 200, gap 4 and x = 120, a text of 50 gives 120 + 54 + 8 + 16 = 198 and fits;
        // a text of 52 gives 200 and wraps.
        const bool fits = x + (textWidth + 4.0f) + 2.0f * gap + addButtonReserve < editorWidth;
        // A chip already at the start of a row stays there even if too wide, since wrapping would
        // only leave an empty row above it.
        if (!fits && x != 0.0f) {
            y += rowHeight + rowGap.get();
            rowHeight = 0.0f;
            x = 0.0f;
            nextX = gap + c->width();
        }
        c->setPosition(x, y);
        rowHeight = std::max(rowHeight, c->height());
        x = nextX;
    }
    const float buttonWidth = addTagButton->width();
    const float buttonHeight = addTagButton->height();
    // Without chips no row height was gathered, so the button supplies it and the editor does not
    // shrink to the top inset.
    if (list.empty())
        rowHeight = buttonHeight;
    // The button wraps by itself when it no longer fits. At its initial width of 12, with gap 4
    // and editorWidth 200, it needs 36, so it moves down from x = 164 on.
    if (x + buttonWidth + 2.0f * gap + addButtonReserve >= editorWidth) {
        y += rowHeight + rowGap.get();
        rowHeight = buttonHeight;
        x = 0.0f;
    }
    // Centred on the last row: a row of 24 and a button of 12 put it 6 below the row's top.
    addTagButton->setPosition(x, y + rowHeight / 2.0f - buttonHeight / 2.0f);
    // The width is kept and only the height follows the content.
    setSize(editorWidth, y + rowHeight);
    // Our own moves asked for another layout; this one covers them.
    layoutPending = false;
    --layoutLock;
}

// ------------------------------------------------------- TagEditor::TagControl

TagEditor::TagControl::TagControl(gui::UserInterface& userInterface, TagEditor& owner)
    : gui::AnimatedControl(userInterface, owner.animator.get()), hover(owner.animator.get(), this), owner(&owner)
{
    const float size = owner.fontSize;

    backgroundImage = new gui::Image(userInterface, &owner.chipBackground());
    backgroundImage->stretchMode = gui::Image::stretchThreePart;
    backgroundImage->anchors = 15;
    backgroundImage->parent = this;

    textLabel = new gui::Label(userInterface);
    {
        UpdateScope batch(*textLabel);
        textLabel->alignment = gui::alignLeft;
        textLabel->verticalLayout = gui::layoutCentre;
        textLabel->lineText(0).lineStyle = gui::Text::Ellipsis;
        textLabel->lineText(0).size = size;
        textLabel->setTextColour(tagTextColour);
        textLabel->editable = true;
        textLabel->resizeWhileEditing = true;
        textLabel->leftInset = 2.0f;
        textLabel->rightInset = 2.0f;
        textLabel->topInset = 0.5f;
        textLabel->bottomInset = 0.5f;
        // Scales with the font, so a size of 10 gives a label at least 19 high even while the tag
        // is empty.
        textLabel->minimumHeight = size * 1.9f;
        textLabel->minimumWidth = 4.0f;
        textLabel->setPosition(chipMargin.get(), chipMargin.get());
    }
    textLabel->parent = this;
    textLabel->beginEditEvent.addHandler(this, &TagControl::onEditBegan);
    textLabel->editTextChangedEvent.addHandler(this, &TagControl::onEditTextChanged);
    textLabel->endEditEvent.addHandler(this, &TagControl::onEditEnded);

    removeTagButton = new gui::Button(userInterface, &owner.removeStyle());
    removeTagButton->setBounds(0, 0, 16, 16);
    removeTagButton->alpha = 0;
    removeTagButton->hitThreshold = 150;
    removeTagButton->parent = this;
    removeTagButton->clickEvent.setPrimaryHandler(this, &TagControl::onRemoveClicked);

    hover.changed.addHandler(this, &TagControl::onHoverChanged);
    // Sizes the chip before makeChip gives it a parent; this works because layoutChip measures
    // against owner, not parent.
    layoutChip();
}

TagEditor::TagControl::~TagControl()
{
    // The hover animation writes to a value inside this chip, so it must stop before the chip
    // goes. The animator may be null.
    if (gui::Animator* a = hover.link.animator)
        a->cancelAnimationsOf(&hover.value);
}

void TagEditor::TagControl::propertyChanged(AbstractProperty* property)
{
    gui::AnimatedControl::propertyChanged(property);
    if (property == &tagText) {
        textLabel->lineText(0).text = tagText.get();
        layoutChip();
    } else if (property == &editable) {
        // Lets a remove button that is showing fade out; mouseEnter will not start the hover again
        // while editing is off.
        if (!editable.get())
            hover.set(false);
        textLabel->editable = editable.get();
    } else if (property == &chipMargin) {
        textLabel->setPosition(chipMargin.get(), chipMargin.get());
        layoutChip();
    }
}

void TagEditor::TagControl::mouseEnter()
{
    gui::AnimatedControl::mouseEnter();
    if (editable.get())
        hover.set(true);
}

void TagEditor::TagControl::mouseExit()
{
    gui::AnimatedControl::mouseExit();
    hover.set(false);
}

bool TagEditor::TagControl::isEditing() const
{
    return textLabel->editingLine() >= 0;
}

void TagEditor::TagControl::layoutChip()
{
    // The space left depends on the chip's position: in an editor 200 wide, a chip at 150 has 50
    // available and its label at most 32.
    const float available = owner->width() - bounds.get().left;
    const float margin = chipMargin.get();
    // The label ends its text in an ellipsis at its own maximum width, so
    // that width is the text's limit.
    textLabel->maximumWidth = available - 18.0f;
    const float w = std::min(textLabel->width() + 2.0f * margin, available);
    const float h = textLabel->height() + 2.0f * margin;
    setSize(w, h);
    backgroundImage->setBounds(0, 0, w, h);
    // At its initial width of 16, the button reaches 4 past the chip's right edge: a chip 60 wide
    // has it from 48 to 64.
    removeTagButton->setPosition(w - 12.0f, (h - removeTagButton->height()) / 2.0f);
}

void TagEditor::TagControl::onHoverChanged()
{
    const float v = hover.value.get();
    // Opens room for the remove button as it fades in. Halfway, at v = 0.5, the inset is 9 and the
    // alpha 85. The chip widens with it, so the editor is asked for a new layout during the
    // animation.
    textLabel->rightInset = 2.0f + 14.0f * v;
    layoutChip();
    removeTagButton->alpha = static_cast<int>(static_cast<float>(removeRestAlpha) * v);
    removeTagButton->setTop((height() - removeTagButton->height()) / 2.0f);
}

void TagEditor::TagControl::onEditBegan()
{
    // tabFrom starts from this index, so it must be set whichever way the edit was opened.
    owner->editingIndex = owner->indexOf(this);
    if (!tabHandlerInstalled) {
        if (gui::TextEditor* e = textLabel->textEditor()) {
            // Set only once an editor was found, so a later edit tries again, and the handler is
            // added a single time.
            tabHandlerInstalled = true;
            e->tabEvent.addHandler(this, &TagControl::onEditorTab);
        }
    }
}

void TagEditor::TagControl::onEditorTab()
{
    if (gui::TextEditor* e = textLabel->textEditor())
        owner->tabFrom(e->tabAction.get());
}

void TagEditor::TagControl::onEditTextChanged()
{
    // Only the size follows the typing; tagText and tagsChanged wait for the end of the edit.
    layoutChip();
}

void TagEditor::TagControl::onEditEnded()
{
    // A chip taken out of the editor no longer speaks for a tag.
    if (owner->indexOf(this) < 0)
        return;
    const std::string text = textLabel->lineText(0).text.get();
    if (text.empty()) {
        // removeTag raises tagsChanged itself, so returning here avoids a second report.
        owner->removeTag(this);
        return;
    }
    {
        UpdateScope batch(*owner);
        tagText = text;
        layoutChip();
        owner->requestLayout();
    }
    // Raised after the batch has closed and tagText is stored. The text is not compared with the
    // old one, so an edit that changed nothing is reported too.
    owner->tagsChanged.notify(owner);
}

void TagEditor::TagControl::onRemoveClicked()
{
    owner->removeTag(this);
}
