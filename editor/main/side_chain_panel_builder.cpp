// The main editor's side-chain panel: trigger, level and link controls at
// the left, host-sync settings beside them and the side-chain EQ display
// over the rest of the width.
#include <algorithm>
#include <cmath>
#include <memory>

#include "editor/main/quellix_interface.h"
#include "editor/main/side_chain_eq_display.h"
#include "editor/main/side_chain_panel.h"
#include "editor/num_channels_delegates.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/image_select_button.h"
#include "gui/controls/arc_knob.h"
#include "gui/controls/float_value_button.h"
#include "gui/controls/knob.h"
#include "gui/controls/shape.h"
#include "gui/controls/switch.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/root_control.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"

using P = QuellixParameters;

namespace {

// Shows a plain control (a label) by the layout's channel count: up to two
// channels, or three and more.
class ChannelCountVisibility final : public ControlChangeManager::ChannelLayoutDelegate
{
public:
    // The control is held by plain pointer and is not owned, so it must outlive any channel count
    // notification sent to this delegate.
    ChannelCountVisibility(gui::Control* control, bool surround) : control(control), surround(surround) {}
    void channelCountChanged(std::int32_t channelCount) override
    {
        // The two settings of surround complement each other: a count of 2 shows only the stereo
        // label, and 3 only the surround one. The property is written only when it changes.
        const bool show = surround ? channelCount >= 3 : channelCount <= 2;
        if (control->visible.get() != show)
            control->visible = show;
    }

private:
    gui::Control* control;
    bool surround;
};

// Creates the bitmap on the interface's own device backing, then loads it by name; the caller owns
// the result.
std::unique_ptr<gui::Bitmap> loadBitmap(gui::UserInterface& ui, const char* name)
{
    auto bitmap = std::make_unique<gui::Bitmap>(&ui.deviceBacking);
    bitmap->load(name);
    return bitmap;
}

} // namespace

// Prefers a positive extent from the plugin. Otherwise it takes a quarter of the base editor size,
// since b - b / (4/3) is b / 4, with a floor of 160: 800 gives 200, while 480 would give 120 and
// so becomes 160.
float QuellixInterface::sideChainPanelHeight() const
{
    if (plugin != nullptr) {
        const std::int32_t extent = plugin->panelExtent(0, 1);
        if (extent > 0)
            return float(extent);
        const float b = float(plugin->baseEditorSize(1));
        return std::max(160.0f, b - b / (1.0f + 1.0f / 3.0f));
    }
    return 160.0f;
}

// Takes the small layout's top and height from the control as it stands now, so call it only after
// the control has been placed and sized. The large layout's figures come from the caller.
void QuellixInterface::addRelayoutRecord(gui::Control* control, float topLarge, float heightLarge)
{
    RelayoutRecord r;
    r.control = control;
    r.topSmall = control->bounds.get().top;
    r.topLarge = topLarge;
    r.heightSmall = control->height();
    r.heightLarge = heightLarge;
    relayoutRecords.push_back(r);
}

