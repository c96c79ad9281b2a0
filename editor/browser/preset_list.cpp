/*
 * Shows one column of the preset browser: folder and preset rows taken from the cache, for a
 * folder or for search results. rebuild() fills the rows, reusing those already there. Mouse
 * events reach the rows, which pass them to the list: hovering sets pressedIndex, and
 * commitSelection() turns that into selectedIndex at once or after a timer. trackPointer() judges
 * speed and direction to decide whether a hover may select right away. Keys, selection changes and
 * activation go out as events, and listeners do the navigation between columns.
 */
#include "editor/browser/preset_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "core/threads/interval_timer.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/controls/property_animation.h"
#include "gui/controls/scroll_area.h"
#include "gui/core/bitmap.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "platform/paths.h"

namespace {

constexpr float rowHeight = 22.0f;
constexpr float extraGap = 8.0f;
constexpr int allEdges = 15;
constexpr int leftTopBottom = 1 | 2 | 8;
constexpr int topRight = 2 | 4;
constexpr int leftTopRight = 1 | 2 | 4;
constexpr int selectionDelayMs = 680;
constexpr int restDelayMs = 100;
constexpr int edgeTickMs = 180;
// One edge step is as high as a row, so the step count in onEdgeTick() is a number of rows.
constexpr float edgeStep = 22.0f;
constexpr int flashMs = 175;
const gui::Color rowTextColour{254, 254, 254, 255};

std::string formatInt(int value)
{
    // The longest 32-bit value, -2147483648, needs 11 characters and the terminator, so 16 are
    // enough.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

gui::Label* makeRowLabel(gui::UserInterface& ui, gui::Control* parent, float size)
{
    auto* label = new gui::Label(ui);
    label->autoSize = false;
    label->verticalLayout = gui::layoutCentre;
    label->innerMargin = 0.0f;
    label->lineText(0).size = size;
    label->lineText(0).lineStyle = gui::Text::Ellipsis;
    label->setTextColour(rowTextColour);
    label->hitThreshold = 255;
    label->setBounds(0, 0, 10, rowHeight);
    label->parent = parent;
    return label;
}

gui::Image* makeRowIcon(gui::UserInterface& ui, gui::Control* parent, float left, int alpha)
{
    auto* image = new gui::Image(ui);
    image->stretchMode = gui::Image::StretchMode(3);
    image->setBounds(left, 0, rowHeight, rowHeight);
    image->anchors = topRight;
    image->alpha = alpha;
    image->hitThreshold = 255;
    image->parent = parent;
    return image;
}

// The image's own bitmap is filled or cleared in place, so refreshImage() has to follow in both
// cases.
void showBitmap(gui::Image& image, gui::Bitmap* bitmap)
{
    if (bitmap != nullptr)
        image.bitmap().copyFrom(*bitmap);
    else
        image.bitmap().clear();
    image.refreshImage();
}

} // namespace

// ------------------------------------------------------------------ Row

PresetList::PresetListItem::PresetListItem(PresetList& owner, std::int32_t rowIndex)
    : gui::AnimatedControl(owner.userInterface(), owner.animator.get()), list(owner), index(rowIndex)
{
    // Folder icon and star share one place, 22 wide with 4 free on the right, hence w - 26. They
    // do not clash because layoutRow() shows the icon for folders and the star for presets.
    const float w = owner.rowWidth();
    setBounds(0, 0, w, rowHeight);
    name = makeRowLabel(owner.userInterface(), this, 9.0f);
    program = makeRowLabel(owner.userInterface(), this, 7.0f);
    program->alpha = 125;
    program->alignment = gui::alignCentre;
    count = makeRowLabel(owner.userInterface(), this, 9.0f);
    count->alpha = 173;
    count->anchors = topRight;
    count->visible = false;
    icon = makeRowIcon(owner.userInterface(), this, w - 26.0f, 127);
    star = makeRowIcon(owner.userInterface(), this, w - 26.0f, 200);
    star->visible = false;
    // Rows made later start with the bitmaps known by now; setImage() updates the rows that
    // already exist.
    showBitmap(*icon, owner.images[3]);
    showBitmap(*star, owner.images[4]);
}

void PresetList::PresetListItem::propertyChanged(AbstractProperty* property)
{
    gui::AnimatedControl::propertyChanged(property);
    // star is the last child created, so once it is set the others exist too. Setting the bounds
    // in the constructor already leads here.
    if (star == nullptr)
        return; // still being built
    if (property == &extraHeight) {
        // The labels keep their height of 22, so the extra height shows as a gap below the row.
        setSize(width(), rowHeight + extraHeight.get());
    } else if (property == &favorite) {
        star->visible = favorite.get() && kind == 0;
        layoutRow();
    } else if (property == &selected) {
        icon->alpha = selected.get() ? 255 : 127;
    } else if (property == &bounds) {
        // Skips the layout when a row merely moves. At a width of 156 the icon ends at 152, and
        // 156 - 152 - 4 is 0. layoutRow() does not touch the row's own bounds, so this cannot
        // loop.
        if (std::abs(width() - icon->bounds.get().right - 4.0f) > 0.01f)
            layoutRow();
    }
}

// Rows are reused, so whatever a folder left behind is reset. favorite is not reset here; the
// caller must assign it afterwards, as rebuild() does. A null preset gives an empty row.
void PresetList::PresetListItem::setPreset(PresetEntry* preset)
{
    kind = 0;
    entry = preset;
    folderName.clear();
    matchCount = -1;
    selected = false;
    isExtraFolder = false;
    name->lineText(0).text = preset != nullptr ? preset->name : std::string();
    program->lineText(0).text =
        preset != nullptr ? formatInt(preset->bank) + "/" + formatInt(preset->program) : std::string();
    layoutRow();
}

// Leaves isExtraFolder and matchCount to the caller. isExtraFolder matters for fullPath(),
// matchCount for the layout.
void PresetList::PresetListItem::setFolder(const PresetSubfolder& folder)
{
    kind = 1;
    folderName = folder.name;
    selected = false;
    entry = nullptr;
    favorite = false;
    name->lineText(0).text = folder.displayName;
    layoutRow();
}

// A folder's path is worked out on each call from the stored name and the list's current folder,
// so it is valid as long as the rows belong to that folder.
std::string PresetList::PresetListItem::fullPath() const
{
    if (kind == 0)
        return entry != nullptr ? entry->path : std::string();
    PresetSubfolder record;
    record.name = folderName;
    return list.folderRecordPath(record, isExtraFolder.get());
}

// Divides the row's width, starting with 8 held back. At 156 a folder without a count leaves 156 -
// 8 - 22 = 126 for the name. A numbered preset leaves 156 - 8 - 36 = 112, and a star takes another
// 22, leaving 90.
void PresetList::PresetListItem::layoutRow()
{
    const float rowW = width();
    const float iconW = icon->width();
    float available = rowW - 8.0f;
    bool showProgram = false;
    if (kind == 1) {
        available -= iconW;
        // -1 stands for no filter and hides the count; 0 or more is shown as a number.
        if (matchCount.get() == -1) {
            count->visible = false;
        } else {
            count->lineText(0).text = formatInt(matchCount.get());
            // Rounded up with one to spare, because row labels use Ellipsis and a label narrower
            // than its text would cut the digits.
            const float labelW = std::ceil(count->lineSize(0).x) + 1.0f;
            count->setBounds(rowW - iconW - 8.0f - labelW, 0, labelW, rowHeight);
            count->visible = true;
            available -= labelW + 8.0f;
        }
        star->visible = false;
    } else {
        count->visible = false;
        star->visible = favorite.get();
        if (favorite.get())
            available -= star->width();
        showProgram = list.viewOptions.get() == presetViewNumbered;
    }
    icon->visible = kind == 1;
    program->visible = showProgram;
    const float indent = list.indent.get();
    float nameLeft = indent;
    if (showProgram) {
        // The number column is 32 wide plus a gap of 4, which gives the 36 used here and below.
        nameLeft = indent + 36.0f;
        program->setBounds(indent + 16.0f - 16.0f, 0, 32.0f, rowHeight);
        program->lineText(0).maxWidth = 32.0f;
        available -= 36.0f;
    }
    // In a very narrow column the parts above take more than there is; the name then gets width 0
    // and not a negative one.
    available = std::max(0.0f, available);
    name->setBounds(nameLeft, 0, available, rowHeight);
    name->lineText(0).maxWidth = available;
    icon->setLeft(rowW - iconW - 4.0f);
    star->setLeft(rowW - star->width() - 4.0f);
}

// commitSelection() works on pressedIndex, which hovering has set to this row, so the row is
// selected before activate() reports it. Folders are selected but not activated.
void PresetList::PresetListItem::doubleClick(int button, gui::BasicPoint<float> point, int modifiers)
{
    gui::AnimatedControl::doubleClick(button, point, modifiers);
    list.itemDoubleClicked.notify(&list);
    list.commitSelection(true);
    if (kind == 0)
        list.activate();
    list.focusList();
}

void PresetList::PresetListItem::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    gui::AnimatedControl::mouseDown(button, point, modifiers);
    list.itemPressed.notify(&list);
}

