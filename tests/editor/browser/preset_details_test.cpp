/*
 * Drives the preset details pane and its tag editor through fake text editors and a headless
 * interface. The path under test runs from typing into a label, or from a click on a chip's
 * buttons, through the pane into the shown preset entry, with a notification for each stored
 * change. Tab order is a large part of it: author, then the tags one by one, then the description,
 * with empty tags dropped on the way. Opening a field shows at once, while closing fields and
 * removing tags are checked after a tick of the interface. The remaining tests cover the wrapping
 * of chips, locking, favourites, clicks and the hover animation.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/browser/preset_details.h"
#include "editor/browser/tag_editor.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/label.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_entry.h"
#include "support/gui/fake_text_editor.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/temp_folder.h"

namespace {

using gui::TextEditor;
using gui::test::FakeTextEditor;
using gui::test::HeadlessInterface;
using gui::test::InputDriver;
using Chip = TagEditor::TagControl;
using Strings = std::vector<std::string>;

// Font size 9 of the test text: 6.75 px a character, 13.5 high.
constexpr float charWidth = 6.75f;

// Members are initialised in the order of declaration and destroyed in reverse, and several depend
// on an earlier one, so their order must be kept.
struct PresetDetailsTest : ::testing::Test
{
    // The flag is only stored here; SetUp reads it to decide whether the pane gets an animator or
    // a null pointer.
    explicit PresetDetailsTest(bool animated = false) : animated(animated) {}

    testsupport::TempFolder folder;
    // Outlives the interface, which deletes the controls that use it.
    std::unique_ptr<gui::Animator> animatorHolder;
    HeadlessInterface ui{400, 400};
    gui::RootControl& root = *ui.rootControl();
    InputDriver input{ui};
    bool animated;
    gui::Animator* animator = nullptr;
    // Needs folder above it for the path and has to come before entry, whose initialiser already
    // adds to the cache.
    std::unique_ptr<PresetCache> cache = std::make_unique<PresetCache>(folder.file("cache.bin"));
    PresetEntry* entry = addEntry("Warm Glue", {});
    PresetDetails* pane = nullptr;
    // A log of the edited value for each metadataEdited notification, so a test can check both
    // what was stored and how often.
    std::vector<int> edits;

    // The cache takes ownership of the entry. The path is copied before the move, because e is
    // null afterwards, and the returned pointer belongs to the cache and must not be deleted.
    PresetEntry* addEntry(const std::string& name, const Strings& tags)
    {
        auto e = std::make_unique<PresetEntry>(folder.file(name + ".klp"));
        e->name = name;
        e->author = "Someone";
        e->description = "Glues a mix bus.";
        e->tags = tags;
        const std::string path = e->path;
        cache->addEntry(std::move(e));
        return cache->findEntry(path);
    }

    // The animator must exist before the pane, which takes it in its constructor. The handler
    // reads editedValue while the notification runs, so several edits in a row are logged one by
    // one.
    void SetUp() override
    {
        if (animated) {
            animatorHolder = std::make_unique<gui::Animator>(ui);
            animator = animatorHolder.get();
            animator->rate = 20;
            animator->enabled = true;
        }
        pane = new PresetDetails(ui, animator, cache.get());
        pane->setBounds(20, 10, 156, 320);
        pane->parent = &root;
        pane->metadataEdited.addHandler([this] { edits.push_back(pane->editedValue.get()); });
    }
    void TearDown() override
    {
        // The pane uses the cache, which is destroyed before the interface, so the pane can't be
        // left for the interface to delete.
        delete pane;
        pane = nullptr;
    }

    // Writes the tags into the entry itself, so this also resets what an earlier show or edit left
    // there. The pane is refreshed explicitly after the entry is set.
    void show(PresetEntry* e, const Strings& tags)
    {
        e->tags = tags;
        pane->editable = true;
        pane->entry = e;
        pane->refresh();
    }
    TagEditor& tags() { return pane->tagEditor(); }
    Strings chipTexts()
    {
        Strings out;
        for (Chip* c : tags().chips())
            out.push_back(c->tagText.get());
        return out;
    }
    // The cast relies on the headless interface supplying fake editors. The result can be null for
    // a label that has no text editor, as isOpen allows for.
    static FakeTextEditor* editorOf(gui::Label& label)
    {
        return static_cast<FakeTextEditor*>(label.textEditor());
    }
    static bool isOpen(gui::Label& label)
    {
        FakeTextEditor* e = editorOf(label);
        return e != nullptr && e->fieldOpen;
    }
    // Dereferences without a check, so the chip must have been opened for editing before this is
    // called.
    FakeTextEditor& chipEditor(int index) { return *editorOf(tags().chip(index)->label()); }
};

TEST_F(PresetDetailsTest, RefreshShowsTheEntry)
{
    show(entry, {"Bus", "Glue"});
    EXPECT_EQ(pane->nameLabel().lineText(0).text.get(), "Warm Glue");
    EXPECT_EQ(pane->authorLabel().lineText(0).text.get(), "Someone");
    EXPECT_EQ(pane->descriptionLabel().lineText(0).text.get(), "Glues a mix bus.");
    EXPECT_EQ(chipTexts(), (Strings{"Bus", "Glue"}));
    EXPECT_EQ(tags().tagCount, 2);
    EXPECT_EQ(pane->nameRow().height(), pane->nameLabel().height());
    EXPECT_FALSE(pane->favoriteButton().checked.get());
    EXPECT_FALSE(pane->isEditing());

    // An empty author leaves the line blank and shows the placeholder, so the prompt can't be
    // mistaken for stored text.
    entry->author.clear();
    pane->refresh();
    EXPECT_TRUE(pane->authorLabel().isLineBlank(0));
    EXPECT_EQ(pane->authorLabel().placeholderText(0)->text.get(), "Author...");
    EXPECT_EQ(pane->descriptionLabel().placeholderText(0)->text.get(), "Description...");
}

// With no entry there is nowhere to store a value. Typing and pressing Enter must therefore report
// nothing, and the tick lets late work finish before the log is checked.
TEST_F(PresetDetailsTest, WithoutEntryNothingChangesAndNothingIsEdited)
{
    pane->refresh();
    EXPECT_EQ(pane->nameLabel().lineText(0).text.get(), "");
    EXPECT_EQ(tags().tagCount, 0);
    EXPECT_FALSE(pane->isEditing());
    pane->editable = true;
    pane->authorLabel().beginEdit(0);
    editorOf(pane->authorLabel())->type("x");
    editorOf(pane->authorLabel())->pressEnter();
    ui.tick();
    EXPECT_TRUE(edits.empty());
}

TEST_F(PresetDetailsTest, PresetWithoutTagsShowsOnlyTheAddButtonAtTheStart)
{
    show(entry, {});
    ASSERT_EQ(tags().childList().size(), 1u);
    const gui::Button& add = tags().addButton();
    EXPECT_TRUE(add.visible.get());
    EXPECT_EQ(add.bounds.get().left, 0);
    EXPECT_EQ(add.bounds.get().top, 6.75f);
    // The button is 12 high and starts at 6.75, and the editor ends with it, at 18.75. The width
    // of 140 is the pane's 156 less 16.
    EXPECT_EQ(tags().height(), 6.75f + 12.0f);
    EXPECT_EQ(tags().width(), 140);
}

TEST_F(PresetDetailsTest, ChipsAndTheAddButtonWrapByTheReserveRule)
{
    // Editor 140 wide, gaps 6; chips as high as their label plus the margins.
    show(entry, {"x"});
    const float chipHeight = tags().chip(0)->height();
    EXPECT_FLOAT_EQ(chipHeight, tags().chip(0)->label().height() + 4.0f);
    EXPECT_GE(tags().chip(0)->label().height(), 9.0f * 1.9f);
    // The top of the second row: the first row's offset, the height of a chip and the gap of 6.
    const float row2 = 6.75f + chipHeight + 6.0f;
    // Expected positions are the top left corners of the chips in order, then that of the add
    // button.
    struct Case
    {
        const char* name;
        Strings tags;
        std::vector<gui::BasicPoint<float>> chips;
        gui::BasicPoint<float> add;
    };
    const std::string eight(8, 'a'), fifteen(15, 'b'), thirteen(13, 'c'), three(3, 'd'), forty(40, 'e');
    // A chip of n characters is n x 6.75 + 4 (label insets) + 4 (margins) wide.
    const float w8 = 8 * charWidth + 8, w13 = 13 * charWidth + 8, w3 = 3 * charWidth + 8;
    // A chip moves down when its text would not fit together with 4 + 12 + 16 held in reserve. The
    // add button follows a similar sum, x + 12 + 12 + 16 against 140. Beside a chip it is centred
    // on it, half the chip's height less its own 6; alone in a row it sits at the top.
    const Case cases[] = {
        // 68 + 54 + 4 + 12 + 16 = 154: the second chip starts a new row.
        {"second wraps", {eight, eight}, {{0, 6.75f}, {0, row2}}, {w8 + 6, row2 + chipHeight / 2 - 6}},
        // 3-char chips fit side by side; the add button follows.
        {"both fit", {three, three}, {{0, 6.75f}, {w3 + 6, 6.75f}}, {2 * (w3 + 6), 6.75f + chipHeight / 2 - 6}},
        // Too long for any row: first in its row, it stays at x 0.
        {"first stays", {forty}, {{0, 6.75f}}, {0, row2}},
        // 101.75 + 12 + 12 + 16 >= 140: the add button wraps alone.
        {"add wraps", {thirteen}, {{0, 6.75f}}, {0, row2}},
        {"fifteen", {fifteen}, {{0, 6.75f}}, {0, row2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(entry, c.tags);
        ui.tick();
        ASSERT_EQ(tags().chips().size(), c.chips.size());
        for (std::size_t i = 0; i < c.chips.size(); ++i) {
            const gui::BasicRect<float> r = tags().chip(static_cast<int>(i))->bounds.get();
            EXPECT_FLOAT_EQ(r.left, c.chips[i].x) << i;
            EXPECT_FLOAT_EQ(r.top, c.chips[i].y) << i;
        }
        const gui::BasicRect<float> a = tags().addButton().bounds.get();
        EXPECT_FLOAT_EQ(a.left, c.add.x);
        EXPECT_FLOAT_EQ(a.top, c.add.y);
        // Whichever ends lower decides the height: the last chip when the button is centred beside
        // it, or the button when it has wrapped to a row of its own.
        EXPECT_FLOAT_EQ(tags().height(), std::max(a.bottom, tags().chips().back()->bounds.get().bottom));
    }
    // Pins the text measure that the table rests on: 13 * 6.75 + 8 = 95.75. If the test font
    // changes, this fails and explains the others.
    EXPECT_FLOAT_EQ(w13, 95.75f);
}

// At 40 characters the text alone would be 270 wide. The label's line is limited to 122, so the
// chip stays within the 140 and its remove button remains reachable, 12 in from the right edge.
TEST_F(PresetDetailsTest, LongChipTextEndsInsideTheEditor)
{
    show(entry, {std::string(40, 'e')});
    Chip* c = tags().chip(0);
    EXPECT_LE(c->bounds.get().right, 140.0f);
    EXPECT_FLOAT_EQ(c->label().lineText(0).maxWidth.get(), 140.0f - 18.0f);
    EXPECT_FLOAT_EQ(c->removeButton().bounds.get().left, c->width() - 12.0f);
}

// With no tag to move to, Tab makes one. Its field is open right away, while the author's is
// checked after the tick; the pane still counts as editing because of the new tag.
TEST_F(PresetDetailsTest, TabInAuthorWithoutTagsCreatesAndEditsAnEmptyTag)
{
    show(entry, {});
    pane->authorLabel().beginEdit(0);
    editorOf(pane->authorLabel())->pressTab();
    ASSERT_EQ(tags().chips().size(), 1u);
    EXPECT_TRUE(isOpen(tags().chip(0)->label()));
    EXPECT_EQ(tags().editingIndex, 0);
    ui.tick();
    EXPECT_FALSE(isOpen(pane->authorLabel()));
    EXPECT_TRUE(pane->isEditing());
}

TEST_F(PresetDetailsTest, TabInAuthorEditsTheFirstExistingTag)
{
    show(entry, {"Bus", "Glue"});
    pane->authorLabel().beginEdit(0);
    editorOf(pane->authorLabel())->pressTab();
    EXPECT_EQ(tags().chips().size(), 2u);
    EXPECT_TRUE(isOpen(tags().chip(0)->label()));
}

// Lets a user type tag after tag with Tab alone: leaving a filled last tag opens a new empty one
// at the next index.
TEST_F(PresetDetailsTest, TabOutOfNonEmptyLastTagCreatesAnother)
{
    show(entry, {"Bus"});
    tags().chip(0)->label().beginEdit(0);
    chipEditor(0).pressTab();
    ASSERT_EQ(tags().chips().size(), 2u);
    EXPECT_TRUE(isOpen(tags().chip(1)->label()));
    EXPECT_EQ(tags().editingIndex, 1);
    ui.tick();
    EXPECT_EQ(chipTexts(), (Strings{"Bus", ""}));
}

TEST_F(PresetDetailsTest, TabOutOfEmptyLastTagRemovesItAndMovesToTheDescription)
{
    show(entry, {"Bus"});
    tags().chip(0)->label().beginEdit(0);
    chipEditor(0).pressTab();
    ui.tick();
    // Drops what the first Tab may have reported, so the log shows just the removal of the empty
    // tag.
    edits.clear();
    // Leaving an empty last tag ends the chain instead of adding another. The description opens at
    // once, and after the tick the empty chip is gone and one TAGS edit has been reported.
    chipEditor(1).pressTab();
    EXPECT_TRUE(isOpen(pane->descriptionLabel()));
    ui.tick();
    EXPECT_EQ(chipTexts(), (Strings{"Bus"}));
    EXPECT_EQ(tags().tagCount, 1);
    EXPECT_EQ(entry->tags, (Strings{"Bus"}));
    EXPECT_EQ(edits, (std::vector<int>{Preset::TAGS}));
}

// Walks forward and back among existing tags, where no chip is made or removed. Going back from
// the first one leaves the tag editor for the author field, and tabDirection records which way it
// was left.
TEST_F(PresetDetailsTest, TabMovesBetweenTagsAndShiftTabLeavesTheFirstForTheAuthor)
{
    show(entry, {"Bus", "Glue", "Warm"});
    tags().chip(0)->label().beginEdit(0);
    chipEditor(0).pressTab();
    EXPECT_TRUE(isOpen(tags().chip(1)->label()));
    EXPECT_EQ(tags().editingIndex, 1);
    // Lets the field that was just left settle before the next key is pressed.
    ui.tick();
    chipEditor(1).pressTab(true);
    EXPECT_TRUE(isOpen(tags().chip(0)->label()));
    EXPECT_EQ(tags().editingIndex, 0);
    ui.tick();
    chipEditor(0).pressTab(true);
    EXPECT_EQ(tags().tabDirection.get(), TextEditor::tabBackward);
    EXPECT_TRUE(isOpen(pane->authorLabel()));
}

TEST_F(PresetDetailsTest, TabOverAnEmptiedMiddleTagKeepsTheIndexOnTheNextTag)
{
    show(entry, {"Bus", "Glue", "Warm"});
    tags().chip(1)->label().beginEdit(0);
    chipEditor(1).pressSelectAll();
    chipEditor(1).type("");
    chipEditor(1).pressTab();
    // "Warm" opened; once "Glue" goes it is tag 1.
    EXPECT_EQ(tags().editingIndex, 1);
    ui.tick();
    EXPECT_EQ(chipTexts(), (Strings{"Bus", "Warm"}));
    EXPECT_TRUE(isOpen(tags().chip(1)->label()));
    EXPECT_EQ(entry->tags, (Strings{"Bus", "Warm"}));
}

// Backward enters the tag list from its end, so the last of the two tags opens. Forward must not
// open the first one.
TEST_F(PresetDetailsTest, ShiftTabHandlerOfTheDescriptionEditsTheLastTag)
{
    show(entry, {"Bus", "Glue"});
    pane->descriptionLabel().beginEdit(0);
    FakeTextEditor& e = *editorOf(pane->descriptionLabel());
    // A multi-line field keeps Tab for itself; the handler acts on the tab
    // event of a field that reports one.
    e.tabAction = TextEditor::tabBackward;
    e.tabEvent.notify(&e);
    EXPECT_TRUE(isOpen(tags().chip(1)->label()));
    e.tabAction = TextEditor::tabForward;
    e.tabEvent.notify(&e);
    EXPECT_FALSE(isOpen(tags().chip(0)->label()));
}

// Emptying a tag both ends an edit and takes a chip away, yet that has to count as one change in
// the tag editor and as one TAGS edit in the pane.
TEST_F(PresetDetailsTest, EmptyingATagRemovesItAndReportsOnce)
{
    show(entry, {"Bus", "Glue", "Warm"});
    int changes = 0;
    tags().tagsChanged.addHandler([&] { ++changes; });
    tags().chip(1)->label().beginEdit(0);
    chipEditor(1).pressSelectAll();
    chipEditor(1).type("");
    chipEditor(1).pressEnter();
    ui.tick();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(chipTexts(), (Strings{"Bus", "Warm"}));
    EXPECT_EQ(entry->tags, chipTexts());
    EXPECT_EQ(edits, (std::vector<int>{Preset::TAGS}));
}

TEST_F(PresetDetailsTest, RemoveButtonRemovesTheTag)
{
    show(entry, {"Bus", "Glue"});
    Chip* c = tags().chip(0);
    c->removeButton().clickEvent.notify(&c->removeButton());
    ui.tick();
    EXPECT_EQ(entry->tags, (Strings{"Glue"}));
    EXPECT_EQ(tags().tagCount, 1);
}

// A new chip is provisional until it has text. Enter on a name stores it, while Escape on the
// empty one removes the chip and leaves the entry's two tags as they were.
TEST_F(PresetDetailsTest, AddButtonStartsAnEmptyTagThatAnEditNamesOrEscapeDrops)
{
    show(entry, {"Bus"});
    tags().addButton().clickEvent.notify(&tags().addButton());
    ASSERT_EQ(tags().chips().size(), 2u);
    chipEditor(1).type("Drums");
    chipEditor(1).pressEnter();
    ui.tick();
    EXPECT_EQ(entry->tags, (Strings{"Bus", "Drums"}));
    tags().addButton().clickEvent.notify(&tags().addButton());
    chipEditor(2).pressEscape();
    ui.tick();
    EXPECT_EQ(entry->tags, (Strings{"Bus", "Drums"}));
    EXPECT_EQ(tags().tagCount, 2);
}

// The fields differ in what stores them: the author needs Enter, while the description also
// accepts the loss of focus.
TEST_F(PresetDetailsTest, AuthorStoresOnReturnOnlyAndDescriptionOnCommit)
{
    show(entry, {});
    pane->authorLabel().beginEdit(0);
    FakeTextEditor& a = *editorOf(pane->authorLabel());
    a.pressSelectAll();
    a.type("Ann");
    a.pressEnter();
    ui.tick();
    EXPECT_EQ(entry->author, "Ann");
    EXPECT_EQ(edits, (std::vector<int>{Preset::AUTHOR}));
    EXPECT_EQ(pane->authorLabel().alpha.get(), 173);

    edits.clear();
    pane->authorLabel().beginEdit(0);
    // The same editor object serves the second edit, so the reference a is still good after
    // beginEdit.
    a.pressSelectAll();
    a.type("Bob");
    a.pressEscape();
    // Escape leaves the typed text in the label but not in the entry. editedValue still reads
    // AUTHOR, so the empty log is what shows that nothing was stored.
    EXPECT_EQ(entry->author, "Ann");
    EXPECT_EQ(pane->authorLabel().lineText(0).text.get(), "Bob");
    EXPECT_EQ(pane->editedValue.get(), Preset::AUTHOR);
    EXPECT_TRUE(edits.empty());

    pane->descriptionLabel().beginEdit(0);
    FakeTextEditor& d = *editorOf(pane->descriptionLabel());
    d.pressSelectAll();
    d.type("Slow and smooth.");
    d.loseFocus();
    ui.tick();
    EXPECT_EQ(entry->description, "Slow and smooth.");
    EXPECT_EQ(edits, (std::vector<int>{Preset::DESCRIPTION}));
}

// Both a half-typed author and a half-typed tag are open when the pane switches presets. Neither
// may end up in the new entry, the old entry's tags stay as they were, and nothing is reported.
TEST_F(PresetDetailsTest, EditsOpenWhenAnotherPresetIsShownStayWithTheOldOne)
{
    PresetEntry* other = addEntry("Other", {"Keys"});
    show(entry, {"Bus", "Glue", "Warm"});
    pane->authorLabel().beginEdit(0);
    editorOf(pane->authorLabel())->type(" Else");
    tags().chip(2)->label().beginEdit(0);
    chipEditor(2).pressSelectAll();
    chipEditor(2).type("Cold");
    show(other, {"Keys"});
    ui.tick();
    EXPECT_EQ(other->author, "Someone");
    EXPECT_EQ(other->tags, (Strings{"Keys"}));
    EXPECT_EQ(entry->tags, (Strings{"Bus", "Glue", "Warm"}));
    EXPECT_EQ(chipTexts(), (Strings{"Keys"}));
    EXPECT_EQ(pane->authorLabel().lineText(0).text.get(), "Someone");
    EXPECT_FALSE(pane->isEditing());
    EXPECT_TRUE(edits.empty());
}

// Turning the property off has to reach chips that already exist, not just those made later, and
// it hides the add button.
TEST_F(PresetDetailsTest, EditableOffLocksLabelsAndTags)
{
    show(entry, {"Bus"});
    EXPECT_TRUE(pane->authorLabel().editable.get());
    pane->editable = false;
    EXPECT_FALSE(pane->authorLabel().editable.get());
    EXPECT_FALSE(pane->descriptionLabel().editable.get());
    EXPECT_FALSE(tags().editable.get());
    EXPECT_FALSE(tags().chip(0)->editable.get());
    EXPECT_FALSE(tags().addButton().visible.get());
}

TEST_F(PresetDetailsTest, FavouriteButtonTogglesTheCacheFavourite)
{
    show(entry, {});
    gui::Button& star = pane->favoriteButton();
    star.clickEvent.notify(&star);
    EXPECT_TRUE(cache->isFavorite(entry));
    EXPECT_TRUE(star.checked.get());
    star.clickEvent.notify(&star);
    EXPECT_FALSE(cache->isFavorite(entry));
    EXPECT_FALSE(star.checked.get());
    // Marks the favourite behind the pane's back, so the star can only learn of it from the
    // refresh.
    cache->addFavorite(entry);
    pane->refresh();
    EXPECT_TRUE(star.checked.get());
}

TEST_F(PresetDetailsTest, ClicksBelowTheDescriptionPassThrough)
{
    auto* under = new gui::Control(ui);
    under->setBounds(0, 0, 400, 400);
    root.setChildIndex(under, 0);
    under->parent = &root;
    // Index 0 puts the control behind the pane, so it gets just those clicks that the pane lets
    // through.
    root.setChildIndex(under, 0);
    int underClicks = 0;
    under->clickEvent.addHandler([&] { ++underClicks; });
    show(entry, {});
    const gui::BasicRect<float> d = pane->descriptionLabel().bounds.get();
    // In root coordinates: the pane's top of 10, then the bar's offset, then the description's
    // end. hitAlpha takes the pane's own coordinates, so the 10 is taken off again there.
    const float bottom = 10 + pane->bar().bounds.get().top + d.bottom;
    EXPECT_EQ(pane->hitAlpha({60, bottom - 10 - 1}), 255);
    input.click({100, bottom + 20});
    EXPECT_EQ(underClicks, 1);
    // Lies at 10, 2 inside the pane, above the description's end, so the pane takes it and the
    // count stays at 1.
    input.click({30, 12});
    EXPECT_EQ(underClicks, 1);
    // Its handler refers to the local counter, so the control is removed before the test returns.
    delete under;
}

// The description may grow to the end of the bar less 8, measured from its own top, so long text
// can't run out of the pane.
TEST_F(PresetDetailsTest, DescriptionHeightIsLimitedByThePane)
{
    show(entry, {});
    pane->layoutDescription();
    EXPECT_FLOAT_EQ(pane->descriptionLabel().maximumHeight.get(),
                    pane->bar().height() - pane->descriptionLabel().bounds.get().top - 8.0f);
}

struct AnimatedPresetDetailsTest : PresetDetailsTest
{
    AnimatedPresetDetailsTest() : PresetDetailsTest(true) {}
};

// Hovering moves the label's right inset from 2 to 16, which widens the chip by 14 and makes room
// for the button. At 100 ms the inset must be in between and by 400 ms it must have arrived, which
// shows a gradual change.
TEST_F(AnimatedPresetDetailsTest, HoverWidensTheChipAndFadesInItsRemoveButton)
{
    show(entry, {"Bus"});
    Chip* c = tags().chip(0);
    const float restWidth = c->width();
    EXPECT_EQ(c->label().rightInset.get(), 2.0f);
    EXPECT_EQ(c->removeButton().alpha.get(), 0);
    c->mouseEnter();
    ui.advance(100);
    EXPECT_GT(c->label().rightInset.get(), 2.0f);
    EXPECT_LT(c->label().rightInset.get(), 16.0f);
    ui.advance(300);
    EXPECT_EQ(c->label().rightInset.get(), 16.0f);
    EXPECT_EQ(c->removeButton().alpha.get(), 170);
    EXPECT_FLOAT_EQ(c->width(), restWidth + 14.0f);
    EXPECT_FLOAT_EQ(c->removeButton().bounds.get().left, c->width() - 12.0f);
    c->mouseExit();
    ui.advance(400);
    EXPECT_EQ(c->label().rightInset.get(), 2.0f);
    EXPECT_EQ(c->removeButton().alpha.get(), 0);

    // A locked pane offers no removal, so the same hover must leave both the width and the button
    // at rest.
    pane->editable = false;
    c->mouseEnter();
    ui.advance(400);
    EXPECT_EQ(c->label().rightInset.get(), 2.0f);
    EXPECT_EQ(c->removeButton().alpha.get(), 0);
}

} // namespace
