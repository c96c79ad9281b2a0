/*
 * Keeps a column of row controls over a preset cache, with the index bookkeeping for selection,
 * press and active preset held in the list. The rows sit in items by position, and a row keeps a
 * reference back to its list and a fixed index. Properties built with this as owner report changes
 * through propertyChanged of the list or the row, which is where a new setting has to be handled.
 * Results leave through the NotifyEvent members, and a listener finds the details in the list's
 * public state, such as selectedIndex.
 */
#pragma once
// One column of the preset browser: the contents of a preset folder (its
// sub-folders, presets and, in the root column, extra folders) or the results
// of a search. Selection follows the pointer the way cascading menus do:
// pointing selects, but a quick move toward the next column crosses rows
// without changing the selection until the pointer rests. The list only reads
// the preset cache; the browser acts on its events.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "editor/browser/preset_meta_value.h"
#include "gui/core/animator.h"
#include "gui/core/geometry.h"
#include "plugin/presets/preset_cache.h"

class IntervalTimer;

namespace gui {
class Bitmap;
class ControlBar;
class FadeOverlay;
class Image;
class Label;
class ScrollArea;
class Timer;
} // namespace gui

enum PresetViewOptions : std::int32_t { presetViewPlain = 0, presetViewNumbered = 1 };

class PresetList : public gui::AnimatedControl
{
public:
    enum ListContentSource : std::int32_t { folderContents = 0, searchResults = 1 };
    // All three values are non-zero, including edgeNone, so scrollEdge has to be compared with
    // edgeNone; a plain truth test would succeed even when no edge is meant.
    enum FadeEdge : std::int32_t { edgeTop = 2, edgeBottom = 3, edgeNone = 4 };

    class PresetListItem : public gui::AnimatedControl
    {
    public:
        PresetListItem(PresetList& list, std::int32_t index);
        ~PresetListItem() override;
        void propertyChanged(AbstractProperty* property) override;
        void doubleClick(int button, gui::BasicPoint<float> point, int modifiers) override;
        void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
        void mouseEnter() override;
        void mouseExit() override;
        void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
        void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
        // The empty body overrides the inherited long press, so holding a row does nothing of its
        // own.
        void longPress(gui::BasicPoint<float>) override {}

        void setPreset(PresetEntry* preset);
        void setFolder(const PresetSubfolder& folder);
        void layoutRow();
        // The file path of a preset row, the folder's full path of a folder row.
        std::string fullPath() const;

        gui::Label& nameLabel() const { return *name; }
        gui::Label& programLabel() const { return *program; }
        gui::Label& countLabel() const { return *count; }
        gui::Image& folderIcon() const { return *icon; }
        gui::Image& favoriteStar() const { return *star; }

        // A reference cannot be reseated, so a row belongs to one list for life and must not
        // outlive it.
        PresetList& list;
        // Const, so a row cannot be renumbered. Moving a row to another place in items would leave
        // this index pointing at the old position; change what the row shows instead.
        const std::int32_t index;
        std::int32_t kind = 0; // 0 preset, 1 folder
        // Null until set, while kind already starts at 0. A fresh row therefore counts as a preset
        // row without having a preset, so check this pointer as well as kind.
        PresetEntry* entry = nullptr;
        std::string folderName;

        Property<float> extraHeight{this, 0.0f};
        // Built without an owner, unlike the properties around it, so setting the count does not
        // reach the row's propertyChanged; whoever sets it must see to the display.
        Property<std::int32_t> matchCount{nullptr, 0};
        Property<bool> selected{this, false};
        Property<bool> isExtraFolder{this, false};
        Property<bool> favorite{this, false};

    private:
        gui::Label* name = nullptr;
        gui::Label* program = nullptr;
        gui::Label* count = nullptr;
        gui::Image* icon = nullptr;
        gui::Image* star = nullptr;
    };

    PresetList(gui::UserInterface& userInterface, PresetCache* cache, std::string folderPath,
               gui::Animator* animator);
    ~PresetList() override;