void PresetList::PresetListItem::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    gui::AnimatedControl::mouseUp(button, point, modifiers);
    list.commitSelection(true);
    if (kind == 0)
        list.activate();
    list.focusList();
}

void PresetList::PresetListItem::mouseEnter()
{
    gui::AnimatedControl::mouseEnter();
    list.hoverItem(index);
}

void PresetList::PresetListItem::mouseExit()
{
    gui::AnimatedControl::mouseExit();
    list.hoverItem(-1);
}

void PresetList::PresetListItem::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    gui::AnimatedControl::mouseMove(point, modifiers);
    // Adding the row's top turns the point into the bar's coordinates, so positions from different
    // rows can be compared. A point of exactly (0, 0) is not tracked.
    if (point.x != 0.0f || point.y != 0.0f)
        list.trackPointer({point.x, bounds.get().top + point.y});
    // While tracking holds hovers back, this makes sure that the row under a resting pointer gets
    // selected in the end.
    if (list.selectedIndex != index)
        list.startIfStopped(list.restTimer());
}

// ------------------------------------------------------------------ List

PresetList::PresetList(gui::UserInterface& userInterface, PresetCache* cache, std::string path,
                       gui::Animator* givenAnimator)
    : gui::AnimatedControl(userInterface, givenAnimator), nextColumnShown(givenAnimator, this), presetCache(cache),
      folderPath(std::move(path)), stopwatch(IntervalTimer::create())
{
    setBounds(0, 0, 156, 200);
    const float w = width();
    const float h = height();

    backgroundImage = new gui::Image(userInterface);
    backgroundImage->stretchMode = gui::Image::stretchThreePart;
    backgroundImage->anchors = leftTopBottom;
    backgroundImage->setBounds(0, 0, 0, h);
    backgroundImage->hitThreshold = 255;
    backgroundImage->visible = false;
    backgroundImage->parent = this;

    // The highlights lie outside the scroller, so scrolling does not carry them along;
    // onScrolled() moves them instead.
    highlightLayer = new gui::Control(userInterface);
    highlightLayer->anchors = allEdges;
    highlightLayer->setBounds(0, 0, w, h);
    highlightLayer->hitThreshold = 255;
    highlightLayer->parent = this;

    selectionImage = new gui::Image(userInterface);
    selectionImage->stretchMode = gui::Image::stretchThreePart;
    selectionImage->anchors = leftTopRight;
    selectionImage->setBounds(0, 0, w, rowHeight);
    selectionImage->visible = false;
    selectionImage->parent = highlightLayer;

    activeImage = new gui::Image(userInterface);
    activeImage->stretchMode = gui::Image::stretchThreePart;
    activeImage->anchors = leftTopRight;
    activeImage->setBounds(0, 0, w, rowHeight);
    activeImage->alpha = 128;
    activeImage->visible = false;
    activeImage->parent = highlightLayer;

    scroller = new gui::ScrollArea(userInterface);
    scroller->animator = givenAnimator;
    scroller->showGutters = true;
    scroller->anchors = leftTopBottom;
    scroller->setBounds(0, 0, columnWidth.get(), h);
    scroller->contentWidth = columnWidth.get() + 1.0f;
    scroller->parent = this;
    scroller->scrolled.addHandler(this, &PresetList::onScrolled);
    auto* scrollBar = new gui::ScrollArea::ScrollBar(userInterface);
    // mouseEnter() shows the scroll bar when the rows are higher than the view, and mouseExit()
    // hides it again.
    scrollBar->visible = false;
    scroller->setScrollBar(1, scrollBar);

    bar = new gui::ControlBar(userInterface);
    bar->orientation = gui::orientationVertical;
    // The bar grows with its rows, so its height serves as the content height in mouseEnter() and
    // updateFadeEdges().
    bar->sizeToFit = true;
    bar->spacing = 0.0f;
    bar->horizontalAlignment = gui::alignLeft;
    bar->anchors = 1 | 2;
    bar->setBounds(0, 0, columnWidth.get(), 0);
    bar->hitThreshold = 1;
    bar->parent = scroller;

    fade = new gui::FadeOverlay(userInterface, givenAnimator);
    fade->anchors = allEdges;
    fade->setBounds(0, 0, w, h);
    fade->parent = this;
    fade->hoverEvent.addHandler(this, &PresetList::onFadeHover);

    // The list owns the three timers and deletes them in its destructor. The selection and rest
    // timers work as one-shots, since their handlers stop them first; the edge timer keeps ticking
    // until the pointer leaves the edge.
    selectionTimerRef = userInterface.createTimer();
    selectionTimerRef->interval = selectionDelayMs;
    selectionTimerRef->timerEvent.addHandler(this, &PresetList::onSelectionTimer);
    restTimerRef = userInterface.createTimer();
    restTimerRef->interval = restDelayMs;
    restTimerRef->timerEvent.addHandler(this, &PresetList::onRestTimer);
    edgeTimerRef = userInterface.createTimer();
    edgeTimerRef->interval = edgeTickMs;
    edgeTimerRef->timerEvent.addHandler(this, &PresetList::onEdgeTick);

    nextColumnShown.changed.addHandler(this, &PresetList::layoutHighlights);
    applyInsets();
    applyWidth();
    // While the cache is not idle the list starts empty, and rebuild() has to be called once the
    // cache is ready.
    if (presetCache != nullptr && presetCache->indexState() == PresetCache::Idle)
        rebuild();
}

