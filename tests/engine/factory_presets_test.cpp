// The factory preset library as it ships: every preset loads into the
// product, keeps its values through a save and reload, carries its metadata,
// and together they cover every compressor style.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/channel_layout.h"
#include "engine/quellix_plugin.h"
#include "plugin/presets/preset_entry.h"
#include "support/scoped_app_data.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> factoryPresets()
{
    std::vector<fs::path> out;
    for (const auto& item : fs::recursive_directory_iterator(QX_FACTORY_PRESETS))
        if (item.is_regular_file() && item.path().extension() == ".klp")
            out.push_back(item.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The values of the [Preset] section.
std::map<std::string, std::string> presetSection(const fs::path& path)
{
    std::ifstream in(path);
    std::map<std::string, std::string> values;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty() && line[0] != '[') {
        const auto eq = line.find('=');
        // A key given twice would leave the loader to pick one: mark it.
        if (eq != std::string::npos && !values.emplace(line.substr(0, eq), line.substr(eq + 1)).second)
            values["duplicate"] = line.substr(0, eq);
    }
    return values;
}

std::vector<float> values(const QuellixPlugin& plugin)
{
    std::vector<float> v;
    for (int i = 0; i < plugin.parameterCount(); ++i)
        v.push_back(plugin.parameter(i)->value());
    return v;
}

TEST(FactoryPresets, EveryPresetLoadsAndSurvivesSaveAndReload)
{
    testsupport::ScopedAppDataFolder appData;
    testsupport::TempFolder temp;
    std::unique_ptr<QuellixPlugin> plugin = createQuellixPlugin(chl::layoutStereo);
    const std::vector<fs::path> presets = factoryPresets();
    ASSERT_GE(presets.size(), 36u);
    std::set<int> styles;
    std::map<fs::path, std::set<std::string>> namesInFolder;
    int index = 0;
    for (const fs::path& path : presets) {
        SCOPED_TRACE(path.string());
        const ErrorResult loaded = plugin->loadPreset(PresetEntry(path.string()));
        ASSERT_FALSE(loaded.failed()) << loaded.text;
        const std::vector<float> before = values(*plugin);
        styles.insert(static_cast<int>(plugin->styleParam.indexedValue()));

        const PresetEntry copy(temp.file("copy" + std::to_string(index++) + ".klp"));
        ASSERT_TRUE(plugin->savePreset(copy));
        plugin->loadPreset(PresetEntry(presets[(index) % presets.size()].string()));
        const ErrorResult reloaded = plugin->loadPreset(copy);
        ASSERT_FALSE(reloaded.failed()) << reloaded.text;
        EXPECT_EQ(values(*plugin), before);

        const auto meta = presetSection(path);
        EXPECT_EQ(meta.count("duplicate"), 0u);
        EXPECT_EQ(meta.count("Author") ? meta.at("Author") : "", "Kelvarine");
        EXPECT_GT(meta.count("Description") ? meta.at("Description").size() : 0u, 20u);
        EXPECT_FALSE(meta.count("Tags") == 0 || meta.at("Tags").empty());

        std::string lower = path.stem().string();
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(namesInFolder[path.parent_path()].insert(lower).second);
    }
    EXPECT_EQ(styles.size(), 14u);
}

TEST(FactoryPresets, StylesAndSideChainBandsReadAsWritten)
{
    testsupport::ScopedAppDataFolder appData;
    std::unique_ptr<QuellixPlugin> plugin = createQuellixPlugin(chl::layoutStereo);
    const fs::path root(QX_FACTORY_PRESETS);
    ASSERT_FALSE(plugin->loadPreset(PresetEntry((root / "Vocals" / "Vocal Leveller.klp").string())).failed());
    EXPECT_EQ(plugin->styleParam.indexedValue(), CompressorStyle(3)); // Vocal
    ASSERT_FALSE(plugin->loadPreset(PresetEntry((root / "Vocals" / "Vocal De-Esser.klp").string())).failed());
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        AbstractPluginParameter* p = plugin->parameter(i);
        if (p->name() == "Side Chain EQ Band 1 Shape") {
            EXPECT_EQ(p->valueText(p->value()), "Bell");
        }
        if (p->name() == "Side Chain EQ Band 1 Used") {
            EXPECT_EQ(p->value(), 1.0f);
        }
    }
}

} // namespace
