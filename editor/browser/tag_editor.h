#pragma once
// The tags of a preset as chips in wrapped rows with an add button after
// the last one. Chips are edited in place; Tab and Shift+Tab walk from chip
// to chip, leave past either end (tabbedOut), and an emptied chip goes away.
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/controls/button.h"
#include "gui/core/animator.h"
#include "gui/core/text_editor.h"

namespace gui {
class Bitmap;
class Image;
class Label;
} // namespace gui

class TagEditor : public gui::AnimatedControl
{
public:
    class TagControl;

    TagEditor(gui::UserInterface& userInterface, gui::Animator* animator);
    ~TagEditor() override;

    void propertyChanged(AbstractProperty* property) override;
    void childChanged(gui::Control* child, int kind) override;
    void resized() override;
    void handlePosted(int argument, int channel) override;

    // 0: chip background, 1: the remove buttons' symbol, 2: the add button's icon.
    void setImage(int kind, const std::string& name);
    void setTagCount(int count);
    void addTag();
    void removeTag(TagControl* chip);
    void beginEditAt(bool fromEnd);
    // direction: TextEditor::TabAction (forward or backward).
    void tabFrom(int direction);
    void layoutTags();

    // The chips in tag order.
    std::vector<TagControl*> chips() const;
    TagControl* chip(int index) const;
    int indexOf(const TagControl* chip) const;
    bool isEditingAnyTag() const;
    gui::Button& addButton() const { return *addTagButton; }
    gui::Button::Style& removeStyle() const { return *removeButtonStyle; }
    gui::Bitmap& chipBackground() const { return *chipBackgroundImage; }

    // Read by each chip when it is made.
    float fontSize = 0.0f;
    Property<bool> editable{this, true};
    Property<float> topInset{this, 0.0f};
    Property<float> rowGap{this, 6.0f};
    Property<float> chipGap{this, 6.0f};
    Property<gui::TextEditor::TabAction> tabDirection{nullptr, gui::TextEditor::tabForward};
    int editingIndex = -1;
    int tagCount = 0;

    NotifyEvent tagsChanged;
    NotifyEvent tabbedOut;

protected:
    void update() override;

private:
    friend class TagControl;
    void requestLayout();
    TagControl* makeChip();
    void deleteRetired();
    void destroyChip(TagControl* chip);

    gui::Button* addTagButton = nullptr;
    gui::Button::Style* removeButtonStyle = nullptr;
    gui::Bitmap* chipBackgroundImage = nullptr;
    // Removed chips may still be inside their own event handlers: they are
    // deleted at the next drain.
    std::vector<TagControl*> retired;
    int layoutLock = 0;
    bool layoutPending = false;
};

class TagEditor::TagControl : public gui::AnimatedControl
{
public:
    TagControl(gui::UserInterface& userInterface, TagEditor& owner);
    ~TagControl() override;

    void propertyChanged(AbstractProperty* property) override;
    void mouseEnter() override;
    void mouseExit() override;

    void layoutChip();
    bool isEditing() const;

    gui::Image& background() const { return *backgroundImage; }
    gui::Label& label() const { return *textLabel; }
    gui::Button& removeButton() const { return *removeTagButton; }

    Property<bool> editable{this, true};
    gui::AnimatedFloatBool hover;
    Property<float> chipMargin{this, 2.0f};
    Property<std::string> tagText{this, std::string()};
    TagEditor* owner;
    bool tabHandlerInstalled = false;

private:
    void onHoverChanged();
    void onEditBegan();
    void onEditTextChanged();
    void onEditEnded();
    void onEditorTab();
    void onRemoveClicked();

    gui::Image* backgroundImage = nullptr;
    gui::Label* textLabel = nullptr;
    gui::Button* removeTagButton = nullptr;
};