PresetList::~PresetList()
{
    // Timers and animations go first, as both act on the parts deleted below. closing then makes
    // onScrolled() ignore events raised while the scroller is taken apart. Inner parts are deleted
    // before the parts that hold them.
    delete selectionTimerRef;
    delete restTimerRef;
    delete edgeTimerRef;
    stopwatch.reset();
    if (gui::Animator* a = animator.get()) {
        a->cancelAnimationsOf(&selectionImage->alpha);
        a->cancelAnimationsOf(&scroller->scrollY);
    }
    // The user interface would keep the parts until it closes; a column that
    // goes away takes them with it.
    closing = true;
    for (PresetListItem* row : items)
        delete row;
    items.clear();
    for (gui::Control* c : std::initializer_list<gui::Control*>{bar, scroller, selectionImage, activeImage,
                                                                 highlightLayer, backgroundImage, fade})
        delete c;
}

PresetList::PresetListItem::~PresetListItem()
{
    for (gui::Control* c : std::initializer_list<gui::Control*>{name, program, count, icon, star})
        delete c;
}

float PresetList::rowWidth() const
{
    return std::max(columnWidth.get(), width());
}

// Leaves a running timer alone, so repeated calls do not put off its end. trackPointer() wants the
// opposite and restarts the rest timer by stopping it first.
void PresetList::startIfStopped(gui::Timer& timer)
{
    if (!timer.running.get())
        timer.running = true;
}

