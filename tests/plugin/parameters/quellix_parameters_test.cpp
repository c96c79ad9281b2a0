/*
 * Pins the index, name, default text, range and automation flag of the 100 parameters a Quellix
 * owner holds, then the conversions between stored value, plain value, displayed value and typed
 * text. Each test builds its own Product, which joins a test owner to the parameter set and calls
 * init(), so values set in one test do not reach the next. Parameters are reached either by index
 * through the owner or as members of the set, and the table test ties the two routes together. The
 * later tests cover values that depend on one another, such as the lookahead text on its maximum
 * and the stereo link text on its switches and the layout.
 */
#include "plugin/parameters/quellix_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plugin/test_plugin_owner.h"

namespace {

using testsupport::TestPluginOwner;

// One expected parameter. In bandRow the index is only the offset 0 to 8 within a band and the
// name only a suffix; the table test turns both into full ones before comparing.
struct Row
{
    int index;
    const char* name;
    // The default is checked through the text it produces, not as a number.
    const char* defaultText;
    // Limits are on the stored scale, which need not be the unit of the text: Ratio runs from 0 to
    // 1 while its default reads 4.00:1, whereas Threshold runs from -60 to 0 and reads in dB.
    float minimum;
    float maximum;
    bool automatable;
};

// The product's parameter table. Order, names, defaults and ranges are a
// contract with hosts, saved states and presets.
const Row table[] = {
    {0, "Style", "Versatile", 0, 13, true},
    {1, "Threshold", "-18.00 dB", -60, 0, true},
    {2, "Auto Threshold", "Off", 0, 1, true},
    {3, "Lock Auto Threshold", "Off", 0, 1, true},
    {4, "Ratio", "4.00:1", 0, 1, true},
    {5, "Knee", "+18.00 dB", 0, 72, true},
    {6, "Range", "+60.00 dB", 0, 60, true},
    {7, "Attack", "0.250 ms", 0, 1, true},
    {8, "Release", "200 ms", 0, 1, true},
    {9, "Auto Release", "Off", 0, 1, true},
    {10, "Lookahead", "0.000 ms", 0, 20, true},
    {11, "Hold", "0.000 ms", 0, 1, true},
    {12, "Character", "Off", 0, 3, true},
    {13, "Character Routing", "Post Compression", 0, 1, true},
    {14, "Character Drive", "0.00 dB", -24, 24, true},
    {15, "Wet Gain", "0.00 dB", -1, 1, true},
    {16, "Wet Pan", "Mid: 0 dB / Side: 0 dB", -1, 1, true},
    {17, "Dry Gain", "-INF dB", -1, 1, true},
    {18, "Dry Pan", "Mid: 0 dB / Side: 0 dB", -1, 1, true},
    {19, "Auto Gain", "On", 0, 1, true},
    {20, "Show Side Chain", "Off", 0, 1, false},
    {21, "Side Chain Input", "Internal", 0, 3, true},
    {22, "Side Chain Level", "0.00 dB", -36, 36, true},
    {23, "Host Trigger Sync", "1/4 Note", 0, 4, true},
    {24, "Host Trigger Offset", "100%", -1, 1, true},
    {25, "Host Trigger Length", "10.0%", 0, 1, true},
    {26, "Stereo Link", "100%", 0, 1, true},
    {27, "Stereo Link Mode", "Mid", 0, 3, true},
    {28, "Stereo Link Center", "Excluded", 0, 1, true},
    {29, "Stereo Link Surrounds", "Included", 0, 1, true},
    {30, "Stereo Link Tops", "Included", 0, 1, true},
    {31, "Stereo Link LFE", "Excluded", 0, 1, true},
    {86, "Audition Side Chain", "Off", 0, 1, false},
    {87, "Audition Triggering", "Off", 0, 1, false},
    {88, "Mix", "100.0%", 0, 2, true},
    {89, "Input Level", "0.00 dB", -1, 1, true},
    {90, "Input Pan", "Left: 0 dB / Right: 0 dB", -1, 1, true},
    {91, "Output Level", "0.00 dB", -1, 1, true},
    {92, "Output Pan", "Left: 0 dB / Right: 0 dB", -1, 1, true},
    {93, "Bypass", "Not Bypassed", 0, 1, true},
    {94, "Oversampling", "Off", 0, 5, false},
    {95, "Maximum Lookahead", "Off", 0, 5, false},
    {96, "Midi State", "Enabled", 0, 1, true},
    {97, "Meter Scale", "72 dB", 0, 4, false},
    {98, "Knee Display Enabled", "On", 0, 1, false},
    {99, "Show Input Level Meter", "Disabled", 0, 1, false},
};

// The nine parameters of each side-chain band: name suffix, default text, range.
const Row bandRow[] = {
    {0, "Used", "Unused", 0, 1, true},
    {1, "Enabled", "Enabled", 0, 1, true},
    {2, "Frequency", "1000.0 Hz", 3.321928f, 14.872674f, true},
    {3, "Gain", "0.00 dB", -30, 30, true},
    {4, "Q", "1.000", 0, 1, true},
    {5, "Shape", "Bell", 0, 9, true},
    {6, "Slope", "12 dB/oct", 0, 9, true},
    {7, "Stereo Placement", "Stereo", 0, 2, true},
    {8, "Speakers", "All (excl. LFE)", 0, 15, true},
};

// Owner and parameter set with a shared lifetime. A test that needs another channel layout passes
// it here; the default is stereo.
struct Product
{
    // The set receives the owner's address at construction, and init() runs once both members
    // exist.
    explicit Product(int layout = chl::layoutStereo) : owner(layout), parameters(&owner) { parameters.init(); }

