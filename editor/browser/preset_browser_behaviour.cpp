// What the browser does when it is shown, hidden, navigated and used to load
// presets. Handlers are wired by the constructor and addColumn.
#include "editor/browser/preset_browser.h"

#include "gui/controls/button.h"
#include "gui/core/popup_menu.h"

void PresetBrowser::mouseEnter()
{
    gui::Control::mouseEnter();
}

void PresetBrowser::mouseExit()
{
    gui::Control::mouseExit();
}

void PresetBrowser::show() {}

void PresetBrowser::attachPresetButton(gui::PopupMenu* menu)
{
    if (attachedMenu != nullptr)
        attachedMenu->openingEvent.removeHandler(this, &PresetBrowser::addTypeToSearchItem);
    attachedMenu = menu;
    if (menu != nullptr)
        menu->openingEvent.addHandler(this, &PresetBrowser::addTypeToSearchItem);
    optionsButton->popupMenu = menu;
    optionsButton->visible = menu != nullptr;
}

void PresetBrowser::hide() {}
void PresetBrowser::rebuild() {}
void PresetBrowser::refresh() {}
void PresetBrowser::resetAfterHide() {}
void PresetBrowser::restoreBarOrder() {}
void PresetBrowser::openFolderColumn(const std::string&, int) {}
void PresetBrowser::selectColumn(int) {}
void PresetBrowser::stepSelection(int, bool) {}
void PresetBrowser::moveSelectionInto(int, int, bool) {}
void PresetBrowser::revealCurrentPreset() {}
void PresetBrowser::revealPath(const std::string&) {}
void PresetBrowser::selectCurrentPreset() {}
PresetEntry* PresetBrowser::currentPresetEntry()
{
    return nullptr;
}
bool PresetBrowser::isSelectedEntryIndexed()
{
    return false;
}
void PresetBrowser::loadSelected() {}
void PresetBrowser::setFavoritesFilter(bool) {}
void PresetBrowser::runSearch() {}
void PresetBrowser::clearSearch() {}
void PresetBrowser::layoutColumns(bool, bool) {}
void PresetBrowser::updateEmptyMessage() {}
void PresetBrowser::positionActiveLine() {}
void PresetBrowser::restartLayoutTimer() {}
void PresetBrowser::updatePasteEnabled() {}
void PresetBrowser::updateProgramNumbers() {}
void PresetBrowser::trackDrag(gui::Control*) {}
void PresetBrowser::onColumnSelectionChanged(int) {}

void PresetBrowser::onBackgroundPressed() {}
void PresetBrowser::onColumnsScrolled() {}
void PresetBrowser::forwardBarClick() {}
void PresetBrowser::onDetailsEnter() {}
void PresetBrowser::onDetailsExit() {}
void PresetBrowser::onDetailsEdited() {}
void PresetBrowser::onToolbarPressed() {}
void PresetBrowser::onToolbarReleased(int) {}
void PresetBrowser::onExtraButtonReleased(gui::Button*, const std::function<void()>&) {}
void PresetBrowser::onExtraButtonDoubleClicked(gui::Button*, const std::function<void()>&) {}
void PresetBrowser::onFavoritesToggled() {}
void PresetBrowser::onSearchCleared() {}
void PresetBrowser::onSearchDownPressed() {}
void PresetBrowser::onSearchRightPressed() {}
void PresetBrowser::onColumnKeyPressed(int) {}
void PresetBrowser::onColumnCharacterTyped(int) {}
void PresetBrowser::onColumnEscapePressed(int) {}
void PresetBrowser::onColumnOpenFolderRequested(int) {}
void PresetBrowser::onColumnLeftPressed(int) {}
void PresetBrowser::onColumnDoubleClicked(int) {}
void PresetBrowser::onColumnItemPressed(int) {}
void PresetBrowser::onColumnDownPressed(int) {}
void PresetBrowser::onColumnUpPressed(int) {}
void PresetBrowser::onColumnEntered(int) {}
void PresetBrowser::onCustomValuesRead() {}
void PresetBrowser::onCacheChanged() {}
void PresetBrowser::onFavoritesChanged() {}
void PresetBrowser::addTypeToSearchItem() {}
void PresetBrowser::onRefreshTimer() {}
void PresetBrowser::onResetTimer() {}
void PresetBrowser::onLayoutTimer() {}
void PresetBrowser::onCloseTimer() {}
void PresetBrowser::onFocusTimer() {}
void PresetBrowser::onIdleTimer() {}
