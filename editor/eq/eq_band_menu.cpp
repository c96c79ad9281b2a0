// The band context menu of the EQ graph and the band commands behind it:
// enable/disable, invert, the per-band choices, copy/cut/paste through the
// clipboard and deletion.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/channel_layout.h"
#include "core/error_result.h"
#include "editor/eq/eq_controller.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "gui/core/user_interface.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_loader.h"
#include "plugin/presets/preset_parameter_collection.h"

namespace {

// Each value is a position shared by bandMenuTexts and bandMenuItems, and bandMenuCommand() turns
// a clicked item's position back into one of these values. A new entry therefore needs its text at
// the same place in the table, with the later values and the count moved up by one.
enum BandMenuEntry : std::int32_t
{
    selectAllEntry = 0,
    selectDisabledEntry = 1,
    firstSeparator = 2,
    enableEntry = 3,
    invertEntry = 4,
    disableDynamicsEntry = 5,
    makeDynamicEntry = 6,
    makeSpectralEntry = 7,
    secondSeparator = 8,
    shapeEntry = 9,
    slopeEntry = 10,
    placementEntry = 11,
    speakersEntry = 12,
    resetPlacementEntry = 13,
    gainQEntry = 14,
    thirdSeparator = 15,
    cutEntry = 16,
    copyEntry = 17,
    pasteEntry = 18,
    fourthSeparator = 19,
    splitEntry = 20,
    deleteEntry = 21,
    deleteDisabledEntry = 22,
    bandMenuEntryCount = 23
};

// These are only the starting texts: prepareBandMenu() rewrites the enable and delete entries to
// match the current target. A text too few would still compile and leave a null pointer at the end
// of the array, which createBandMenu() would pass to a menu item.
const char* const bandMenuTexts[bandMenuEntryCount] = {
    "Select All", "Select Disabled", "-", "Disable", "Invert Gain", "Disable Dynamics", "Make Dynamic",
    "Make Spectral", "-", "Shape", "Slope", "Stereo Placement", "Speakers", "Reset Placement/Speakers",
    "Gain-Q Interaction", "-", "Cut", "Copy", "Paste", "-", "Split", "Delete", "Delete Disabled"};

// The section name of a band document; every band's collection shares it, so
// a band copied from one band pastes into any other.
const char* const bandDocumentName = "EQ Band";
// Clipboard texts above this size are not band documents.
constexpr std::size_t maxBandClipboardSize = std::size_t(1) << 20;
// Pasted copies move in these steps (octaves) until their handles clear others by more than this (px).
constexpr float spreadStep = 0.25f;
// The limit applies to both axes and is inclusive: handles collide only if they are 16 px or less
// apart both horizontally and vertically.
constexpr float spreadClearance = 16.0f;
// Values of two bands closer than this count as the same.
constexpr float sameValue = 0.01f;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. A plain cast would cut 1.9999 down
// to 1 and pick the wrong enum value.
std::int32_t roundAway(float v)
{
    return std::int32_t(std::lround(v));
}

// Such a set has no two sides to choose between, so bandMenuCommand() keeps it together with
// placement 2 only and changes one setting when the other is chosen.
bool isSingleSpeaker(std::int32_t set)
{
    return set == chl::speakersLfe || set == chl::speakersCentre || set == chl::speakersCentreSurround;
}

} // namespace

// Builds the fixed entries once; what they show is decided by prepareBandMenu() at each opening.
// Only the list of pointers is cleared here, not bandMenu itself, so the menu is expected to be
// empty on entry.
void EQController::createBandMenu()
{
    if (bandMenu == nullptr)
        return;
    bandMenuItems.clear();
    for (const char* text : bandMenuTexts) {
        auto* item = new gui::MenuItem(text);
        // Separators and submenu parents get the same handler as the commands, since
        // bandMenuCommand() tells the entries apart by position and ignores those without a case.
        item->selected.setPrimaryHandler(this, &EQController::bandMenuCommand);
        bandMenu->insertItem(bandMenu->count(), item);
        bandMenuItems.push_back(item);
    }
}