    void propertyChanged(AbstractProperty* property) override;
    bool keyDown(int kind, int character, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;

    void setFolder(const std::string& path);
    void setSearchText(const std::string& text);
    void rebuild();
    void setImage(int index, gui::Bitmap* bitmap);
    std::int32_t indexOfPath(const std::string& path) const;
    void commitSelection(bool immediate);
    void activate();
    void revealSelected(bool animated);
    void positionHighlights();
    void markActivePreset();
    void openSelected();
    void layoutHighlights();
    void updateFadeEdges(bool animated);
    void trackPointer(gui::BasicPoint<float> p);
    void hoverItem(std::int32_t index);
    // Selects the line at once (raising selectionChanged when it changes);
    // -1 drops the selection.
    void selectLine(std::int32_t index);

    std::int32_t itemCount() const { return static_cast<std::int32_t>(items.size()); }
    // Does no range check: index must lie in 0 to itemCount() - 1. The "no row" value -1 would
    // turn into the largest size_t and read far outside the vector, so test selectedIndex and its
    // siblings before passing them in.
    PresetListItem* item(std::int32_t index) const { return items[static_cast<std::size_t>(index)]; }
    float rowWidth() const;

    // These accessors dereference pointers that start out null, so they are valid only once the
    // constructor has created the parts.
    gui::Image& background() const { return *backgroundImage; }
    gui::Image& selectionHighlight() const { return *selectionImage; }
    gui::Image& activeHighlight() const { return *activeImage; }
    gui::ScrollArea& scrollArea() const { return *scroller; }
    gui::ControlBar& rowBar() const { return *bar; }
    gui::FadeOverlay& fadeOverlay() const { return *fade; }
    gui::Timer& selectionTimer() const { return *selectionTimerRef; }
    gui::Timer& restTimer() const { return *restTimerRef; }
    gui::Timer& edgeScrollTimer() const { return *edgeTimerRef; }

    Property<bool> selectImmediately{this, true};
    Property<float> columnWidth{this, 156.0f};
    Property<float> bottomInset{this, 0.0f};
    // Has no owner either, so setting it does not run the list's propertyChanged.
    Property<bool> keyHandled{nullptr, false};
    Property<ListContentSource> contentSource{this, folderContents};
    Property<bool> hasPreviousColumn{this, false};
    gui::AnimatedFloatBool nextColumnShown;
    Property<float> indent{this, 4.0f};
    Property<bool> isLastColumn{this, false};
    Property<PresetEntry*> activeEntry{this, nullptr};
    Property<PresetViewOptions> viewOptions{this, presetViewPlain};
    Property<bool> keepSelection{this, false};
    Property<std::int32_t> filterFlags{this, 0};
    Property<float> topInset{this, 0.0f};

    PresetCache* presetCache;
    std::string folderPath;
    std::string searchText;
    std::vector<PresetSubfolder> extraFolders;
    std::vector<PresetListItem*> items;
    std::int32_t selectedIndex = -1;
    // Starts at -2, which is neither a row nor the -1 of an empty selection. A first comparison
    // with selectedIndex therefore finds a difference even when nothing is selected.
    std::int32_t previousSelectedIndex = -2;
    std::int32_t pressedIndex = -1;
    std::int32_t activeIndex = -1;
    std::int32_t firstExtraRow = 0;
    std::uint8_t lastCharacter = 0;
    bool flashPending = false;

    bool firstMove = false;
    bool tracking = false;
    bool moving = false;
    bool directionDecided = false;
    gui::BasicPoint<float> lastPosition;
    gui::BasicPoint<float> anchorPosition;
    gui::BasicPoint<float> velocity;

    std::int32_t scrollEdge = edgeNone;
    std::int32_t edgeStepCount = 0;
    // Five slots, so valid indices are 0 to 4. The braces set them all to null, and the plain
    // pointers do not own the bitmaps.
    std::array<gui::Bitmap*, 5> images{};

    NotifyEvent keyPressed;
    NotifyEvent characterTyped;
    NotifyEvent pointerTracked;
    NotifyEvent escapePressed;
    NotifyEvent openFolderRequested;
    NotifyEvent leftPressed;
    NotifyEvent itemDoubleClicked;
    NotifyEvent selectionChanged;
    NotifyEvent itemPressed;
    NotifyEvent downPressed;
    NotifyEvent upPressed;
    NotifyEvent activated;

private:
    void setItemCount(std::int32_t n);
    // The full path of a folder record: its name for extra folders, else below the listed folder.
    std::string folderRecordPath(const PresetSubfolder& record, bool extra) const;
    void clearSelection();
    void applyInsets();
    void applyWidth();
    void onScrolled();
    void onFadeHover();
    void onEdgeTick();
    void onSelectionTimer();
    void onRestTimer();
    void focusList();
    bool commitsLater() const;
    void startIfStopped(gui::Timer& timer);
    static void stop(gui::Timer& timer);

    gui::Image* backgroundImage = nullptr;
    gui::Control* highlightLayer = nullptr;
    gui::Image* selectionImage = nullptr;
    gui::Image* activeImage = nullptr;
    gui::ScrollArea* scroller = nullptr;
    gui::ControlBar* bar = nullptr;
    gui::FadeOverlay* fade = nullptr;
    gui::Timer* selectionTimerRef = nullptr;
    gui::Timer* restTimerRef = nullptr;
    gui::Timer* edgeTimerRef = nullptr;
    // IntervalTimer is only declared in this header, so the list's destructor has to be defined
    // where the full type is known; defaulting it here would not compile in files that lack the
    // definition.
    std::unique_ptr<IntervalTimer> stopwatch;
    bool closing = false;
};
