// Two threads on one processor, as a host drives it: the main thread automates
// every parameter, pushes whole states and reads latency and display data,
// while the audio thread processes with transport and MIDI controllers that
// move parameters. Run under ThreadSanitizer it must report nothing.
#include "core/io/binary_data.h"
#include "engine/quellix_test_host.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/midi/midi_record.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using testsupport::programme;

// The heaviest settings would make the sanitizer run crawl; they get their
// own tests. Oversampling stays at 4x or below here.
float automationValue(const AbstractPluginParameter& parameter, float normalised, int index)
{
    if (index == QuellixParameters::paramOversampling)
        return std::min(parameter.denormalise(normalised), 2.0f);
    return parameter.denormalise(normalised);
}

TEST(QuellixThreadRace, MainThreadAutomatesWhileTheAudioThreadProcesses)
{
    for (int layout : {chl::layoutStereo}) {
        SCOPED_TRACE(layout);
        QuellixProcessor p(layout);
        p.environment()->setSampleRate(48000.0f);
        p.reset();
        // Controller 7 moves Threshold from the audio thread.
        p.ownControllerMapping()->assign(7, QuellixParameters::paramThreshold);

        const int channels = p.layoutChannelCount();
        const int frames = 128;
        const int blocks = 128;
        const auto in = programme(channels, std::size_t(frames), 48000.0f);
        std::atomic<int> processed{0};
        std::atomic<bool> stop{false};

        std::thread audio([&] {
            testsupport::MxcsrGuard guard;
            std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(std::size_t(frames), 0.0f));
            std::vector<const float*> ins;
            std::vector<float*> outs;
            for (int c = 0; c < channels; ++c) {
                ins.push_back(in[std::size_t(c)].data());
                outs.push_back(out[std::size_t(c)].data());
            }
            for (int k = 0; k < blocks; ++k) {
                p.setTransport(120.0f, float(k) * 0.1f, std::int64_t(k) * frames, true);
                p.midiQueue().push(MidiRecord{0xB0, 7, std::uint8_t(k % 128), k % frames});
                p.process(ins.data(), channels, outs.data(), channels, frames, nullptr);
                processed.store(k + 1);
            }
            stop.store(true);
        });

        testsupport::TestRandom random(uint32_t(layout) + 3);
        std::int64_t latencySum = 0;
        int rounds = 0;
        int seen = -1;
        while (!stop.load()) {
            // One round per processed block, as a host's automation runs.
            const int now = processed.load();
            if (now == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = now;
            // Automation of every parameter, one at a time.
            for (int i = 0; i < p.parameterCount(); ++i)
                if (AbstractPluginParameter* parameter = p.parameter(i))
                    parameter->setValue(automationValue(*parameter, float(random.next()) / 32767.0f, i),
                        GenericPluginProcessor::noEcho);
            latencySum += p.latency();
            // A whole state at once, inside an edit group.
            p.beginEdit();
            for (int i = 0; i < p.parameterCount(); ++i)
                if (AbstractPluginParameter* parameter = p.parameter(i))
                    parameter->setValue(automationValue(*parameter, float(random.next()) / 32767.0f, i),
                        GenericPluginProcessor::noEcho);
            p.requestPartialReset();
            p.endEdit();
            // The display-data exchange.
            std::stringstream stream;
            BinaryDataWriter writer(&stream);
            p.writeProcessState(writer);
            ++rounds;
        }
        audio.join();
        EXPECT_EQ(processed.load(), blocks);
        EXPECT_GT(rounds, 0);
        EXPECT_GE(latencySum, 0);
    }
}

} // namespace