void PresetList::stop(gui::Timer& timer)
{
    timer.running = false;
}

void PresetList::focusList()
{
    setFocusChild(nullptr);
}

void PresetList::propertyChanged(AbstractProperty* property)
{
    gui::AnimatedControl::propertyChanged(property);
    if (property == &contentSource || property == &filterFlags) {
        rebuild();
    } else if (property == &activeEntry) {
        markActivePreset();
    } else if (property == &keepSelection) {
        // If the pointer has left the rows, the rest timer leads to commitSelection(), which now
        // clears the selection that was being kept.
        if (!keepSelection.get())
            startIfStopped(*restTimerRef);
    } else if (property == &topInset || property == &bottomInset) {
        applyInsets();
        positionHighlights();
    } else if (property == &columnWidth || property == &bounds) {
        applyWidth();
    } else if (property == &viewOptions) {
        for (PresetListItem* row : items)
            row->layoutRow();
    } else if (property == &hasPreviousColumn) {
        layoutHighlights();
        for (PresetListItem* row : items)
            row->layoutRow();
    }
}

void PresetList::applyInsets()
{
    const float top = topInset.get();
    // A list 200 high with insets of 20 and 10 gives parts 170 high that start at 20. Insets
    // larger than the list give height 0.
    const float h = std::max(0.0f, height() - bottomInset.get() - top);
    for (gui::Control* c : {static_cast<gui::Control*>(fade), static_cast<gui::Control*>(scroller), highlightLayer}) {
        c->setTop(top);
        c->setSize(c->width(), h);
    }
}

void PresetList::applyWidth()
{
    // Bounds change during construction, before the scroller exists.
    if (scroller == nullptr)
        return;
    layoutHighlights();
    const float w = rowWidth();
    fade->setSize(w, fade->height());
    scroller->setSize(w, scroller->height());
    bar->setSize(w, bar->height());
    for (PresetListItem* row : items) {
        row->setSize(w, row->height());
        // Needed although the row reacts to its bounds: that reaction tests the icon's place
        // alone, and the icon is anchored to the right edge.
        row->layoutRow();
    }
}

// Stretches the highlights towards the neighbouring columns. With a width of 156, an indent of 10,
// a previous column and nextColumnShown at 0.5, they run from -10 to 161. It is also called for
// each change of that value, so the right end follows the animation.
void PresetList::layoutHighlights()
{
    if (selectionImage == nullptr)
        return;
    backgroundImage->visible = hasPreviousColumn.get();
    const float left = hasPreviousColumn.get() ? -indent.get() : 0.0f;
    const float right = width() + indent.get() * nextColumnShown.value.get();
    for (gui::Image* image : {selectionImage, activeImage})
        image->setBounds(left, image->bounds.get().top, right - left, rowHeight);
}

