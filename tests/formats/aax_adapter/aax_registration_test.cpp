// Registration with the adapter linked in: descriptions of other plug-in
// information records, the product's registry values and the modifier remap.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/io/registry_serializer.h"
#include "formats/aax/aax_descriptions.h"
#include "formats/aax/aax_test_host.h"
#include "gui/controls/value_control.h"
#include "gui/core/control.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "plugin/generic_plugin_base.h"

namespace {

using gui::ValueControl;
using testsupport::AaxTestCollection;
using testsupport::fourChars;

// Scratch key that SetUp and TearDown both delete, so a value stored by one test cannot reach the
// next. Tests hand it to describeEffects as the place to read the registry values from.
const std::string testKey = "Software\\Kelvarine\\AaxRegistrationTest\\3.0";

// The modifier table is static in ValueControl and outlives a test, so the fixture puts it back
// before and after. The behaviours add up as bits: 6 is 2 plus 4 for Shift+Alt, 5 is 4 plus 1 for
// Alt+Ctrl. No entry is set for Shift+Ctrl, which then looks up as 0.
void restoreDefaultModifiers()
{
    ValueControl::setModifierBehaviour(1, gui::modCtrl);
    ValueControl::setModifierBehaviour(2, gui::modShift);
    ValueControl::setModifierBehaviour(4, gui::modAlt);
    ValueControl::setModifierBehaviour(6, gui::modShift | gui::modAlt);
    ValueControl::setModifierBehaviour(5, gui::modAlt | gui::modCtrl);
}

// The description holds a pointer to info, so a test may change info after SetUp and
// describeEffects still sees the change.
class AaxRegistration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deleting here as well as in TearDown covers a run that ended before its TearDown and
        // left values behind.
        platform::deleteRegistryKey(testKey);
        restoreDefaultModifiers();
        info.type = 4;
        info.code = "QX3p";
        info.productName = "Quellix";
        // Of the bits the tests below vary, 0x2BAE holds 0x2 and 0x4 but not 0x1, 0x10 or 0x400.
        info.featureFlags = 0x2BAE;
        description.info = &info;
        description.version = {"Quellix", "Kelvarine Quellix", 3};
        description.meters = {0, 1, 2};
    }
    void TearDown() override
    {
        platform::deleteRegistryKey(testKey);
        restoreDefaultModifiers();
    }

    // A failed ASSERT leaves only this helper, not the calling test, which then runs on without
    // the stored value.
    void setValue(const char* name, std::uint32_t value)
    {
        platform::RegistryKey key;
        ASSERT_TRUE(key.create(testKey));
        ASSERT_TRUE(key.setDword(name, value));
    }

    GenericPluginInfo info;
    AaxDescription description;
};

TEST_F(AaxRegistration, PerVariantEffectsWhenProductIdsAreNotCorrected)
{
    // Flag 0x400 without surround: one effect per variant, each with its own component.
    info.featureFlags = (0x2BAE & ~0x4) | 0x400;
    AaxTestCollection host;
    ASSERT_EQ(describeEffects(&host, description, testKey), AAX_SUCCESS);
    struct Expected
    {
        const char* id;
        const char* productId;
        const char* suffix;
    };
    // The order matters, because the loop compares by index with the order of registration. The
    // product ids share "QX3" and differ in the last character; only the last variant carries a
    // name suffix.
    const Expected effects[] = {
        {"com.kelvarine.Quellix.3.AAX", "QX3p", ""},
        {"com.kelvarine.Quellix.3.AAX.AS", "QX35", ""},
        {"com.kelvarine.Quellix.3.AAX.Mono", "QX32", ""},
        {"com.kelvarine.Quellix.3.AAX.AS.Mono", "QX36", " (mono)"},
    };
    // Fatal, since the loop indexes host.effects by the length of the expected table.
    ASSERT_EQ(host.effects.size(), std::size(effects));
    for (std::size_t k = 0; k < std::size(effects); ++k) {
        SCOPED_TRACE(effects[k].id);
        const auto& [id, effect] = host.effects[k];
        EXPECT_EQ(id, effects[k].id);
        EXPECT_EQ(fourChars(std::uint32_t(effect->properties->get(AAX_eProperty_ProductID))), effects[k].productId);
        ASSERT_EQ(effect->components.size(), 1u);
        const std::string suffix = effects[k].suffix;
        // The suffix goes on the first two names only. The last variant gives "Kelvarine Quellix 3
        // (mono)" and "Quellix 3 (mono)", then plain "Quellix3" and "Quellix".
        EXPECT_EQ(effect->names, (std::vector<std::string>{"Kelvarine Quellix 3" + suffix, "Quellix 3" + suffix,
                                     "Quellix3", "Quellix"}));
    }
    EXPECT_EQ(host.manufacturer, "Kelvarine");
}

