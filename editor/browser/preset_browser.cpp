/*
 * Builds a pop-up of folder columns with a details pane, toolbar, search field and favourites
 * filter, and joins their events in one browser object. The constructor makes the control tree
 * while built is false, which holds back relayouts until every part exists. After that
 * updateColumnWidth sets the column width, layout the height and layoutFrame the width, and the
 * last two end in placeContents, which positions the frame in the window. Pictures arrive through
 * setImage, which hands them on to existing columns, while addColumn gives a new column the same
 * pictures and filter state. createPresetBrowser runs the whole set-up and hands the browser to
 * the editor.
 */
#include "editor/browser/preset_browser.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "editor/browser/preset_details.h"
#include "editor/browser/preset_list.h"
#include "editor/browser/search_box.h"
#include "editor/browser/tag_editor.h"
#include "editor/generic_plugin_interface.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/controls/scroll_area.h"
#include "gui/core/bitmap.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/state/plugin_settings.h"

namespace {

// The anchor masks use 1 for left, 2 for top and 8 for bottom; 15 adds the remaining bit for the
// right edge.
constexpr int allEdges = 15;
constexpr int leftTopBottom = 1 | 2 | 8;
constexpr int leftBottom = 1 | 8;
constexpr int leftTop = 1 | 2;
constexpr float toolbarRowHeight = 22.0f;
constexpr float headerButtonSize = 20.0f;
constexpr float searchWidth = 156.0f;
constexpr float headerGap = 6.0f;
constexpr float minimumWidth = 244.0f;
constexpr float slideDistance = 12.0f;
const gui::Color activeLineGrey{127, 127, 127, 255};

// Halves away from zero, as the window sizes are taken.
float roundedLength(float v)
{
    return std::round(v);
}

// A named resource into a bitmap; an empty name or a failed load leaves it
// empty, so one missing picture does not take the browser down.
void loadInto(gui::Bitmap& bitmap, const std::string& name)
{
    if (!name.empty()) {
        try {
            bitmap.load(name);
            return;
        } catch (const std::exception&) {
        }
    }
    // Both an empty name and a caught failure end here. setImage and refreshForScale test for this
    // zero size before they derive the grey copy from the highlight.
    bitmap.setPixelSize(0, 0);
}

void loadStyleImages(gui::Button::Style& style, const std::string& name)
{
    // The first three slots get the picture and the others an empty name. A failure resets just
    // its own slot and the loop goes on. The style takes its size last, since setImage reads that
    // width or height back for the scroll bars.
    for (std::size_t i = 0; i < style.images.size(); ++i) {
        try {
            style.images[i].load(i < 3 ? name : std::string());
        } catch (const std::exception&) {
            style.images[i].reset();
        }
    }
    style.sizeToImage();
}

void setCaption(gui::Button& button, const std::string& caption)
{
    button.contentAlignment = gui::alignLeft;
    if (gui::Text* t = button.segment(0)) {
        t->text = caption;
        t->colour = PresetBrowser::textColour;
        t->size = 9.0f;
    }
}

float centreY(const gui::BasicRect<float>& r)
{
    return (r.top + r.bottom) / 2;
}

} // namespace

// ---------------------------------------------------------------- SwitchedLink

PresetBrowser::SwitchedLink::SwitchedLink(gui::Animator* animator, gui::Control* control, std::int32_t flags,
                                          int off, int on, Property<int>* value)
    : link(animator, control, flags, float(on), value), offValue(off), target(value)
{
}

// The value's address is held twice, in the link and in target, and both must change together:
// set() animates target but takes the control from the link.
void PresetBrowser::SwitchedLink::bind(gui::Control* control, Property<int>* value)
{
    link.control = control;
    link.target = value;
    target = value;
}

void PresetBrowser::SwitchedLink::set(bool on)
{
    // The state is recorded even when no value is bound yet, so a call before bind() changes the
    // state without starting an animation.
    state = on;
    if (target == nullptr)
        return;
    const int end = on ? int(link.onValue) : offValue;
    // Bit 0 of the flags decides whether the control is also passed as the one to repaint.
    // indexingIndicator is made with that bit, visibility without it.
    gui::Control* repaint = (link.flags & 1) != 0 ? link.control : nullptr;
    gui::startValueAnimation<int>(link.animator, *target, end, link.control, repaint, -1, gui::motionLinear);
}

// ------------------------------------------------------------------- Browser