std::string PresetList::folderRecordPath(const PresetSubfolder& record, bool extra) const
{
    // The name of an extra folder is already a whole path, while a normal subfolder's name is
    // relative to folderPath. Trailing slashes are removed, so "a/b/" becomes "a/b", but a lone
    // "/" stays.
    std::string path = extra ? record.name : joinPath(folderPath, record.name);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Adds and removes rows at the end, so a row's index stays equal to its place in items. Rows that
// remain keep their old content until the caller fills them. Negative counts are treated as 0.
void PresetList::setItemCount(std::int32_t n)
{
    const auto want = static_cast<std::size_t>(std::max(0, n));
    if (items.size() == want)
        return;
    bar->beginUpdate();
    while (items.size() > want) {
        PresetListItem* row = items.back();
        items.pop_back();
        row->parent = nullptr;
        delete row;
    }
    const float w = rowWidth();
    while (items.size() < want) {
        auto* row = new PresetListItem(*this, static_cast<std::int32_t>(items.size()));
        row->anchors = 1 | 2;
        row->setSize(w, row->height());
        row->hitThreshold = 1;
        row->parent = bar;
        bar->setChildIndex(row, static_cast<int>(items.size()));
        items.push_back(row);
    }
    bar->endUpdate();
}

// Leaves selectedIndex as it is, and the number may stand for another entry afterwards;
// setFolder() and setSearchText() therefore clear the selection first. A cache that is not idle
// gives an empty list.
void PresetList::rebuild()
{
    if (presetCache == nullptr || presetCache->indexState() != PresetCache::Idle) {
        setItemCount(0);
        firstExtraRow = 0;
    } else if (contentSource.get() == searchResults) {
        // Search results are a flat list of presets: no folders, no counts, and filterFlags has no
        // effect.
        const std::vector<PresetEntry*> results = presetCache->search(searchText);
        setItemCount(static_cast<std::int32_t>(results.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            PresetListItem* row = items[i];
            row->setPreset(results[i]);
            row->favorite = presetCache->isFavorite(results[i]);
            row->extraHeight = 0.0f;
        }
        firstExtraRow = itemCount();
    } else {
        const std::vector<PresetEntry*> presets = presetCache->listFolderPresets(folderPath);
        // Extra folders come first in this vector, so j < nExtra identifies them, yet their rows
        // are placed last.
        std::vector<PresetSubfolder> folders = extraFolders;
        const std::size_t nExtra = extraFolders.size();
        for (PresetSubfolder& f : presetCache->listSubfolders(folderPath))
            folders.push_back(std::move(f));

        const std::int32_t flags = filterFlags.get();
        // Bit 1 filters by search text and bit 2 by favourites. With both set a preset has to pass
        // both, and an empty search text switches the first one off.
        const bool bySearch = (flags & 1) != 0 && !searchText.empty();
        const bool byFavorite = (flags & 2) != 0;
        std::vector<std::int32_t> counts(folders.size(), -1);
        std::vector<PresetEntry*> shown;
        if (!bySearch && !byFavorite) {
            shown = presets;
        } else {
            std::vector<PresetEntry*> matches;
            if (bySearch) {
                std::vector<std::string> prefixes{folderPath};
                for (const PresetSubfolder& e : extraFolders)
                    prefixes.push_back(e.name);
                matches = presetCache->search(searchText, prefixes);
                if (byFavorite)
                    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                                 [this](PresetEntry* e) { return !presetCache->isFavorite(e); }),
                                  matches.end());
            } else {
                // These are not limited to this folder. Favourites from elsewhere match neither a
                // preset here nor a folder prefix below and drop out.
                matches = presetCache->getFavorites();
            }
            std::vector<std::string> prefixes;
            for (std::size_t j = 0; j < folders.size(); ++j) {
                std::string p = folderRecordPath(folders[j], j < nExtra);
                // The closing slash keeps "Bass" from also matching presets in "Bass 2".
                if (p.empty() || p.back() != '/')
                    p += '/';
                prefixes.push_back(std::move(p));
            }
            std::fill(counts.begin(), counts.end(), 0);
            for (PresetEntry* match : matches) {
                // Presets directly in this folder become rows, once each and in the order of the
                // matches. The others are counted for a folder instead.
                if (std::find(presets.begin(), presets.end(), match) != presets.end()) {
                    if (std::find(shown.begin(), shown.end(), match) == shown.end())
                        shown.push_back(match);
                    continue;
                }
                for (std::size_t j = 0; j < prefixes.size(); ++j)
                    if (match->path.compare(0, prefixes[j].size(), prefixes[j]) == 0) {
                        ++counts[j];
                        // A match counts for the first folder that fits, so overlapping folders do
                        // not count it twice, and extra folders take precedence.
                        break;
                    }
            }
        }

        const bool filtered = bySearch || byFavorite;
        // Under a filter, folders without a match get no row.
        auto wanted = [&](std::size_t j) { return !filtered || counts[j] > 0; };
        std::int32_t total = 0;
        std::int32_t extraRows = 0;
        for (std::size_t j = 0; j < folders.size(); ++j)
            if (wanted(j)) {
                ++total;
                if (j < nExtra)
                    ++extraRows;
            }
        total += static_cast<std::int32_t>(shown.size());
        // The rows have to exist before the filling below, which takes them by running index.
        // total was counted with the same wanted() test, so both agree.
        setItemCount(total);

        std::size_t row = 0;
        auto addFolder = [&](std::size_t j, bool extra) {
            PresetListItem* r = items[row++];
            r->isExtraFolder = extra;
            r->setFolder(folders[j]);
            r->matchCount = filtered ? counts[j] : -1;
            r->extraHeight = 0.0f;
            // setFolder() has laid the row out with the matchCount of its earlier use; changing
            // matchCount does not trigger a layout by itself.
            r->layoutRow();
        };
        for (std::size_t j = nExtra; j < folders.size(); ++j)
            if (wanted(j))
                addFolder(j, false);
        for (PresetEntry* e : shown) {
            PresetListItem* r = items[row++];
            r->setPreset(e);
            r->favorite = presetCache->isFavorite(e);
            r->extraHeight = 0.0f;
        }
        for (std::size_t j = 0; j < nExtra; ++j)
            if (wanted(j))
                addFolder(j, true);
        // With 3 folders, 5 presets and 2 extra folders there are 10 rows and firstExtraRow is 8.
        // Row 7 then becomes 22 + 8 = 30 high, which sets the extra folders apart. If extra
        // folders are all there is, no gap is made.
        firstExtraRow = total - extraRows;
        if (firstExtraRow > 0 && extraRows > 0)
            items[static_cast<std::size_t>(firstExtraRow - 1)]->extraHeight = extraGap;
    }
    updateFadeEdges(false);
    // The active preset may now be in another row or gone, so its index is searched again, which
    // also places the highlights.
    markActivePreset();
    tracking = false;
}

