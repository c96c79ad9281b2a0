/*
 * Keeps which target each MIDI controller drives, as one atomic entry per controller, and stores
 * that table in a small tagged file. Changes by assign, clearAll, setTargetLimits and read end in
 * setEntry, which triggers the change notification only if a value really differs. The target
 * limits decide which targets may be entered, so they should be set before a file is loaded:
 * targets beyond them are dropped.
 */
#include "plugin/midi/controller_mapping.h"

#include <algorithm>
#include <sstream>

#include "core/io/binary_data.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace {

constexpr char blockTag[] = "KLCM";
constexpr char mapFileName[] = "MidiControllerMap.klm";

} // namespace

ControllerMapping::ControllerMapping() : notification(*this, mappingChanged, this)
{
    // Stored directly, so every entry has a defined value before setEntry compares with it.
    for (auto& e : entries)
        e.store(unmapped, std::memory_order_relaxed);
    clearAll();
}

ControllerMapping::~ControllerMapping() = default;

int ControllerMapping::controllerFor(std::int32_t target) const
{
    for (int c = 0; c < controllerCount; ++c)
        if (entry(c) == target)
            return c;
    return -1;
}

// The controller index is not checked here; callers stay within 0 to controllerCount - 1.
void ControllerMapping::setEntry(int controller, std::int32_t value)
{
    auto& e = entries[static_cast<std::size_t>(controller)];
    if (e.load(std::memory_order_relaxed) == value)
        return;
    e.store(value, std::memory_order_relaxed);
    notification.trigger();
}

// Moves a target rather than doubling it: if controller 7 has target 12, assign(20, 12) frees 7
// and gives 12 to 20. With controller -1 the target just loses its controller. Arguments out of
// range change nothing.
void ControllerMapping::assign(int controller, std::int32_t target)
{
    if (controller < -1 || controller >= controllerCount || !isValidTarget(target))
        return;
    if (controller != -1 && entry(controller) == target)
        return;
    UpdateScope group(*this);
    // A target has at most one controller.
    if (target != unmapped) {
        const int previous = controllerFor(target);
        if (previous >= 0)
            setEntry(previous, unmapped);
    }
    if (controller != -1)
        setEntry(controller, target);
}

void ControllerMapping::clearAll()
{
    UpdateScope group(*this);
    for (int c = 0; c < controllerCount; ++c)
        setEntry(c, unmapped);
}

// The new limits are stored first, since isValidTarget tests against them. Lowering the parameter
// count from 40 to 30 unmaps a controller that had target 35.
void ControllerMapping::setTargetLimits(std::int32_t parameterCount, std::int32_t extraTargetCount)
{
    parameterLimit = std::clamp(parameterCount, 0, extraTargetBase);
    extraTargetLimit = std::clamp(extraTargetCount, 0, extraTargetBase);
    UpdateScope group(*this);
    for (int c = 0; c < controllerCount; ++c)
        if (!isValidTarget(entry(c)))
            setEntry(c, unmapped);
}

bool ControllerMapping::isValidTarget(std::int32_t target) const
{
    if (target == unmapped)
        return true;
    if (target >= 0 && target < extraTargetBase)
        return target < parameterLimit;
    // Subtracting the base, instead of adding it to the limit, cannot overflow.
    return target >= extraTargetBase && target - extraTargetBase < extraTargetLimit;
}

void ControllerMapping::write(BinaryDataWriter& writer) const
{
    writer.writeSignature(blockTag, blockVersion);
    for (int c = 0; c < controllerCount; ++c)
        writer.writeInt32(entry(c));
}

// A wrong signature leaves the mapping untouched. If the data ends early, the entries read so far
// stay and the result is false.
bool ControllerMapping::read(BinaryDataReader& reader)
{
    if (!reader.checkSignature(blockTag))
        return false;
    UpdateScope group(*this);
    for (int c = 0; c < controllerCount; ++c) {
        std::int32_t value = reader.readInt32();
        if (!reader.good())
            break;
        // A damaged or foreign file must never make the audio thread address
        // a parameter that does not exist.
        if (!isValidTarget(value))
            value = unmapped;
        setEntry(c, value);
    }
    return reader.good();
}

bool ControllerMapping::loadFile(const std::string& path)
{
    BinaryFileReader reader(path);
    if (!reader.good())
        return false;
    return read(reader);
}

bool ControllerMapping::saveFile(const std::string& path) const
{
    // The block is built in memory first, so a failure there leaves the existing file as it was.
    std::ostringstream bytes;
    BinaryDataWriter writer(&bytes);
    write(writer);
    if (!writer.good())
        return false;
    const std::string folder = getFolderPart(path);
    if (!folder.empty() && !createDirectories(folder))
        return false;
    return writeFileAtomically(path, bytes.str());
}

std::string midiControllerMapPath(std::string_view productFolderName)
{
    // The file name is appended as it is, so the folder must end with a separator.
    return getMakerDataFolder(productFolderName) + mapFileName;
}
