// What the browser does when it is shown, hidden, navigated and used to load
// presets. Handlers are wired by the constructor and addColumn.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/error_result.h"
#include "editor/browser/preset_browser.h"
#include "editor/browser/preset_details.h"
#include "editor/browser/preset_list.h"
#include "editor/browser/search_box.h"
#include "editor/generic_plugin_interface.h"
#include "editor/generic_plugin_interface_base.h"
#include "editor/kelvarine_plugin_interface.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/controls/property_animation.h"
#include "gui/controls/scroll_area.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_loader.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_metadata.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/plugin_settings.h"

namespace {

constexpr char separator = '/';

void start(gui::Timer* timer)
{
    timer->running = true;
}

// Leaves a running timer to its current countdown. Use restart when the wait has to begin again.
void startIfStopped(gui::Timer* timer)
{
    if (!timer->running.get())
        timer->running = true;
}

void stop(gui::Timer* timer)
{
    timer->running = false;
}

// Switching off first makes a timer that is already running count its full interval again, so
// repeated calls keep putting the event off.
void restart(gui::Timer* timer)
{
    timer->running = false;
    timer->running = true;
}

// Both slash styles count as an ending, so withSeparator does not double one that is already
// there. An empty string has no ending and becomes a lone separator.
bool endsWithSeparator(const std::string& s)
{
    return !s.empty() && (s.back() == separator || s.back() == '\\');
}

std::string withSeparator(std::string s)
{
    if (!endsWithSeparator(s))
        s += separator;
    return s;
}

// Null when the owner has no plug-in, so callers check the result before they use it.
PresetManager* globalManager(GenericPluginInterfaceBase* owner)
{
    return owner->plugin != nullptr ? owner->plugin->presetManager(-1) : nullptr;
}

// Null when the owner is another kind of editor. The steps that touch the frame's bar are skipped
// then.
KelvarinePluginInterface* editorFrame(GenericPluginInterfaceBase* owner)
{
    return dynamic_cast<KelvarinePluginInterface*>(owner);
}

// The index is checked at both ends because it can be -1 for no selection. Callers test this
// before they pass selectedIndex to item().
bool hasSelection(const PresetList* c)
{
    return c->selectedIndex >= 0 && c->selectedIndex < c->itemCount();
}

void stopColumnTimers(PresetList* c)
{
    c->restTimer().running = false;
    c->selectionTimer().running = false;
    c->edgeScrollTimer().running = false;
}

// The tops of the control and all its ancestors.
float windowTop(const gui::Control* c)
{
    float y = 0;
    for (; c != nullptr; c = c->parentControl())
        y += c->bounds.get().top;
    return y;
}

} // namespace

// Without shared settings the option counts as on.
bool PresetBrowser::typeToSearchOn()
{
    const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    return shared == nullptr || shared->presetBrowserTypeToSearch.get();
}

// A missing cache counts as ready, so the browser then works from the preset manager alone and is
// not held in its indexing state.
bool PresetBrowser::cacheReady() const
{
    return cache == nullptr || cache->indexState() == PresetCache::Idle;
}

void PresetBrowser::fadeColumn(PresetList* column, int value, bool animate)
{
    if (animate)
        gui::startIntPropertyAnimation(interface->animator, column->alpha, value, column, -1, 1);
    else
        column->alpha = value;
}

// ------------------------------------------------------------ Pointer

void PresetBrowser::mouseEnter()
{
    gui::Control::mouseEnter();
    stop(idleTimer);
    stop(closeTimer);
}

// While a details field is being edited the pointer may leave without any effect. Otherwise the
// selection returns to the current preset, unless a search is active, because its results would
// lose their selection. After a load that kept the browser open (loadState 2) the close timer
// runs. In any other state the idle timer does.
void PresetBrowser::mouseExit()
{
    gui::Control::mouseExit();
    if (details->isEditing())
        return;
    if ((filter.get() & 1) == 0)
        revealCurrentPreset();
    start(loadState == 2 ? closeTimer : idleTimer);
}

// ------------------------------------------------------- Show and hide

void PresetBrowser::show()
{
    if (isShown())
        return;
    if (KelvarinePluginInterface* frame = editorFrame(interface)) {
        // The browser and its plane go above the whole frame; the bar's
        // picture and controls stay where they are, the browser's own
        // search field takes the preset name's place while it is open.
        gui::Control* p = parentControl();
        // The reordering needs the plane and the browser to be siblings. The plane is moved first
        // and the browser second, so the browser ends up above the plane that catches outside
        // presses.
        if (p != nullptr && backgroundPlane->parentControl() == p) {
            const int top = int(p->childList().size());
            p->setChildIndex(backgroundPlane, top);
            p->setChildIndex(this, top);
        }
        (void)frame;
    }
    backgroundPlane->visible = true;
    // Runs before visibility is switched on. isShown() is still false here, so refresh lays the
    // columns out without animation and the browser appears with its final widths.
    rebuild();
    layoutFrame();
    slideIn.set(true);
    visibility.set(true);
}

void PresetBrowser::attachPresetButton(gui::PopupMenu* menu)
{
    // The old menu must let go of the handler first, or it would still get the extra item after
    // another menu has taken its place. A null menu only detaches and hides the options button.
    if (attachedMenu != nullptr)
        attachedMenu->openingEvent.removeHandler(this, &PresetBrowser::addTypeToSearchItem);
    attachedMenu = menu;
    // After the editor's own handler, which fills the menu from scratch.
    if (menu != nullptr)
        menu->openingEvent.addFinalHandler(this, &PresetBrowser::addTypeToSearchItem);
    optionsButton->popupMenu = menu;
    optionsButton->visible = menu != nullptr;
}