PresetBrowser::PresetBrowser(GenericPluginInterfaceBase* owner, std::string rootFolderPath)
    : gui::Control(*owner->userInterface), interface(owner), visibility(owner->animator, this, 0, 0, 255, &alpha),
      slideIn(owner->animator, this), rootFolder(std::move(rootFolderPath)),
      indexingIndicator(owner->animator, nullptr, 1, 0, 255, nullptr)
{
    gui::UserInterface& userInterface = *owner->userInterface;
    gui::Animator* animator = owner->animator;
    // Without a plugin or a preset manager no cache is fetched; the constructor and the destructor
    // both test for that before they touch its events.
    if (PresetManager* manager = owner->plugin != nullptr ? owner->plugin->presetManager(-1) : nullptr)
        cache = manager->cache();

    // 1. Hidden at the start; the slide relayouts the frame.
    alpha = 0;
    setBounds(0, 0, minimumWidth, minimumHeight.get());
    slideIn.changed.addHandler(this, &PresetBrowser::layoutFrame);
    const float w = width();
    const float h = height();
    const gui::BasicRect<float> in = contentInsets.get();

    // 2. Bitmaps and looks.
    for (auto& b : bitmaps)
        b = std::make_unique<gui::Bitmap>(&userInterface.deviceBacking);
    // One style object serves many controls: the extra buttons share one, and so do the columns'
    // scroll bars. The browser keeps plain pointers and deletes the styles itself, after the
    // columns and extra buttons that use them.
    editItemStyle = new gui::Button::Style(userInterface);
    deleteItemStyle = new gui::Button::Style(userInterface);
    horizontalBarStyle = new gui::Button::Style(userInterface);
    verticalBarStyle = new gui::Button::Style(userInterface);
    extraButtonStyle = new gui::Button::Style(userInterface);
    extraButtonStyle->symbolAlignment = gui::alignRight;
    extraButtonStyle->symbolOffset = 1.0f;

    // 3. The plane that catches presses outside the browser.
    backgroundPlane = new BackgroundPlane(userInterface);
    // The plane hangs on the root and not on the browser, since it has to cover the area around
    // it. It therefore does not go away with the browser's own children and has to be detached by
    // hand in the destructor.
    if (gui::Control* root = rootOf()) {
        backgroundPlane->setBounds(0, 0, root->width(), root->height());
        backgroundPlane->parent = root;
    }
    backgroundPlane->visible = false;
    backgroundPlane->anchors = allEdges;
    backgroundPlane->mouseDownEvent.addHandler(this, &PresetBrowser::onBackgroundPressed);

    // 4. The pane and its background.
    contentPane = new gui::Control(userInterface);
    contentPane->setBounds(0, 0, w, h);
    contentPane->anchors = allEdges;
    contentPane->parent = this;
    backgroundImage = new gui::Image(userInterface);
    backgroundImage->stretchMode = gui::Image::stretchThreePart;
    backgroundImage->setBounds(0, 0, w, h);
    backgroundImage->anchors = allEdges;
    backgroundImage->alpha = 248;
    backgroundImage->parent = contentPane;

    // 5. The scrolled column area.
    const float innerWidth = std::max(0.0f, w - in.left - in.right);
    // The clamps keep both sizes from going negative when the insets are larger than the starting
    // size. These are starting values; layout and layoutFrame recompute them.
    const float innerHeight = std::max(0.0f, h - in.top - in.bottom);
    scrollArea = new gui::ScrollArea(userInterface);
    scrollArea->anchors = allEdges;
    scrollArea->setBounds(in.left, in.top, innerWidth, innerHeight);
    scrollArea->animator = animator;
    scrollArea->scrolled.addHandler(this, &PresetBrowser::onColumnsScrolled);
    columnContent = new gui::Control(userInterface);
    columnContent->anchors = 1 | 2 | 8;
    columnContent->setBounds(0, 0, innerWidth, innerHeight);
    columnContent->parent = scrollArea;
    refreshTimer = userInterface.createTimer();
    refreshTimer->interval = 100;
    refreshTimer->timerEvent.addHandler(this, &PresetBrowser::onRefreshTimer);
    // Bar 0 is the horizontal one and bar 1, used by the columns, the vertical one. The style has
    // no pictures yet, so setImage(10) applies it again and sets the height once they are loaded.
    scrollArea->setScrollBar(0, new gui::ScrollArea::ScrollBar(userInterface, horizontalBarStyle));
    scrollArea->parent = contentPane;

    // 6. Edge fades, the details separator and the active-line marker.
    fadeOverlay = new gui::FadeOverlay(userInterface, animator);
    fadeOverlay->anchors = allEdges;
    fadeOverlay->setBounds(in.left, in.top, innerWidth, innerHeight);
    fadeOverlay->parent = contentPane;
    separatorImage = new gui::Image(userInterface, bitmaps[0].get());
    separatorImage->stretchMode = gui::Image::stretchThreePart;
    separatorImage->setBounds(0, 0, 0, innerHeight);
    separatorImage->alpha = 0;
    separatorImage->anchors = leftTopBottom;
    separatorImage->parent = columnContent;
    activeLineStrip = new gui::Control(userInterface);
    activeLineStrip->setBounds(0, 0, 2, innerHeight);
    activeLineStrip->anchors = leftTopBottom;
    activeLineStrip->parent = columnContent;
    activeLineImage = new gui::Image(userInterface);
    activeLineImage->alpha = 0;
    activeLineImage->anchors = leftTop;
    activeLineImage->parent = activeLineStrip;
    activeLineOverlay = new gui::FadeOverlay(userInterface, animator);
    activeLineOverlay->setBounds(0, 0, 2, h);
    activeLineOverlay->anchors = allEdges;
    activeLineOverlay->setEdgeVisible(gui::FadeOverlay::edgeTop, true, false);
    activeLineOverlay->setEdgeVisible(gui::FadeOverlay::edgeBottom, true, false);
    activeLineOverlay->parent = activeLineStrip;

    // 7. The bar that holds the columns and, last, the details pane.
    columnBar = new gui::ControlBar(userInterface);
    columnBar->animator = animator;
    columnBar->sizeToFit = true;
    columnBar->horizontalAlignment = gui::alignLeft;
    columnBar->verticalAlignment = gui::layoutTop;
    columnBar->setBounds(0, 0, 0, innerHeight);
    columnBar->anchors = leftTopBottom;
    columnBar->parent = columnContent;
    columnBar->clickEvent.addHandler(this, &PresetBrowser::forwardBarClick);

    // 8. The details pane.
    details = new PresetDetails(userInterface, animator, cache);
    details->setSize(156.0f, innerHeight);
    details->anchors = leftTopBottom;
    details->mouseEnterEvent.addHandler(this, &PresetBrowser::onDetailsEnter);
    details->mouseExitEvent.addHandler(this, &PresetBrowser::onDetailsExit);
    details->metadataEdited.addHandler(this, &PresetBrowser::onDetailsEdited);
    // insertIndex names the place for the next child and is put back to -1 after a single
    // insertion. The details pane goes in first; addColumn later inserts column n at index n, in
    // front of it, so the pane stays last.
    columnBar->insertIndex = 0;
    details->parent = columnBar;
    columnBar->insertIndex = -1;
    // layoutFrame takes the frame's width from this bar, so a resize of the bar has to lead back
    // there.
    columnBar->resizeEvent.addHandler(this, &PresetBrowser::layoutFrame);

    // 9.
    resetTimer = userInterface.createTimer();
    resetTimer->interval = 300;
    resetTimer->timerEvent.addHandler(this, &PresetBrowser::onResetTimer);
    layoutTimer = userInterface.createTimer();
    layoutTimer->interval = 300;
    layoutTimer->timerEvent.addHandler(this, &PresetBrowser::onLayoutTimer);

    // 10. The toolbar and the options button.
    toolbarStyle = new gui::Button::Style(userInterface);
    const char* captions[3] = {"Copy", "Paste", "Save As..."};
    gui::Button** toolbar[4] = {&copyButton, &pasteButton, &saveAsButton, &optionsButton};
    for (int i = 0; i < 4; ++i) {
        // The first three share toolbarStyle and sit in the scrolled content, so they move with
        // the columns. The options button has looks of its own and belongs to the browser, outside
        // the scrolled area.
        gui::Button* b = i < 3 ? new gui::Button(userInterface, toolbarStyle) : new gui::Button(userInterface);
        *toolbar[i] = b;
        b->animator = animator;
        if (i < 3) {
            setCaption(*b, captions[i]);
            b->anchors = leftBottom;
            b->parent = columnContent;
        } else {
            b->setBounds(0, 0, headerButtonSize, headerButtonSize);
            b->symbolAlignment = gui::alignCentre;
            b->symbolAlpha = 150;
            b->visible = false;
            b->anchors = leftTop;
            b->parent = this;
        }
        b->mouseDownEvent.addHandler(this, &PresetBrowser::onToolbarPressed);
        b->mouseUpEvent.addHandler(this, &PresetBrowser::onToolbarButtonReleased);
        b->mouseEnterEvent.addHandler(this, &PresetBrowser::revealCurrentPreset);
    }
    // Needs the scroll area and the copy, paste and save buttons to exist, as it places them from
    // that area's height.
    layoutToolbar();

    // 11. The search field.
    searchBox = new SearchBox(userInterface, animator);
    searchBox->setSize(searchWidth, headerButtonSize);
    searchBox->anchors = leftTop;
    searchBox->parent = contentPane;
    searchBox->textChanged.addHandler(this, &PresetBrowser::runSearch);
    searchBox->cleared.addHandler(this, &PresetBrowser::onSearchCleared);
    searchBox->downPressed.addHandler(this, &PresetBrowser::onSearchDownPressed);
    searchBox->rightPressed.addHandler(this, &PresetBrowser::onSearchRightPressed);

    // 12. The favourites filter.
    favoritesButton = new gui::ToggleButton(userInterface);
    favoritesButton->animator = animator;
    favoritesButton->setBounds(0, 0, headerButtonSize, headerButtonSize);
    favoritesButton->symbolAlignment = gui::alignCentre;
    favoritesButton->symbolAlpha = 160;
    favoritesButton->symbolCheckedAlpha = 255;
    favoritesButton->anchors = leftTop;
    favoritesButton->parent = contentPane;
    favoritesButton->clickEvent.addHandler(this, &PresetBrowser::onFavoritesToggled);

    // 13. Indexing indicator, empty message and the remaining timers.
    idleTimer = userInterface.createTimer();
    idleTimer->interval = 10750;
    idleTimer->timerEvent.addHandler(this, &PresetBrowser::onIdleTimer);
    indexingLabel = new gui::Label(userInterface);
    indexingLabel->lineText(0).text = "Indexing Presets...";
    indexingLabel->setTextColour(textColour);
    indexingLabel->alignment = gui::alignCentre;
    indexingLabel->verticalLayout = gui::layoutCentre;
    indexingLabel->alpha = 0;
    indexingLabel->anchors = 1;
    indexingLabel->parent = contentPane;
    // The link was made in the initialiser list, before the label existed, with no control and no
    // value. From here on indexingIndicator.set() can fade the label between 0 and 255.
    indexingIndicator.bind(indexingLabel, &indexingLabel->alpha);
    emptyLabel = new gui::Label(userInterface);
    emptyLabel->visible = false;
    emptyLabel->setTextColour(textColour);
    emptyLabel->lineText(0).size = 9.0f;
    emptyLabel->lineText(0).lineStyle = gui::Text::WordWrap;
    // Wrapping at one base column width makes the label grow downwards instead of sideways; layout
    // adds its height to the height it needs while the label is visible.
    emptyLabel->lineText(0).maxWidth = 156.0f;
    emptyLabel->alpha = 60;
    emptyLabel->lineText(0).text = "No results matched your search term.";
    emptyLabel->anchors = 1;
    emptyLabel->parent = contentPane;
    closeTimer = userInterface.createTimer();
    closeTimer->interval = 150;
    closeTimer->timerEvent.addHandler(this, &PresetBrowser::onCloseTimer);
    focusTimer = userInterface.createTimer();
    focusTimer->interval = 1200;
    focusTimer->timerEvent.addHandler(this, &PresetBrowser::onFocusTimer);

    // 14. The editor's, the window's and the cache's events.
    attachToEditorEvents(true);
    userInterface.clipboardChangedEvent.addHandler(this, &PresetBrowser::updatePasteEnabled);
    if (cache != nullptr) {
        cache->indexingChanged.addHandler(this, &PresetBrowser::onCacheChanged);
        cache->presetsChanged.addHandler(this, &PresetBrowser::onCacheChanged);
        cache->favoritesChanged.addHandler(this, &PresetBrowser::onFavoritesChanged);
    }
    // Must stay last: propertyChanged and layoutFrame test this flag, and the assignments above
    // would otherwise reach them while some of the controls they use are still missing.
    built = true;
}

