/*
 * Shows one preset entry as a stack of controls and writes in-place edits back into that entry.
 * Assigning entry calls refresh(), which closes editors left open by the preset before and then
 * fills the controls. The commit handlers and onTagsChanged() store the new value, set editedValue
 * and then notify metadataEdited, so a listener can read which part changed. They share shownEntry
 * and discarding, which keep late text out of the wrong preset. The tab handlers link author, tags
 * and description into one keyboard chain.
 */
#include "editor/browser/preset_details.h"

#include <vector>

#include "editor/browser/tag_editor.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/label.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"

namespace {

constexpr gui::Color paneTextColour{254, 254, 254, 255};
constexpr gui::Color separatorColour{255, 255, 255, 32};
constexpr int restAlpha = 173;
constexpr float favoriteSize = 22.5f;

// Reads the text from the label's editor and not from its stored line. A label without an editor,
// or an editor without a text object, gives an empty string.
std::string editorTextOf(const gui::Label& label)
{
    const gui::TextEditor* e = label.textEditor();
    return e != nullptr && e->text != nullptr ? e->text->text.get() : std::string();
}

// Compares first, so a refresh with unchanged values does not write the text property again.
void setLine(gui::Label& label, const std::string& text)
{
    if (label.lineText(0).text.get() != text)
        label.lineText(0).text = text;
}

} // namespace

// description is created last, which is why layoutPane() and resized() test it to learn whether
// the children exist. With the default width of 156 and margin of 8 the content is 156 - 16 = 140
// wide.
PresetDetails::PresetDetails(gui::UserInterface& userInterface, gui::Animator* animator, PresetCache* cache)
    : gui::Control(userInterface), presetCache(cache)
{
    const float m = margin.get();
    const float contentWidth = paneWidth.get() - 2.0f * m;
    setBounds(0, 0, paneWidth.get(), 300.0f);

    contentBar = new gui::ControlBar(userInterface);
    // Lives until the constructor returns, so the children added below fall into one update of the
    // bar.
    UpdateScope batch(*contentBar);
    contentBar->orientation = gui::orientationVertical;
    contentBar->horizontalAlignment = gui::alignLeft;
    contentBar->verticalAlignment = gui::layoutTop;
    contentBar->setBounds(m, 0, contentWidth, height());
    // Anchor bits add up: 1 is left, 2 top, 4 right and 8 bottom, so 15 ties the bar to all four
    // edges.
    contentBar->anchors = 15;
    contentBar->parent = this;

    nameRowControl = new gui::Control(userInterface);
    nameRowControl->setBounds(0, 0, contentWidth, 16.0f);
    nameRowControl->anchors = 1 | 2 | 4;
    nameRowControl->parent = contentBar;

    name = new gui::Label(userInterface);
    name->lineText(0).size = 12.375f;
    name->lineText(0).bold = true;
    name->lineText(0).lineStyle = gui::Text::WordWrap;
    name->lineText(0).maxWidth = contentWidth;
    name->setTextColour(paneTextColour);
    name->parent = nameRowControl;

    favorite = new gui::Button(userInterface);
    favorite->animator = animator;
    // The star overhangs the content on the right: with 140 of content it runs from 124.5 to 147,
    // which still lies inside the 8 wide margin.
    favorite->setBounds(contentWidth - 15.5f, 0, favoriteSize, favoriteSize);
    favorite->anchors = 2 | 4;
    favorite->symbolAlpha = 160;
    favorite->symbolCheckedAlpha = 255;
    favorite->parent = nameRowControl;
    favorite->clickEvent.setPrimaryHandler(this, &PresetDetails::onFavoriteClicked);

    author = new gui::Label(userInterface);
    author->resizeWhileEditing = true;
    author->editable = true;
    author->topInset = 1.125f;
    author->lineText(0).size = 9.0f;
    author->lineText(0).lineStyle = gui::Text::Ellipsis;
    author->setTextColour(paneTextColour);
    author->setPlaceholder(0, "Author...");
    author->alpha = restAlpha;
    author->hitThreshold = 5;
    author->anchors = 1 | 2 | 4;
    author->parent = contentBar;
    author->beginEditEvent.addHandler(this, &PresetDetails::onAuthorBegan);
    author->commitEditEvent.addHandler(this, &PresetDetails::onAuthorCommitted);
    author->endEditEvent.addHandler(this, &PresetDetails::onAuthorEnded);

    tags = new TagEditor(userInterface, animator);
    tags->fontSize = 9.0f;
    tags->topInset = 6.75f;
    tags->setSize(contentWidth, 12.0f);
    tags->parent = contentBar;
    tags->tagsChanged.addHandler(this, &PresetDetails::onTagsChanged);
    tags->tabbedOut.addHandler(this, &PresetDetails::onTagsTabbedOut);

    description = new gui::Label(userInterface);
    description->resizeWhileEditing = true;
    description->editable = true;
    description->topInset = 11.25f;
    description->lineText(0).size = 9.0f;
    description->lineText(0).lineStyle = gui::Text::WordWrap;
    description->lineText(0).maxWidth = contentWidth;
    description->maximumWidth = contentWidth;
    description->setTextColour(paneTextColour);
    description->setPlaceholder(0, "Description...");
    description->alpha = restAlpha;
    description->hitThreshold = 5;
    description->anchors = 1 | 4;
    description->parent = contentBar;
    description->beginEditEvent.addHandler(this, &PresetDetails::onDescriptionBegan);
    description->commitEditEvent.addHandler(this, &PresetDetails::onDescriptionCommitted);
    description->endEditEvent.addHandler(this, &PresetDetails::onDescriptionEnded);

    // author and description were made editable above; this brings them to the pane's own flag,
    // which starts as false.
    applyEditable();
}