// The plane goes at once, so presses reach the editor again while the browser is still fading. The
// columns keep their widths until the reset timer calls resetAfterHide, and rebuild stops that
// timer if the browser is opened again sooner.
void PresetBrowser::hide()
{
    focusChild = nullptr;
    backgroundPlane->visible = false;
    stop(idleTimer);
    start(resetTimer);
    searchBox->clear();
    if (isShown())
        visibility.set(false);
}

void PresetBrowser::resetAfterHide()
{
    stop(resetTimer);
    clearSearch();
    fadeOverlay->setEdgeVisible(gui::FadeOverlay::edgeLeft, false, false);
    fadeOverlay->setEdgeVisible(gui::FadeOverlay::edgeRight, false, false);
    slideIn.set(false);
    // Cancelling comes before the write of 0. An animation started by the set above, or one still
    // under way, would otherwise keep changing the value afterwards.
    interface->animator != nullptr ? interface->animator->cancelAnimationsOf(&slideIn.value) : void();
    slideIn.value = 0.0f;
    // The first column keeps its width because the next opening reuses it. Deeper columns shrink
    // to nothing, and layoutColumns expands them again when they are needed.
    for (std::size_t i = 1; i < columns.size(); ++i) {
        PresetList* c = columns[i];
        c->setSize(0, c->height());
        if (c->alpha.get() != 0)
            fadeColumn(c, 0, true);
    }
    restoreBarOrder();
}

void PresetBrowser::restoreBarOrder()
{
    KelvarinePluginInterface* frame = editorFrame(interface);
    if (frame == nullptr || frame->logoBarImage == nullptr)
        return;
    gui::Control* p = frame->logoBarImage->parentControl();
    if (p == nullptr || frame->topBar == nullptr || frame->topBar->parentControl() != p)
        return;
    // The bar picture is opaque: it lies directly below the bar's controls.
    const auto& list = p->childList();
    // The search cannot fail, since the bar's parent was compared with p just above. Giving the
    // picture the bar's index pushes the bar one step up.
    const auto row = std::find(list.begin(), list.end(), static_cast<gui::Control*>(frame->topBar));
    p->setChildIndex(frame->logoBarImage, int(row - list.begin()));
}

// ------------------------------------------------------- Rebuild, refresh

void PresetBrowser::rebuild()
{
    // Raised for the whole rebuild and lowered just before the one layout at the end. A return
    // added in between would have to lower it too.
    ++columnBar->layoutDepth;
    stop(resetTimer);
    stop(layoutTimer);
    filter = 0;
    searchBox->clear();
    optionsButton->visible = optionsButton->popupMenu.get() != nullptr;
    updateColumnWidth();

    // Only the first opening builds the root column and its extra folders. Later openings keep the
    // columns and bring them up to date through refresh.
    if (columns.empty()) {
        addColumn(rootFolder);
        visibleColumns = 1;
        if (PresetManager* manager = globalManager(interface)) {
            PresetList* first = columns.front();
            for (const auto& extra : manager->extraRoots()) {
                // An extra root with neither presets nor subfolders gets no line.
                if (extra->presets().empty() && extra->subfolders().empty())
                    continue;
                PresetSubfolder folder;
                // The name takes the root's whole path, since an extra root need not lie under the
                // preset folder. The shown text comes from displayName.
                folder.name = extra->path();
                folder.displayName = extra->name();
                folder.sortIndex = extra->sortIndex();
                first->extraFolders.push_back(folder);
                if (cacheReady())
                    first->rebuild();
            }
        }
    }
    // Keeps the last lines clear of the toolbar, which grows by 22 for each extra button. Two
    // extra buttons give 54 + 44 = 98.
    columns.front()->bottomInset = 54.0f + 22.0f * float(extraButtons.size());
    updateProgramNumbers();
    if (cacheReady())
        selectCurrentPreset();
    // Makes the coming refresh select the current preset. If the cache is still indexing, refresh
    // leaves the flag set, and the first refresh after indexing does it instead.
    reselectPending = true;
    refresh();
    for (PresetList* c : columns)
        c->filterFlags = 0;
    favoritesButton->checked = false;
    updateEmptyMessage();
    revealCurrentPreset();
    if (columns.front()->itemCount() > 0)
        visibleColumns = std::max(visibleColumns, 1);
    layoutColumns(false, true);
    // Set after the selection steps above so that the browser opens in a neutral state. With
    // loadState 0 a typed letter can start a search. With inputMode 0 a selection loads nothing
    // and a toolbar release is ignored until a press, a key or a long enough drag changes it.
    loadState = 0;
    inputMode = 0;
    layout();
    for (int i = 0; i < visibleColumns && i < int(columns.size()); ++i)
        stopColumnTimers(columns[std::size_t(i)]);
    if (cache == nullptr || !cache->isIndexing())
        updatePasteEnabled();
    --columnBar->layoutDepth;
    columnBar->layout();
}