void PresetList::setImage(int index, gui::Bitmap* bitmap)
{
    if (index < 0 || index >= static_cast<int>(images.size()))
        return;
    // The pointer is kept and read again when rows are created later, so the bitmap must stay
    // valid as long as the list may add rows, or be replaced by null first.
    images[static_cast<std::size_t>(index)] = bitmap;
    switch (index) {
    case 0:
        showBitmap(*backgroundImage, bitmap);
        backgroundImage->setSize(bitmap != nullptr ? bitmap->logicalWidth() : 0.0f, backgroundImage->height());
        break;
    case 1:
        showBitmap(*selectionImage, bitmap);
        break;
    case 2:
        showBitmap(*activeImage, bitmap);
        break;
    case 3:
        for (PresetListItem* row : items)
            showBitmap(row->folderIcon(), bitmap);
        break;
    case 4:
        for (PresetListItem* row : items)
            showBitmap(row->favoriteStar(), bitmap);
        break;
    default:
        break;
    }
}

// Folder paths are compared without a trailing slash, because folderRecordPath() strips it; a
// folder path passed in has to follow that. The first row that fits wins, and -1 means none.
std::int32_t PresetList::indexOfPath(const std::string& path) const
{
    for (PresetListItem* row : items)
        if (row->fullPath() == path)
            return row->index;
    return -1;
}

void PresetList::clearSelection()
{
    if (selectedIndex == -1)
        return;
    previousSelectedIndex = selectedIndex;
    selectedIndex = -1;
    positionHighlights();
    selectionChanged.notify(this);
}

// An index outside the rows clears the selection. Selecting the same row again sends no event.
void PresetList::selectLine(std::int32_t index)
{
    if (index < 0 || index >= itemCount()) {
        clearSelection();
        return;
    }
    if (index == selectedIndex)
        return;
    previousSelectedIndex = selectedIndex;
    selectedIndex = index;
    positionHighlights();
    selectionChanged.notify(this);
}

// Turns the row under the pointer, pressedIndex, into the selection. When the change is delayed,
// pressedIndex is read again as the timer fires, so the row under the pointer at that moment
// counts, not the one that started the wait.
void PresetList::commitSelection(bool immediate)
{
    if (items.empty() || pressedIndex >= itemCount())
        return;
    // No row is under the pointer: the selection is cleared unless keepSelection holds it.
    if (pressedIndex < 0) {
        if (!keepSelection.get())
            clearSelection();
        else if (!immediate)
            startIfStopped(*selectionTimerRef);
        return;
    }
    if (selectImmediately.get() || immediate) {
        if (pressedIndex != selectedIndex) {
            previousSelectedIndex = selectedIndex;
            selectedIndex = pressedIndex;
            positionHighlights();
            selectionChanged.notify(this);
        }
        return;
    }
    startIfStopped(*selectionTimerRef);
}

bool PresetList::commitsLater() const
{
    // True in the right 15 percent of the column while the next one is shown; at a width of 156
    // that is x above 132.6. Crossing rows there on the way to the next column then does not
    // change the selection at once. The width test avoids a division by 0.
    return nextColumnShown.get() && width() > 0.0f && lastPosition.x / width() > 0.85f;
}

void PresetList::hoverItem(std::int32_t index)
{
    pressedIndex = index;
    // While tracking, the hover is just noted; the selection waits until the pointer has rested.
    if (tracking) {
        startIfStopped(*restTimerRef);
        return;
    }
    commitSelection(!commitsLater());
}

void PresetList::onSelectionTimer()
{
    stop(*selectionTimerRef);
    commitSelection(true);
}

void PresetList::onRestTimer()
{
    stop(*restTimerRef);
    commitSelection(!commitsLater());
}

void PresetList::mouseEnter()
{
    gui::AnimatedControl::mouseEnter();
    // tracking is set in advance so that hovers wait until the first trackPointer() call has
    // judged where the pointer came in.
    firstMove = true;
    tracking = true;
    moving = true;
    directionDecided = true;
    if (bar->height() > scroller->height())
        if (gui::ScrollArea::ScrollBar* b = scroller->scrollBar(1))
            b->visible = true;
}

void PresetList::mouseExit()
{
    gui::AnimatedControl::mouseExit();
    if (gui::ScrollArea::ScrollBar* b = scroller->scrollBar(1))
        b->visible = false;
}

