/*
 * Turns each adapter callback into a small comparable record, so that a test can check which calls
 * were made, in what order and with which arguments. Callbacks append under a mutex and the test
 * drains the list under the same one, so they may come from different threads.
 */
#pragma once
// A host adapter that records every call the plug-in object makes of it, for
// tests of the plug-in object and of editors.
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plugin/generic_plugin.h"

namespace testsupport {

struct AdapterCall
{
    std::string operation;
    std::int32_t index = 0;
    float value = 0.0f;
    // Compares value exactly, with no tolerance, so expected floats must match the recorded ones.
    bool operator==(const AdapterCall&) const = default;
};

// Lets GoogleTest print readable calls when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const AdapterCall& c)
{
    return os << c.operation << "(" << c.index << ", " << c.value << ")";
}

class RecordingAdapter : public GenericPlugin::Adapter
{
public:
    void performEdit(std::int32_t index, float value) override { add("performEdit", index, value); }
    void controllerMappingChanged() override { add("controllerMappingChanged"); }
    void endEdit(std::int32_t index) override { add("endEdit", index); }
    void latencyChanged() override { add("latencyChanged"); }
    // Packs the message into index: status 0x90 with data 60 and 100 is recorded as 0x903C64.
    void sendMidiMessage(const MidiRecord& m) override { add("sendMidiMessage", m.status << 16 | m.data1 << 8 | m.data2); }
    void parameterChanged(std::int32_t index) override { add("parameterChanged", index); }
    void presetNameChanged(std::int32_t what) override { add("presetNameChanged", what); }
    void exchangeRealTimeData(std::int32_t ms) override { add("exchangeRealTimeData", ms); }
    // Only the id is kept; the second argument is dropped.
    void sendGenericData(std::int32_t id, std::intptr_t) override { add("sendGenericData", id); }
    void beginEdit(std::int32_t index) override { add("beginEdit", index); }
    void automateParameter(std::int32_t index, float value) override { add("automateParameter", index, value); }

    // Returns the calls since the previous take and leaves the list empty, so each check sees only
    // new ones.
    std::vector<AdapterCall> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(calls, {});
    }

private:
    void add(const char* op, std::int32_t index = 0, float value = 0.0f)
    {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back({op, index, value});
    }
    std::mutex mutex;
    std::vector<AdapterCall> calls;
};

} // namespace testsupport