void PresetBrowser::refresh()
{
    const bool ready = cacheReady();
    searchBox->enabled = ready;
    const bool indexing = !ready;
    if (indexingIndicator.get() != indexing)
        indexingIndicator.set(indexing);
    // During indexing the entry pointers are dropped, since the cache may be replacing its
    // entries, and at most the columns already open stay visible, dimmed and with the buttons
    // disabled.
    if (indexing) {
        if (visibleColumns <= 1)
            visibleColumns = 1;
        selectedEntry = nullptr;
        details->entry = nullptr;
    } else {
        // keepDetails holds for one refresh. onDetailsEdited sets it so that the refresh caused by
        // its own cache update does not swap the edited preset for the current one.
        if (!keepDetails)
            selectCurrentPreset();
        keepDetails = false;
        PresetManager* manager = globalManager(interface);
        // The user may have chosen another preset folder since the last refresh. Only the first
        // column is pointed at it here. The deeper ones follow from the selection.
        if (manager != nullptr && manager->path() != rootFolder) {
            rootFolder = manager->path();
            if (!columns.empty())
                columns.front()->setFolder(rootFolder);
        }
        for (PresetList* c : columns)
            c->rebuild();
        // A hidden browser can always be moved to the current preset. A visible one is moved only
        // on request through reselectPending, so a change in the cache does not pull the user's
        // selection away.
        if (!isShown()) {
            if (reselectPending)
                selectCurrentPreset();
            revealCurrentPreset();
        } else if (reselectPending) {
            selectCurrentPreset();
            revealCurrentPreset();
        }
        if (!columns.empty())
            columns.front()->keepSelection = maxVisibleColumns > 1;
        updateEmptyMessage();
        reselectPending = false;
    }
    const int buttonAlpha = indexing ? dimmedAlpha : 255;
    for (gui::Button* b : {copyButton, pasteButton, saveAsButton, optionsButton}) {
        b->enabled = !indexing;
        b->alpha = buttonAlpha;
    }
    for (int i = 0; i < visibleColumns && i < int(columns.size()); ++i)
        columns[std::size_t(i)]->alpha = buttonAlpha;
    layoutColumns(isShown(), true);
    layout();
    // Has to follow the loop above, which enables all four buttons. Paste depends on the clipboard
    // as well and may be switched off again here.
    if (!indexing)
        updatePasteEnabled();
}

// ----------------------------------------------------------- Columns

void PresetBrowser::onColumnSelectionChanged(int column)
{
    // selectColumn clamps its argument, so the code below works with currentColumn and not with
    // the column passed in.
    selectColumn(column);
    if (currentColumn < 0 || currentColumn >= int(columns.size()))
        return;
    PresetList* c = columns[std::size_t(currentColumn)];
    PresetList::PresetListItem* row = hasSelection(c) ? c->item(c->selectedIndex) : nullptr;
    // Only a preset line changes the details. When a folder is selected, the pane keeps the entry
    // it had.
    if (row != nullptr && row->kind == 0 && row->entry != nullptr)
        details->entry = row->entry;
    restartLayoutTimer();
    positionActiveLine();
    // Only kind 1, a folder, gives a path. For a preset or no selection the path stays empty,
    // which makes openFolderColumn close the columns to the right.
    const std::string path = row != nullptr && row->kind == 1 ? row->fullPath() : std::string();
    openFolderColumn(path, currentColumn + 1);
}

void PresetBrowser::openFolderColumn(const std::string& path, int k)
{
    const int n = int(columns.size());
    if (path.empty()) {
        // An empty path closes column k and those after it. With three columns visible and k = 1,
        // one remains. If fewer than k are visible there is nothing to close.
        if (k < n && visibleColumns >= k) {
            visibleColumns = k;
            restartLayoutTimer();
        }
        return;
    }
    if (k >= n) {
        for (int i = 1; i < n; ++i)
            columns[std::size_t(i)]->keepSelection = true;
        addColumn(path);
        // A new column starts with no width, so layoutColumns sees it below its limit of 10 and
        // can expand it with an animation.
        columns.back()->setSize(0, columns.back()->height());
        restartLayoutTimer();
        // The new column is the last one, whatever k was, so k is corrected before visibleColumns
        // is derived from it.
        k = int(columns.size()) - 1;
    } else {
        restartLayoutTimer();
        PresetList* c = columns[std::size_t(k)];
        c->setFolder(path);
        if (c->alpha.get() < 255)
            fadeColumn(c, 255, true);
    }
    visibleColumns = k + 1;
    restartLayoutTimer();
}

// Outside a key press, every change restarts the wait, so a quick series leads to one layout.
// While a key is being handled, the running timer is left alone. Otherwise a held arrow key would
// keep postponing the layout.
void PresetBrowser::restartLayoutTimer()
{
    if (!keyInProgress)
        restart(layoutTimer);
    else
        startIfStopped(layoutTimer);
}

void PresetBrowser::selectColumn(int column)
{
    if (visibleColumns == 0) {
        currentColumn = 0;
        return;
    }
    // Limits the index to the visible columns. With two of three visible, 5 becomes 1 and -1
    // becomes 0, so callers may pass currentColumn + 1 or - 1 without checking.
    column = std::clamp(column, 0, std::min(visibleColumns, int(columns.size())) - 1);
    startIfStopped(focusTimer);
    currentColumn = column;
    PresetList* c = columns[std::size_t(column)];
    c->setFocusChild(nullptr);
    setFocusChild(nullptr);
    if (gui::Control* p = c->parentControl())
        p->setFocusChild(c);
    // The column is to lie at least half a column away from both edges, which leaves part of its
    // neighbours in view. With a column width of 156 and an area 468 wide, the target range is 78
    // to 390.
    const float half = columnWidth / 2;
    scrollArea->revealRect(c, gui::BasicRect<float>{half, 0, scrollArea->width() - half, c->height()}, true);
}