// Decides whether the pointer is on its way to the next column, in which case rows it crosses must
// not take the selection. tracking carries the verdict to hoverItem(). Positions are in the bar's
// coordinates, and speeds are in units per millisecond.
void PresetList::trackPointer(gui::BasicPoint<float> p)
{
    // At least 1 ms, as the speed is divided by it.
    const float dt = static_cast<float>(std::max(1, stopwatch->elapsedMs()));
    if (firstMove) {
        firstMove = false;
        // An entry near the top, away from the left edge, is taken as a possible crossing and
        // judged later; elsewhere the row under the pointer may be selected right away.
        if (p.y <= 10.0f && p.x > 4.0f) {
            tracking = true;
            directionDecided = false;
            anchorPosition = p;
        } else {
            tracking = false;
            commitSelection(!commitsLater());
        }
    }
    const gui::BasicPoint<float> d{p.x - lastPosition.x, p.y - lastPosition.y};
    constexpr float tiny = 1.0f / 8388608.0f;
    // Leaves before lastPosition and the stopwatch are updated, so the time without movement
    // counts towards the next step.
    if (std::hypot(d.x, d.y) < tiny)
        return;
    if (dt < 1000.0f)
        velocity = {d.x / dt, d.y / dt};
    else if (!moving)
        velocity = {0.0f, 0.0f};
    const float speed = std::hypot(velocity.x, velocity.y);
    if (!moving) {
        // A new movement starts above 0.5, for example 8 in 10 ms = 0.8. It is tracked if this is
        // the last column or a folder is selected. The much lower limit of 0.01 for its end keeps
        // the state from flickering.
        if (speed > 0.5f) {
            const bool folderSelected = selectedIndex >= 0 && selectedIndex < itemCount() && item(selectedIndex)->kind == 1;
            tracking = isLastColumn.get() || folderSelected;
            if (tracking)
                stop(*selectionTimerRef);
            anchorPosition = p;
            moving = true;
            directionDecided = false;
        }
    } else {
        if (tracking)
            stop(*selectionTimerRef);
        if (speed < 0.01f) {
            moving = false;
        } else {
            const float dx = p.x - anchorPosition.x;
            const float dy = p.y - anchorPosition.y;
            bool skip = false;
            if (std::hypot(dx, dy) >= 5.0f && !directionDecided) {
                if (!tracking) {
                    skip = true;
                } else {
                    directionDecided = true;
                    // Decided once per movement, at 5 or more from its start. Moving 2 right and 8
                    // down gives 12 > 8 and goes on tracking; 1 right and 8 down gives 6 < 8 and
                    // ends it, as does any move to the left.
                    tracking = 6.0f * dx > std::abs(dy);
                }
            }
            if (!skip && tracking) {
                // Restarted with every tracked move, so the timer fires once the pointer has
                // paused for 100 ms.
                stop(*restTimerRef);
                restTimerRef->running = true;
            }
        }
    }
    lastPosition = p;
    stopwatch->restart();
    pointerTracked.notify(this);
}

void PresetList::activate()
{
    // A listener of activated may reset flashPending to suppress the flash, so it has to be set
    // before the event.
    flashPending = true;
    activated.notify(this);
    if (!flashPending)
        return;
    selectionImage->alpha = 0;
    gui::startIntPropertyAnimation(animator.get(), selectionImage->alpha, 255, this, flashMs, 1);
}

void PresetList::positionHighlights()
{
    // The bar's top changes with scrolling. With the bar at -44, a row at 66 in the bar gets its
    // highlight at 22.
    const float barTop = bar->bounds.get().top;
    auto place = [&](gui::Image& image, std::int32_t row, bool show) {
        if (!show || row < 0 || row >= itemCount()) {
            image.visible = false;
            return;
        }
        image.setTop(barTop + item(row)->bounds.get().top);
        image.visible = true;
    };
    // When the active row is also the selected one, the selection highlight alone is shown.
    place(*activeImage, activeIndex, activeIndex != selectedIndex);
    place(*selectionImage, selectedIndex, true);
    for (PresetListItem* row : items)
        row->selected = row->index == selectedIndex;
}

// Marks the row of the active preset, or the first folder row whose path contains it, so the way
// to the preset is visible from columns further up.
void PresetList::markActivePreset()
{
    activeIndex = -1;
    if (PresetEntry* active = activeEntry.get()) {
        for (PresetListItem* row : items) {
            if (row->kind == 1) {
                std::string p = row->fullPath();
                if (p.empty() || p.back() != '/')
                    p += '/';
                if (active->path.compare(0, p.size(), p) == 0) {
                    activeIndex = row->index;
                    break;
                }
            } else if (row->entry == active) {
                activeIndex = row->index;
                break;
            }
        }
    }
    positionHighlights();
}

void PresetList::openSelected()
{
    // commitSelection() and activate() are meant for the selected row here, not for the one under
    // the mouse, so pressedIndex is moved there first.
    pressedIndex = selectedIndex;
    if (selectedIndex < 0 || selectedIndex >= itemCount())
        return;
    if (item(selectedIndex)->kind == 1) {
        openFolderRequested.notify(this);
        return;
    }
    commitSelection(true);
    activate();
    focusList();
}

