/*
 * Carries data between the two halves of an instance: parameter values, the controller map, MIDI
 * and meter resets go to the processor, while process state, parameter changes and program changes
 * come back. setHalves has to run before wireProcessor, which connects the processor and gives it
 * its first full set of values. Public entry points that touch both halves take the lock, except
 * syncMidiMapToProcessor, which like pushAllParametersLocked relies on its caller to hold it.
 */
#include "plugin/unified_plugin_adapter.h"

#include <cmath>
#include <mutex>

#include "core/threads/async_event_queue.h"
#include "core/io/binary_data.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_settings.h"

UnifiedPluginAdapter::UnifiedPluginAdapter() : lock(CriticalSection::create()) {}

// The order matters: the reset is requested while both halves exist, each half loses its pointer
// to this adapter before it is deleted, so neither can call back into it, and the lock goes last.
UnifiedPluginAdapter::~UnifiedPluginAdapter()
{
    // Producers deleted with the processor must leave the graph's lists alone.
    if (processorObject && processorObject->environment() != nullptr)
        processorObject->environment()->requestReset();
    if (pluginObject)
        pluginObject->setAdapter(nullptr);
    pluginObject.reset(); // unregisters the instance first
    if (processorObject)
        processorObject->setProcessorAdapter(nullptr);
    processorObject.reset();
    lock.reset();
}

// Tells the plug-in object about this adapter but not the processor, which is connected in
// wireProcessor. Without a new lock the one from the constructor stays.
void UnifiedPluginAdapter::setHalves(std::unique_ptr<GenericPlugin> plugin, std::unique_ptr<GenericPluginProcessor> processor,
    std::unique_ptr<CriticalSection> adapterLock)
{
    pluginObject = std::move(plugin);
    processorObject = std::move(processor);
    if (adapterLock)
        lock = std::move(adapterLock);
    if (pluginObject)
        pluginObject->setAdapter(this);
}

std::unique_ptr<GenericPluginProcessor> UnifiedPluginAdapter::replaceProcessor(
    std::unique_ptr<GenericPluginProcessor> processor)
{
    std::unique_ptr<GenericPluginProcessor> old = std::move(processorObject);
    processorObject = std::move(processor);
    // Detached before it is handed back, since the caller may keep it longer than this adapter
    // lives.
    if (old)
        old->setProcessorAdapter(nullptr);
    return old;
}

void UnifiedPluginAdapter::wireProcessor()
{
    if (!pluginObject || !processorObject)
        return;
    processorObject->setProcessorAdapter(this);
    if (wave::Environment* environment = processorObject->environment())
        environment->setSampleRate(pluginObject->sampleRate());
    {
        // Held for this scope alone: processorConnected runs after the release, so a call from
        // there into a locking method finds the lock free.
        std::lock_guard<ILock> guard(*lock);
        syncMidiMapToProcessor();
        pushAllParametersLocked(GenericPlugin::allParameters);
    }
    pluginObject->processorConnected();
}

void UnifiedPluginAdapter::pushAllParameters(std::int32_t command)
{
    std::lock_guard<ILock> guard(*lock);
    pushAllParametersLocked(command);
}

void UnifiedPluginAdapter::pushAllParametersLocked(std::int32_t command)
{
    if (!pluginObject || !processorObject)
        return;
    GenericPluginProcessor& p = *processorObject;
    p.beginEdit(); // the audio thread takes the whole state in one block
    // With 10 parameters on one side and 8 on the other, the first 8 are copied and the rest keep
    // their values.
    const int count = std::min(pluginObject->parameterCount(), p.parameterCount());
    for (int i = 0; i < count; ++i) {
        AbstractPluginParameter* source = pluginObject->parameter(i);
        AbstractPluginParameter* target = p.parameter(i);
        if (source != nullptr && target != nullptr)
            target->setValue(source->value(), GenericPluginProcessor::noEcho);
    }
    // Requested inside the edit group, so the reset belongs with the new values. Any other command
    // copies values without a reset.
    if (command == GenericPlugin::allParametersFullReset)
        p.requestFullReset();
    else if (command == GenericPlugin::allParametersPartialReset)
        p.requestPartialReset();
    p.endEdit();
}

bool UnifiedPluginAdapter::midiProgramChangesEnabled() const
{
    const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    return shared != nullptr && shared->midiProgramChangesOn();
}

const ControllerMapping* UnifiedPluginAdapter::globalControllerMapping() const
{
    return pluginObject ? pluginObject->globalControllerMapping() : nullptr;
}