// Settles which band the menu is about before filling it. The pressed band wins; without one, the
// band of the value display is used unless menuAtPoint is set; otherwise the focus is -1 and the
// entries address all used bands. The focus must be stored before prepareBandMenu(), which reads
// it.
void EQController::bandMenuOpening(void*)
{
    std::int32_t b = pressedBand;
    if (b == -1 && !menuAtPoint)
        b = valueDisplayBand;
    // The index may outlive the band it named: with 3 bands, an index of 3 becomes -1 instead of
    // reaching past the end.
    if (b >= std::int32_t(bands.size()))
        b = -1;
    focusedBand = b;
    // With a focus, commands work on the selected bands, so the focused band has to be one of
    // them. Other selected bands are left selected here and are addressed too.
    if (b >= 0)
        bands[std::size_t(b)]->selected = true;
    selectionChangedNotification.trigger();
    prepareBandMenu();
}

// Recomputes the entries in dependent steps: first the plain ones, then the submenus, then the
// layout rules that override the submenus' visibility, and the separators last. Moving a step
// forward would let a later one overwrite it or make it read the state of the previous opening.
void EQController::prepareBandMenu()
{
    // createBandMenu() adds nothing when there is no menu, and the lookups below index the list
    // unchecked.
    if (bandMenuItems.size() != std::size_t(bandMenuEntryCount))
        return;
    const auto entry = [this](std::int32_t index) -> gui::MenuItem& { return *bandMenuItems[std::size_t(index)]; };
    if (bands.empty()) {
        for (gui::MenuItem* item : bandMenuItems)
            item->visible = false;
        return;
    }
    Curve& r = referenceBand();
    const std::int32_t n = layoutChannelCount();
    const bool noFocus = focusedBand.get() == -1;
    const bool focused = !noFocus;
    bool anyDisabled = false;
    bool anyTargetedGain = false;
    for (Curve* band : bands) {
        // Band states are 0 for disabled, 1 for enabled and 2 for unused. Deleting a band means
        // setting it to 2; the Curve object stays in the list and can be filled again by a paste.
        if (band->bandState() == 0)
            anyDisabled = true;
        // The target rule used throughout: without a focus every used band counts, with one only
        // the selected used bands do. invertTargetGains() and copyTargets() repeat this test, so a
        // change here belongs there as well.
        if (band->bandState() != 2 && (noFocus || band->selected.get()) && band->hasGain()
            && band->parameter(gainSlot) != nullptr)
            anyTargetedGain = true;
    }

    entry(selectAllEntry).visible = noFocus;
    entry(selectDisabledEntry).visible = noFocus && anyDisabled;

    // The enable command tests the same reference band, so the text shown and the state set agree
    // even if the targets are partly enabled and partly disabled.
    const bool referenceEnabled = r.bandState() == 1;
    entry(enableEntry).text = std::string(referenceEnabled ? "Disable" : "Enable") + (noFocus ? " All" : "");
    entry(enableEntry).enabled = r.parameter(enabledSlot) != nullptr;
    entry(enableEntry).visible = r.bandState() != 2;

    entry(invertEntry).visible = anyTargetedGain && r.parameter(speakerSlot) != nullptr;
    entry(disableDynamicsEntry).visible = false;
    const bool dynamic = anyTargetedGain && r.parameter(rangeSlot) != nullptr;
    entry(makeDynamicEntry).visible = dynamic;
    entry(makeSpectralEntry).visible = dynamic && r.parameter(16) != nullptr && focused;

    // These calls set the visibility of their entries and hide them when no band has the focus.
    // The placement and speaker rules further down only hide entries again, so they have to come
    // afterwards.
    fillValueSubmenu(shapeEntry, shapeSlot);
    fillValueSubmenu(slopeEntry, slopeSlot);
    fillValueSubmenu(placementEntry, placementSlot);
    fillValueSubmenu(speakersEntry, speakerSlot);

    entry(resetPlacementEntry).visible = false;
    const bool k = r.parameter(placementSlot) != nullptr && focused;
    const bool l = r.parameter(speakerSlot) != nullptr && focused;
    // Placement needs at least two channels and the speaker choice at least three, so a
    // two-channel layout offers placement alone.
    if (!(k && n > 1))
        entry(placementEntry).visible = false;
    if (!(l && n > 2))
        entry(speakersEntry).visible = false;

    if (r.reachesLayout()) {
        AbstractPluginParameter* placement = r.parameter(placementSlot);
        gui::MenuItem& placements = entry(placementEntry);
        // The first two children are renamed by position. That is right only if the list starts at
        // enum value 0, hence the check on the parameter's minimum when it has value names.
        if (placements.visible.get() && n > 1
            && (placement == nullptr || !placement->hasValueNames()
                || roundAway(r.valueToEnum(placementSlot, placement->minValue())) == 0)
            && placements.count() >= 2) {
            const bool midSide = midSideLabels.get() != 0;
            placements.item(0)->text = midSide ? "Mid" : "Left";
            placements.item(1)->text = midSide ? "Side" : "Right";
        }
        if (k && l) {
            const std::int32_t v = r.speakerSet();
            const std::int32_t layout = channelLayout();
            bool centreLine = false;
            bool lfe = false;
            for (std::int32_t c = 0; c < n; ++c) {
                const std::int32_t d = chl::speakerDescriptor(layout, c);
                centreLine = centreLine || (d & (chl::speakerSingle | chl::speakerCentreLine)) != 0;
                lfe = lfe || (d & chl::speakerLfe) != 0;
            }
            // The reset is offered when the band's speaker set does not fit the layout: anything
            // but 1 in stereo or smaller, 3 without a single or centre-line speaker, or 0 without
            // an LFE channel.
            entry(resetPlacementEntry).visible =
                (layout <= chl::layoutStereo && v != 1) || (v == 3 && !centreLine) || (v == 0 && !lfe);
        }
    } else if (k && l) {
        // For a band that does not reach the layout, the reset replaces both submenus instead of
        // standing next to them.
        entry(resetPlacementEntry).visible = true;
        entry(placementEntry).visible = false;
        entry(speakersEntry).visible = false;
    }

    entry(gainQEntry).checked = gainQInteraction.get();
    entry(gainQEntry).visible = gainQInteractionChanged.hasHandlers() && focused;

    // Copy and paste go through bandCollection(), which yields nothing for a band without a
    // parameter set.
    const bool clipboard = r.parameterSet != nullptr;
    for (std::int32_t e : {cutEntry, copyEntry, pasteEntry})
        entry(e).visible = clipboard;
    if (clipboard) {
        const bool anyUsed = usedBandCount() > 0;
        entry(cutEntry).enabled = anyUsed;
        entry(copyEntry).enabled = anyUsed;
        entry(pasteEntry).enabled = canPaste();
    }

    entry(splitEntry).visible = splitSupport != nullptr && n >= 2 && focused;

    AbstractPluginParameter* enabledParameter = r.parameter(enabledSlot);
    // A band can be deleted only if it can be marked unused, either by a parameter of its own or
    // by an enabled parameter whose range goes up to 2, the unused state.
    entry(deleteEntry).visible =
        r.parameter(usedSlot) != nullptr || (enabledParameter != nullptr && enabledParameter->maxValue() == 2.0f);
    entry(deleteEntry).text = std::string("Delete") + (noFocus ? " All" : "");

    entry(deleteDisabledEntry).visible = noFocus && anyDisabled;

    // Separators depend on the final visibility of their neighbours, so nothing after this point
    // may show or hide a command.
    const auto shown = [&](std::int32_t e) { return entry(e).visible.get(); };
    entry(firstSeparator).visible = shown(selectAllEntry) && shown(enableEntry);
    entry(secondSeparator).visible = shown(invertEntry) && (shown(shapeEntry) || shown(slopeEntry));
    entry(thirdSeparator).visible = shown(cutEntry);
    entry(fourthSeparator).visible = shown(splitEntry) || shown(deleteEntry);
}