    // Dereferences the owner's pointer without a check, so callers keep the index below
    // parameterCount().
    AbstractPluginParameter& at(int index) { return *owner.parameter(index); }

    // Must stay declared before parameters: members are built in this order and destroyed in
    // reverse, so the owner outlives the set that points to it.
    TestPluginOwner owner;
    QuellixParameters parameters;
};

// The name is passed separately because band rows hold only a suffix. The checks are EXPECTs, so
// one run reports each wrong column of a row, labelled with the name or index.
void expectRow(AbstractPluginParameter& p, const Row& row, const std::string& name)
{
    EXPECT_EQ(p.index(), row.index) << name;
    EXPECT_EQ(p.name(), name) << row.index;
    EXPECT_EQ(p.valueText(p.defaultValue()), row.defaultText) << name;
    // No value has been set on a fresh Product, so the current text has to equal the text of the
    // default.
    EXPECT_EQ(p.currentText(), row.defaultText) << name;
    EXPECT_FLOAT_EQ(p.minValue(), row.minimum) << name;
    EXPECT_FLOAT_EQ(p.maxValue(), row.maximum) << name;
    EXPECT_EQ(p.automatable(), row.automatable) << name;
}

TEST(QuellixParameters, TableOfAllParameters)
{
    Product product;
    // An ASSERT, because the lookups below dereference by index. The count is 46 rows in the main
    // table plus 6 bands of 9 parameters: 46 + 54 = 100.
    ASSERT_EQ(product.owner.parameterCount(), 100);
    for (const Row& row : table)
        expectRow(product.at(row.index), row, row.name);
    // The bands fill the gap the main table leaves between indexes 31 and 86.
    for (int band = 0; band < 6; ++band) {
        for (const Row& r : bandRow) {
            // Works on a copy, since bandRow is const and is reused for all six bands.
            Row row = r;
            row.index = QuellixParameters::eqBandParameterIndex(band, r.index);
            // Bands count from 0 in code and from 1 in names, so band 0 with the suffix Used gives
            // "Side Chain EQ Band 1 Used".
            const std::string name = "Side Chain EQ Band " + std::to_string(band + 1) + " " + r.name;
            expectRow(product.at(row.index), row, name);
        }
    }
    // Literal indexes check the index helper independently of itself: the first slot is 32 and the
    // last is 32 + 5 * 9 + 8 = 85.
    EXPECT_EQ(product.at(32).name(), "Side Chain EQ Band 1 Used");
    EXPECT_EQ(product.at(85).name(), "Side Chain EQ Band 6 Speakers");
    EXPECT_EQ(product.parameters.sideChainEqParams.firstIndex(), 32);
    EXPECT_EQ(product.parameters.sideChainEqParams.lastIndex(), 85);
    // Compares addresses, not contents: the index constant and the named member must lead to the
    // same object.
    EXPECT_EQ(&product.at(QuellixParameters::paramBypass), &product.parameters.bypassParam);
    EXPECT_EQ(&product.at(QuellixParameters::paramShowInputLevelMeter),
              &product.parameters.showInputLevelMeterParam);
}

TEST(QuellixParameters, StyleMenuOrderAndValues)
{
    Product product;
    auto& style = product.parameters.styleParam;
    const char* const names[] = {"Clean", "Versatile", "Smooth",    "Punch", "Upward", "TTM", "Op-El",
                                 "Vari-Mu", "Classic", "Opto", "Vocal", "Mastering", "Bus", "Pumping"};
    // Enumeration value at each menu position. The stored value is the position and the plain
    // value is the enumeration value, so position 1, Versatile, converts to 9 and 9 converts back
    // to 1. Reordering either list alone breaks the pairing.
    const int values[] = {0, 9, 8, 6, 12, 13, 11, 10, 1, 2, 3, 4, 5, 7};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(style.valueText(static_cast<float>(i)), names[i]) << i;
        EXPECT_EQ(static_cast<int>(style.valueToPlain(static_cast<float>(i))), values[i]) << i;
        EXPECT_EQ(static_cast<int>(style.plainToValue(static_cast<float>(values[i]))), i) << i;
    }
    // The menu position of every style agrees with the style enumeration.
    EXPECT_EQ(style.indexOfValue(styleVersatile), 1);
    EXPECT_EQ(style.indexOfValue(styleTtm), 5);
    EXPECT_EQ(style.indexOfValue(stylePumping), 13);
    // The default seen from both sides: the indexed value is the enumeration value, while value()
    // is the menu position 1.
    EXPECT_EQ(style.indexedValue(), styleVersatile);
    EXPECT_FLOAT_EQ(style.value(), 1.0f);
    float out = -1;
    // Matching ignores case, and the result is the menu position 7, not the enumeration value 10.
    ASSERT_TRUE(style.parseText("vari-mu", out));
    EXPECT_FLOAT_EQ(out, 7.0f);
}

