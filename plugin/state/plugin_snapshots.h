#pragma once
// Complete state snapshots of one instance: the undo ring and the two A/B
// compare slots. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/generic_plugin.h"
#include "plugin/presets/preset_state.h"

struct GenericPlugin::Snapshot
{
    std::string name;
    PresetState presetState;
    std::int32_t compareSlot = 0;
    std::vector<float> values;
    std::vector<std::string> extensionList;
    std::map<std::string, std::string> customValues;
};

// A fixed number of snapshots, never resized.
class GenericPlugin::SnapshotList
{
public:
    SnapshotList(GenericPlugin& plugin, std::int32_t count);
    virtual ~SnapshotList() = default;
    SnapshotList(const SnapshotList&) = delete;
    SnapshotList& operator=(const SnapshotList&) = delete;

    // Fills snapshot index from the plug-in's current state.
    void store(std::int32_t index, const std::string& name);

    std::int32_t count() const { return static_cast<std::int32_t>(snapshots.size()); }
    const Snapshot& operator[](std::int32_t index) const { return *snapshots[static_cast<std::size_t>(index)]; }
    GenericPlugin& plugin() const { return owner; }

private:
    GenericPlugin& owner;
    std::vector<std::unique_ptr<Snapshot>> snapshots;
};

class GenericPlugin::UndoHistory
{
public:
    static constexpr std::int32_t snapshotCount = 100;
    // One snapshot always holds the current state.
    static constexpr std::int32_t maxSteps = snapshotCount - 1;

    explicit UndoHistory(GenericPlugin& plugin, std::int32_t count = snapshotCount);
    virtual ~UndoHistory() = default;
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // Moves the current index by delta (-1 undo, +1 redo), switches to the
    // snapshot's A/B slot and recalls it.
    void step(std::int32_t delta);

    // The editor's operations on the ring.
    // Stores "Initial state" when nothing was recorded yet.
    void initialise();
    // Records the current state as a new step after an edit.
    void push();
    // False when no step is available.
    bool undo();
    bool redo();

    std::int32_t redoCount = 0;
    std::int32_t undoCount = 0;
    std::int32_t currentIndex = 0;

    SnapshotList& list() { return *snapshots; }
    const SnapshotList& list() const { return *snapshots; }

private:
    GenericPlugin& plugin;
    std::unique_ptr<SnapshotList> snapshots;
};

class GenericPlugin::CompareStates
{
public:
    explicit CompareStates(GenericPlugin& plugin);
    virtual ~CompareStates() = default;
    CompareStates(const CompareStates&) = delete;
    CompareStates& operator=(const CompareStates&) = delete;

    // Stores the current state into the current slot and makes slot current;
    // the caller recalls it.
    void select(std::int32_t slot);
    // Stores the current state into the other slot and clears the dirty flag.
    void copyToOther();

    // The editor's operations.
    // Fills both slots with the current state once.
    void initialise();
    // Switches to the other slot, recalls it and records an undo step.
    void switchSlot();

    std::int32_t currentSlot = 0; // 0 A, 1 B
    bool dirty = false;
    bool initialised = false;

    SnapshotList& list() { return *snapshots; }
    const SnapshotList& list() const { return *snapshots; }

private:
    GenericPlugin& plugin;
    std::unique_ptr<SnapshotList> snapshots;
};