// The return value tells whether the key was used. Up, down, left and escape are just reported;
// the list does not move the selection itself. keyPressed goes out for each key, even one turned
// down because of its modifiers.
bool PresetList::keyDown(int kind, int character, int modifiers)
{
    lastCharacter = kind == 1 ? static_cast<std::uint8_t>(character) : 0;
    keyPressed.notify(this);
    if ((modifiers & 0x86) != 0)
        return false;
    switch (kind) {
    case 2:
        upPressed.notify(this);
        return true;
    case 3:
        downPressed.notify(this);
        return true;
    case 4:
        leftPressed.notify(this);
        return true;
    case 5:
        openSelected();
        return true;
    case 9:
        stop(*selectionTimerRef);
        escapePressed.notify(this);
        return true;
    case 1:
        break;
    default:
        return false;
    }
    const bool hasSelection = selectedIndex >= 0 && selectedIndex < itemCount();
    // 13 is the carriage return: it confirms the selected row, and a preset is activated as well.
    if (character == 13 && hasSelection) {
        pressedIndex = selectedIndex;
        commitSelection(true);
        if (item(selectedIndex)->kind == 0)
            activate();
        focusList();
        return true;
    }
    if (character == '[' || character == ']') {
        stop(*selectionTimerRef);
        if (character == '[')
            upPressed.notify(this);
        else
            downPressed.notify(this);
        // The listeners of upPressed and downPressed may have moved the selection, so it is read
        // anew before activating.
        const bool sel = selectedIndex >= 0 && selectedIndex < itemCount();
        if (!sel || item(selectedIndex)->kind == 1) {
            activate();
        } else {
            pressedIndex = selectedIndex;
            commitSelection(true);
            activate();
            focusList();
        }
        return true;
    }
    stop(*selectionTimerRef);
    // Cleared first, so a listener of characterTyped must set it for the key to count as used.
    keyHandled = false;
    characterTyped.notify(this);
    return keyHandled.get();
}

void PresetList::setFolder(const std::string& path)
{
    if (path == folderPath)
        return;
    folderPath = path;
    // A hover still waiting belongs to the old folder and must not select a row in the new one.
    stop(*restTimerRef);
    clearSelection();
    // Must follow clearSelection(), which writes the old index here. -2 differs from the -1 for no
    // selection, so listeners can tell that the folder has changed.
    previousSelectedIndex = -2;
    if (presetCache != nullptr && presetCache->indexState() == PresetCache::Idle)
        rebuild();
    if (gui::ScrollArea::ScrollBar* b = scroller->scrollBar(1))
        b->visible = false;
}

void PresetList::setSearchText(const std::string& text)
{
    if (text == searchText)
        return;
    searchText = text;
    clearSelection();
    rebuild();
}

void PresetList::revealSelected(bool animated)
{
    if (selectedIndex < 0 || selectedIndex >= itemCount())
        return;
    PresetListItem* row = item(selectedIndex);
    // Keeps 32 px of context above and below the row in view.
    const gui::BasicRect<float> band{0.0f, -32.0f, row->width(), row->height() + 32.0f + bottomInset.get()};
    // Seen from the row's top, a row 22 high with no bottom inset gives a band from -32 to 54. The
    // inset is added so that the row is not hidden behind it.
    scroller->revealRect(row, band, animated);
}

void PresetList::onScrolled()
{
    if (closing)
        return;
    positionHighlights();
    updateFadeEdges(true);
}

void PresetList::updateFadeEdges(bool animated)
{
    const float offset = scroller->scrollY.get();
    fade->setEdgeVisible(gui::FadeOverlay::edgeTop, offset != 0.0f, animated);
    // Rows 440 high in a view of 200 show the bottom fade until the offset reaches 240. If the
    // rows fit, the difference is 0 or less and the fade stays off at offset 0.
    fade->setEdgeVisible(gui::FadeOverlay::edgeBottom, offset < bar->height() - scroller->height(), animated);
}

// Starts scrolling when the pointer reaches an edge and lets it run out when the pointer leaves.
void PresetList::onFadeHover()
{
    const std::int32_t edge = fade->hoveredEdge;
    if (edge == edgeTop || edge == edgeBottom) {
        scrollEdge = edge;
        edgeStepCount = 0;
        stop(*edgeTimerRef);
        edgeTimerRef->running = true;
        return;
    }
    if (scrollEdge == edgeNone)
        return;
    stop(*edgeTimerRef);
    const float sign = scrollEdge == edgeTop ? -1.0f : 1.0f;
    // Glides on by the last step, slowing down over 4 * 180 = 720 ms. After 3 ticks that is 66
    // more; if no tick has passed, the target is the current offset.
    gui::startLimitedFloatAnimation(animator.get(), scroller->scrollY,
                                    scroller->scrollY.get() + sign * float(edgeStepCount) * edgeStep, scroller,
                                    4 * edgeTickMs, gui::motionEaseOut);
    scrollEdge = edgeNone;
}

void PresetList::onEdgeTick()
{
    // Each tick aims one row further than the last, 22, 44, then 66, so scrolling speeds up while
    // the pointer stays. The animation lasts as long as one tick, which joins the steps into an
    // even movement.
    ++edgeStepCount;
    const float sign = scrollEdge == edgeTop ? -1.0f : 1.0f;
    gui::startLimitedFloatAnimation(animator.get(), scroller->scrollY,
                                    scroller->scrollY.get() + sign * float(edgeStepCount) * edgeStep, scroller,
                                    edgeTickMs, gui::motionLinear);
}