PresetDetails::~PresetDetails() = default;

void PresetDetails::propertyChanged(AbstractProperty* property)
{
    gui::Control::propertyChanged(property);
    if (property == &entry) {
        refresh();
    } else if (property == &editable) {
        applyEditable();
    } else if (property == &paneWidth || property == &margin) {
        layoutPane();
    }
}

void PresetDetails::applyEditable()
{
    const bool on = editable.get();
    tags->editable = on;
    author->editable = on;
    description->editable = on;
}

// Changes the children's limits but not the pane's own bounds. resized() sets some of the same
// limits from the actual width, so paneWidth and the width have to agree or the last call wins.
void PresetDetails::layoutPane()
{
    if (description == nullptr)
        return;
    const float m = margin.get();
    const float contentWidth = paneWidth.get() - 2.0f * m;
    tags->setSize(contentWidth, tags->height());
    // The name gets two margins less than the content to stay clear of the star: 140 - 16 = 124,
    // and the star starts at 124.5. resized() reaches the same 124 as 156 - 32.
    name->lineText(0).maxWidth = contentWidth - 2.0f * m;
    description->maximumWidth = contentWidth;
    description->lineText(0).maxWidth = contentWidth;
}

void PresetDetails::resized()
{
    gui::Control::resized();
    if (description == nullptr)
        return; // still being built
    layoutDescription();
    const float m = margin.get();
    author->maximumWidth = width() - 2.0f * m;
    name->lineText(0).maxWidth = width() - 4.0f * m;
}

// Lets the description grow down to one margin above the bar's end. In a bar 300 high, with the
// description at 60 and a margin of 8, it may become 232 high. The result depends on the label's
// current top, so it must be worked out again when controls above it change height.
void PresetDetails::layoutDescription()
{
    description->maximumHeight = contentBar->height() - description->bounds.get().top - margin.get();
}

gui::BasicRect<float> PresetDetails::descriptionRect() const
{
    gui::BasicRect<float> r = description->bounds.get();
    const gui::BasicRect<float> b = contentBar->bounds.get();
    return {r.left + b.left, r.top + b.top, r.right + b.left, r.bottom + b.top};
}

void PresetDetails::paint(gui::Canvas& canvas)
{
    // The separator sits inside the description's topInset of 11.25, which leaves 4.5 between the
    // line and the end of the inset.
    const float y = descriptionRect().top + 6.75f;
    const float m = margin.get();
    canvas.drawLine({m, y}, {width() - m, y}, separatorColour, 1.0f);
}

// Returns 0 below the description, so the empty rest of the pane does not count as hit.
int PresetDetails::hitAlpha(gui::BasicPoint<float> point)
{
    return point.y <= descriptionRect().bottom ? 255 : 0;
}

// A null entry returns early and leaves the old texts on show; isEditing() and the commit handlers
// test entry for that reason.
void PresetDetails::refresh()
{
    PresetEntry* e = entry.get();
    if (e == nullptr)
        return;
    // Edits still open belong to the preset shown before; they must not
    // land in this one.
    if (e != shownEntry)
        closeEditors();
    // Has to follow closeEditors(): until here the commit handlers see that entry and shownEntry
    // differ and store nothing.
    shownEntry = e;
    setLine(*name, e->name);
    {
        UpdateScope batch(*tags);
        tags->setTagCount(static_cast<int>(e->tags.size()));
        for (std::size_t i = 0; i < e->tags.size(); ++i)
            tags->chip(static_cast<int>(i))->tagText = e->tags[i];
    }
    // The name wraps, so its height is known once the new text is set; the row takes that height.
    nameRowControl->setSize(nameRowControl->width(), name->height());
    const gui::BasicRect<float> n = name->bounds.get();
    // Centres the star on the name. For a name 16 high at top 0 this gives (16 - 22.5) / 2 =
    // -3.25, so the star may reach above the row.
    favorite->setTop(n.top + (n.height() - favorite->height()) / 2.0f);
    const bool isFavorite = presetCache != nullptr && presetCache->isFavorite(e);
    if (favorite->checked.get() != isFavorite)
        favorite->checked = isFavorite;
    setLine(*author, e->author);
    setLine(*description, e->description);
}