TEST_F(AaxRegistration, CorrectedProductIdsGiveOneEffect)
{
    // Two things differ from the test before: the surround bit 0x4 stays set, and the registry
    // value is 1. The single effect then keeps the unchanged code QX3p.
    info.featureFlags = 0x2BAE | 0x400;
    setValue("CorrectDigiProductIds", 1);
    AaxTestCollection host;
    ASSERT_EQ(describeEffects(&host, description, testKey), AAX_SUCCESS);
    ASSERT_EQ(host.effects.size(), 1u);
    EXPECT_EQ(host.allComponents.size(), 50u);
    EXPECT_EQ(fourChars(std::uint32_t(host.effects[0].second->properties->get(AAX_eProperty_ProductID))), "QX3p");
}

TEST_F(AaxRegistration, FeatureFlagsChooseComponents)
{
    struct Case
    {
        std::int32_t type;
        std::int32_t flags;
        std::size_t components;
        std::size_t procedures;
    };
    // The flags replace the fixture's value completely, so a row shows the effect of its own bits.
    // Adding 0x10 to 0x2 raises the components from 4 to 5; 0x1 leaves them at 3 but adds a third
    // procedure.
    const Case cases[] = {
        {4, 0x0, 3, 2},   // native, AudioSuite, mono-to-stereo
        {1, 0x0, 2, 2},   // instruments: no AudioSuite
        {4, 0x2, 4, 2},   // mono: no mono-to-stereo
        {4, 0x12, 5, 2},  // mono with pairs: mono-to-stereo again
        {4, 0x1, 3, 3},   // the host-processor factory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " type " + std::to_string(c.type));
        info.type = c.type;
        info.featureFlags = c.flags;
        // A new host per case keeps the counts from adding up across rows.
        AaxTestCollection host;
        ASSERT_EQ(describeEffects(&host, description, testKey), AAX_SUCCESS);
        EXPECT_EQ(host.allComponents.size(), c.components);
        EXPECT_EQ(host.effects.at(0).second->procedures.size(), c.procedures);
        EXPECT_EQ(host.effects.at(0).second->properties->has(AAX_eProperty_HostProcessor), (c.flags & 0x1) != 0);
        EXPECT_TRUE(host.effects.at(0).second->resources.empty());
    }
}

TEST_F(AaxRegistration, StemPairsRegisterCompatibleInputs)
{
    // Surround and pairs without the mono bit 0x2.
    info.featureFlags = 0x4 | 0x10;
    AaxTestCollection host;
    ASSERT_EQ(describeEffects(&host, description, testKey), AAX_SUCCESS);
    // Mono and stereo feed every layout; layout 5 (5.0) also feeds 5.1.
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    // The set drops repeated pairs, as only the presence of a combination is tested. Each pair is
    // directed, input first.
    for (const auto* c : host.allComponents)
        pairs.insert({std::uint32_t(c->processProperties->get(AAX_eProperty_InputStemFormat)),
            std::uint32_t(c->processProperties->get(AAX_eProperty_OutputStemFormat))});
    EXPECT_TRUE(pairs.count({0x00000001u, 0x00060006u}));
    EXPECT_TRUE(pairs.count({0x00010002u, 0x00060006u}));
    EXPECT_TRUE(pairs.count({0x00050005u, 0x00060006u}));
    // The reverse of the line above is refused: 5.0 fits into 5.1, but 5.1 has a channel that 5.0
    // lacks.
    EXPECT_FALSE(pairs.count({0x00060006u, 0x00050005u}));
    for (const auto& pair : pairs)
        EXPECT_NE(pair.first, 0xFF9C0000u);
}

// The vector is reused without clearing, so the exact comparisons also show that a call replaces
// its contents. Major version 1 adds no number, which leaves fewer distinct names; with a suffix
// the bare "Quellix" follows as a name of its own.
TEST_F(AaxRegistration, EffectNamesByMajorVersion)
{
    std::vector<std::string> names;
    getAaxEffectNames({"Quellix", "Kelvarine Quellix", 3}, names, "");
    EXPECT_EQ(names, (std::vector<std::string>{"Kelvarine Quellix 3", "Quellix 3", "Quellix3", "Quellix"}));
    getAaxEffectNames({"Quellix", "Kelvarine Quellix", 1}, names, "");
    EXPECT_EQ(names, (std::vector<std::string>{"Kelvarine Quellix", "Quellix"}));
    getAaxEffectNames({"Quellix", "Kelvarine Quellix", 1}, names, " (mono)");
    EXPECT_EQ(names, (std::vector<std::string>{"Kelvarine Quellix (mono)", "Quellix (mono)", "Quellix"}));
    // A name with the family prefix gets its short form, then none.
    getAaxEffectNames({"KelvarineGate", "Kelvarine KelvarineGate", 2}, names, "");
    EXPECT_EQ(names, (std::vector<std::string>{"Kelvarine KelvarineGate 2", "KelvarineGate 2", "KelvarineGate2",
                         "KvGate2", "Gate2", "Gate"}));
}