PresetBrowser::~PresetBrowser()
{
    // Taking the parts down changes properties and sizes. With the flag off, propertyChanged stops
    // after the base class and layoutFrame returns at once, so neither works on controls that are
    // half gone.
    built = false;
    gui::UserInterface& userInterface = ui();
    attachToEditorEvents(false);
    userInterface.clipboardChangedEvent.removeHandler(this, &PresetBrowser::updatePasteEnabled);
    if (cache != nullptr) {
        cache->indexingChanged.removeHandler(this, &PresetBrowser::onCacheChanged);
        cache->presetsChanged.removeHandler(this, &PresetBrowser::onCacheChanged);
        cache->favoritesChanged.removeHandler(this, &PresetBrowser::onFavoritesChanged);
    }
    if (attachedMenu != nullptr)
        attachedMenu->openingEvent.removeHandler(this, &PresetBrowser::addTypeToSearchItem);
    // The plane stays on the root; it must not reach a browser that is gone.
    backgroundPlane->mouseDownEvent.removeHandler(this, &PresetBrowser::onBackgroundPressed);
    backgroundPlane->visible = false;
    parent = nullptr;

    // The children stay with the user interface until it closes. Those that
    // raise events of their own (columns with their timers, the search
    // field, the toolbar) are cut off from the browser or deleted here.
    scrollArea->scrolled.removeHandler(this, &PresetBrowser::onColumnsScrolled);
    // The bar loses its handlers before the columns are deleted, because columns leaving the bar
    // can resize it.
    columnBar->clickEvent.removeHandler(this, &PresetBrowser::forwardBarClick);
    columnBar->resizeEvent.removeHandler(this, &PresetBrowser::layoutFrame);
    // Columns going one by one relayout the others: no focused column then.
    currentColumn = -1;
    for (PresetList* column : columns)
        delete column;
    columns.clear();
    delete details;
    details = nullptr;
    searchBox->clear();
    searchBox->textChanged.removeHandler(this, &PresetBrowser::runSearch);
    searchBox->cleared.removeHandler(this, &PresetBrowser::onSearchCleared);
    searchBox->downPressed.removeHandler(this, &PresetBrowser::onSearchDownPressed);
    searchBox->rightPressed.removeHandler(this, &PresetBrowser::onSearchRightPressed);
    favoritesButton->clickEvent.removeHandler(this, &PresetBrowser::onFavoritesToggled);
    for (gui::Button* b : {copyButton, pasteButton, saveAsButton, optionsButton}) {
        b->mouseDownEvent.removeHandler(this, &PresetBrowser::onToolbarPressed);
        b->mouseUpEvent.removeHandler(this, &PresetBrowser::onToolbarButtonReleased);
        b->mouseEnterEvent.removeHandler(this, &PresetBrowser::revealCurrentPreset);
    }
    // The release, double-click and move handlers of these buttons are lambdas that captured this,
    // so there is no member function to remove them by. Deleting the buttons ends them.
    for (gui::Button* b : extraButtons)
        delete b;
    extraButtons.clear();

    for (gui::Timer* t : {refreshTimer, resetTimer, layoutTimer, closeTimer, focusTimer, idleTimer})
        delete t;
    // The styles go last but one: buttons read them only while painting.
    optionsButton->popupMenu = nullptr;
    for (gui::Button::Style* s :
         {toolbarStyle, extraButtonStyle, editItemStyle, deleteItemStyle, horizontalBarStyle, verticalBarStyle})
        delete s;
    // The animator belongs to the editor and can outlive the browser. A running animation would go
    // on writing to the slide value and the alpha after the members are gone.
    if (gui::Animator* a = interface->animator) {
        a->cancelAnimationsOf(&indexingLabel->alpha);
        a->cancelAnimationsOf(&slideIn.value);
        a->cancelAnimationsOf(&alpha);
    }
    // Images that show a browser bitmap must not outlive it showing it.
    separatorImage->visible = false;
}