// Rebuilds one submenu from the focused band's parameter, with one child per whole parameter value
// that is offered. The submenu is hidden if there is no focus, no such parameter or fewer than two
// choices.
void EQController::fillValueSubmenu(std::int32_t index, std::int32_t slot)
{
    gui::MenuItem& entry = *bandMenuItems[std::size_t(index)];
    const std::int32_t focus = focusedBand.get();
    if (focus < 0 || focus >= std::int32_t(bands.size())) {
        entry.visible = false;
        return;
    }
    Curve& f = *bands[std::size_t(focus)];
    AbstractPluginParameter* p = f.parameter(slot);
    entry.visible = p != nullptr;
    entry.clear();
    if (p == nullptr)
        return;

    const std::int32_t layout = channelLayout();
    const std::int32_t channels = layoutChannelCount();
    bool layoutHasLfe = false;
    for (std::int32_t c = 0; c < channels; ++c)
        layoutHasLfe = layoutHasLfe || (chl::speakerDescriptor(layout, c) & chl::speakerLfe) != 0;
    // A chosen shape or slope is applied to all targets, so it is offered only if every selected
    // used band allows it. With none collected, nothing is filtered out.
    std::vector<Curve*> selectedUsed;
    for (Curve* band : usedBandsByFrequency())
        if (band->selected.get())
            selectedUsed.push_back(band);

    const std::int32_t current = std::int32_t(f.value(slot));
    // Rounding inwards keeps the loop within the parameter's range: limits of 0.5 and 3.2 would
    // give 1, 2 and 3.
    const std::int32_t first = std::int32_t(std::ceil(p->minValue()));
    const std::int32_t last = std::int32_t(std::floor(p->maxValue()));
    for (std::int32_t i = first; i <= last; ++i) {
        // Two numbers run side by side: i is the parameter's own value, used for the text and the
        // check mark, and t is the enum value, used for the filters and the tag. The range test
        // relies on the slots from shapeSlot to speakerSlot being numbered without a foreign slot
        // between them.
        const std::int32_t t =
            slot >= shapeSlot && slot <= speakerSlot ? roundAway(f.valueToEnum(slot, float(i))) : i;
        bool offered = true;
        std::string text = p->valueText(float(i));
        if (slot == shapeSlot) {
            for (Curve* band : selectedUsed)
                offered = offered && band->isShapeAllowed(t);
        } else if (slot == slopeSlot) {
            for (Curve* band : selectedUsed)
                offered = offered && band->isSlopeAllowed(t);
        } else if (slot == speakerSlot) {
            // Without an LFE channel, "all except LFE" already covers everything, so it takes the
            // plain name and speakersAll is dropped as a duplicate. Every other set must match at
            // least one channel of the layout.
            if (t == chl::speakersAllExceptLfe && !layoutHasLfe) {
                text = "All Speakers";
            } else if (t != chl::speakersAll || layoutHasLfe) {
                offered = false;
                for (std::int32_t c = 0; c < channels && !offered; ++c)
                    offered = chl::speakerMatchesAngle(chl::speakerDescriptor(layout, c), t);
            } else {
                offered = false;
            }
        }
        if (!offered)
            continue;
        auto* item = new gui::MenuItem(text);
        item->tag = t;
        item->checked = i == current;
        item->selected.setPrimaryHandler(this, &EQController::bandMenuCommand);
        entry.insertItem(entry.count(), item);
    }
    // A single remaining value is no choice, so the submenu disappears.
    entry.visible = entry.count() > 1;
}