// Builds the panel through the factory, whose current parent decides where new controls go; each
// setParent call below therefore affects everything up to the next one. Pointers to the main
// controls are kept in members for later use. The interface must exist and its root must already
// have its width, as both are read at once.
void QuellixInterface::buildSideChainPanel()
{
    gui::UserInterface& ui = *userInterface;
    gui::Control* root = ui.rootControl();
    const float a = sideChainPanelHeight();
    const std::int32_t rootWidth = std::int32_t(std::lround(root->width()));

    // 1. The panel shows the window background from its own top down.
    factory.setParent(nullptr);
    auto* panel = factory.addImageFromBitmap(0, 394, &ui.background());
    // The panel is 26 units taller than the height computed above: 160 gives 186.
    panel->setSize(float(rootWidth), a + 26.0f);
    panel->stretchMode = gui::Image::StretchMode(1);
    // The source offset equals the panel's top, so its picture lines up with the window background
    // behind it. Change the two together.
    panel->setSourceOffset(0.0f, 394.0f);
    panel->anchors = 13;
    sideChainPanel = panel;
    factory.setParent(panel);

    // 2. Top line and the shade below it.
    gui::Shape* line = factory.addShape(394, rootWidth, 1);
    line->fillColour = gui::Color{255, 255, 255, 25};
    line->anchors = 7;
    gui::Shape* shade = factory.addShape(394, rootWidth, std::int32_t(a + 1.0f));
    shade->anchors = 15;
    gui::Gradient shadeGradient;
    // Fades from faint black at one end to fully transparent at the other.
    shadeGradient.addStop(gui::Color{0, 0, 0, 25}, 0.0f);
    shadeGradient.addStop(gui::Color{0, 0, 0, 0}, 1.0f);
    shade->gradient = shadeGradient;

    // 3. Shadow.
    sideChainShadow = factory.addImage(0, 394, "SideChainShadow.png");

    // 4. The EQ display.
    auto* eq = new SideChainController(this);
    sideChainController = eq;
    factory.place(eq, 165, 395);
    // Fills the width to the right of x = 165, and is one unit shorter than the panel because it
    // starts below the top line.
    eq->setSize(float(rootWidth - 165), panel->height() - 1.0f);
    eq->anchors = 15;
    // Without a plugin the display is still placed, but it is not connected to parameters or the
    // analyzer.
    if (plugin != nullptr)
        eq->setUp(*plugin, &analyzer);

    // 5. Label strip, rendered by the editor.
    auto* labelStrip = factory.addImageFromBitmap(165, 395, nullptr);
    const float s = ui.deviceBacking.scale();
    // Sized in device pixels from the display's height, so the display must have its size first.
    // At scale 1 and a display height of 185 this gives 80 x 185; refreshImage follows so that the
    // image takes up the new size.
    labelStrip->bitmap().setPixelSize(std::int32_t(80.0f * s + 0.7f), std::int32_t(s * eq->height() + 0.7f));
    labelStrip->refreshImage();
    sideChainLabels = labelStrip;

    // 6. Overlay; the editor sizes it and sets its gradient and opacity.
    gui::Shape* overlay = factory.addShape(0, 0, 0);
    // Starts with no extent, so only the gradient's kind and direction are fixed here.
    overlay->gradientDirection = gui::Direction(1);
    overlay->gradientType = gui::Shape::GradientType(1);
    sideChainOverlay = overlay;

    // 7. The trigger, level and link controls.
    sideChainControls = factory.addControl(7, 390, 165, 160);
    sideChainControls->anchors = 1;
    factory.setParent(sideChainControls);

    // 8. Stereo Link Mode.
    gui::ImageSelectButton* linkMode =
        factory.addImageSelectButton(109, 502, buttonLook(tinyLook), parameter(P::paramStereoLinkMode));
    linkMode->contentInset = 6.0f;
    linkMode->loadBackgroundImage("StereoLinkModeMenu.png");
    linkMode->contentInsets = gui::BasicRect<float>{1, 1, 1, 1};
    linkMode->popupOffset = gui::BasicPoint<float>{15, -4};
    linkMode->setImageFiles("StereoLinkModeItems.png", "StereoLinkModeItemsActive.png", 4);
    bind(P::paramStereoLinkMode, linkMode);
    addChannelLayoutDelegate(new NumChannelsControlEnableDelegate(linkMode));
    // The surround button below has the same position and the same large-layout top, and its
    // delegate takes these two numbers the other way round. Keep the pair in step when moving
    // either.
    addChannelLayoutDelegate(new NumChannelsControlDelegate(linkMode, 2, 3));
    addRelayoutRecord(linkMode, 121.0f);
    stereoLinkModeSelect = linkMode;

    // 9. Surround link button; its popup comes with the other popups below.
    // One popup item, left empty: a press on the face only opens the menu.
    gui::PopupButton* surround =
        factory.addPopupButton(109, 502, buttonLook(tinyLook), gui::PopupButton::PopupBehavior(2), 1);
    surround->overlayStyle = gui::Button::OverlayStyle(1);
    // The empty first name leaves the overlay's off state without a picture file.
    surround->setOverlayFiles(std::string(), "ButtonSidechainSurroundLFEOn.png");
    surround->setIconFiles("StereoLinkIconAllOff.png", "StereoLinkIconAllOn.png");
    surround->contentInset = 8.0f;
    addChannelLayoutDelegate(new NumChannelsControlDelegate(surround, 3, 2));
    addRelayoutRecord(surround, 121.0f);
    surroundLinkButton = surround;

    // 10. Stereo Link Center.
    auto* centreLook = new gui::Button::Style(ui);
    // Slots 0 and 2 share one picture and slot 3 gets none. The pictures must be loaded before
    // sizeToImage, which takes its measure from them.
    centreLook->images[0].load("ButtonSidechainSurroundCNormal.png");
    centreLook->images[1].load("ButtonSidechainSurroundCActive.png");
    centreLook->images[2].load("ButtonSidechainSurroundCNormal.png");
    centreLook->images[4].load("ButtonSidechainSurroundCOn.png");
    centreLook->sizeToImage();
    auto* centre = new gui::ToggleButton(ui, centreLook);
    factory.place(centre, 108, 460);
    // This button is created directly instead of by a factory add call, so placing it and giving
    // it animation are separate steps here. The selector and the level slider follow the same
    // pattern.
    animateControl(centre);
    centre->hitThreshold = 128;
    centre->overlayStyle = gui::Button::OverlayStyle(1);
    centre->setIconFiles("ButtonSidechainSurroundCIconOff.png", "ButtonSidechainSurroundCIconOn.png");
    bind(P::paramStereoLinkCenter, centre);
    addChannelLayoutDelegate(new NumChannelsControlDelegate(centre, 3, 2));
    addRelayoutRecord(centre, 79.0f);
    stereoLinkCenterButton = centre;

    // 11. Trigger input.
    auto* selector = new SidechainInputSelector(ui);
    factory.place(selector, 0, 404);
    selector->setSize(80, 46);
    animateControl(selector);
    selector->minimum = 0;
    // The range 0 to 3 matches the four items the selector creates. It is set before binding, so
    // the control knows its limits when the parameter is attached.
    selector->maximum = 3;
    // Added before the binding, so the handler may run while triggerSelector is not yet assigned;
    // its null check covers that case.
    selector->valueChangedEvent.addHandler(this, &QuellixInterface::resetAuditionForTrigger);
    bind(P::paramSideChainInput, selector);
    addRelayoutRecord(selector, 0.0f);
    triggerSelector = selector;

    // 12. Audition: held longer than half a second it only listens while held.
    gui::ToggleButton* audition = factory.addToggleButton(0, 404, 32, buttonLook(0));
    audition->setIconFiles("IconAudition.png", "IconAuditionOn.png");
    audition->symbolAlpha = 176;
    audition->symbolCheckedAlpha = 255;
    audition->holdToggle = true;
    bind(P::paramAuditionSideChain, audition);
    addRelayoutRecord(audition, 0.0f);
    sideChainAuditionButton = audition;

    // 13. Side Chain caption.
    const std::vector<gui::Bitmap*>& images = ui.images().images;
    gui::Bitmap* captions = images.size() > std::size_t(sideChainLabelsImage)
                                ? images[std::size_t(sideChainLabelsImage)]
                                : nullptr;
    gui::Image* caption = factory.addImageFromBitmap(2, 527, captions);
    caption->stretchMode = gui::Image::StretchMode(1);
    caption->setSize(93, 12);
    // Shows rows 2..14 of the shared picture; the Stereo Link caption uses rows 15..27, so the two
    // cuts do not overlap.
    caption->setSourceOffset(0, 2);
    addRelayoutRecord(caption, 150.0f);
    sideChainCaption = caption;

    // 14. Side Chain Level.
    auto* levelLook = new gui::Switch::Style(ui);
    levelLook->track = loadBitmap(ui, "SidechainLevelSliderNormal.png");
    levelLook->trackHover = loadBitmap(ui, "SidechainLevelSliderActive.png");
    levelLook->thumb = loadBitmap(ui, "ButtonSidechainLevelSliderHandleNormal.png");
    levelLook->thumbHover = loadBitmap(ui, "ButtonSidechainLevelSliderHandleActive.png");
    levelLook->fill = loadBitmap(ui, "SidechainLevelSliderLevelNormal.png");
    levelLook->fillHover = loadBitmap(ui, "SidechainLevelSliderLevelActive.png");
    auto* level = new gui::Switch(ui, levelLook);
    factory.place(level, 25, 426);
    animateControl(level);
    // Automatic sizing is off because the track picture sets the size explicitly. This has to come
    // before the relayout record, which stores the current height.
    level->autoSize = false;
    if (levelLook->track)
        level->setSize(levelLook->track->logicalWidth(), levelLook->track->logicalHeight());
    level->direction = gui::Direction(3);
    level->trackInHalves = true;
    bind(P::paramSideChainLevel, level);
    connectValueControl(*this, level);
    // Unlike the other controls here, the slider passes its own height for the large layout, 118,
    // as well as a top.
    addRelayoutRecord(level, 26.0f, 118.0f);
    sideChainLevelSlider = level;

    // 15. Stereo Link caption.
    gui::Image* linkCaption = factory.addImageFromBitmap(74, 527, captions);
    linkCaption->stretchMode = gui::Image::StretchMode(1);
    linkCaption->setSize(93, 12);
    linkCaption->setSourceOffset(0, 15);
    addRelayoutRecord(linkCaption, 150.0f);
    stereoLinkCaption = linkCaption;

    // 16, 17. Labels above the link knob.
    stereoLinkLabel = factory.addImage(67, 454, "StereoLinkLabel.png");
    addChannelLayoutDelegate(new ChannelCountVisibility(stereoLinkLabel, false));
    addRelayoutRecord(stereoLinkLabel, 73.0f);
    surroundLinkLabel = factory.addImage(67, 454, "StereoLinkLabelSurround.png");
    addChannelLayoutDelegate(new ChannelCountVisibility(surroundLinkLabel, true));
    addRelayoutRecord(surroundLinkLabel, 73.0f);

    // 18. Stereo Link knob.
    gui::ArcKnob* link = factory.addArcKnob(78, 464, knobLook(smallKnobLook), std::string());
    link->minimumArcFraction = 0.028f;
    bind(P::paramStereoLink, link);
    addChannelLayoutDelegate(new NumChannelsControlEnableDelegate(link));
    addRelayoutRecord(link, 83.0f);
    stereoLinkKnob = link;

    // 19, 20. Surround link popup with its three toggles.
    factory.setParent(nullptr);
    gui::Image* menu = factory.addImage(150, 503, "SurroundLinkModeMenu.png");
    surroundLinkMenu = menu;
    surround->setPopup(menu);
    factory.setParent(menu);
    // Entries pair up by position: the name selects the icon files and the parameter at the same
    // index is bound to that toggle. Reorder both arrays together.
    const char* const names[3] = {"Surrounds", "Tops", "LFE"};
    const std::int32_t parameters[3] = {P::paramStereoLinkSurrounds, P::paramStereoLinkTops, P::paramStereoLinkLfe};
    for (int i = 0; i < 3; ++i) {
        gui::ToggleButton* item =
            factory.addToggleButton(150, 507 + 19 * i, std::int32_t(menu->width()), buttonLook(0));
        item->setSize(menu->width(), 18);
        item->symbolCheckedAlpha = 255;
        item->symbolAlpha = 127;
        item->setIconFiles(std::string("SurroundLinkMenu") + names[i] + "Off.png",
                           std::string("SurroundLinkMenu") + names[i] + "On.png");
        bind(parameters[i], item);
    }

    // 21, 22. Host-sync controls on their background.
    factory.setParent(panel);
    gui::Bitmap* hostSyncImage = images.size() > std::size_t(hostSyncControlsBackgroundImage)
                                     ? images[std::size_t(hostSyncControlsBackgroundImage)]
                                     : nullptr;
    auto* background = new ConnectedBackground(ui, hostSyncImage);
    factory.place(background, 153, 395);
    // ConnectedBackground centres its image on this height, so a taller panel moves the image down
    // by half the growth and stretches its end strips.
    background->setSize(250, panel->height());
    background->hitThreshold = 1;
    background->anchors = 11;
    hostSyncBackground = background;
    hostSyncControls = factory.addControl(153, 402, 220, 161);
    factory.setParent(hostSyncControls);

    // 23. Host Trigger Sync.
    gui::ImageSelectButton* sync = factory.addImageSelectButtonWithWidth(177, 427, 81, buttonLook(darkLook),
                                                                         parameter(P::paramHostTriggerSync));
    sync->contentAlignment = gui::Alignment(0);
    sync->contentInsets = gui::BasicRect<float>{1, 1, 1, 1};
    sync->itemAlpha = 170;
    sync->orientation = gui::Orientation(1);
    sync->loadBackgroundImage("HostSyncMenuBackground.png");
    sync->setImageFiles("HostSyncMenuItems.png", "HostSyncMenuItemsActive.png", 5);
    bind(P::paramHostTriggerSync, sync);
    // The editor acts as the owner that receives the gestures, and the qualified name picks the
    // plugin pointer declared in GenericPluginInterface. The button does not own either of them.
    hostSyncOffsetItems = new HostSyncOffsetItemsButton(ui, this, GenericPluginInterface::plugin);
    // Not shown by itself: the control tree only owns it.
    hostSyncOffsetItems->parent = hostSyncControls;
    hostSyncOffsetItems->visible = false;
    sync->setCompanion(hostSyncOffsetItems);

    // 24, 25. Offset and length.
    for (auto [y, index] : {std::pair{459, std::int32_t(P::paramHostTriggerOffset)},
                            std::pair{504, std::int32_t(P::paramHostTriggerLength)}}) {
        gui::LevelButton* b = factory.addLevelButton(183, y, buttonLook(sidechainHostSliderLook));
        b->barOffset = 8;
        bind(index, b);
    }

    // 26. Length caption.
    hostSyncLengthLabel = factory.addImage(198, 525, "HostSyncLengthLabel.png");
    // Clears the parent so that controls added later do not end up in the host-sync group.
    factory.setParent(nullptr);
}

// Runs when the trigger selector's value changes and switches audition off for inputs 2 and 3;
// inputs 0 and 1 leave it as it is. The argument is not used.
void QuellixInterface::resetAuditionForTrigger(void*)
{
    if (triggerSelector == nullptr || GenericPluginInterface::plugin == nullptr)
        return;
    if (triggerSelector->value.get() < 2)
        return;
    // An audition that is already off sends nothing, so moving between inputs 2 and 3 creates no
    // needless parameter edits.
    if (AbstractPluginParameter* p = parameter(P::paramAuditionSideChain); p != nullptr && p->value() != 0.0f)
        {
        // One complete gesture in the order 0, 1, 2: it opens with the current value, sets zero
        // and closes with zero. Keep all three calls, so that the gesture opened by the first is
        // also closed.
        pluginGesture(0, P::paramAuditionSideChain, p->value());
        pluginGesture(1, P::paramAuditionSideChain, 0.0f);
        pluginGesture(2, P::paramAuditionSideChain, 0.0f);
    }
}
