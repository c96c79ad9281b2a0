#pragma once
// The preset browser panel: one column per folder level of the preset tree,
// a details pane, a search field, the favourites filter, the options button
// and the toolbar under the first column. It lies on the window's root
// control, hidden until shown, and sizes itself from the window and from the
// point (or the instance rectangle) at which it opens.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "editor/abstract_preset_browser.h"
#include "gui/controls/button.h"
#include "gui/core/animator.h"
#include "gui/core/color.h"
#include "gui/core/control.h"
#include "gui/core/geometry.h"
#include "gui/core/property_accessor.h"

namespace gui {
class Bitmap;
class ControlBar;
class FadeOverlay;
class Image;
class Label;
class PopupMenu;
class ScrollArea;
class Timer;
class ToggleButton;
} // namespace gui

class GenericPluginInterfaceBase;
class PresetCache;
class PresetDetails;
class PresetList;
class SearchBox;
struct PresetEntry;

class PresetBrowser : public gui::Control, public AbstractPresetBrowser
{
public:
    // Takes every press outside the browser while the browser is shown.
    class BackgroundPlane : public gui::Control
    {
    public:
        using gui::Control::Control;
        int hitAlpha(gui::BasicPoint<float>) override { return 255; }
    };

    // An animated int (an alpha) switched between an off and an on value; the
    // state tells which one it is heading for.
    class SwitchedLink
    {
    public:
        SwitchedLink(gui::Animator* animator, gui::Control* control, std::int32_t flags, int offValue, int onValue,
                     Property<int>* target);
        // The control and its int once they exist.
        void bind(gui::Control* control, Property<int>* target);
        void set(bool on);
        bool get() const { return state; }

        gui::AnimationLink link;
        int offValue;
        bool state = false;

    private:
        Property<int>* target;
    };

    // Columns, the details pane and the header share this text colour.
    static constexpr gui::Color textColour{254, 254, 254, 255};
    static constexpr int imageKindCount = 14;
    // Alpha of disabled buttons and dimmed columns.
    static constexpr int dimmedAlpha = 56;
    // Named in the message shown when the preset folder cannot be read.
    static constexpr const char* supportEmail = "support@quellix.example";

    PresetBrowser(GenericPluginInterfaceBase* owner, std::string rootFolderPath);

    void propertyChanged(AbstractProperty* property) override;
    ~PresetBrowser() override;
    int hitAlpha(gui::BasicPoint<float> point) override;
    void mouseEnter() override;
    void mouseExit() override;
    void refreshForScale() override;

    // --- AbstractPresetBrowser ---------------------------------------------------
    gui::Control* saveAsControl() override;
    void show() override;
    void setAnchorPoint(gui::BasicPoint<float> point) override;
    void attachPresetButton(gui::PopupMenu* menu) override;
    // The height from the window and the columns, then the placement.
    void layout() override;

    // Kinds 0-13 of the image table; any other kind is ignored and an empty
    // name clears the image.
    void setImage(int kind, const std::string& fileName);
    // A text button stacked above "Copy" and "Paste"; the symbol may be empty.
    void addToolbarButton(const std::string& caption, const std::string& symbolFile, std::function<void()> handler);
    // Sets target to what source reads.
    static void copyFloatPropertyFrom(gui::PropertyAccessor<float>& target, const gui::PropertyAccessor<float>& source);

    void updateColumnWidth();
    void layoutToolbar();
    // The browser's width and the positions inside it.
    void layoutFrame();
    // Places the browser at its anchor and the header row inside it.
    void placeContents();

    // Appends a column for the folder.
    void addColumn(const std::string& folder);

    // --- Behaviour (shown, hidden, navigated, loading) -----------------------------
    void hide();
    void rebuild();
    void refresh();
    void resetAfterHide();
    void restoreBarOrder();
    void openFolderColumn(const std::string& path, int column);
    void selectColumn(int column);
    void stepSelection(int column, bool up);
    void moveSelectionInto(int line, int column, bool up);
    void revealCurrentPreset();
    void revealPath(const std::string& path);
    void selectCurrentPreset();
    PresetEntry* currentPresetEntry();
    bool isSelectedEntryIndexed();
    void loadSelected();
    void setFavoritesFilter(bool on);
    void runSearch();
    void clearSearch();
    void layoutColumns(bool animate, bool collapse);
    void updateEmptyMessage();
    void positionActiveLine();
    void restartLayoutTimer();
    void updatePasteEnabled();
    void updateProgramNumbers();
    void trackDrag(gui::Control* source);
    void onColumnSelectionChanged(int column);

