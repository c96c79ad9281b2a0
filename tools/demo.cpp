// The project's main job: renders a test programme through the built CLAP
// library "Quellix 3.clap", loaded and driven through the CLAP interface as a
// host would, with a few named settings; writes each result as a WAV file
// and prints its levels. It also copies the editor's images, as the build
// rendered them, into the output folder's "images" folder, and saves the
// editor window, open on a plug-in fed with the programme, at 1x and 2x.
//
//     quellix-demo [output folder [CLAP library]]   (default: demo-output, the built library)
#include "tools/clap_offline_host.h"
#include "tools/offline_host.h"

#include "core/maths/random.h"
#include "core/channel_layout.h"
#include "editor/main/quellix_interface.h"
#include "gui/core/offscreen_interface.h"
#include "gui/x11/windows_text.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "plugin/state/plugin_settings.h"
#include "engine/quellix_plugin.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <numbers>
#include <optional>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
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

constexpr std::size_t window = std::size_t(sampleRate * 0.05f);

// Calls f(start, change in dB) for each 50 ms window whose input is above
// -50 dBFS, the output aligned by the latency.
template <class F>
void forEachWindow(const Programme& in, const Programme& out, int latency, F f)
{
    for (std::size_t start = 0; start + window + std::size_t(latency) <= in[0].size(); start += window) {
        double a = 0.0, b = 0.0;
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = start; i < start + window; ++i) {
                a += double(in[c][i]) * in[c][i];
                b += double(out[c][i + std::size_t(latency)]) * out[c][i + std::size_t(latency)];
            }
        if (10.0 * std::log10(a / double(window * in.size()) + 1e-30) >= -50.0 && b > 0.0)
            f(start, 10.0 * std::log10(b / a));
    }
}

// Smallest and largest level change (dB, output over input) over the windows.
void gainChangeRange(const Programme& in, const Programme& out, int latency, double& lowest, double& highest)
{
    lowest = 1e9;
    highest = -1e9;
    forEachWindow(in, out, latency, [&](std::size_t, double change) {
        lowest = std::min(lowest, change);
        highest = std::max(highest, change);
    });
    if (lowest > highest)
        lowest = highest = 0.0;
}

struct Setting
{
    std::string name;
    // Parameters by name: a value text, or a value when the text is empty.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, double>> values;
    // A level (dBFS) no output sample may pass, for settings that promise one.
    std::optional<double> ceiling;
};

std::vector<Setting> settings()
{
    static const char* const styles[] = {"Clean", "Classic", "Opto", "Vocal", "Mastering", "Bus", "Punch",
                                         "Pumping", "Smooth", "Versatile", "Vari-Mu", "Op-El", "Upward", "TTM"};
    std::vector<Setting> list;
    list.push_back({"default", {}, {}, {}});
    // A brick-wall limiter at -12 dBFS: the detector sees 5 ms ahead and reacts
    // at once; the threshold sits 0.5 dB below the ceiling for what a 100:1
    // ratio still lets through. Classic, whose detector follows peaks; no make-up.
    list.push_back({"limit-at-12dBFS",
                    {{"Style", "Classic"}, {"Threshold", "-12.5"}, {"Ratio", "100"}, {"Knee", "0"},
                     {"Auto Gain", "Off"}, {"Lookahead", "5"}},
                    {{"Attack", 0.0}, {"Release", 0.1}, {"Maximum Lookahead", 3.0}},
                    -12.0});
    for (const char* style : styles) {
        std::string name = std::string("style-") + style;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        list.push_back({name, {{"Style", style}, {"Threshold", "-24"}, {"Ratio", "4"}}, {}, {}});
    }
    return list;
}

// Points the plug-in's settings and preset folders into the output folder,
// unless the caller chose them (QX_APPDATA_DIR, QX_DOCUMENTS_DIR), so a demo
// run leaves the user's home alone.
void keepSettingsIn(const std::filesystem::path& folder)
{
    const std::pair<const char*, const char*> redirects[] = {{"QX_APPDATA_DIR", "settings"},
                                                             {"QX_DOCUMENTS_DIR", "documents"}};
    for (const auto& [variable, sub] : redirects) {
        const char* set = std::getenv(variable);
        if (set != nullptr && *set != '\0')
            continue;
        const std::filesystem::path path = std::filesystem::absolute(folder / sub);
        std::filesystem::create_directories(path);
        setenv(variable, path.string().c_str(), 1);
    }
}

struct GainFigures
{
    double maxReduction = 0.0; // dB, from the plug-in's gain reduction meter
    double makeUp = 0.0;       // dB, level change not explained by the reduction
};

