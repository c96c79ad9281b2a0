#pragma once
// The MIDI controller map: for each of the 128 controller numbers the
// parameter (or extra controller target) it moves. The module keeps one global
// map that MIDI learn edits and that lives in "MidiControllerMap.klm"; every
// processor holds its own copy, refreshed from the global map when it changes.
//
// Entries are atomic so the processor's copy can be refreshed on the main
// thread while the audio thread looks controllers up.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/events/events.h"
#include "core/events/updated_object.h"

class BinaryDataReader;
class BinaryDataWriter;

// Something besides a parameter that a controller can move; the product may
// put such objects into the extra targets of its processor.
class MidiControllerTarget
{
public:
    virtual ~MidiControllerTarget() = default;
    // The controller's value, normalised to 0 ... 1.
    virtual void controllerChanged(float normalisedValue) = 0;
    // Shown in the editor's MIDI menu and MIDI learn prompt.
    virtual std::string name() const { return std::string(); }
};

class ControllerMapping : public UpdatedObject
{
public:
    static constexpr int controllerCount = 128;
    static constexpr std::int32_t unmapped = -1;
    // Entries from here on address the extra controller targets: base + k is
    // target k. Below it an entry is a parameter index.
    static constexpr std::int32_t extraTargetBase = 0x100000;
    static constexpr std::int32_t blockVersion = 1;
    static constexpr std::size_t blockSize = 8 + 4 * controllerCount;

    ControllerMapping();
    ~ControllerMapping() override;

    // Fired once per batch of changes, with the map as sender.
    NotifyEvent mappingChanged;

    // The entry of a controller; unmapped for numbers outside 0 ... 127.
    std::int32_t entry(int controller) const
    {
        if (controller < 0 || controller >= controllerCount)
            return unmapped;
        return entries[static_cast<std::size_t>(controller)].load(std::memory_order_relaxed);
    }
    // The first controller mapped to the target, or -1.
    int controllerFor(std::int32_t target) const;

    // Maps controller to target; the target's previous controller is freed, so
    // a target has at most one controller. controller -1 only frees the
    // target's controller; target -1 clears the controller. One notification
    // for the whole assignment. Controllers or targets out of range are ignored.
    void assign(int controller, std::int32_t target);
    // Every mapped entry becomes unmapped; one notification.
    void clearAll();

    // What an entry may address; entries outside are dropped on read and
    // refused by assign. Plain indices below parameterCount and extra targets
    // below extraTargetCount. By default every index of either kind passes.
    void setTargetLimits(std::int32_t parameterCount, std::int32_t extraTargetCount);
    bool isValidTarget(std::int32_t target) const;

    // The "KLCM" block: tag, version 1, 128 int32 entries.
    void write(BinaryDataWriter& writer) const;
    // A wrong tag changes nothing and gives false. Otherwise entries are read
    // in order until a read fails (the rest keep their values); entries that
    // address nothing valid are read as unmapped. One notification when
    // anything changed; true when the whole block was there.
    bool read(BinaryDataReader& reader);

    // Reads the map file; false for a missing file or a bad block.
    bool loadFile(const std::string& path);
    // Writes the block to a new file that then replaces the old one, creating
    // the folder when needed. A failed save leaves the old file as it was.
    bool saveFile(const std::string& path) const;

private:
    void setEntry(int controller, std::int32_t value);

    std::array<std::atomic<std::int32_t>, controllerCount> entries;
    DeferredNotification notification;
    std::int32_t parameterLimit = extraTargetBase;
    std::int32_t extraTargetLimit = extraTargetBase;
};

// The map file of a product: "MidiControllerMap.klm" in the product's
// settings folder (the maker's data folder, then the product folder name).
std::string midiControllerMapPath(std::string_view productFolderName);