gui::Control* PresetBrowser::rootOf() const
{
    return ui().rootControl();
}

void PresetBrowser::attachToEditorEvents(bool attach)
{
    // Another kind of owner has neither of these events, and the browser then works without them.
    // One method does both directions, which keeps the two lists side by side.
    auto* editor = dynamic_cast<GenericPluginInterface*>(interface);
    if (editor == nullptr)
        return;
    if (attach) {
        editor->customValuesRead.addHandler(this, &PresetBrowser::onCustomValuesRead);
        editor->programChangesToggled.addHandler(this, &PresetBrowser::updateProgramNumbers);
    } else {
        editor->customValuesRead.removeHandler(this, &PresetBrowser::onCustomValuesRead);
        editor->programChangesToggled.removeHandler(this, &PresetBrowser::updateProgramNumbers);
    }
}

void PresetBrowser::propertyChanged(AbstractProperty* property)
{
    gui::Control::propertyChanged(property);
    if (!built)
        return;
    // The order matters: updateColumnWidth resizes the columns and the details pane, and
    // layoutFrame then derives the frame's width from the bar that holds them. An assignment to
    // one of these three properties is thus enough to move the browser.
    if (property == &anchorPoint || property == &anchorRect || property == &frameInsets) {
        updateColumnWidth();
        layoutFrame();
    } else if (property == &selectedEntry) {
        PresetEntry* e = selectedEntry.get();
        // The path is copied beside the pointer; a null entry gives an empty path. All columns get
        // the same entry, null included.
        selectedPath = e != nullptr ? e->path : std::string();
        for (PresetList* column : columns)
            column->activeEntry = e;
    } else if (property == &filter) {
        updateEmptyMessage();
    }
}

int PresetBrowser::hitAlpha(gui::BasicPoint<float> point)
{
    // The frame can be wider than the pane, by the strips that layoutFrame leaves for the arrow.
    // Points there count as alpha 0, below the hit threshold of 5 that createPresetBrowser sets.
    return contentPane->bounds.get().contains(point.x, point.y) ? 255 : 0;
}

void PresetBrowser::refreshForScale()
{
    gui::Control::refreshForScale();
    // The window tells its controls before the bitmaps rescale themselves;
    // the grey copy needs the selection highlight at the new scale.
    if (bitmaps[1]->sourcePixelBlock() != nullptr)
        bitmaps[1]->rescaleToBacking();
    // An empty highlight leaves the grey copy as it is.
    if (bitmaps[1]->pixelWidth() > 0)
        bitmaps[2]->colourise(*bitmaps[1], activeLineGrey, 0, gui::Color{});
    // The pointers are the same as before, but the pixels behind them may have changed, so the
    // columns are given all five again.
    for (PresetList* column : columns)
        for (int i = 0; i < 5; ++i)
            column->setImage(i, bitmaps[std::size_t(i)].get());
}

gui::Control* PresetBrowser::saveAsControl()
{
    return saveAsButton;
}

void PresetBrowser::setAnchorPoint(gui::BasicPoint<float> point)
{
    anchorPoint = point;
}

void PresetBrowser::copyFloatPropertyFrom(gui::PropertyAccessor<float>& target,
                                          const gui::PropertyAccessor<float>& source)
{
    // An accessor may lack its setter or its getter; in that case the target keeps its value.
    if (target.set && source.get)
        target.set(source.get());
}