TEST_F(AaxRegistration, PluginIdCodes)
{
    struct Case
    {
        std::uint32_t variant;
        std::int32_t out;
        std::int32_t in;
        const char* id;
    };
    // The variant picks the last character, and an output layout above 1 the first. With an input
    // layout the second character changes too: output 6 and input 5 turn QX3p into 6531, where 3
    // is kept from the code and 1 is the digit of variant 4. Input layout 0 still writes its 0, as
    // in K031.
    const Case cases[] = {
        {0, -1, -1, "QX3p"},
        {8, -1, -1, "QX35"},
        {9, -1, -1, "QX36"},
        {4, -1, -1, "QX31"},
        {1, -1, -1, "QX32"},
        {3, -1, -1, "QX33"},
        {2, -1, -1, "QX34"},
        {0, 6, -1, "6X3p"},
        {8, 28, -1, "TX35"},
        {0, 1, -1, "QX3p"},   // layouts 0 and 1 keep the code's first character
        {0, 6, 5, "653" "1"}, // an input layout treats the variant as mono-to-stereo
        {0, 20, 0, "K031"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fourChars(makePluginIdCode("QX3p", c.variant, c.out, c.in)), c.id)
            << c.variant << " " << c.out << " " << c.in;
}

TEST_F(AaxRegistration, CategoriesByPluginType)
{
    // Indexed by plug-in type: the fixture's type 4 gives 0x2. Types 0, 7 and 9 have no category.
    const std::uint32_t expected[] = {0, 0x800, 0x2000, 0x10, 0x2, 0x1, 0x40, 0, 0x8, 0};
    for (std::int32_t type = 0; type < 10; ++type)
        EXPECT_EQ(aaxCategoryForType(type), expected[type]) << type;
}

TEST_F(AaxRegistration, ModifiersFollowTheHostUnlessSwitchedOff)
{
    struct Case
    {
        int modifiers;
        std::int32_t remapped;
        std::int32_t defaults;
    };
    // The second column holds with the host's conventions, the third with the product's own. Alt
    // alone moves from behaviour 4 to 1, and 0 means that no behaviour has that combination.
    const Case cases[] = {
        {gui::modAlt, 1, 4},
        {gui::modCtrl, 2, 1},
        {gui::modShift, 4, 2},
        {gui::modShift | gui::modCtrl, 6, 0},
        {gui::modShift | gui::modAlt, 5, 6},
        {gui::modAlt | gui::modCtrl, 0, 5},
    };
    {
        AaxTestCollection host;
        ASSERT_EQ(describeEffects(&host, description, testKey), AAX_SUCCESS);
        for (const Case& c : cases)
            EXPECT_EQ(ValueControl::lookupModifierBehaviour(c.modifiers), c.remapped) << c.modifiers;
    }
    // The first block left its remap in the static table. Starting again from the defaults lets
    // the second block show that a stored 0 keeps the remap from being applied, while a missing
    // value counts as on.
    restoreDefaultModifiers();
    setValue("UseProToolsShortcuts", 0);
    {
        AaxTestCollection host;
        ASSERT_EQ(describeEffects(&host, description, testKey), AAX_SUCCESS);
        for (const Case& c : cases)
            EXPECT_EQ(ValueControl::lookupModifierBehaviour(c.modifiers), c.defaults) << c.modifiers;
    }
}

// The entry takes neither a description nor a key, so the fixture's info and scratch key play no
// part here.
TEST_F(AaxRegistration, TheProductRegistersThroughTheEntry)
{
    AaxTestCollection host;
    ASSERT_EQ(ACFRegisterPlugin(&host), AAX_SUCCESS);
    EXPECT_EQ(host.effects.size(), 1u);
    EXPECT_EQ(host.allComponents.size(), 50u);
    EXPECT_EQ(aaxModuleHandle(), ownModuleHandle());
    // The product key holds no "UseProToolsShortcuts": the host's conventions.
    EXPECT_EQ(ValueControl::lookupModifierBehaviour(gui::modAlt), 1);
}

} // namespace