void PresetBrowser::layoutColumns(bool animate, bool collapse)
{
    auto* editor = dynamic_cast<GenericPluginInterface*>(interface);
    const bool showDetails = cacheReady() && !columns.empty() && columns.front()->itemCount() > 0
                             && details->entry.get() != nullptr && editor != nullptr;
    // Without collapse the widest extent so far is kept. Going from three visible columns to two
    // leaves the maximum at 3, and the third column fades but keeps its place, so nothing jumps
    // while the user moves between folders. With collapse the maximum falls to 2 and the space is
    // given up.
    maxVisibleColumns = collapse ? visibleColumns : std::max(visibleColumns, maxVisibleColumns);
    if (!columns.empty())
        columns.front()->keepSelection = maxVisibleColumns > 1;
    const int n = int(columns.size());
    const int shown = std::min(visibleColumns, n);
    for (int i = 0; i < shown; ++i) {
        PresetList* c = columns[std::size_t(i)];
        const bool last = i == shown - 1;
        // The last column has a neighbour only if the details pane follows it directly. With two
        // visible and a maximum of 3, a faded column still lies between them, so the test 1 >= 2
        // fails.
        c->nextColumnShown.set(!last || (showDetails && i >= maxVisibleColumns - 1));
        c->selectImmediately = visibleColumns > 1 && last;
        c->isLastColumn = last;
        if (c->alpha.get() < 255 && !(cache != nullptr && cache->isIndexing()))
            fadeColumn(c, 255, animate);
        // A single column with no details pane beside it gets a wider 200.
        const float w = i == 0 && maxVisibleColumns == 1 && !showDetails ? 200.0f : c->columnWidth.get();
        // A width below 10 counts as closed, and only a closed column is expanded by animation.
        // One that is already open gets its width directly.
        if (animate && c->width() < 10.0f)
            columnBar->expandChild(c, std::int32_t(w));
        else
            c->setSize(w, c->height());
    }
    for (int i = shown; i < n; ++i) {
        PresetList* c = columns[std::size_t(i)];
        if (!collapse)
            fadeColumn(c, 0, animate);
        else if (animate)
            columnBar->collapseChild(c);
        else
            c->setSize(0, c->height());
    }
    if (showDetails) {
        const float w = details->paneWidth.get();
        if (animate && details->width() < 10.0f)
            columnBar->expandChild(details, std::int32_t(w));
        else
            details->setSize(w, details->height());
    } else if (animate) {
        columnBar->collapseChild(details);
    } else {
        details->setSize(0, details->height());
    }
    const int imageAlpha = showDetails ? 255 : 0;
    for (gui::Image* image : {separatorImage, activeLineImage}) {
        if (animate)
            gui::startIntPropertyAnimation(interface->animator, image->alpha, imageAlpha, image, -1, 1);
        else
            image->alpha = imageAlpha;
    }
}

// ------------------------------------------------------- Keys and steps

void PresetBrowser::stepSelection(int i, bool up)
{
    if (i < 0 || i >= int(columns.size()) || columns[std::size_t(i)]->itemCount() == 0)
        return;
    const int e = up ? -1 : 1;
    int d = columns[std::size_t(i)]->selectedIndex + e;
    if (stepAcrossColumns == 1) {
        while ((d < 0 || d >= columns[std::size_t(i)]->itemCount()) && i >= 1) {
            --i;
            d = columns[std::size_t(i)]->selectedIndex + e;
        }
    }
    PresetList* c = columns[std::size_t(i)];
    const int lines = c->itemCount();
    if (lines == 0)
        return;
    const int f = c->selectedIndex;
    const int g = c->firstExtraRow;
    int target = d;
    if (stepAcrossColumns != 1 || i == 0) {
        auto wrap = [lines](int t) { return t < 0 ? lines - 1 : (t >= lines ? 0 : t); };
        target = wrap(d);
        // In the plain mode the step wraps inside the column and ends here. It neither enters
        // folders nor clears other columns.
        if (stepAcrossColumns != 1) {
            if (target != f)
                c->selectLine(target);
            return;
        }
        if (i == 0 && g > 0 && f < g) {
            // Bounded: every line is visited at most once.
            for (int guard = 0; target >= g && guard < lines; ++guard)
                target = wrap(target + e);
            // Only extra folders: stay on the first one.
            if (target >= g)
                target = g;
        }
    }
    moveSelectionInto(target, i, up);
}

// Selects the line and, as long as it is a folder with a column to its right, goes on into that
// column. Moving up enters at the last line and moving down at the first, so repeated steps walk
// through the tree in reading order.
void PresetBrowser::moveSelectionInto(int line, int k, bool up)
{
    int last = k;
    for (; k < int(columns.size()); ++k) {
        last = k;
        PresetList* c = columns[std::size_t(k)];
        // Catches an empty column before the clamp below, whose upper limit would be -1. An empty
        // next column also gives line = -1 when moving up, and that ends here too.
        if (c->itemCount() == 0) {
            c->selectLine(-1);
            break;
        }
        c->selectLine(std::clamp(line, 0, c->itemCount() - 1));
        c->revealSelected(false);
        if (!hasSelection(c) || c->item(c->selectedIndex)->kind != 1 || k + 1 >= int(columns.size()))
            break;
        PresetList* next = columns[std::size_t(k) + 1];
        line = up ? next->itemCount() - 1 : 0;
    }
    // Selections to the right of the final column belong to a path that has been left, so they are
    // cleared.
    for (std::size_t j = std::size_t(last) + 1; j < columns.size(); ++j)
        columns[j]->selectLine(-1);
    selectColumn(last);
}

// ------------------------------------------------- The current preset