// ------------------------------------------------------------------- Images

void PresetBrowser::setImage(int kind, const std::string& fileName)
{
    // Kinds 0 to 4 fill the bitmaps that the columns share by pointer, and are passed on after the
    // switch. The other kinds go into button styles or into images of the browser itself and deal
    // with their users in their own case.
    switch (kind) {
    case 0:
        loadInto(*bitmaps[0], fileName);
        separatorImage->refreshImage();
        // The width follows the picture, while the height stays as layout set it.
        separatorImage->setSize(bitmaps[0]->logicalWidth(), separatorImage->height());
        break;
    case 1:
        loadInto(*bitmaps[1], fileName);
        // Bitmap 2 is a grey copy of bitmap 1, so a picture loaded as kind 2 is lost when kind 1
        // is loaded after it.
        if (bitmaps[1]->pixelWidth() > 0)
            bitmaps[2]->colourise(*bitmaps[1], activeLineGrey, 0, gui::Color{});
        else
            bitmaps[2]->setPixelSize(0, 0);
        break;
    case 2:
    case 3:
    case 4:
        loadInto(*bitmaps[std::size_t(kind)], fileName);
        break;
    case 5:
    case 6: {
        gui::Button::Style& style = kind == 5 ? *editItemStyle : *deleteItemStyle;
        loadStyleImages(style, fileName);
        break;
    }
    case 7: {
        loadInto(backgroundImage->bitmap(), fileName);
        backgroundImage->refreshImage();
        gui::Bitmap& b = backgroundImage->bitmap();
        // The middle pixel of the picture stands for the colour of the whole pane. The fades are
        // drawn in it, so that the columns seem to run out into the background. The value is kept
        // because addColumn needs it for later columns.
        backgroundColour = b.getPixel({b.logicalWidth() / 2, b.logicalHeight() / 2});
        fadeOverlay->colour = backgroundColour;
        activeLineOverlay->colour = backgroundColour;
        for (PresetList* column : columns)
            column->fadeOverlay().colour = backgroundColour;
        break;
    }
    case 8:
        // The arrow is made when its picture is first set. While there is none, layoutFrame adds
        // no width for it and placeContents leaves out the slide.
        if (arrowImage == nullptr) {
            arrowImage = new gui::Image(ui());
            arrowImage->stretchMode = gui::Image::stretchNone;
            arrowImage->anchors = leftTop;
            arrowImage->parent = this;
        }
        loadInto(arrowImage->bitmap(), fileName);
        arrowImage->refreshImage();
        break;
    case 9:
        loadStyleImages(*verticalBarStyle, fileName);
        // The style's width changed with its pictures, so bars that already exist have to take it
        // over. Their height belongs to the column's layout and is kept.
        for (PresetList* column : columns)
            if (gui::ScrollArea::ScrollBar* bar = column->scrollArea().scrollBar(1)) {
                bar->setStyle(verticalBarStyle);
                bar->setSize(verticalBarStyle->width.get(), bar->height());
            }
        break;
    case 10:
        loadStyleImages(*horizontalBarStyle, fileName);
        if (gui::ScrollArea::ScrollBar* bar = scrollArea->scrollBar(0)) {
            bar->setStyle(horizontalBarStyle);
            bar->setSize(bar->width(), horizontalBarStyle->height.get());
            // The bar's height has just changed, so the scroll area has to place its bars anew.
            scrollArea->layoutBars();
        }
        break;
    case 11:
        loadInto(activeLineImage->bitmap(), fileName);
        activeLineImage->refreshImage();
        break;
    case 12:
        // A failed load clears the overlay instead of leaving it half set.
        try {
            optionsButton->setOverlayFiles(fileName, std::string());
        } catch (const std::exception&) {
            optionsButton->setOverlayFiles(std::string(), std::string());
        }
        break;
    case 13:
        // Slots 1 and 2 get the picture and the others an empty name. The style is not sized to
        // the image here, because layoutToolbar gives these buttons their bounds.
        for (gui::Button::Style* style : {toolbarStyle, extraButtonStyle}) {
            for (std::size_t i = 0; i < style->images.size(); ++i) {
                try {
                    style->images[i].load(i == 1 || i == 2 ? fileName : std::string());
                } catch (const std::exception&) {
                    style->images[i].reset();
                }
            }
        }
        for (gui::Button* b : {copyButton, pasteButton, saveAsButton})
            b->setStyle(toolbarStyle);
        for (gui::Button* b : extraButtons)
            b->setStyle(extraButtonStyle);
        // Comes after setStyle, so that the toolbar's own bounds have the last word.
        layoutToolbar();
        break;
    default:
        return;
    }
    // Styles and single images were dealt with above. A new highlight changes two bitmaps, so kind
    // 1 also renews image 2 in the columns.
    if (kind >= 0 && kind <= 4)
        for (PresetList* column : columns) {
            column->setImage(kind, bitmaps[std::size_t(kind)].get());
            if (kind == 1)
                column->setImage(2, bitmaps[2].get());
        }
}

void PresetBrowser::addToolbarButton(const std::string& caption, const std::string& symbolFile,
                                     std::function<void()> handler)
{
    auto* b = new gui::Button(ui(), extraButtonStyle);
    b->animator = interface->animator;
    setCaption(*b, caption);
    if (!symbolFile.empty()) {
        try {
            b->setOverlayFiles(symbolFile, std::string());
        } catch (const std::exception&) {
            b->setOverlayFiles(std::string(), std::string());
        }
    }
    b->anchors = leftBottom;
    // A double click on an extra button activates it.
    b->doubleClickEnabled = true;
    b->parent = columnContent;
    b->mouseDownEvent.addHandler(this, &PresetBrowser::onToolbarPressed);
    // The button carries its handler, so the owner may delete and replace buttons.
    auto run = std::make_shared<std::function<void()>>(std::move(handler));
    // Both lambdas share one copy of the handler, which lives as long as one of them does. They
    // capture the button itself, so no index has to be kept right when extraButtons changes.
    b->mouseUpEvent.addHandler([this, b, run] { onExtraButtonReleased(b, *run); });
    b->doubleClickEvent.addHandler([this, b, run] { onExtraButtonDoubleClicked(b, *run); });
    b->mouseEnterEvent.addHandler(this, &PresetBrowser::revealCurrentPreset);
    b->mouseMoveEvent.addHandler([this, b] { trackDrag(b); });
    extraButtons.push_back(b);
    layoutToolbar();
}