// The meter reads once per block; the make-up is the median over 50 ms windows
// of the measured level change plus the mean reduction in that window.
GainFigures gainFigures(const Programme& in, const Programme& out, int latency, const std::vector<double>& meter,
                        std::size_t block)
{
    GainFigures figures;
    for (double g : meter)
        figures.maxReduction = std::max(figures.maxReduction, -g);
    if (meter.empty() || block == 0)
        return figures;
    std::vector<double> estimates;
    forEachWindow(in, out, latency, [&](std::size_t start, double change) {
        double reduction = 0.0;
        std::size_t count = 0;
        const std::size_t from = (start + std::size_t(latency)) / block;
        const std::size_t to = std::min(meter.size(), (start + std::size_t(latency) + window) / block + 1);
        for (std::size_t k = from; k < to; ++k, ++count)
            reduction -= meter[k];
        if (count > 0)
            estimates.push_back(change + reduction / double(count));
    });
    if (!estimates.empty()) {
        std::nth_element(estimates.begin(), estimates.begin() + std::ptrdiff_t(estimates.size() / 2), estimates.end());
        figures.makeUp = estimates[estimates.size() / 2];
    }
    return figures;
}

// Copies the rendered PNG images; returns the number copied, or -1 on failure.
int copyImages(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = folder / "images";
    fs::create_directories(target, error);
    int copied = 0;
    for (fs::directory_iterator it(QX_IMAGE_FOLDER, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".png" || !it->is_regular_file(error))
            continue;
        fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::overwrite_existing, error);
        if (error)
            break;
        ++copied;
    }
    if (error) {
        std::fprintf(stderr, "Cannot copy the images to %s: %s\n", target.string().c_str(), error.message().c_str());
        return -1;
    }
    return copied;
}


// The editor's host side: it asks for nothing.
struct DemoEditorHost : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return false; }
};

// Offscreen windows draw their texts with the platform's fonts.
struct DemoTextPlatform : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

// Opens the editor on an in-process instance compressing the programme, lets
// it run for a second of real time while the audio plays into it at its own
// pace, and saves the window. False when it could not be saved.
// One editor picture: the size's index in the size list ("Compact" 0 to
// "Large" 3) and whether the side-chain panel shows.
struct EditorPicture
{
    float scale;
    std::int32_t size;
    bool sideChain;
    const char* name;
};

