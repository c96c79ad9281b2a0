#pragma once
// A small offline host: one product instance (plug-in object and processor
// joined by the adapter base, as a format adapter joins them), driven block
// by block from memory. Test and demo tooling, not a product feature.
#include "engine/quellix_plugin.h"
#include "engine/quellix_processor.h"
#include "plugin/unified_plugin_adapter.h"

#include <cstdint>
#include <string>
#include <vector>

class OfflineHost : public UnifiedPluginAdapter
{
public:
    OfflineHost(std::int32_t layout, float sampleRate);

    // Host automation of one parameter (stored value), on both halves.
    void automate(int index, float value);
    // The same by the parameter's plain value (dB, ratio, ms ...).
    void automatePlain(const AbstractPluginParameter& parameter, float plain);

    // Processes every channel's buffer in place, in blocks of at most maxBlock.
    void process(std::vector<std::vector<float>>& channels, int maxBlock = 256);

    QuellixPlugin& quellixPlugin() const { return *static_cast<QuellixPlugin*>(plugin()); }
    QuellixProcessor& quellixProcessor() const { return *static_cast<QuellixProcessor*>(processor()); }
    std::int32_t latency() const;
    int channelCount() const { return channels; }

    // GenericPlugin::Adapter: a host that records nothing.
    void performEdit(std::int32_t, float) override {}
    void endEdit(std::int32_t) override {}
    void beginEdit(std::int32_t) override {}
    void latencyChanged() override {}
    void presetNameChanged(std::int32_t) override {}
    void automateParameter(std::int32_t, float) override {}

private:
    int channels;
};

// Loudness of a programme (ITU-R BS.1770 gating, integrated), LUFS; -180 for silence.
double integratedLoudness(const std::vector<std::vector<float>>& channels, float sampleRate);
// Peak level in dBFS; -180 for silence.
double peakLevel(const std::vector<std::vector<float>>& channels);