// ------------------------------------------------------------------- Layout

void PresetBrowser::updateColumnWidth()
{
    gui::Control* root = rootOf();
    // Without a root the width counts as 0, which the clamp below turns into 800.
    const float w = root != nullptr ? roundedLength(root->width()) : 0.0f;
    // Grows from 156 at a window width of 800 to 170 at 1200 and stays constant outside that
    // range. A window of 1000 gives 156 + 200 * 0.035 = 163, or 179 with program changes enabled.
    columnWidth = 156.0f + (std::clamp(w, 800.0f, 1200.0f) - 800.0f) * 0.035f;
    const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    if (shared != nullptr && shared->enableMidiProgramChanges.get())
        columnWidth += 16.0f;
    for (PresetList* column : columns) {
        column->columnWidth = columnWidth;
        // A column of width 0 keeps that width, so that a window resize does not open it. It still
        // gets the new columnWidth.
        if (column->width() != 0.0f)
            column->setSize(columnWidth, column->height());
    }
    if (details->width() != 0.0f)
        details->setSize(columnWidth, details->height());
    details->paneWidth = columnWidth;
    layoutToolbar();
}

// Places the rows upwards from the bottom of the scroll area, so it has to run again whenever that
// height, columnWidth or the number of extra buttons changes. With a column of 156 the full row is
// 152 wide; copy takes 0 to 74 and paste 78 to 152.
void PresetBrowser::layoutToolbar()
{
    const float h = scrollArea->height();
    const float w = columnWidth - 4.0f;
    const float half = (w - 4.0f) / 2.0f;
    const float row = toolbarRowHeight;
    // The centres of the two fixed rows lie 16 and 38 above the bottom, which is 22 apart, exactly
    // one row height, so the rows touch without overlapping.
    saveAsButton->setBounds(0, (h - 16.0f) - row / 2, w, row);
    copyButton->visible = true;
    pasteButton->visible = true;
    copyButton->setBounds(0, (h - 38.0f) - row / 2, half, row);
    pasteButton->setBounds(half + 4.0f, (h - 38.0f) - row / 2, half, row);
    for (std::size_t i = 0; i < extraButtons.size(); ++i) {
        // The extra buttons stack upwards with a gap of 4 above the copy row: the first is centred
        // at h - 64, the second at h - 86.
        const float centre = h - 38.0f - 4.0f - row * float(i + 1);
        extraButtons[i]->setBounds(0, centre - row / 2, w, row);
    }
}

void PresetBrowser::layout()
{
    const gui::BasicRect<float> in = contentInsets.get();
    const float t = in.top, b = in.bottom, x = headerHeight.get();
    const gui::BasicRect<float> r = anchorRect.get();
    // An anchor rectangle with an area sets the least height by its own; otherwise minimumHeight
    // does.
    const float m = r.width() > 0 && r.height() > 0 ? r.height() : minimumHeight.get();
    float need = std::max(t + b + x, m);
    // The first column alone can raise the height; longer lists in later columns have to scroll.
    if (!columns.empty())
        need = std::max(need, t + b + columns.front()->rowBar().height() + x);
    if (emptyLabel->visible.get())
        need = std::max(need, emptyLabel->height() + t + 16.0f + b + x);
    gui::Control* root = rootOf();
    const gui::BasicRect<float> f = frameInsets.get();
    const float avail = (root != nullptr ? roundedLength(root->height()) : 0.0f) - f.top - f.bottom;
    // The insets and header go in a second time on top of need: the panel
    // keeps that headroom below its columns.
    const float h = std::min(avail, need + t + b + x + 32.0f);
    setSize(width(), h);

    // With a top inset of 38, a bottom inset of 16, a header of 20 and a need of 300, the frame is
    // 300 + 74 + 32 = 406 high if the window has room, and the columns get 406 - 74 = 332.
    const float inner = std::max(0.0f, h - t - b - x);
    // Outer first: a parent's change would move the children set before it.
    for (gui::Control* c : {static_cast<gui::Control*>(scrollArea), static_cast<gui::Control*>(fadeOverlay),
                            columnContent, activeLineStrip, static_cast<gui::Control*>(separatorImage)})
        c->setSize(c->width(), inner);
    // New heights of the parents can shift anchored children, so the tops are put back to 0.
    columnBar->setTop(0);
    separatorImage->setTop(0);
    activeLineStrip->setTop(0);
    // Both calls depend on the heights just set: the toolbar hangs at the bottom of the scroll
    // area, and the frame's position is clamped by its height.
    layoutToolbar();
    placeContents();
    emptyLabel->setTop(x + t);
}

void PresetBrowser::layoutFrame()
{
    if (!built)
        return;
    const gui::BasicRect<float> in = contentInsets.get();
    const gui::BasicRect<float> f = frameInsets.get();
    // The columns decide the width: the bar holds them together with the details pane.
    const float need = columnBar->width() + in.left + in.right;
    gui::Control* root = rootOf();
    const float avail = (root != nullptr ? roundedLength(root->width()) : 0.0f) - f.left - f.right;
    // The minimum is applied last and wins over the window. With 16 of frame insets in total and a
    // need of 500, a window of 400 gives 384, and one of 200 gives 244 instead of 184.
    const float w = std::max(std::min(avail, need), minimumWidth);
    if (arrowImage != nullptr) {
        const float arrowWidth = arrowImage->width();
        setSize(w + arrowWidth, height());
        // The frame is one arrow width wider than the pane, with half of it on either side. The
        // pane is anchored to all edges and would be stretched by the frame's new size, so its
        // bounds are set after it.
        contentPane->setBounds(arrowWidth / 2, 0, w, height());
    } else {
        setSize(w, height());
        contentPane->setBounds(0, 0, w, height());
    }
    const float top = in.top + headerHeight.get();
    scrollArea->setPosition(in.left, top);
    fadeOverlay->setPosition(in.left, top);
    fadeOverlay->setSize(scrollArea->width(), fadeOverlay->height());

    // The details pane is a child of the bar, while the separator and the marker strip are
    // siblings of the bar, so both offsets have to be added.
    const float detailsLeft = columnBar->bounds.get().left + details->bounds.get().left;
    // Never wider than the details pane: when that is closed to width 0, the separator and the
    // marker strip shrink to nothing with it.
    separatorImage->setBounds(detailsLeft, separatorImage->bounds.get().top,
                              std::min(bitmaps[0]->logicalWidth(), details->width()), separatorImage->height());
    activeLineStrip->setBounds(detailsLeft, activeLineStrip->bounds.get().top,
                               std::min(activeLineImage->bitmap().logicalWidth(), details->width()),
                               activeLineStrip->height());

    // Half of the base column width of 156, so both labels sit centred over the first column.
    const float middle = in.left + 78.0f;
    indexingLabel->setPosition(middle - indexingLabel->width() / 2, 0);
    emptyLabel->setLeft(middle - emptyLabel->width() / 2);

    // The content is as wide as all columns together. Where the window cuts the frame short, the
    // difference is what the scroll area has to scroll through.
    columnContent->setSize(columnBar->width(), columnContent->height());
    placeContents();
}