TEST(QuellixParameters, PlainAndDisplayValues)
{
    Product product;
    QuellixParameters& q = product.parameters;
    // Ratio is not linear in its stored value: 0 gives 1:1, 0.6 gives 4:1 and 1 gives 100:1. The
    // last line checks the inverse at the default's ratio.
    EXPECT_NEAR(q.ratioParam.valueToPlain(0.6f), 4.0f, 1e-4f);
    EXPECT_NEAR(q.ratioParam.valueToPlain(1.0f), 100.0f, 1e-3f);
    EXPECT_NEAR(q.ratioParam.valueToPlain(0.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(q.ratioParam.plainToValue(4.0f), 0.6f, 1e-4f);

    // Attack and release are compared in displayed milliseconds. The odd stored values are the
    // positions of 0.25 ms and 200 ms, and they are checked in both directions.
    EXPECT_NEAR(q.attackParam.valueToDisplay(0.0993295f), 0.25f, 1e-4f);
    EXPECT_NEAR(q.attackParam.valueToDisplay(1.0f), 250.0f, 1e-3f);
    EXPECT_NEAR(q.attackParam.displayToValue(0.25f), 0.0993295f, 1e-5f);
    EXPECT_NEAR(q.releaseParam.valueToDisplay(0.401876f), 200.0f, 0.01f);
    EXPECT_NEAR(q.releaseParam.valueToDisplay(1.0f), 2500.0f, 0.1f);
    EXPECT_NEAR(q.releaseParam.valueToDisplay(0.0f), 10.0f, 1e-4f);
    EXPECT_NEAR(q.releaseParam.displayToValue(200.0f), 0.401876f, 1e-5f);

    // Hold: 0, 5, 10, 40, 80, 200, 500 ms at its corner positions.
    const float positions[] = {0.0f, 0.2f, 0.3f, 0.5f, 0.6f, 0.8f, 1.0f};
    const float ms[] = {0.0f, 5.0f, 10.0f, 40.0f, 80.0f, 200.0f, 500.0f};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(q.holdParam.valueToPlain(positions[i]), ms[i], 1e-3f);
        EXPECT_NEAR(q.holdParam.plainToValue(ms[i]), positions[i], 1e-5f);
    }
    // Position 0.4 lies midway between corners 0.3 and 0.5, so linear interpolation gives 10 + 0.5
    // * (40 - 10) = 25 ms.
    EXPECT_NEAR(q.holdParam.valueToPlain(0.4f), 25.0f, 1e-3f); // half-way from 10 to 40 ms

    // The plain value of a gain is a linear factor and the displayed value is in dB: the centre is
    // a factor of 1 and the upper end reads 36 dB.
    EXPECT_FLOAT_EQ(q.wetGainParam.valueToPlain(0.0f), 1.0f);
    EXPECT_NEAR(q.wetGainParam.valueToDisplay(1.0f), 36.0f, 1e-3f);
    // The stored value here is already in dB, so 6 dB converts to the factor 10^(6/20) = 10^0.3,
    // about 1.995.
    EXPECT_NEAR(q.sideChainLevelParam.valueToPlain(6.0f), std::pow(10.0f, 0.3f), 1e-5f);
    EXPECT_NEAR(q.sideChainLevelParam.valueToDisplay(-12.0f), -12.0f, 1e-4f);
    // The offset is a factor shown in percent: the lower end halves (0.5) and the upper end
    // doubles (200%).
    EXPECT_NEAR(q.hostTriggerOffsetParam.valueToPlain(-1.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(q.hostTriggerOffsetParam.valueToDisplay(1.0f), 200.0f, 1e-4f);
    // The length stops short of 0 and 1 at both ends, while the midpoint still reads 50%.
    EXPECT_NEAR(q.hostTriggerLengthParam.valueToPlain(0.0f), 0.005f, 1e-6f);
    EXPECT_NEAR(q.hostTriggerLengthParam.valueToPlain(1.0f), 0.995f, 1e-6f);
    EXPECT_NEAR(q.hostTriggerLengthParam.valueToDisplay(0.5f), 50.0f, 1e-4f);
    EXPECT_NEAR(q.mixParam.valueToDisplay(2.0f), 200.0f, 1e-4f);
    EXPECT_FLOAT_EQ(q.mixParam.valueToPlain(1.5f), 1.5f);
}

TEST(QuellixParameters, TypedTexts)
{
    Product product;
    QuellixParameters& q = product.parameters;
    struct Case
    {
        AbstractPluginParameter* parameter;
        const char* text;
        float value;
    };
    // Hides the parameter table of the same name. Typed numbers are interpreted and clamped: "+3"
    // for the threshold becomes -3, "-70" stops at the minimum -60, "150" for the mix becomes 1.5,
    // and "50 M" means the second half of the stereo link, 0.5 + 0.25 = 0.75.
    const Case table[] = {
        {&q.thresholdParam, "+3", -3.0f},  {&q.thresholdParam, "-70", -60.0f}, {&q.ratioParam, "4", 0.6f},
        {&q.releaseParam, "200", 0.401876f}, {&q.attackParam, "0.25 ms", 0.0993295f},
        {&q.mixParam, "150", 1.5f},         {&q.stereoLinkParam, "50 M", 0.75f},
        {&q.outputPanParam, "L 6", 1.0f - std::pow(10.0f, -0.3f)},
    };
    for (const Case& c : table) {
        // None of the expected results is -99, so a parser that returns true without writing its
        // output still fails.
        float out = -99.0f;
        ASSERT_TRUE(c.parameter->parseText(c.text, out)) << c.parameter->name() << " " << c.text;
        EXPECT_NEAR(out, c.value, 1e-4f) << c.parameter->name() << " " << c.text;
    }
}

TEST(QuellixParameters, LookaheadShownUpToTheOption)
{
    Product product;
    QuellixParameters& q = product.parameters;
    // The option starts at Off, so the text shows 0 ms although 15 is stored. Option 3 limits the
    // text to 5 ms, and option 5 leaves room for the full 15 ms.
    q.lookaheadParam.setValue(15.0f, 0);
    EXPECT_EQ(q.lookaheadParam.currentText(), "0.000 ms");
    q.maximumLookaheadParam.setValue(3.0f, 0);
    EXPECT_EQ(q.lookaheadParam.currentText(), "5.00 ms");
    q.maximumLookaheadParam.setValue(5.0f, 0);
    EXPECT_EQ(q.lookaheadParam.currentText(), "15.0 ms");
    // Only the text was limited; the stored value has kept its 15 ms through each change of the
    // option.
    EXPECT_FLOAT_EQ(q.lookaheadParam.value(), 15.0f);

    struct Case
    {
        int option;
        double rate;
        int samples;
    };
    // Options 0 to 5 stand for 0, 1, 2, 5, 10 and 20 ms. The sample count is a whole number: 2 ms
    // at 44100 Hz is 88.2 and gives 88, and 20 ms at 192000 Hz gives 3840.
    const Case table[] = {{0, 48000, 0},  {1, 48000, 48},  {2, 44100, 88},  {3, 48000, 240},
                          {4, 96000, 960}, {5, 44100, 882}, {5, 192000, 3840}};
    for (const Case& c : table) {
        q.maximumLookaheadParam.setValue(static_cast<float>(c.option), 0);
        EXPECT_EQ(q.lookaheadSamples(c.rate), c.samples) << c.option << " " << c.rate;
    }
}

TEST(QuellixParameters, OwnerSetUp)
{
    Product product;
    GenericPluginBase& owner = product.owner;
    EXPECT_EQ(owner.info().productName, "Quellix");
    EXPECT_EQ(owner.info().code, "QX3p");
    EXPECT_EQ(owner.info().type, 4);
    EXPECT_EQ(owner.info().featureFlags, 0x2BAE);
    // The owner must point at the set's own members, not at equal copies.
    EXPECT_EQ(owner.midiStateParameter(), &product.parameters.midiStateParam);
    EXPECT_EQ(owner.bypassParameter(), &product.parameters.bypassParam);
    EXPECT_EQ(owner.audioSourceTotal(), 5);
    EXPECT_EQ(owner.levelSourcesPerChannelCount(), 6);
    // The marked sources are counted from the end of the extra ones. The first two are crossed:
    // mark 0 is e + 1 and mark 1 is e.
    const int e = owner.extraLevelSourceTotal();
    EXPECT_EQ(owner.markedLevelSource(0), e + 1);
    EXPECT_EQ(owner.markedLevelSource(1), e);
    EXPECT_EQ(owner.markedLevelSource(2), e + 2);
}

TEST(QuellixParameters, AliasesAndHelpTexts)
{
    Product product;
    QuellixParameters& q = product.parameters;
    // An ASSERT, since the lines below index into the list. Each alias pairs another name with the
    // parameter it leads to.
    ASSERT_EQ(product.owner.aliases.size(), 2u);
    EXPECT_EQ(product.owner.aliases[0].first, "Side Chain Expert Mode");
    EXPECT_EQ(product.owner.aliases[0].second, &q.showSideChainParam);
    EXPECT_EQ(product.owner.aliases[1].first, "Stereo Link Sides");
    EXPECT_EQ(product.owner.aliases[1].second, &q.stereoLinkSurroundsParam);

    for (const Row& row : table) {
        // Exactly these two rows must have no help text and the other rows must have some. The
        // band parameters are not part of this loop.
        const bool none = row.index == QuellixParameters::paramMidiState ||
                          row.index == QuellixParameters::paramShowInputLevelMeter;
        EXPECT_EQ(product.at(row.index).helpText().empty(), none) << row.name;
    }
    // A level and its pan share one help text, as do the stereo link and its mode, so changing one
    // of a pair means changing the other.
    EXPECT_EQ(q.wetGainParam.helpText(), q.wetPanParam.helpText());
    EXPECT_EQ(q.dryGainParam.helpText(), q.dryPanParam.helpText());
    EXPECT_EQ(q.inputLevelParam.helpText(), q.inputPanParam.helpText());
    EXPECT_EQ(q.outputLevelParam.helpText(), q.outputPanParam.helpText());
    EXPECT_EQ(q.stereoLinkParam.helpText(), q.stereoLinkModeParam.helpText());
    EXPECT_NE(q.styleParam.helpText().find("Quellix"), std::string::npos);
}

TEST(QuellixParameters, StereoLinkTextFollowsItsSwitches)
{
    Product product(chl::layout51);
    QuellixParameters& q = product.parameters;
    // The lower half of the range is the first percentage and the upper half the second: 0.75 is
    // 100% of the first and (0.75 - 0.5) * 2 = 50% of the second.
    q.stereoLinkParam.setValue(0.75f, 0);
    EXPECT_EQ(q.stereoLinkParam.currentText(), "100% Stereo, 50% All");
    // Sends the switch's notification directly, without setValue(), so the link text has to react
    // to the value the listeners are given.
    q.stereoLinkCenterParam.notifyListeners(1.0f);
    q.stereoLinkLfeParam.notifyListeners(1.0f);
    EXPECT_EQ(q.stereoLinkParam.currentText(), "100% Stereo+C, 50% All+LFE");

    // In stereo the centre and LFE additions disappear, although both switches were turned on, and
    // the link mode is written instead.
    product.owner.setLayout(chl::layoutStereo);
    q.stereoLinkModeParam.notifyListeners(2.0f);
    EXPECT_EQ(q.stereoLinkParam.currentText(), "100%, 50% M>S");
}

TEST(QuellixParameters, BothHalvesBuildTheSameList)
{
    Product a;
    Product b(chl::layout714);
    // Asserted first, because the loop uses one count to index both owners.
    ASSERT_EQ(a.owner.parameterCount(), b.owner.parameterCount());
    for (int i = 0; i < a.owner.parameterCount(); ++i) {
        EXPECT_EQ(a.at(i).name(), b.at(i).name());
        EXPECT_EQ(a.at(i).defaultValue(), b.at(i).defaultValue());
        // Layout may change texts but not the list itself: name, default and kind must agree at
        // each index for stereo and 7.1.4.
        EXPECT_EQ(a.at(i).kind(), b.at(i).kind());
    }
}

} // namespace
