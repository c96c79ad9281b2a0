#pragma once
// The preset browser's details pane: name and favourite star, author, tags
// and description of one preset, with in-place editing of author, tags and
// description. Edits go into the entry at once and are announced through
// metadataEdited; storing them in the file is the browser's job.
#include "core/events/events.h"
#include "core/events/property.h"
#include "editor/browser/preset_meta_value.h"
#include "gui/core/control.h"

namespace gui {
class Animator;
class Button;
class ControlBar;
class Label;
} // namespace gui

class PresetCache;
struct PresetEntry;
class TagEditor;

class PresetDetails : public gui::Control
{
public:
    PresetDetails(gui::UserInterface& userInterface, gui::Animator* animator, PresetCache* cache);
    ~PresetDetails() override;

    void propertyChanged(AbstractProperty* property) override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    int hitAlpha(gui::BasicPoint<float> point) override;

    void refresh();
    bool isEditing() const;
    void layoutDescription();

    gui::ControlBar& bar() const { return *contentBar; }
    gui::Control& nameRow() const { return *nameRowControl; }
    gui::Label& nameLabel() const { return *name; }
    gui::Button& favoriteButton() const { return *favorite; }
    gui::Label& authorLabel() const { return *author; }
    TagEditor& tagEditor() const { return *tags; }
    gui::Label& descriptionLabel() const { return *description; }

    Property<float> paneWidth{this, 156.0f};
    Property<bool> editable{this, false};
    Property<Preset::MetaValue> editedValue{nullptr, Preset::NAME};
    Property<float> margin{this, 8.0f};
    Property<PresetEntry*> entry{this, nullptr};

    NotifyEvent metadataEdited;

private:
    void layoutPane();
    void closeEditors();
    void applyEditable();
    // The description label's rectangle in pane coordinates.
    gui::BasicRect<float> descriptionRect() const;
    void onFavoriteClicked();
    void onAuthorBegan();
    void onAuthorCommitted();
    void onAuthorEnded();
    void onAuthorTab();
    void onDescriptionBegan();
    void onDescriptionCommitted();
    void onDescriptionEnded();
    void onDescriptionTab();
    void onTagsChanged();
    void onTagsTabbedOut();

    PresetCache* presetCache;
    gui::ControlBar* contentBar = nullptr;
    gui::Control* nameRowControl = nullptr;
    gui::Label* name = nullptr;
    gui::Button* favorite = nullptr;
    gui::Label* author = nullptr;
    TagEditor* tags = nullptr;
    gui::Label* description = nullptr;
    bool authorTabHandlerInstalled = false;
    bool descriptionTabHandlerInstalled = false;
    // The entry the children show; edits write only into it.
    PresetEntry* shownEntry = nullptr;
    // Set while editors of a previous entry are closed unheard.
    bool discarding = false;
};