// Handles clicks from both levels. An item found in bandMenuItems is a top-level entry, identified
// by its position; any other is looked up by its parent menu and carries its enum value in the
// tag.
void EQController::bandMenuCommand(void* sender)
{
    auto* chosen = static_cast<gui::MenuItem*>(sender);
    if (chosen == nullptr || bands.empty())
        return;
    const auto it = std::find(bandMenuItems.begin(), bandMenuItems.end(), chosen);
    if (it == bandMenuItems.end()) {
        for (std::int32_t e : {placementEntry, speakersEntry, shapeEntry, slopeEntry}) {
            if (std::size_t(e) >= bandMenuItems.size() || chosen->parentMenu() != bandMenuItems[std::size_t(e)])
                continue;
            const std::int32_t tag = chosen->tag.get();
            UpdateScope batch(*this);
            if (e == placementEntry) {
                setTargetsValue(placementSlot, tag);
                // Placements other than 2 need two sides, so selected bands on a single speaker
                // move to speaker set 1. Example: a band on the centre speaker that is given
                // placement 0 ends with speaker set 1 and placement 0.
                if (tag != 2)
                    for (Curve* band : bands)
                        if (band->selected.get() && isSingleSpeaker(band->speakerSet()))
                            band->setValue(speakerSlot, band->enumToValue(speakerSlot, 1.0f), 2);
            } else if (e == speakersEntry) {
                setTargetsValue(speakerSlot, tag);
                // The counterpart of the placement case: choosing a single speaker puts the
                // targets on placement 2, so the two settings never contradict each other
                // whichever is chosen last.
                if (isSingleSpeaker(tag))
                    setTargetsValue(placementSlot, 2);
            } else {
                setTargetsValue(e == shapeEntry ? shapeSlot : slopeSlot, tag);
            }
            notifyBandsChanged();
            return;
        }
        return;
    }
    switch (std::int32_t(it - bandMenuItems.begin())) {
    case selectAllEntry:
    case selectDisabledEntry: {
        const bool disabledOnly = *it == bandMenuItems[selectDisabledEntry];
        UpdateScope batch(*this);
        // Every band is assigned, so the old selection is replaced, not extended. Select All takes
        // enabled and disabled bands and deselects unused ones.
        for (Curve* band : bands)
            band->selected = disabledOnly ? band->bandState() == 0 : band->bandState() != 2;
        break;
    }
    case enableEntry: {
        UpdateScope batch(*this);
        // One value goes to all targets. If the reference band is enabled, a mixed group ends up
        // disabled as a whole instead of each band being flipped.
        setTargetsValue(enabledSlot, referenceBand().bandState() == 1 ? 0 : 1);
        notifyBandsChanged();
        break;
    }
    case invertEntry:
        invertTargetGains();
        break;
    case resetPlacementEntry: {
        UpdateScope batch(*this);
        setTargetsValue(speakerSlot, 1);
        setTargetsValue(placementSlot, 2);
        notifyBandsChanged();
        break;
    }
    case gainQEntry:
        gainQInteraction = !gainQInteraction.get();
        gainQInteractionChanged.notify(this);
        break;
    case cutEntry:
        // The copy has to come first, because copyTargets() skips unused bands and would find
        // nothing left after the deletion.
        copyTargets();
        deleteTargets(1);
        break;
    case copyEntry:
        copyTargets();
        break;
    case pasteEntry:
        pasteBands();
        break;
    case deleteEntry:
        deleteTargets(1);
        break;
    case deleteDisabledEntry:
        deleteDisabled();
        break;
    default:
        // Dynamics, spectral and split never show in this product.
        break;
    }
}

