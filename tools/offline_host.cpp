/*
 * Runs one plug-in instance over sample buffers in memory and measures such buffers. The
 * constructor builds both halves for one layout and joins them; after that, parameter changes go
 * to both halves, while audio passes through the processor alone. Buffers hold one vector per
 * channel and are overwritten by processing, so a caller who needs the input must keep a copy. The
 * two measuring functions use no host and accept any buffers of that shape.
 */
#include "tools/offline_host.h"

#include "core/channel_layout.h"
#include "dsp/meters/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <memory>

// layout indexes the channel count table directly, so it must be a valid layout number.
OfflineHost::OfflineHost(std::int32_t layout, float sampleRate) : channels(chl::layoutChannelCounts[layout])
{
    std::unique_ptr<QuellixPlugin> plugin = createQuellixPlugin(layout);
    plugin->setSampleRate(sampleRate);
    // Ownership of both halves moves to the base here, so the local plugin pointer is empty
    // afterwards.
    setHalves(std::move(plugin), std::make_unique<QuellixProcessor>(layout));
    wireProcessor();
}

void OfflineHost::automate(int index, float value)
{
    // Through the parameters, as a host adapter does: each half stores its
    // copy first, then its owner hears of the change (the processor queues it
    // and updates the latency from the stored value).
    if (AbstractPluginParameter* p = plugin()->parameter(index))
        p->setValue(value, GenericPlugin::fromHost);
    if (AbstractPluginParameter* p = processor()->parameter(index))
        p->setValue(value, GenericPluginProcessor::noEcho);
}

// The parameter serves only for its index and its conversion from plain to stored value; the
// change itself goes through automate.
void OfflineHost::automatePlain(const AbstractPluginParameter& parameter, float plain)
{
    automate(parameter.index(), parameter.plainToValue(plain));
}

std::int32_t OfflineHost::latency() const
{
    return quellixProcessor().latency();
}

void OfflineHost::process(std::vector<std::vector<float>>& buffers, int maxBlock)
{
    // The first channel sets the length, so the others must be at least as long. maxBlock must be
    // positive for pos to advance; 1000 samples at 256 run as 256, 256, 256 and 232.
    const std::size_t length = buffers.empty() ? 0 : buffers[0].size();
    std::vector<const float*> in(buffers.size());
    std::vector<float*> out(buffers.size());
    for (std::size_t pos = 0; pos < length;) {
        const int n = int(std::min<std::size_t>(std::size_t(maxBlock), length - pos));
        for (std::size_t c = 0; c < buffers.size(); ++c) {
            in[c] = buffers[c].data() + pos;
            out[c] = buffers[c].data() + pos;
        }
        processor()->process(in.data(), int(in.size()), out.data(), int(out.size()), n, nullptr);
        pos += std::size_t(n);
    }
}

double peakLevel(const std::vector<std::vector<float>>& channels)
{
    float peak = 0.0f;
    for (const std::vector<float>& c : channels)
        for (float x : c)
            peak = std::max(peak, std::fabs(x));
    // A sample peak of 0.5 gives about -6.02 dB; the fixed floor avoids the logarithm of zero.
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -180.0;
}

double integratedLoudness(const std::vector<std::vector<float>>& channels, float sampleRate)
{
    // K-weighting, then mean squares of 400 ms blocks every 100 ms, summed
    // over channels (front channels weigh 1), gated at -70 LUFS and then 10 LU
    // below the ungated mean.
    double k[10];
    LoudnessMeter::KFilter::design(double(sampleRate), k);
    const std::size_t length = channels.empty() ? 0 : channels[0].size();
    std::vector<double> power(length, 0.0);
    for (const std::vector<float>& c : channels) {
        double s[4] = {0, 0, 0, 0}; // direct form I states of the two sections
        double t[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < length; ++i) {
            const double x = c[i];
            // s holds the last two inputs, then the last two outputs, newest first. The older
            // value of each pair must be shifted before the newer is replaced.
            const double y = k[0] * x + k[1] * s[0] + k[2] * s[1] - k[3] * s[2] - k[4] * s[3];
            s[1] = s[0];
            s[0] = x;
            s[3] = s[2];
            s[2] = y;
            const double z = k[5] * y + k[6] * t[0] + k[7] * t[1] - k[8] * t[2] - k[9] * t[3];
            t[1] = t[0];
            t[0] = y;
            t[3] = t[2];
            t[2] = z;
            power[i] += z * z;
        }
    }
    // At 48 kHz these are 19200 and 4800 samples, so one second yields 7 overlapping blocks. Only
    // whole windows count, and input shorter than one ends as -180.
    const std::size_t window = std::size_t(sampleRate * 0.4f), hop = std::size_t(sampleRate * 0.1f);
    std::vector<double> blocks;
    for (std::size_t start = 0; start + window <= length; start += hop) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            sum += power[i];
        blocks.push_back(sum / double(window));
    }
    auto lufs = [](double meanSquare) { return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10(meanSquare) : -180.0; };
    // Averages the mean squares, not the decibel values, of the blocks strictly above the gate; 0
    // means none passed.
    auto gatedMean = [&](double gate) {
        double sum = 0.0;
        int n = 0;
        for (double b : blocks)
            if (lufs(b) > gate) {
                sum += b;
                ++n;
            }
        return n > 0 ? sum / n : 0.0;
    };
    const double ungated = gatedMean(-70.0);
    if (ungated <= 0.0)
        return -180.0;
    // An ungated mean of -20 LUFS sets the gate to -30. The loudest block is never below the mean,
    // so at least one block passes.
    return lufs(gatedMean(lufs(ungated) - 10.0));
}