PresetEntry* PresetBrowser::currentPresetEntry()
{
    if (interface->plugin == nullptr || interface->plugin->presetState() == nullptr)
        return nullptr;
    const std::string path = interface->plugin->presetState()->path.get();
    if (path.empty())
        return nullptr;
    PresetManager* manager = globalManager(interface);
    if (manager == nullptr)
        return nullptr;
    if (PresetCache* c = manager->cache())
        return c->findEntry(path);
    for (PresetEntry* p : manager->collectPresets())
        if (p->path == path)
            return p;
    return nullptr;
}

void PresetBrowser::selectCurrentPreset()
{
    PresetEntry* p = currentPresetEntry();
    // Nothing is written when the details already show the current preset. The checks below also
    // write only real differences, so listeners are not told of a change that did not happen.
    if (details->entry.get() != nullptr && details->entry.get() == p)
        return;
    if (details->entry.get() != p)
        details->entry = p;
    if (selectedEntry.get() != p)
        selectedEntry = p;
}

// Looks the preset up by its stored path and does not touch the selectedEntry pointer, which may
// belong to an earlier index. While the cache is missing or busy the answer is false.
bool PresetBrowser::isSelectedEntryIndexed()
{
    if (cache == nullptr || !cacheReady())
        return false;
    cache->lock();
    LockGuard guard(cache);
    return cache->findEntry(selectedPath) != nullptr;
}

void PresetBrowser::revealCurrentPreset()
{
    if (selectedEntry.get() != nullptr && !isSelectedEntryIndexed())
        selectedEntry = nullptr;
    if (selectedEntry.get() != nullptr) {
        revealPath(selectedPath);
        return;
    }
    // With no entry to show, no column keeps a selection.
    for (PresetList* c : columns)
        c->selectLine(-1);
}