// Negates gain and range together so that the dynamic movement is mirrored along with the curve: a
// gain of 6 with a range of -3 becomes -6 with 3. Disabled targets are included; unused bands and
// those without gain are passed over.
void EQController::invertTargetGains()
{
    if (targetCount(1) == 0)
        return;
    {
        UpdateScope batch(*this);
        GenericPlugin* plugin = owningEditor->plugin;
        // Each beginEdit() needs its endEdit(), so the code between them must not return early.
        if (plugin != nullptr)
            plugin->beginEdit();
        const bool everyUsed = focusedBand.get() == -1;
        for (Curve* band : bands) {
            if (band->bandState() == 2 || !(everyUsed || band->selected.get()) || !band->hasGain())
                continue;
            for (std::int32_t slot : {gainSlot, rangeSlot})
                if (AbstractPluginParameter* p = band->parameter(slot))
                    band->setValue(slot, -p->value(), 2);
        }
        if (plugin != nullptr)
            plugin->endEdit();
        notifyBandsChanged();
    }
}

// Marks every disabled band as unused, whatever the selection is. That fits its menu entry, which
// is shown only when no band has the focus.
void EQController::deleteDisabled()
{
    if (usedBandCount() == 0)
        return;
    {
        UpdateScope batch(*this);
        GenericPlugin* plugin = owningEditor->plugin;
        if (plugin != nullptr)
            plugin->beginEdit();
        for (Curve* band : bands)
            if (band->bandState() == 0)
                band->setBandState(2);
        if (plugin != nullptr)
            plugin->endEdit();
        notifyBandsChanged();
    }
    // The anchor may have pointed at one of the removed bands, so it is dropped in any case.
    anchorBand = -1;
}