    // --- Event handlers ----------------------------------------------------------------
    void onBackgroundPressed();
    void onColumnsScrolled();
    void forwardBarClick();
    void onDetailsEnter();
    void onDetailsExit();
    void onDetailsEdited();
    void onToolbarPressed();
    void onToolbarReleased(int index);
    // handler: what the button was added with.
    void onExtraButtonReleased(gui::Button* button, const std::function<void()>& handler);
    void onExtraButtonDoubleClicked(gui::Button* button, const std::function<void()>& handler);
    void onFavoritesToggled();
    void onSearchCleared();
    void onSearchDownPressed();
    void onSearchRightPressed();
    void onColumnKeyPressed(int column);
    void onColumnCharacterTyped(int column);
    void onColumnEscapePressed(int column);
    void onColumnOpenFolderRequested(int column);
    void onColumnLeftPressed(int column);
    void onColumnDoubleClicked(int column);
    void onColumnItemPressed(int column);
    void onColumnDownPressed(int column);
    void onColumnUpPressed(int column);
    void onColumnEntered(int column);
    void onCustomValuesRead();
    void onCacheChanged();
    void onFavoritesChanged();
    void addTypeToSearchItem();
    void onRefreshTimer();
    void onResetTimer();
    void onLayoutTimer();
    void onCloseTimer();
    void onFocusTimer();
    void onIdleTimer();

    // The plug-in's global preset cache, or null.
    PresetCache* presetCache() const { return cache; }
    gui::UserInterface& ui() const { return userInterface(); }
    gui::Control* rootOf() const;

    Property<gui::BasicPoint<float>> anchorPoint{this, gui::BasicPoint<float>{}};
    Property<gui::BasicRect<float>> anchorRect{this, gui::BasicRect<float>{}};
    Property<gui::BasicRect<float>> frameInsets{this, gui::BasicRect<float>{8, 8, 8, 8}};
    Property<float> minimumHeight{this, 300.0f};
    Property<gui::BasicRect<float>> contentInsets{this, gui::BasicRect<float>{16, 16, 16, 16}};
    Property<float> headerHeight{this, 0.0f};
    int currentColumn = -1;
    gui::Image* backgroundImage = nullptr;
    gui::Image* arrowImage = nullptr;
    gui::Color backgroundColour;
    BackgroundPlane* backgroundPlane = nullptr;
    gui::Button* copyButton = nullptr;
    gui::Button* pasteButton = nullptr;
    gui::Button* saveAsButton = nullptr;
    gui::Button* optionsButton = nullptr;
    gui::Button::Style* toolbarStyle = nullptr;
    gui::Timer* refreshTimer = nullptr;
    gui::Timer* resetTimer = nullptr;
    gui::ControlBar* columnBar = nullptr;
    gui::ScrollArea* scrollArea = nullptr;
    gui::Timer* layoutTimer = nullptr;
    float columnWidth = 156.0f;
    gui::Control* contentPane = nullptr;
    std::vector<gui::Button*> extraButtons;
    gui::Button::Style* extraButtonStyle = nullptr;
    gui::Timer* closeTimer = nullptr;
    gui::ToggleButton* favoritesButton = nullptr;
    Property<int> filter{this, 0};
    gui::Timer* focusTimer = nullptr;
    bool keepDetails = false;
    gui::FadeOverlay* fadeOverlay = nullptr;
    GenericPluginInterfaceBase* interface;
    SwitchedLink visibility;
    int stepAcrossColumns = 0;
    std::array<std::unique_ptr<gui::Bitmap>, 5> bitmaps;
    gui::Button::Style* editItemStyle = nullptr;
    gui::Button::Style* deleteItemStyle = nullptr;
    Property<PresetEntry*> selectedEntry{this, nullptr};
    std::string selectedPath;
    gui::Label* indexingLabel = nullptr;
    gui::Timer* idleTimer = nullptr;
    int inputMode = 0;
    gui::Label* emptyLabel = nullptr;
    int maxVisibleColumns = 0;
    int visibleColumns = 0;
    gui::AnimatedFloatBool slideIn;
    std::string rootFolder;
    PresetDetails* details = nullptr;
    std::vector<PresetList*> columns;
    gui::Control* columnContent = nullptr;
    gui::Button::Style* horizontalBarStyle = nullptr;
    gui::Button::Style* verticalBarStyle = nullptr;
    SearchBox* searchBox = nullptr;
    gui::Image* separatorImage = nullptr;
    gui::Image* activeLineImage = nullptr;
    gui::Control* activeLineStrip = nullptr;
    gui::FadeOverlay* activeLineOverlay = nullptr;
    bool reselectPending = false;
    SwitchedLink indexingIndicator;
    int loadState = 0;
    bool keyInProgress = false;

    // The shared settings' "Type To Search", read and toggled by the options menu.
    static bool typeToSearchOn();

private:
    void onToolbarButtonReleased(void* sender);
    bool isShown() const { return visibility.get(); }
    bool cacheReady() const;
    void fadeColumn(PresetList* column, int alpha, bool animate);
    // Runs the toolbar action of button j (0 copy, 1 paste, 2 save as) or an
    // extra button's handler, when the release lies on the button.
    bool releasedOn(gui::Button* button) const;
    // The editor frame's events the browser listens to, when the owner is one.
    void attachToEditorEvents(bool attach);

    PresetCache* cache = nullptr;
    gui::PopupMenu* attachedMenu = nullptr;
    // Set once every child exists; property changes before that only store.
    bool built = false;
};

// Makes the browser of an editor object, on the window's root control, with
// its images; the plug-in editor keeps it as its preset browser.
PresetBrowser* createPresetBrowser(GenericPluginInterfaceBase* owner);