void PresetBrowser::revealPath(const std::string& path)
{
    const std::string prefix = withSeparator(rootFolder);
    // A preset outside the root folder cannot be followed through these columns. The selection and
    // the visible columns then stay as they are.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return;
    // The path below the root is split into one part for each column. With root /p, the path
    // /p/Bass/Deep gives Bass for column 0 and Deep for column 1, and two columns end up visible.
    std::vector<std::string> parts;
    const std::string rest = path.substr(prefix.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = rest.find(separator, from);
        parts.push_back(rest.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    currentColumn = -1;
    int n = int(columns.size());
    std::string acc = prefix;
    bool refreshNext = false;
    for (const std::string& part : parts) {
        acc = withSeparator(acc) + part;
        ++currentColumn;
        // There are more path parts than columns. The index steps back so that it names an
        // existing column for the lines after the loop.
        if (currentColumn >= n) {
            --currentColumn;
            break;
        }
        PresetList* c = columns[std::size_t(currentColumn)];
        if (refreshNext) {
            c->rebuild();
            c->selectLine(-1);
        }
        const int idx = c->indexOfPath(acc);
        // Read before the line is selected, because selecting may change the next column. If that
        // column already holds this folder, the next pass rebuilds it and clears its selection
        // before looking up the path.
        const bool nextShows = currentColumn + 1 < n && columns[std::size_t(currentColumn) + 1]->folderPath == acc;
        if (idx != c->selectedIndex)
            c->selectLine(idx);
        c->revealSelected(false);
        if (!hasSelection(c) || acc == path)
            break;
        n = int(columns.size());
        // The last column has a folder selected and the path goes deeper, so another column is
        // added. n is read again because the loop's limit depends on it.
        if (currentColumn == n - 1 && c->item(c->selectedIndex)->kind != 0) {
            PresetList::PresetListItem* row = c->item(c->selectedIndex);
            addColumn(row->kind == 1 ? row->fullPath() : std::string());
            n = int(columns.size());
        }
        refreshNext = nextShows;
    }
    positionActiveLine();
    visibleColumns = currentColumn + 1;
    if (currentColumn >= 0)
        if (gui::Control* p = columns[std::size_t(currentColumn)]->parentControl())
            p->setFocusChild(columns[std::size_t(currentColumn)]);
}

// ------------------------------------------------------------- Loading

void PresetBrowser::loadSelected()
{
    if (currentColumn < 0 || currentColumn >= int(columns.size()))
        return;
    PresetList* c = columns[std::size_t(currentColumn)];
    if (!hasSelection(c))
        return;
    PresetList::PresetListItem* row = c->item(c->selectedIndex);
    if (row->kind != 0 || row->entry == nullptr)
        return;
    // Nothing has been pressed, typed or dragged far enough since the browser opened, so this
    // selection did not come from the user and must not load a preset.
    if (inputMode == 0) {
        c->flashPending = false;
        return;
    }
    PresetEntry* entry = row->entry;
    selectedEntry = entry;
    details->editable = true;
    loadState = 1;
    interface->loadPreset(*entry);
    positionActiveLine();
    // Mode 2 (Enter, a double click or a drag) ends with the browser closing by timer. In mode 1
    // it stays open with loadState 2, which makes mouseExit start the close timer.
    if (inputMode == 2) {
        start(closeTimer);
    } else {
        // selectColumn may have started this timer, and its handler turns loadState 2 back into 1.
        // It is stopped so that the state set next lasts.
        stop(focusTimer);
        loadState = 2;
    }
    keyInProgress = false;
}

void PresetBrowser::trackDrag(gui::Control* source)
{
    // Only the first gesture after opening counts. Once a press or key has set the mode, a drag no
    // longer changes it.
    if (inputMode != 0 || source == nullptr)
        return;
    gui::BasicPoint<float> local = source->lastPoint;
    if (auto* column = dynamic_cast<PresetList*>(source))
        local = column->lastPosition;
    const gui::BasicPoint<float> p = source->toWindow(local);
    const gui::BasicPoint<float> a = anchorPoint.get();
    // The pointer has to travel at least 8 from the anchor, compared as squares. An offset of 6
    // and 6 gives 72 and counts as a drag, while 5 and 6 gives 61 and does not.
    const float dx = p.x - a.x, dy = p.y - a.y;
    if (dx * dx + dy * dy >= 64.0f)
        inputMode = 2;
}

// ------------------------------------------------------------- Toolbar

bool PresetBrowser::releasedOn(gui::Button* b) const
{
    return b->visible.get() && b->enabled.get() && b->hitBy(b->lastPoint);
}

void PresetBrowser::onToolbarPressed()
{
    inputMode = 1;
}

void PresetBrowser::onToolbarReleased(int index)
{
    // The button that opened the browser may be released over the toolbar without any press in
    // here. That release must not trigger an action.
    if (inputMode == 0)
        return;
    gui::Button* toolbar[4] = {copyButton, pasteButton, saveAsButton, optionsButton};
    if (index < 0 || index > 3)
        return;
    gui::Button* b = toolbar[index];
    if (index == 3) {
        // Only a drag that ends on the options button, or another mode 2 gesture, opens the menu
        // from here.
        if (inputMode == 2 && b->popupMenu.get() != nullptr)
            b->showPopupMenu(*b->popupMenu.get());
        return;
    }
    if (!releasedOn(b))
        return;
    switch (index) {
    case 0:
        interface->copyPresetToClipboard();
        break;
    case 1:
        interface->pastePresetFromClipboard();
        break;
    default:
        // Saving can change which preset is current, so the next refresh selects it again even
        // while the browser is visible.
        reselectPending = true;
        interface->showSavePresetDialog();
        break;
    }
    if (inputMode == 2)
        hide();
}

void PresetBrowser::onExtraButtonReleased(gui::Button* button, const std::function<void()>& handler)
{
    if (inputMode == 0 || !releasedOn(button))
        return;
    if (handler)
        handler();
    if (inputMode == 2)
        hide();
}

void PresetBrowser::onExtraButtonDoubleClicked(gui::Button* button, const std::function<void()>& handler)
{
    // Mode 2 makes the shared release path close the browser after the handler has run.
    inputMode = 2;
    onExtraButtonReleased(button, handler);
}

// ------------------------------------------------- Search and filters

void PresetBrowser::setFavoritesFilter(bool on)
{
    // Bit 2 stands for favourites and bit 1 for the search, and each is changed without touching
    // the other. Turning favourites off during a search takes 3 to 1. The selection is cleared
    // because line numbers mean something else once the filter changes.
    for (PresetList* c : columns) {
        c->filterFlags = on ? (c->filterFlags.get() | 2) : (c->filterFlags.get() & ~2);
        c->selectLine(-1);
    }
    filter = on ? (filter.get() | 2) : (filter.get() & ~2);
    updateEmptyMessage();
    moveSelectionInto(0, 0, false);
    layoutColumns(true, true);
}

void PresetBrowser::runSearch()
{
    stepAcrossColumns = 1;
    for (PresetList* c : columns) {
        c->filterFlags = c->filterFlags.get() | 1;
        c->setSearchText(searchBox->text());
    }
    filter = filter.get() | 1;
    updateEmptyMessage();
    // A loadState other than 0 keeps further letters typed in a column from starting a new search,
    // and inputMode 1 lets a selected result load without closing the browser.
    loadState = 1;
    inputMode = 1;
    moveSelectionInto(0, 0, false);
    layout();
}

void PresetBrowser::clearSearch()
{
    // Without an active search the columns are left alone and only loadState is reset, so hiding
    // can call this every time.
    if ((filter.get() & 1) != 0) {
        for (PresetList* c : columns)
            c->filterFlags = c->filterFlags.get() & ~1;
        filter = filter.get() & ~1;
        updateEmptyMessage();
        revealCurrentPreset();
        layoutColumns(true, true);
    }
    loadState = 0;
}

void PresetBrowser::updateEmptyMessage()
{
    std::string text;
    // The favourites text wins when both filters are on. The folder message is also prepared when
    // there are lines to show, but the label stays hidden then.
    if ((filter.get() & 2) != 0) {
        text = "You don't seem to have added any favourites yet.";
    } else if ((filter.get() & 1) != 0) {
        text = "No results matched your search term.";
    } else {
        PresetManager* manager = globalManager(interface);
        text = "Unable to read presets from your preset folder: \"" + (manager != nullptr ? manager->path() : rootFolder)
               + "\".\n\nPlease check file permissions or e-mail us at " + supportEmail + ".";
    }
    emptyLabel->lineText(0).text = text;
    const bool indexing = cache != nullptr && cache->isIndexing();
    bool firstHasLines = false;
    if (visibleColumns > 0 && !columns.empty())
        firstHasLines = std::min(columns.front()->itemCount(), columns.front()->firstExtraRow) > 0;
    const bool show = !indexing && !firstHasLines;
    emptyLabel->visible = show;
    // Moves the lines of the first column below the message, with a gap of 16. Without a message
    // the gap goes back to 0.
    if (!columns.empty())
        columns.front()->topInset = show ? emptyLabel->height() + 16.0f : 0.0f;
}

void PresetBrowser::positionActiveLine()
{
    if (currentColumn < 0 || currentColumn >= int(columns.size()))
        return;
    PresetList* c = columns[std::size_t(currentColumn)];
    float y = 0;
    if (hasSelection(c)) {
        PresetList::PresetListItem* row = c->item(c->selectedIndex);
        y = row->height() / 2 + windowTop(row);
    }
    // Converts the middle of the selected line from window to strip coordinates and centres the
    // image on it. With a middle at 210, a strip top of 40, an inset of 16 and an image height of
    // 10, the result is 210 - 40 - 16 - 5 = 149.
    activeLineImage->setTop(y - activeLineStrip->bounds.get().top - contentInsets.get().top
                            - activeLineImage->height() / 2);
}

void PresetBrowser::updatePasteEnabled()
{
    const bool on = interface->canPastePreset();
    pasteButton->enabled = on;
    pasteButton->alpha = on ? 255 : dimmedAlpha;
}

void PresetBrowser::updateProgramNumbers()
{
    const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    const bool on = shared != nullptr && shared->enableMidiProgramChanges.get();
    for (PresetList* c : columns)
        c->viewOptions = on ? presetViewNumbered : presetViewPlain;
    // The columns have just switched between numbered and plain views, so their width is worked
    // out again.
    updateColumnWidth();
}

// ------------------------------------------------------------ Handlers

void PresetBrowser::onBackgroundPressed()
{
    // The plane and the browser have different origins, so the point goes through window
    // coordinates. A press that still hits the browser does not close it.
    const gui::BasicPoint<float> p = backgroundPlane->toWindow(backgroundPlane->lastPoint);
    if (!hitBy(fromWindow(p)))
        hide();
}

void PresetBrowser::onColumnsScrolled()
{
    const float x = scrollArea->scrollX.get();
    fadeOverlay->setEdgeVisible(gui::FadeOverlay::edgeLeft, x != 0.0f, true);
    // Rounding keeps a fraction of a pixel from counting as more content. With widths 700.4 and
    // 500 the limit is 200, so at scroll position 200 the right edge is no longer marked.
    fadeOverlay->setEdgeVisible(gui::FadeOverlay::edgeRight,
                                x < std::round(columnBar->width() - scrollArea->width()), true);
}

void PresetBrowser::forwardBarClick()
{
    const int last = std::min(visibleColumns, int(columns.size())) - 1;
    if (last >= 0)
        if (gui::Control* p = columns[std::size_t(last)]->parentControl())
            p->setFocusChild(columns[std::size_t(last)]);
}

void PresetBrowser::onDetailsEnter()
{
    // The path to the shown preset stays selected while the pointer is over the details.
    for (PresetList* c : columns)
        c->keepSelection = true;
    scrollArea->revealChild(details, true);
}

void PresetBrowser::onDetailsExit()
{
    if (details->isEditing())
        return;
    for (PresetList* c : columns)
        c->keepSelection = true;
}

void PresetBrowser::onDetailsEdited()
{
    PresetEntry* entry = details->entry.get();
    if (entry == nullptr)
        return;
    if (!writePresetMetadata(*entry)) {
        // The file keeps its old values: show them again and tell nobody else.
        ErrorResult result;
        result.setError(1, entry->path);
        interface->showErrorMessage("The preset information could not be saved.", result);
        // The entry in memory already holds the edit, so the values are read back from the file
        // before the pane is refreshed.
        readPresetMetadata(entry->path, *entry);
        details->refresh();
        return;
    }
    // Only an edit of the selected preset is copied into the plug-in's custom values and reported
    // through the adapter. Other presets change only on disk and in the cache.
    if (entry == selectedEntry.get() && interface->plugin != nullptr) {
        const Preset::MetaValue kind = details->editedValue.get();
        std::string value;
        switch (kind) {
        case Preset::AUTHOR:
            value = entry->author;
            break;
        case Preset::DESCRIPTION:
            value = entry->description;
            break;
        case Preset::TAGS:
            value = entry->joinTags();
            break;
        default:
            break;
        }
        const int index = int(kind);
        // Kind 0 and kinds beyond the key table have no custom value and are skipped.
        if (index >= 1 && index < int(presetMetadataValueKeys.size()))
            interface->plugin->customValues()[presetMetadataValueKeys[std::size_t(index)]] = value;
        if (GenericPlugin::Adapter* adapter = interface->plugin->adapter())
            adapter->presetNameChanged(1);
    }
    // Set before the cache update, whose change event can lead to a refresh that reads this flag.
    keepDetails = true;
    if (cache != nullptr)
        cache->updateEntry(entry);
}

void PresetBrowser::onFavoritesToggled()
{
    setFavoritesFilter(favoritesButton->checked.get());
    layout();
}

void PresetBrowser::onSearchCleared()
{
    clearSearch();
    layout();
}

void PresetBrowser::onSearchDownPressed()
{
    stepSelection(currentColumn, false);
    // Leaving an empty field counts as giving up the search, so listeners of the cleared event are
    // told and can remove the filter.
    if (searchBox->text().empty()) {
        searchBox->clear();
        searchBox->cleared.notify(searchBox);
    }
    searchBox->closeEdit();
}

void PresetBrowser::onSearchRightPressed()
{
    if (currentColumn < 0 || currentColumn >= int(columns.size()))
        return;
    loadSelected();
    if (searchBox->text().empty()) {
        searchBox->clear();
        searchBox->cleared.notify(searchBox);
    }
    searchBox->closeEdit();
}

void PresetBrowser::onColumnKeyPressed(int)
{
    // Stays set until one of the later key handlers clears it. In between, restartLayoutTimer does
    // not push a pending layout back.
    keyInProgress = true;
    if (currentColumn < 0 || currentColumn >= int(columns.size()))
        return;
    const std::uint8_t ch = columns[std::size_t(currentColumn)]->lastCharacter;
    // Character 13 is Enter. Mode 2 makes the following load close the browser, while other keys
    // leave it open.
    if (ch == 13) {
        inputMode = 2;
        return;
    }
    inputMode = 1;
    if (ch == '[' || ch == ']')
        stepAcrossColumns = 1;
}

void PresetBrowser::onColumnCharacterTyped(int column)
{
    PresetList* c = columns[std::size_t(column)];
    const unsigned char ch = c->lastCharacter;
    const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    // Only unaccented letters start a search, and only before anything has been loaded or stepped
    // through. keyHandled tells the column whether the character was used.
    if (isShown() && loadState == 0 && typeToSearchOn() && letter) {
        searchBox->typeCharacter(char(ch));
        c->keyHandled = true;
    } else {
        c->keyHandled = false;
    }
    keyInProgress = false;
}

void PresetBrowser::onColumnEscapePressed(int)
{
    hide();
    keyInProgress = false;
}

void PresetBrowser::onColumnOpenFolderRequested(int)
{
    selectColumn(currentColumn + 1);
    if (currentColumn >= 0 && currentColumn < int(columns.size())) {
        PresetList* c = columns[std::size_t(currentColumn)];
        if (c->selectedIndex != 0)
            c->selectLine(0);
        c->revealSelected(true);
        if (currentColumn == std::min(visibleColumns, int(columns.size())) - 1)
            stepAcrossColumns = 1;
    }
    keyInProgress = false;
}

void PresetBrowser::onColumnLeftPressed(int)
{
    // Going left gives up the selection in the column being left. The first column keeps its own,
    // as there is nothing further left.
    if (currentColumn > 0 && currentColumn < int(columns.size()))
        columns[std::size_t(currentColumn)]->selectLine(-1);
    stepAcrossColumns = 0;
    selectColumn(currentColumn - 1);
    keyInProgress = false;
}

void PresetBrowser::onColumnDoubleClicked(int)
{
    inputMode = 2;
}

void PresetBrowser::onColumnItemPressed(int)
{
    inputMode = 1;
}

void PresetBrowser::onColumnDownPressed(int column)
{
    loadState = 1;
    stepSelection(column, false);
    if (currentColumn >= 0 && currentColumn < int(columns.size()))
        columns[std::size_t(currentColumn)]->revealSelected(false);
}

void PresetBrowser::onColumnUpPressed(int column)
{
    loadState = 1;
    stepSelection(column, true);
    if (currentColumn >= 0 && currentColumn < int(columns.size()))
        columns[std::size_t(currentColumn)]->revealSelected(false);
}

void PresetBrowser::onColumnEntered(int column)
{
    // Columns up to the entered one keep their selection and deeper ones do not. Entering column 1
    // of three sets column 1 and clears column 2. Column 0 is left out because layoutColumns
    // decides for it.
    for (int j = 1; j < int(columns.size()); ++j)
        columns[std::size_t(j)]->keepSelection = column >= j;
    selectColumn(column);
}

void PresetBrowser::onCustomValuesRead()
{
    if (isShown())
        selectCurrentPreset();
}

void PresetBrowser::onCacheChanged()
{
    // The timer lets several cache changes in a row end in one refresh. A hidden browser needs
    // none, since show rebuilds it.
    if (isShown())
        start(refreshTimer);
}

void PresetBrowser::onFavoritesChanged()
{
    // Visible columns are rebuilt because the favourites filter may now admit other lines, and the
    // details button is set from the cache to match.
    for (int i = 0; i < visibleColumns && i < int(columns.size()); ++i)
        columns[std::size_t(i)]->rebuild();
    if (PresetEntry* e = details->entry.get())
        details->favoriteButton().checked = cache != nullptr && cache->isFavorite(e);
}

void PresetBrowser::addTypeToSearchItem()
{
    if (attachedMenu == nullptr)
        return;
    // Both go in at index 0, the separator first, so the item ends up above it at the top of the
    // menu.
    attachedMenu->insertSeparator(0);
    auto* item = new gui::MenuItem("Type To Search");
    item->checked = typeToSearchOn();
    // The handler captures nothing and fetches the settings when it runs, so it does not depend on
    // the browser still existing.
    item->selected.addHandler([] {
        if (GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings())
            shared->presetBrowserTypeToSearch = !shared->presetBrowserTypeToSearch.get();
    });
    attachedMenu->insertItem(0, item);
}

// --------------------------------------------------------------- Timers

void PresetBrowser::onRefreshTimer()
{
    stop(refreshTimer);
    refresh();
}

void PresetBrowser::onResetTimer()
{
    resetAfterHide();
}

void PresetBrowser::onLayoutTimer()
{
    stop(layoutTimer);
    const bool editing = searchBox->isEditing();
    // While the search field is being edited, unused columns are closed with an animation.
    // Otherwise they keep their space, and onIdleTimer gives it up once the pointer has been away.
    layoutColumns(editing, editing);
}

void PresetBrowser::onCloseTimer()
{
    stop(closeTimer);
    hide();
}

void PresetBrowser::onFocusTimer()
{
    stop(focusTimer);
    // The time after a load in which leaving would close the browser is over. From here on,
    // leaving starts the idle timer instead.
    if (loadState == 2)
        loadState = 1;
}

void PresetBrowser::onIdleTimer()
{
    stop(idleTimer);
    if (loadState == 2) {
        hide();
        return;
    }
    layoutColumns(true, true);
    // Back to the neutral state, in which a typed letter can start a search again.
    loadState = 0;
    for (int i = 0; i < visibleColumns && i < int(columns.size()); ++i)
        stopColumnTimers(columns[std::size_t(i)]);
}