// Wraps the band's own parameters in a collection, so writing it out reads the band and loading
// into it changes the band directly. Returns null if the band has no parameter set or there is no
// plugin; callers must check.
std::unique_ptr<PresetParameterCollection> EQController::bandCollection(Curve& band)
{
    GenericPlugin* plugin = owningEditor->plugin;
    if (band.parameterSet == nullptr || plugin == nullptr)
        return nullptr;
    auto collection = std::make_unique<PresetParameterCollection>(plugin);
    collection->name = std::string(bandDocumentName);
    const int count = band.parameterSet->parameterCount();
    for (int i = 0; i < count; ++i)
        if (AbstractPluginParameter* p = band.parameterSet->parameter(i))
            collection->addParameter(p);
    return collection;
}

// Writes one document per target band, one after another, into a single text. pasteBands() reads
// them back in the same order, so the first copied band becomes the first pasted one.
void EQController::copyTargets()
{
    GenericPlugin* plugin = owningEditor->plugin;
    if (plugin == nullptr)
        return;
    const bool everyUsed = focusedBand.get() == -1;
    std::ostringstream stream;
    for (Curve* band : bands) {
        if (band->bandState() == 2 || !(everyUsed || band->selected.get()))
            continue;
        if (auto collection = bandCollection(*band))
            collection->writePresetDocument(stream, plugin->info().presetFormat, false);
    }
    userInterface().platformDelegate().setClipboardText(stream.str());
}

// Reads only the header of the first document, so no band is loaded while the menu opens. The
// first band serves merely as a pattern, which works because all band collections share one name.
// A true result does not promise that the rest of the text will load.
bool EQController::canPaste()
{
    GenericPlugin* plugin = owningEditor->plugin;
    if (plugin == nullptr || bands.empty())
        return false;
    const std::string text = userInterface().platformDelegate().clipboardText();
    if (text.empty() || text.size() > maxBandClipboardSize)
        return false;
    std::unique_ptr<PresetParameterCollection> collection = bandCollection(*bands.front());
    if (collection == nullptr)
        return false;
    CollectionPresetLoader loader(*collection);
    std::istringstream stream(text);
    ErrorResult result;
    loader.readHeaderFromStream(result, stream, plugin->info().presetFormat, std::string());
    return !result.failed();
}

// Replaces the targets with the bands on the clipboard. Each document is loaded into a free band,
// taken over by its curve and selected; the new bands are then moved aside if they cover an
// existing one. All of it happens within one edit.
void EQController::pasteBands()
{
    GenericPlugin* plugin = owningEditor->plugin;
    if (plugin == nullptr)
        return;
    const std::string text = userInterface().platformDelegate().clipboardText();
    // An oversized text is no band document: nothing is deleted or pasted.
    if (text.size() > maxBandClipboardSize)
        return;
    std::vector<Curve*> pasted;
    {
        UpdateScope batch(*this);
        plugin->beginEdit();
        // Deleting comes before the search for free bands, so the bands being replaced can take
        // the pasted ones.
        deleteTargets(0);
        std::istringstream stream(text);
        const std::int32_t version = plugin->info().presetFormat;
        while (stream.good()) {
            // Blank lines after the last document are no further document.
            stream >> std::ws;
            if (!stream.good())
                break;
            // A negative index means no band is free. The remaining documents are dropped, while
            // the bands pasted so far stay.
            const std::int32_t index = freeBandForResultKey(defaultResultKey(0));
            if (index < 0)
                break;
            Curve& band = *bands[std::size_t(index)];
            std::unique_ptr<PresetParameterCollection> collection = bandCollection(band);
            if (collection == nullptr)
                break;
            // A failed load puts the band's parameters back, so the band stays unused.
            ErrorResult result;
            // The position is compared only while the stream is good: at the end of the text,
            // tellg() can report failure instead of a position, and a last document that was read
            // properly must not count as empty.
            const std::streampos before = stream.tellg();
            if (!collection->loadPresetStream(result, stream, version)) {
                owningEditor->showErrorMessage("Could not paste EQ band", result);
                break;
            }
            // A load that read nothing would fill every free band from one document.
            if (stream.good() && stream.tellg() == before)
                break;
            // Passes the loaded parameter values on to the curve, which has to happen before its
            // state is tested and its values are compared in spreadPastedBands().
            for (std::int32_t slot = 0; slot < slotCount; ++slot)
                if (AbstractPluginParameter* p = band.parameter(slot))
                    band.setValue(slot, p->value(), 2);
            // A document that leaves its band unused pastes nothing.
            if (band.bandState() == 2)
                continue;
            band.selected = true;
            pasted.push_back(&band);
        }
        if (!pasted.empty())
            spreadPastedBands(pasted);
        // The loop above leaves with break, never return, so that this call is reached after a
        // failed load too.
        plugin->endEdit();
        notifyBandsChanged();
    }
}