bool saveEditorPicture(const Programme& input, const EditorPicture& picture, const std::filesystem::path& file)
{
    OfflineHost host(chl::layoutStereo, sampleRate);
    QuellixPlugin& plugin = host.quellixPlugin();
    host.automatePlain(*plugin.parameter(QuellixParameters::paramThreshold), -24.0f);
    host.automatePlain(*plugin.parameter(QuellixParameters::paramRatio), 4.0f);
    host.automatePlain(*plugin.parameter(QuellixParameters::paramKnee), 6.0f);
    host.automatePlain(*plugin.parameter(QuellixParameters::paramShowSideChain), picture.sideChain ? 1.0f : 0.0f);
    // The window takes the size the plug-in gives for the chosen entry.
    if (GenericPlugin::Settings* settings = plugin.settings())
        settings->layout = picture.size;
    const float scale = picture.scale;

    auto platform = std::make_unique<DemoTextPlatform>();
    DemoTextPlatform* text = platform.get();
    auto* window = new gui::OffscreenInterface(float(plugin.editorWidth()), float(plugin.editorHeight()), scale,
                                               nullptr, std::this_thread::get_id(), std::move(platform));
    text->ui = window;
    DemoEditorHost listener;
    // The editor owns the window from here on.
    auto editor = std::make_unique<QuellixInterface>(window, &plugin, &listener);

    const std::size_t total = input[0].size();
    std::size_t played = std::size_t(sampleRate * 2.0f); // start on a busy bar
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= 1.0)
            break;
        const std::size_t due = std::min(total, std::size_t(sampleRate * (2.0 + elapsed)));
        if (due > played) {
            Programme chunk(2);
            for (std::size_t c = 0; c < 2; ++c)
                chunk[c].assign(input[c].begin() + std::ptrdiff_t(played), input[c].begin() + std::ptrdiff_t(due));
            host.process(chunk, 256);
            played = due;
        }
        window->timerSchedule.runDue();
        if (!window->windowTick())
            return false;
        window->render();
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    return window->saveScreenshot(file.string());
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : "demo-output";
    const std::string library = argc > 2 ? argv[2] : QX_CLAP_LIBRARY;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) {
        try {
            keepSettingsIn(folder);
        } catch (const std::filesystem::filesystem_error& e) {
            error = e.code();
        }
    }
    if (error) {
        std::fprintf(stderr, "Cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }

    const Programme input = testProgramme();
    if (!writeWav(folder / "input.wav", input)) {
        std::fprintf(stderr, "Cannot write %s\n", (folder / "input.wav").string().c_str());
        return 1;
    }
    std::printf("Quellix 3 offline render through %s: %.0f s of stereo test programme at %.0f Hz -> %s\n",
                library.c_str(), double(seconds), double(sampleRate), folder.string().c_str());
    std::printf("Plug-in settings in %s, presets in %s\n\n", std::getenv("QX_APPDATA_DIR"),
                std::getenv("QX_DOCUMENTS_DIR"));
    std::printf("%-22s %9s %9s %9s %9s %8s %9s %9s %18s\n", "setting", "in peak", "out peak", "in LUFS", "out LUFS",
                "latency", "max GR", "make-up", "level change (dB)");
    const double inPeak = peakLevel(input);
    const double inLoudness = integratedLoudness(input, sampleRate);

    int failures = 0;
    std::vector<std::string> warnings;
    for (const Setting& s : settings()) {
        Programme output = input;
        std::uint32_t latency = 0;
        std::vector<double> meter;
        std::size_t block = 0;
        try {
            ClapOfflineHost host(library);
            bool ok = true;
            for (const auto& [parameter, text] : s.texts)
                ok = host.setText(parameter, text) && ok;
            for (const auto& [parameter, value] : s.values)
                ok = host.setValue(parameter, value) && ok;
            if (!ok || !host.activate(sampleRate, 256) || !host.process(output))
                throw std::runtime_error("the plug-in refused the setting or the audio");
            latency = host.latency();
            meter = host.gainAdjustments();
            block = host.blockSize();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", s.name.c_str(), e.what());
            ++failures;
            continue;
        }
        double low = 0.0, high = 0.0;
        gainChangeRange(input, output, int(latency), low, high);
        const GainFigures gain = gainFigures(input, output, int(latency), meter, block);
        const double outPeak = peakLevel(output);
        const std::filesystem::path file = folder / (s.name + ".wav");
        const bool written = writeWav(file, output);
        failures += written ? 0 : 1;
        std::printf("%-22s %9.2f %9.2f %9.2f %9.2f %8d %9.2f %9.2f %8.2f .. %-7.2f%s\n", s.name.c_str(), inPeak,
                    outPeak, inLoudness, integratedLoudness(output, sampleRate), int(latency), gain.maxReduction,
                    gain.makeUp, low, high, written ? "" : "  (not written)");
        char line[200];
        if (s.ceiling && outPeak > *s.ceiling) {
            std::snprintf(line, sizeof line, "%s: output peak %.2f dBFS passes its ceiling of %.2f dBFS", s.name.c_str(),
                          outPeak, *s.ceiling);
            warnings.emplace_back(line);
            ++failures;
        } else if (outPeak > 0.0) {
            std::snprintf(line, sizeof line,
                          "%s: output peaks at %+.2f dBFS, above full scale%s", s.name.c_str(), outPeak,
                          gain.makeUp > 0.0 && outPeak - gain.makeUp <= 0.0
                              ? " because auto gain adds its make-up to the peaks (lower Output Level or switch Auto Gain off)"
                              : "");
            warnings.emplace_back(line);
        }
    }
    if (!warnings.empty()) {
        std::printf("\n");
        for (const std::string& w : warnings)
            std::printf("WARNING %s\n", w.c_str());
    }

    const EditorPicture pictures[] = {{1.0f, 1, false, "editor-1x.png"},
                                      {2.0f, 1, false, "editor-2x.png"},
                                      {1.0f, 3, true, "editor-large-sidechain-1x.png"}};
    for (const EditorPicture& picture : pictures) {
        const std::filesystem::path file = folder / picture.name;
        bool saved = false;
        try {
            saved = saveEditorPicture(input, picture, file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "The editor could not be opened: %s\n", e.what());
        }
        if (saved) {
            std::printf("%sEditor window at %.0fx%s -> %s\n", &picture == pictures ? "\n" : "",
                        double(picture.scale), picture.sideChain ? ", Large with the side chain" : "",
                        file.string().c_str());
        } else {
            std::fprintf(stderr, "Cannot save %s\n", file.string().c_str());
            ++failures;
        }
    }

    const int images = copyImages(folder);
    if (images < 0)
        ++failures;
    else
        std::printf("\n%d editor images -> %s\n", images, (folder / "images").string().c_str());
    return failures == 0 ? 0 : 1;
}