void UnifiedPluginAdapter::syncMidiMapToProcessor()
{
    const ControllerMapping* global = globalControllerMapping();
    ControllerMapping* own = processorObject ? processorObject->ownControllerMapping() : nullptr;
    if (global == nullptr || own == nullptr)
        return;
    // The map crosses as bytes through a local stream, so each half keeps a map object of its own.
    // If either map is missing, nothing is changed.
    std::stringstream block;
    BinaryDataWriter writer(&block);
    global->write(writer);
    block.seekg(0);
    BinaryDataReader reader(&block);
    own->read(reader);
}

void UnifiedPluginAdapter::controllerMappingChanged()
{
    std::lock_guard<ILock> guard(*lock);
    syncMidiMapToProcessor();
}

void UnifiedPluginAdapter::sendMidiMessage(const MidiRecord& message)
{
    std::lock_guard<ILock> guard(*lock);
    if (!processorObject)
        return;
    GenericPluginProcessor& p = *processorObject;
    // The message is queued for processing when there is no state parameter or its value rounds to
    // 0: 0.4 lets it through, 0.6 holds it back. The display queue gets it either way.
    bool process = true;
    if (AbstractPluginParameter* state = p.midiStateParameter())
        process = std::lround(state->value()) == 0;
    if (process)
        p.midiQueue().push(message); // a full queue drops it
    if (LockFreeQueue<MidiRecord>* display = p.displayEventQueue())
        display->push(message);
}

void UnifiedPluginAdapter::parameterChanged(std::int32_t index)
{
    std::lock_guard<ILock> guard(*lock);
    if (!pluginObject)
        return;
    // A negative index is a command for the whole set: all values go to the processor, then each
    // one is reported singly. An index from 0 up is just reported; the processor is not set here.
    if (index < 0) {
        pushAllParametersLocked(index);
        const int count = pluginObject->parameterCount();
        for (int i = 0; i < count; ++i)
            if (AbstractPluginParameter* p = pluginObject->parameter(i))
                automateParameter(i, p->value());
    } else if (AbstractPluginParameter* p = pluginObject->parameter(index)) {
        automateParameter(index, p->value());
    }
}

// Emptying the text is not enough: the end-of-data or fail flag left by the last read would make
// the next write fail, so the flags are cleared too.
void UnifiedPluginAdapter::rewind()
{
    exchange.str(std::string());
    exchange.clear();
}

// Resets go over first, so the process state fetched next is written after they were applied. Both
// trips share one stream, hence the rewind before each.
void UnifiedPluginAdapter::exchangeRealTimeData(std::int32_t)
{
    std::lock_guard<ILock> guard(*lock);
    if (!pluginObject || !processorObject)
        return;
    {
        rewind();
        BinaryDataWriter writer(&exchange);
        pluginObject->writeMeterResets(writer);
        exchange.seekg(0);
        BinaryDataReader reader(&exchange);
        processorObject->applyMeterResets(reader);
    }
    {
        rewind();
        BinaryDataWriter writer(&exchange);
        processorObject->writeProcessState(writer);
        exchange.seekg(0);
        BinaryDataReader reader(&exchange);
        pluginObject->readProcessData(reader);
    }
}

void UnifiedPluginAdapter::sendGenericData(std::int32_t id, std::intptr_t value)
{
    std::lock_guard<ILock> guard(*lock);
    if (processorObject)
        processorObject->receiveGenericData(id, value);
}

// Bank and program share one integer: bank 2, program 5 is posted as 2 * 256 + 5 = 517. The mask
// keeps the program out of the bank's bits.
void UnifiedPluginAdapter::programChangeReceived(std::int32_t bank, std::int32_t program)
{
    if (!pluginObject || !midiProgramChangesEnabled())
        return;
    // Loading a program reads files: never on the audio thread. Without a
    // queue to the main thread the change is dropped.
    if (AsyncEventQueue* queue = pluginObject->asyncQueue())
        queue->post(GenericPlugin::asyncProgramChange, (std::intptr_t(bank) << 8) | (program & 0xFF));
}

void UnifiedPluginAdapter::notifyInterface(std::int32_t controller)
{
    if (pluginObject)
        pluginObject->notifyEditor(GenericPlugin::midiActivity, controller);
}

// Takes no lock, unlike parameterChanged, and reports the value the processor holds, not the
// plug-in object's.
void UnifiedPluginAdapter::processorParameterChanged(std::int32_t index)
{
    if (!processorObject)
        return;
    if (AbstractPluginParameter* p = processorObject->parameter(index))
        automateParameter(index, p->value());
}