// Shifts the pasted bands as a group along the frequency axis when the first of them lies on an
// existing band. It tries growing offsets upwards, then downwards, and takes the first at which no
// pasted handle touches another band's handle. If none fits, the bands stay where they are.
void EQController::spreadPastedBands(const std::vector<Curve*>& pasted)
{
    if (pasted.empty())
        return;
    std::vector<Curve*> others;
    for (Curve* band : usedBandsByFrequency())
        if (std::find(pasted.begin(), pasted.end(), band) == pasted.end())
            others.push_back(band);
    Curve& lead = *pasted.front();
    static constexpr std::int32_t comparedSlots[] = {frequencySlot, gainSlot, qSlot, shapeSlot, slopeSlot};
    // One and the same band must agree with the lead in all five values; matches spread over
    // several bands do not count.
    const bool onTop = std::any_of(others.begin(), others.end(), [&](Curve* other) {
        return std::all_of(std::begin(comparedSlots), std::end(comparedSlots), [&](std::int32_t s) {
            return std::fabs(other->value(s) - lead.value(s)) <= sameValue;
        });
    });
    if (!onTop)
        return;
    // The collision test reads handle positions, which must reflect the values just pasted.
    for (Curve* band : pasted)
        band->updateHandlePositions();
    for (Curve* band : others)
        band->updateHandlePositions();
    const float span = maxLogFrequency.get() - minLogFrequency.get();
    // Converts octaves to pixels. With 10 octaves across 500 px this gives 50 px per octave: an
    // offset of 0.25 moves handles 12.5 px and still collides with a band underneath, while 0.5
    // moves them 25 px and is clear.
    const float pixelsPerOctave = span != 0.0f ? plotWidth() / span : 0.0f;
    // The whole group has to stay within the parameter range; a single band leaving it ends the
    // search in that direction.
    const auto inRange = [&](float offset) {
        for (Curve* band : pasted) {
            AbstractPluginParameter* p = band->parameter(frequencySlot);
            const float f = band->value(frequencySlot) + offset;
            if (p != nullptr && (f < p->minValue() || f > p->maxValue()))
                return false;
        }
        return true;
    };
    // Tests the offset without changing any band. Only x is shifted, since a change of frequency
    // alone is taken to leave the handle's height as it is.
    const auto collides = [&](float offset) {
        const float dx = offset * pixelsPerOctave;
        for (Curve* band : pasted)
            for (Curve* other : others)
                if (std::fabs(band->handle.x + dx - other->handle.x) <= spreadClearance
                    && std::fabs(band->handle.y - other->handle.y) <= spreadClearance)
                    return true;
        return false;
    };
    for (float step : {spreadStep, -spreadStep}) {
        for (float offset = step; inRange(offset); offset += step) {
            if (collides(offset))
                continue;
            // One common offset keeps the distances between the pasted bands.
            for (Curve* band : pasted)
                band->setValue(frequencySlot, band->value(frequencySlot) + offset, 2);
            // Leaves both loops at once; a break would go on to the downward search and move the
            // bands a second time.
            return;
        }
    }
}