void PresetDetails::closeEditors()
{
    discarding = true;
    std::vector<gui::Label*> labels{name, author, description};
    for (TagEditor::TagControl* c : tags->chips())
        labels.push_back(&c->label());
    // Labels without an editor, or with one that is not open, are passed over.
    for (gui::Label* l : labels)
        if (gui::TextEditor* e = l->textEditor(); e != nullptr && e->isOpen)
            e->close();
    discarding = false;
}

bool PresetDetails::isEditing() const
{
    if (entry.get() == nullptr)
        return false;
    return name->editingLine() >= 0 || author->editingLine() >= 0 || description->editingLine() >= 0
        || tags->isEditingAnyTag();
}

void PresetDetails::onFavoriteClicked()
{
    PresetEntry* e = entry.get();
    if (e == nullptr || presetCache == nullptr)
        return;
    if (presetCache->isFavorite(e))
        presetCache->removeFavorite(e);
    else
        presetCache->addFavorite(e);
    // The browser refreshes on the cache's report; the star follows at once.
    favorite->checked = presetCache->isFavorite(e);
}

// The editor is fetched when editing begins. The flag keeps later edits from adding the tab
// handler a second time; if there is no editor yet, it stays false and the next edit tries again.
void PresetDetails::onAuthorBegan()
{
    if (authorTabHandlerInstalled)
        return;
    if (gui::TextEditor* e = author->textEditor()) {
        authorTabHandlerInstalled = true;
        e->tabEvent.addHandler(this, &PresetDetails::onAuthorTab);
    }
}

void PresetDetails::onAuthorCommitted()
{
    PresetEntry* e = entry.get();
    if (e == nullptr || e != shownEntry || discarding)
        return;
    e->author = editorTextOf(*author);
    author->alpha = restAlpha;
    editedValue = Preset::AUTHOR;
    metadataEdited.notify(this);
}

// Puts the typed text into the label's own line. It needs no entry check because it leaves the
// entry alone, and refresh() sets the line again after closing editors.
void PresetDetails::onAuthorEnded()
{
    setLine(*author, editorTextOf(*author));
    author->setSize(width(), author->height());
    editedValue = Preset::AUTHOR;
}

// Tabbing forward leads into the tags; other tab actions are ignored here.
void PresetDetails::onAuthorTab()
{
    const gui::TextEditor* e = author->textEditor();
    if (e != nullptr && e->tabAction.get() == gui::TextEditor::tabForward)
        tags->beginEditAt(false);
}

void PresetDetails::onDescriptionBegan()
{
    // The controls above may have changed height since the last layout, so the height limit is
    // renewed before typing starts.
    layoutDescription();
    if (descriptionTabHandlerInstalled)
        return;
    if (gui::TextEditor* e = description->textEditor()) {
        descriptionTabHandlerInstalled = true;
        e->tabEvent.addHandler(this, &PresetDetails::onDescriptionTab);
    }
}

void PresetDetails::onDescriptionCommitted()
{
    PresetEntry* e = entry.get();
    if (e == nullptr || e != shownEntry || discarding)
        return;
    e->description = editorTextOf(*description);
    editedValue = Preset::DESCRIPTION;
    metadataEdited.notify(this);
}

void PresetDetails::onDescriptionEnded()
{
    setLine(*description, editorTextOf(*description));
    editedValue = Preset::DESCRIPTION;
}

void PresetDetails::onDescriptionTab()
{
    const gui::TextEditor* e = description->textEditor();
    if (e != nullptr && e->tabAction.get() == gui::TextEditor::tabBackward)
        tags->beginEditAt(true);
}

// Rebuilds the whole tag list from the chips, in chip order, so added, renamed and removed tags
// need no separate handling.
void PresetDetails::onTagsChanged()
{
    PresetEntry* e = entry.get();
    if (e == nullptr || e != shownEntry || discarding)
        return;
    std::vector<std::string> values;
    for (TagEditor::TagControl* c : tags->chips())
        values.push_back(c->tagText.get());
    e->tags = std::move(values);
    editedValue = Preset::TAGS;
    metadataEdited.notify(this);
}

// Leaves the tags backward to the author and otherwise forward to the description, the counterpart
// of onAuthorTab() and onDescriptionTab().
void PresetDetails::onTagsTabbedOut()
{
    if (tags->tabDirection.get() == gui::TextEditor::tabBackward)
        author->beginEdit(0);
    else
        description->beginEdit(0);
}
