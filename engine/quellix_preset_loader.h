#pragma once
// The product's whole-plug-in preset loader. Besides presets of this version
// it reads those of the two earlier major versions ("KQxC" version 1 and
// "QX2p" version 2), routes their values in the order those versions wrote
// them and converts what changed meaning: style numbers, attack and release
// through the old styles' time ranges, the old three-band side-chain filter,
// the automatic make-up gain and the pans. It also keeps "Show Side Chain"
// and the automatic threshold lock as they were across loads.
#include <cstdint>

#include "plugin/presets/custom_preset_loader.h"

class QuellixPlugin;

class QuellixPresetLoader : public CustomPresetLoader
{
public:
    static constexpr const char* version1Signature = "KQxC";
    static constexpr const char* version2Signature = "QX2p";

    explicit QuellixPresetLoader(QuellixPlugin* plugin);

    void afterLoad(std::int32_t version) override;
    void beginLoad(std::int32_t version) override;

private:
    enum class Origin
    {
        current,
        version1,
        version2
    };

    void addVersion1Targets();
    void addVersion2Targets();
    void convertVersion1();
    void convertVersion1SideChain();
    void convertVersion2();
    void resetVersion1Only();
    void resetForOlderVersions();
    void restoreEditorState();

    QuellixPlugin* plugin;
    Origin origin = Origin::current;

    bool savedAutoThreshold = false;
    bool savedLockAutoThreshold = false;
    bool savedShowSideChain = false;

    // Values of a first-version preset that no parameter takes, named by
    // their position in that version's list.
    float w8 = 0.0f;
    float w9 = 0.0f;
    float w10 = 0.0f;
    float w11 = 0.0f;
    float w18 = 0.0f;
    float w20 = 0.0f;
    float w21 = 0.0f;
    float w23 = 0.0f;
    // Second-version values; "Lookahead Enabled" also of current text presets.
    float sideChainMidAuto = 0.0f;
    float lookaheadEnabled = 0.0f;
    float discarded = 0.0f;
};
