#pragma once
// The whole-plug-in preset loader. Every stored value goes through a target
// table, so presets of older versions (other parameter count and order) and
// of older products (other signatures) land on the right parameters. The
// translation between versions of one signature comes from "PMap" blocks
// among the built-in resources, named by presetMapName:
//
//   "PMap", int32 block version, int32 A (new count), int32 N (old count),
//   N x int32 new index per old value (-1: dropped),
//   (R + A - N) x int32 the new indices the old version lacks (R: dropped count)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/presets/preset_loader.h"

class AbstractPluginParameter;

struct PresetMapTarget
{
    AbstractPluginParameter* parameter = nullptr;
    float* external = nullptr;
    float value = 0.0f;
};

class CustomPresetLoader : public PresetLoader
{
public:
    struct AcceptedSignature
    {
        std::string signature;
        std::int32_t version = 0;
    };

    explicit CustomPresetLoader(GenericPlugin* plugin);
    ~CustomPresetLoader() override;

    std::int32_t targetCount() override { return static_cast<std::int32_t>(targets.size()); }
    void beginLoad(std::int32_t version) override;
    bool matchesSignature(const std::string& signature, std::int32_t version) override;
    bool prepareVersion(std::int32_t version) override;
    void resetParameter(std::int32_t target) override;
    std::int32_t setByName(const std::string& name, float value) override;
    void setByIndex(std::int32_t target, float value) override;

    // A target for the parameter under the given name (or its own) and its aliases.
    void addTarget(AbstractPluginParameter* parameter, const std::string& name);
    // Targets for the plug-in's parameters 0 ... lastOffset.
    void addAllTargets(std::int32_t lastOffset);
    // A value no parameter takes; the default is stored into the float at once.
    void addValueTarget(float* value, float defaultValue, const std::string& name);

    // "PresetMap_<signature>_<version>.klpresetmap".
    std::string presetMapName(std::int32_t version) const;
    bool readPresetMap(std::int32_t version, std::vector<std::int32_t>& oldToNew, std::vector<std::int32_t>& added,
        std::int32_t& removedCount) const;

    std::int32_t currentVersion = -1;
    std::vector<AcceptedSignature> acceptedSignatures;

    std::int32_t builtVersion() const { return builtForVersion; }
    const std::vector<PresetMapTarget>& targetTable() const { return targets; }
    const std::vector<std::int32_t>& addedParameters() const { return added; }

protected:
    // Empties the target table and the name map.
    void clearTargets();

private:
    // The parameter count the map's version has must be the plug-in's.
    bool mapFitsPlugin(const std::vector<std::int32_t>& oldToNew, const std::vector<std::int32_t>& addedList,
        std::int32_t removed) const;

    GenericPlugin* plugin;
    std::int32_t builtForVersion = -1;
    std::vector<PresetMapTarget> targets;
    std::map<std::string, std::int32_t> nameMap;
    std::vector<std::int32_t> added;
};