// Places the header controls and then the frame itself, in one of two ways. With an anchor
// rectangle that has an area, the frame opens to its right, centred on its height; without one, it
// hangs from the top of the window, centred below the anchor point. It reads the frame's size, so
// the size must be final before the call.
void PresetBrowser::placeContents()
{
    gui::Control* root = rootOf();
    const float rootWidth = root != nullptr ? roundedLength(root->width()) : 0.0f;
    const float rootHeight = root != nullptr ? roundedLength(root->height()) : 0.0f;
    const gui::BasicPoint<float> p = anchorPoint.get();
    const gui::BasicRect<float> r = anchorRect.get();
    const gui::BasicRect<float> f = frameInsets.get();
    const gui::BasicRect<float> in = contentInsets.get();
    const float w = width(), h = height();

    // Keeps the frame between the left and right insets. With insets of 8, a window of 1000 and a
    // frame of 500, x runs from 8 to 492.
    auto clampX = [&](float x0) { return x0 >= f.left ? std::min(x0, rootWidth - w - f.right) : f.left; };
    // Reads the bounds of the search box, so the box has to be placed before each call.
    auto placeBeside = [&](float centre) {
        const gui::BasicRect<float> s = searchBox->bounds.get();
        optionsButton->setLeft(s.left - headerGap - optionsButton->width());
        favoritesButton->setLeft(s.right + headerGap);
        favoritesButton->setTop(centre - favoritesButton->height() / 2);
    };

    if (r.width() > 0 && r.height() > 0) {
        const float arrowWidth = arrowImage != nullptr ? arrowImage->width() : 0.0f;
        const float y0 = centreY(r) - h / 2;
        // The pane begins half an arrow width inside the frame. Starting the frame that much
        // further left puts the pane's edge exactly on the right edge of the rectangle.
        const float x0 = r.right - arrowWidth / 2;
        const float header = headerHeight.get() / 2 + in.top;
        searchBox->setPosition((contentPane->width() - searchWidth) / 2, header - searchBox->height() / 2);
        placeBeside(header);
        float x = clampX(x0);
        const float y = y0 >= f.top ? std::min(y0, rootHeight - h - f.bottom) : f.top;
        if (arrowImage != nullptr) {
            arrowImage->setPosition(0, p.y - bounds.get().top - arrowImage->height() / 2);
            // When the clamp has pushed the frame more than 6 to the left of the anchor point, the
            // arrow would no longer point at it and is hidden.
            arrowImage->visible = x >= p.x - 6.0f;
            // Slides in from 12 on the left. The fourth root makes it start fast and end slowly: 0
            // gives -12, 0.0625 already gives -6, and 1 gives 0. The max keeps pow from a negative
            // base, which would yield NaN. It follows the visibility test, so the slide itself
            // does not hide the arrow.
            x += std::pow(std::max(0.0f, slideIn.value.get()), 0.25f) * slideDistance - slideDistance;
        }
        setPosition(x, y);
    } else {
        const float x0 = p.x - w / 2;
        // The frame's top will be at f.top, so this is the anchor's height in the frame's own
        // coordinates. It puts the header controls on the same line as the anchor.
        const float line = p.y - f.top;
        // The search box is a child of the pane, so the pane's offset in the frame is taken off.
        searchBox->setPosition((w - searchWidth) / 2 - contentPane->bounds.get().left,
                               line - searchBox->height() / 2);
        placeBeside(line);
        optionsButton->setTop(line - optionsButton->height() / 2);
        setPosition(clampX(x0), f.top);
    }
}

// -------------------------------------------------------------------- Columns

