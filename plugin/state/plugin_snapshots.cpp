/*
 * Captures and restores complete instance states for undo and A/B comparison. SnapshotList::store
 * copies the live state into a slot, and recallSnapshot writes a slot back and tells the editor.
 * The undo ring and the compare slots depend on each other: an undo step may switch the slot, and
 * switching slots records an undo step. Creating the lists captures nothing, so initialise has to
 * fill them before they are used.
 */
#include "plugin/state/plugin_snapshots.h"

#include <algorithm>

// At least one snapshot exists, so the ring's modulo never divides by zero.
GenericPlugin::SnapshotList::SnapshotList(GenericPlugin& plugin, std::int32_t count) : owner(plugin)
{
    snapshots.resize(static_cast<std::size_t>(std::max(count, 1)));
    for (auto& s : snapshots)
        s = std::make_unique<Snapshot>();
}

void GenericPlugin::SnapshotList::store(std::int32_t index, const std::string& name)
{
    if (index < 0 || index >= count())
        return;
    Snapshot& s = *snapshots[static_cast<std::size_t>(index)];
    s.name = name;
    if (const PresetState* state = owner.presetState())
        s.presetState.assign(*state);
    s.compareSlot = owner.compareSlot();
    getParameterValues(owner.mainCollection(), s.values);
    s.extensionList = owner.extensionList();
    s.customValues = owner.customValues();
}

// --- Recall --------------------------------------------------------------------

void GenericPlugin::recallSnapshot(const Snapshot& snapshot)
{
    beginEdit();
    setParameterValues(mainParameters, snapshot.values, 0);
    markAllParametersChanged();
    endEdit();

    if (PresetState* state = presetState()) {
        // Must be compared before assign overwrites the old path. The preset notifications go out
        // only when the path differs.
        const bool otherPreset = state->path.get() != snapshot.presetState.path.get();
        state->assign(snapshot.presetState);
        if (otherPreset) {
            if (hostAdapter != nullptr)
                hostAdapter->presetNameChanged(0);
            notifyEditor(presetLoaded, 0);
        }
    }

    extensions = snapshot.extensionList;
    notifyEditor(snapshotRecalled, 0);

    customValueMap.clear();
    customValueMap.insert(snapshot.customValues.begin(), snapshot.customValues.end());
    notifyEditor(customValuesChanged, 0);
}

// --- Undo history --------------------------------------------------------------

GenericPlugin::UndoHistory::UndoHistory(GenericPlugin& plugin, std::int32_t count)
    : plugin(plugin), snapshots(std::make_unique<SnapshotList>(plugin, count))
{
}

void GenericPlugin::UndoHistory::step(std::int32_t delta)
{
    const std::int32_t count = snapshots->count();
    // Wraps in both directions, even though % can give a negative result: from index 0 in a ring
    // of 100, a step of -1 gives 99.
    currentIndex = ((count + delta + currentIndex) % count + count) % count;
    const Snapshot& snapshot = (*snapshots)[currentIndex];
    CompareStates* compare = plugin.compareStates();
    // Has to precede the recall: select saves the live state into the slot being left, and the
    // recall then overwrites that state.
    if (compare != nullptr)
        compare->select(snapshot.compareSlot);
    plugin.recallSnapshot(snapshot);
    if (compare != nullptr)
        compare->dirty = true;
}

void GenericPlugin::UndoHistory::initialise()
{
    if (undoCount == 0 && redoCount == 0 && currentIndex == 0)
        snapshots->store(0, "Initial state");
}

// Call after the edit, since the new state is what gets stored. When the ring is full, the oldest
// snapshot is overwritten. Of 100 snapshots one is the current state, so undoCount stops at 99.
// Redo steps are lost.
void GenericPlugin::UndoHistory::push()
{
    currentIndex = (currentIndex + 1) % snapshots->count();
    snapshots->store(currentIndex, std::string());
    redoCount = 0;
    undoCount = std::min(undoCount + 1, snapshots->count() - 1);
    if (CompareStates* compare = plugin.compareStates())
        compare->dirty = true;
}

// Moves one step from the undo count to the redo count: after three pushes, one undo leaves 2 and
// 1.
bool GenericPlugin::UndoHistory::undo()
{
    if (undoCount < 1)
        return false;
    step(-1);
    --undoCount;
    redoCount = std::min(redoCount + 1, snapshots->count() - 1);
    return true;
}

bool GenericPlugin::UndoHistory::redo()
{
    if (redoCount < 1)
        return false;
    step(1);
    --redoCount;
    undoCount = std::min(undoCount + 1, snapshots->count() - 1);
    return true;
}

// --- Compare states --------------------------------------------------------------

GenericPlugin::CompareStates::CompareStates(GenericPlugin& plugin)
    : plugin(plugin), snapshots(std::make_unique<SnapshotList>(plugin, 2))
{
}

void GenericPlugin::CompareStates::select(std::int32_t slot)
{
    if (slot == currentSlot || slot < 0 || slot > 1)
        return;
    // Store before changing currentSlot, because the snapshot also records the plug-in's compare
    // slot, which is read from there.
    snapshots->store(currentSlot, std::string());
    currentSlot = slot;
}

void GenericPlugin::CompareStates::copyToOther()
{
    snapshots->store((currentSlot + 1) % 2, std::string());
    dirty = false;
}

// The flag keeps a later call from overwriting slots that already differ.
void GenericPlugin::CompareStates::initialise()
{
    if (initialised)
        return;
    snapshots->store(currentSlot, std::string());
    copyToOther();
    initialised = true;
}

// The undo step comes last, so it records the recalled state together with the new slot. push also
// marks the compare states dirty.
void GenericPlugin::CompareStates::switchSlot()
{
    select((currentSlot + 1) % 2);
    plugin.recallSnapshot((*snapshots)[currentSlot]);
    if (UndoHistory* history = plugin.undoHistory())
        history->push();
}

// --- Plug-in side ------------------------------------------------------------------

void GenericPlugin::createSnapshotLists()
{
    undo = std::make_unique<UndoHistory>(*this);
    compare = std::make_unique<CompareStates>(*this);
}

// Gives slot A as long as no compare states exist.
std::int32_t GenericPlugin::compareSlot() const
{
    return compare != nullptr ? compare->currentSlot : 0;
}
