// The project's main job: renders a test programme through the product
// processor, as a host would (through the adapter), with a few named
// settings, writes each result as a WAV file and prints its levels.
//
//     quellix-demo [output folder]      (default: demo-output)
#include "tools/offline_host.h"

#include "core/channel_layout.h"
#include "core/random.h"
#include "plugin/quellix_value_types.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr float sampleRate = 48000.0f;
constexpr float seconds = 10.0f;

using Programme = std::vector<std::vector<float>>;

// A drum-like pattern at 120 BPM (kick on every beat, snare on 2 and 4,
// hats on eighths) over a sustained chord, in stereo.
Programme testProgramme()
{
    const std::size_t n = std::size_t(sampleRate * seconds);
    Programme p(2, std::vector<float>(n, 0.0f));
    RandomGenerator random(20261214);
    auto noise = [&] { return float(random.next()) / 16383.5f - 1.0f; };
    const double beat = 0.5;
    const double tau = 2.0 * std::numbers::pi;
    double kickPhase = 0.0;
    float hatLast = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / sampleRate;
        const double inBeat = std::fmod(t, beat);
        const int beatIndex = int(t / beat);
        // Kick: a falling sine with a fast decay.
        const double kickFreq = 50.0 + 110.0 * std::exp(-inBeat * 30.0);
        kickPhase += tau * kickFreq / sampleRate;
        const float kick = float(0.9 * std::sin(kickPhase) * std::exp(-inBeat * 9.0));
        // Snare on beats 2 and 4.
        float snare = 0.0f;
        if (beatIndex % 2 == 1)
            snare = float((0.45 * noise() + 0.25 * std::sin(tau * 190.0 * inBeat)) * std::exp(-inBeat * 22.0));
        // Hats on eighths: differentiated noise.
        const double inEighth = std::fmod(t, beat * 0.5);
        const float white = noise();
        const float hat = float(0.12 * double(white - hatLast) * std::exp(-inEighth * 60.0));
        hatLast = white;
        // Sustained A minor chord with a slow swell.
        const double swell = 0.6 + 0.4 * std::sin(tau * 0.1 * t);
        const double chordL = std::sin(tau * 220.0 * t) + std::sin(tau * 261.63 * t) + std::sin(tau * 329.63 * t);
        const double chordR = std::sin(tau * 220.4 * t) + std::sin(tau * 261.9 * t) + std::sin(tau * 329.2 * t);
        // Peaks near -1 dBFS.
        p[0][i] = 0.45f * (kick + 0.8f * snare + hat + float(0.06 * swell * chordL));
        p[1][i] = 0.45f * (kick + snare + 0.7f * hat + float(0.06 * swell * chordR));
    }
    return p;
}

bool writeWav(const std::filesystem::path& path, const Programme& p)
{
    SF_INFO info{};
    info.samplerate = int(sampleRate);
    info.channels = int(p.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const std::size_t n = p[0].size();
    std::vector<float> interleaved(n * p.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < p.size(); ++c)
            interleaved[i * p.size() + c] = p[c][i];
    const sf_count_t written = sf_writef_float(file, interleaved.data(), sf_count_t(n));
    return sf_close(file) == 0 && written == sf_count_t(n);
}

// Smallest and largest level change (dB, output over input) over 50 ms
// windows where the input is above -50 dBFS, the output aligned by the latency.
void gainChangeRange(const Programme& in, const Programme& out, int latency, double& lowest, double& highest)
{
    const std::size_t window = std::size_t(sampleRate * 0.05f);
    lowest = 1e9;
    highest = -1e9;
    for (std::size_t start = 0; start + window + std::size_t(latency) <= in[0].size(); start += window) {
        double a = 0.0, b = 0.0;
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = start; i < start + window; ++i) {
                a += double(in[c][i]) * in[c][i];
                b += double(out[c][i + std::size_t(latency)]) * out[c][i + std::size_t(latency)];
            }
        const double levelIn = 10.0 * std::log10(a / double(window * in.size()) + 1e-30);
        if (levelIn < -50.0 || b <= 0.0)
            continue;
        const double change = 10.0 * std::log10(b / a);
        lowest = std::min(lowest, change);
        highest = std::max(highest, change);
    }
    if (lowest > highest)
        lowest = highest = 0.0;
}

struct Setting
{
    std::string name;
    std::function<void(OfflineHost&)> apply;
};

void selectStyle(OfflineHost& host, int style)
{
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            host.automate(QuellixParameters::paramStyle, float(position));
}

std::vector<Setting> settings()
{
    static const char* const names[compressorStyleCount] = {
        "clean", "classic", "opto", "vocal", "mastering", "bus", "punch", "pumping",
        "smooth", "versatile", "vari-mu", "op-el", "upward", "ttm"};
    std::vector<Setting> list;
    list.push_back({"default", [](OfflineHost&) {}});
    list.push_back({"fast-limiting", [](OfflineHost& h) {
                        QuellixPlugin& p = h.quellixPlugin();
                        selectStyle(h, styleClean);
                        h.automatePlain(p.thresholdParam, -12.0f);
                        h.automatePlain(p.ratioParam, 100.0f);
                        h.automatePlain(p.kneeParam, 0.0f);
                        h.automate(p.attackParam.index(), 0.0f);
                        h.automate(p.releaseParam.index(), 0.1f);
                        h.automate(p.maximumLookaheadParam.index(), float(QuellixParameters::lookahead1ms));
                        h.automatePlain(p.lookaheadParam, 1.0f);
                    }});
    for (int s = 0; s < compressorStyleCount; ++s)
        list.push_back({std::string("style-") + names[s], [s](OfflineHost& h) {
                            QuellixPlugin& p = h.quellixPlugin();
                            selectStyle(h, s);
                            h.automatePlain(p.thresholdParam, -24.0f);
                            h.automatePlain(p.ratioParam, 4.0f);
                        }});
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : "demo-output";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "Cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }

    const Programme input = testProgramme();
    if (!writeWav(folder / "input.wav", input)) {
        std::fprintf(stderr, "Cannot write %s\n", (folder / "input.wav").string().c_str());
        return 1;
    }
    std::printf("Quellix 3 offline render: %.0f s of stereo test programme at %.0f Hz -> %s\n\n", double(seconds),
                double(sampleRate), folder.string().c_str());
    std::printf("%-22s %10s %10s %10s %10s %8s %22s\n", "setting", "in peak", "in LUFS", "out peak", "out LUFS",
                "latency", "gain change (dB)");
    const double inPeak = peakLevel(input);
    const double inLoudness = integratedLoudness(input, sampleRate);

    int failures = 0;
    for (const Setting& s : settings()) {
        OfflineHost host(chl::layoutStereo, sampleRate);
        s.apply(host);
        Programme output = input;
        host.process(output);
        double low = 0.0, high = 0.0;
        gainChangeRange(input, output, host.latency(), low, high);
        const std::filesystem::path file = folder / (s.name + ".wav");
        const bool written = writeWav(file, output);
        failures += written ? 0 : 1;
        std::printf("%-22s %10.2f %10.2f %10.2f %10.2f %8d %10.2f .. %-9.2f%s\n", s.name.c_str(), inPeak, inLoudness,
                    peakLevel(output), integratedLoudness(output, sampleRate), int(host.latency()), low, high,
                    written ? "" : "  (not written)");
    }
    return failures == 0 ? 0 : 1;
}