void PresetBrowser::addColumn(const std::string& folder)
{
    // The index of the new column, taken before it joins the list. The handlers below capture it
    // by value.
    const int n = int(columns.size());
    auto* column = new PresetList(ui(), cache, folder, interface->animator);
    column->hitThreshold = 56;
    column->fadeOverlay().colour = backgroundColour;
    if (gui::ScrollArea::ScrollBar* bar = column->scrollArea().scrollBar(1)) {
        bar->setStyle(verticalBarStyle);
        bar->setSize(verticalBarStyle->width.get(), bar->height());
    }
    for (int i = 0; i < 5; ++i)
        column->setImage(i, bitmaps[std::size_t(i)].get());
    column->hasPreviousColumn = n != 0;
    column->columnWidth = columnWidth;
    column->setSize(columnWidth, columnBar->height());
    column->anchors = leftTopBottom;
    column->activeEntry = selectedEntry.get();
    // A new column starts with the view options of the one before it; the first keeps its
    // defaults.
    if (n > 0)
        column->viewOptions = columns.back()->viewOptions.get();
    // Bit 0 of filter means that a search is on. The column gets the text just in that case, and
    // its flags combine 1 for the search with 2 for favourites, so both together give 3.
    if ((filter.get() & 1) != 0)
        column->setSearchText(searchBox->text());
    column->filterFlags = ((filter.get() & 1) != 0 ? 1 : 0) + (favoritesButton->checked.get() ? 2 : 0);

    // The handlers know their column by its number and not by pointer, so a column has to keep its
    // place in the list for as long as it lives. Drag tracking takes the pointer, since it needs
    // the control itself.
    column->keyPressed.addHandler([this, n] { onColumnKeyPressed(n); });
    column->characterTyped.addHandler([this, n] { onColumnCharacterTyped(n); });
    column->pointerTracked.addHandler([this, column] { trackDrag(column); });
    column->escapePressed.addHandler([this, n] { onColumnEscapePressed(n); });
    column->openFolderRequested.addHandler([this, n] { onColumnOpenFolderRequested(n); });
    column->leftPressed.addHandler([this, n] { onColumnLeftPressed(n); });
    column->itemDoubleClicked.addHandler([this, n] { onColumnDoubleClicked(n); });
    column->selectionChanged.addHandler([this, n] { onColumnSelectionChanged(n); });
    column->itemPressed.addHandler([this, n] { onColumnItemPressed(n); });
    column->downPressed.addHandler([this, n] { onColumnDownPressed(n); });
    column->upPressed.addHandler([this, n] { onColumnUpPressed(n); });
    column->activated.addHandler(this, &PresetBrowser::loadSelected);
    column->mouseEnterEvent.addHandler([this, n] { onColumnEntered(n); });
    column->scrollArea().scrolled.addHandler(this, &PresetBrowser::positionActiveLine);

    // The toolbar lies over the first column, so just that one leaves room for it. With two extra
    // buttons the inset is 54 + 44 = 98, and the top edge of the highest button is 97 above the
    // bottom. The number of buttons is read at this moment.
    if (n == 0)
        column->bottomInset = 54.0f + toolbarRowHeight * float(extraButtons.size());
    columns.push_back(column);
    // Index n lies behind the existing columns and in front of the details pane.
    columnBar->insertIndex = n;
    column->parent = columnBar;
    columnBar->insertIndex = -1;
}

// -------------------------------------------------------------------- Toolbar

void PresetBrowser::onToolbarButtonReleased(void* sender)
{
    // The position in this array is the command number that onToolbarReleased gets, so the order
    // must not change: 0 copy, 1 paste, 2 save as, 3 options. An unknown sender does nothing.
    gui::Button* toolbar[4] = {copyButton, pasteButton, saveAsButton, optionsButton};
    for (int i = 0; i < 4; ++i)
        if (sender == toolbar[i])
            onToolbarReleased(i);
}

// ------------------------------------------------------------------- Factory

PresetBrowser* createPresetBrowser(GenericPluginInterfaceBase* owner)
{
    PresetManager* manager = owner->plugin != nullptr ? owner->plugin->presetManager(-1) : nullptr;
    auto* browser = new PresetBrowser(owner, manager != nullptr ? manager->path() : std::string());
    browser->hitThreshold = 5;
    browser->anchors = 2;
    // Joins the root before the insets are set: the change of frameInsets runs updateColumnWidth
    // and layoutFrame, and both need the root's width.
    browser->parent = browser->rootOf();
    browser->frameInsets = gui::BasicRect<float>{8, 0, 8, 8};
    browser->contentInsets = gui::BasicRect<float>{16, 38, 16, 16};

    // Kind 2 is absent because loading kind 1 derives it. Kind 8 is absent too, so a browser made
    // here has no arrow and none of the layout that goes with it. The highlight picture serves
    // twice, for list rows and for toolbar buttons.
    static const std::pair<int, const char*> images[] = {
        {4, "PresetBrowserListIconFavorite.png"}, {3, "PresetBrowserIconArrow.png"},
        {7, "PresetBrowserBackground.png"},       {10, "PresetBrowserButtonScrollbarHor.png"},
        {9, "PresetBrowserButtonScrollbar.png"},  {0, "PresetBrowserSeparator.png"},
        {11, "PresetBrowserActiveLine.png"},      {1, "PresetBrowserActiveItem.png"},
        {12, "PresetBrowserIconOptionsMenu.png"}, {13, "PresetBrowserActiveItem.png"},
        {6, "PresetBrowserDeleteItem.png"},       {5, "PresetBrowserEditItem.png"},
    };
    for (const auto& [kind, file] : images)
        browser->setImage(kind, file);

    // The pictures of the details pane, the tag editor and the search field.
    try {
        // Each group of pictures has a try block of its own, so a missing file costs that control
        // its picture and the set-up goes on.
        browser->details->favoriteButton().setOverlayFiles("PresetBrowserIconFilterFavorites.png",
                                                           "PresetBrowserIconFavoriteOn.png");
    } catch (const std::exception&) {
    }
    TagEditor& tags = browser->details->tagEditor();
    tags.setImage(0, "PresetBrowserTagBackground.png");
    tags.setImage(2, "PresetBrowserIconAddTag.png");
    tags.setImage(1, "PresetBrowserIconRemoveTag.png");
    SearchBox& search = *browser->searchBox;
    loadInto(search.background().bitmap(), "PresetBrowserTagBackground.png");
    search.background().refreshImage();
    loadInto(search.glow().bitmap(), "PresetBrowserSearchBarActiveBackground.png");
    search.glow().refreshImage();
    try {
        search.clearButton().setIconFiles("PresetBrowserIconSearchClear.png", std::string());
    } catch (const std::exception&) {
    }
    try {
        browser->favoritesButton->setOverlayFiles("PresetBrowserIconFilterFavorites.png",
                                                  "PresetBrowserIconFavorite.png");
    } catch (const std::exception&) {
    }

    if (auto* editor = dynamic_cast<GenericPluginInterface*>(owner)) {
        // The editor takes ownership here, and the pointer returned below is then a borrowed one.
        // With another kind of owner nothing takes it over, and it stays with the caller.
        editor->presetBrowser.reset(browser);
        browser->attachPresetButton(editor->presetMenu.get());
        // From now on the preset name control's menu goes through the browser.
        if (editor->barControls[GenericPluginInterface::PresetName] != nullptr)
            editor->buildPresetNameMenu();
    }
    browser->restoreBarOrder();
    return browser;
}
