/*
 * Tests how parameters are grouped: a PluginParameterSet is the owner of its parameters and passes
 * registrations, changes and edit calls on to its own owner, while keeping a list of its own. A
 * ParameterSetArray holds several such sets and translates between owner indices and sets. Indices
 * follow construction order, so the array's span is contiguous only if nothing else registers
 * while its sets are built. Ranges and defaults arrive with init(), which has to run before values
 * are checked. The EQ tests apply this to bands of nine parameters.
 */
#include "plugin/parameters/plugin_parameter_set.h"

#include <cmath>
#include <gtest/gtest.h>

#include "plugin/parameters/eq_parameter_set.h"
#include "plugin/parameters/float_plugin_parameter.h"
#include "support/recording_parameter_owner.h"

using testsupport::RecordingParameterOwner;

namespace {

// A set of two plain parameters.
class PairSet : public PluginParameterSet
{
public:
    // The parameters get the set itself as owner. That works because the base class is constructed
    // before the members, and a registers before b since it is declared first.
    PairSet(GenericParameterOwner* owner, const std::string& name)
        : PluginParameterSet(owner, name), a(this, name + " A"), b(this, name + " B")
    {
    }
    // Sets ranges and defaults apart from construction, so registration is complete before values
    // are given.
    void init() override
    {
        a.setRange(0.0f, 10.0f, 2.0f);
        b.setRange(0.0f, 10.0f, 3.0f);
        ++initCalls;
    }
    FloatPluginParameter a;
    FloatPluginParameter b;
    // Lets the array test confirm that initAll reached a set exactly once.
    int initCalls = 0;
};

class PairArray : public ParameterSetArray<PairSet>
{
public:
    PairArray(GenericParameterOwner* owner, int count)
    {
        // Building a set registers its two parameters with the owner at once, so the sets take
        // consecutive pairs of indices.
        for (int i = 0; i < count; ++i)
            addSet(std::make_unique<PairSet>(owner, "Pair " + std::to_string(i)));
    }
};

} // namespace

TEST(PluginParameterSet, ForwardsToItsOwnerAndKeepsItsOwnList)
{
    RecordingParameterOwner owner;
    // Takes index 0, so the owner's index and the position within the set differ below: b is 2 for
    // the owner but 1 in the set.
    FloatPluginParameter before(&owner, "Before");
    PairSet set(&owner, "Pair");
    FloatPluginParameter after(&owner, "After");

    EXPECT_EQ(set.a.index(), 1);
    EXPECT_EQ(set.b.index(), 2);
    EXPECT_EQ(after.index(), 3);
    EXPECT_EQ(set.parameterCount(), 2);
    EXPECT_EQ(set.parameter(1), &set.b);
    // A position past the end gives a null pointer.
    EXPECT_EQ(set.parameter(2), nullptr);
    EXPECT_EQ(set.name(), "Pair");
    // The group id is the place of the set's name in the owner's string list.
    EXPECT_EQ(set.groupId(), 1);
    EXPECT_EQ(owner.strings[1], "Pair");
    EXPECT_EQ(set.a.owner(), &set);

    set.init();
    // The change passes through the set with its flags and is reported under the owner's index 2,
    // not the position 1. The init call before it left no entry in the log.
    set.b.setValue(5.0f, 2);
    ASSERT_EQ(owner.changes.size(), 1u);
    EXPECT_EQ(owner.changes[0].index, 2);
    EXPECT_EQ(owner.changes[0].value, 5.0f);
    EXPECT_EQ(owner.changes[0].flags, 2);

    set.beginEdit();
    EXPECT_EQ(owner.editDepth, 1);
    set.endEdit();
    EXPECT_EQ(owner.editDepth, 0);
    set.a.addAlias("Old A");
    ASSERT_EQ(owner.aliases.size(), 1u);
    EXPECT_EQ(owner.aliases[0].second, 1);
    // The set takes over the raw pointer and hands it to its owner.
    set.addResponder(new ManagedObject);
    EXPECT_EQ(owner.responders.size(), 1u);

    // Without an owner the parameters get no index, yet the set still lists them and their values
    // can be changed.
    PairSet alone(nullptr, "Alone");
    EXPECT_EQ(alone.a.index(), -1);
    EXPECT_EQ(alone.parameterCount(), 2);
    alone.a.setValue(1.0f, 0);
    alone.addResponder(new ManagedObject); // deleted, nobody owns it
}

TEST(ParameterSetArray, IndexSpan)
{
    RecordingParameterOwner owner;
    FloatPluginParameter first(&owner, "First");
    PairArray array(&owner, 3);
    FloatPluginParameter last(&owner, "Last");

    EXPECT_EQ(array.setCount(), 3);
    EXPECT_EQ(array.firstIndex(), 1);
    EXPECT_EQ(array.lastIndex(), 6);
    // A non-empty array accepts -1 as contained, although setIndexOf(-1) finds no set. Callers
    // must not take one answer for the other.
    EXPECT_TRUE(array.containsIndex(-1));
    EXPECT_FALSE(array.containsIndex(0));
    EXPECT_TRUE(array.containsIndex(1));
    EXPECT_TRUE(array.containsIndex(6));
    EXPECT_FALSE(array.containsIndex(7));

    struct Case
    {
        int index;
        int set;
    };
    // The set is (index - 1) / 2 within the span: 3 gives 1 and 6 gives 2. Indices outside 1 ... 6
    // give -1.
    for (Case c : {Case{1, 0}, Case{2, 0}, Case{3, 1}, Case{6, 2}, Case{7, -1}, Case{0, -1}, Case{-1, -1}})
        EXPECT_EQ(array.setIndexOf(c.index), c.set) << c.index;

    ParameterCollection collection;
    array.addParametersTo(collection);
    ASSERT_EQ(collection.parameterCount(), 6);
    // Parameters are added set by set, so position 2 is the first parameter of the second set.
    EXPECT_EQ(collection.parameter(2), &array.bandSet(1)->a);

    array.initAll();
    EXPECT_EQ(array.bandSet(2)->initCalls, 1);
    array.bandSet(1)->b.setValue(9.0f, 0);
    // Goes back to the default from init(), 3, not to the value before the last change.
    array.resetAll();
    EXPECT_EQ(array.bandSet(1)->b.value(), 3.0f);

    // With no sets there is no span, and the special treatment of -1 is gone too.
    PairArray empty(&owner, 0);
    EXPECT_EQ(empty.firstIndex(), -1);
    EXPECT_EQ(empty.lastIndex(), -1);
    EXPECT_FALSE(empty.containsIndex(-1));
    EXPECT_EQ(empty.setIndexOf(3), -1);
    EXPECT_EQ(empty.set(0), nullptr);
}

TEST(EQParameterSetArray, SixBandsOfNineParameters)
{
    RecordingParameterOwner owner;
    // Shifts the bands by one, so that a mix-up of array position and owner index would show.
    FloatPluginParameter leading(&owner, "Leading");
    EQParameterSetArray bands(&owner);
    bands.initAll();

    EXPECT_EQ(owner.parameterCount(), 1 + 54);
    EXPECT_EQ(bands.firstIndex(), 1);
    EXPECT_EQ(bands.lastIndex(), 54);
    const char* suffixes[] = {"Used", "Enabled", "Frequency", "Gain", "Q", "Shape", "Slope", "Stereo Placement",
                              "Speakers"};
    for (int b = 0; b < 6; ++b)
    {
        // The band number counts from 0, while the names shown to the user count from 1.
        EXPECT_EQ(bands.bandSet(b)->band(), b);
        EXPECT_EQ(bands.set(b)->name(), "Side Chain EQ Band " + std::to_string(b + 1));
        for (int p = 0; p < 9; ++p)
        {
            // Nine consecutive indices per band after the leading parameter: gain of band 2 is at
            // 1 + 18 + 3 = 22.
            const AbstractPluginParameter* parameter = owner.parameter(1 + 9 * b + p);
            EXPECT_EQ(parameter->name(), "Side Chain EQ Band " + std::to_string(b + 1) + " " + suffixes[p]);
            EXPECT_EQ(bands.set(b)->parameter(p), parameter);
        }
    }
    EXPECT_TRUE(bands.containsIndex(-1));
    EXPECT_EQ(bands.setIndexOf(bands.bandSet(2)->gain.index()), 2);
}

TEST(EQParameterSet, DefaultsAndTexts)
{
    RecordingParameterOwner owner;
    EQParameterSet band(&owner, 0, "Band");
    band.init();

    EXPECT_EQ(band.used.value(), 0.0f);
    EXPECT_EQ(band.used.currentText(), "Unused");
    EXPECT_EQ(band.enabled.currentText(), "Enabled");
    EXPECT_EQ(band.frequency.currentText(), "1000.0 Hz");
    EXPECT_EQ(band.gain.currentText(), "0.00 dB");
    EXPECT_EQ(band.shape.value(), 0.0f);
    // Index and value differ for the shape: the first entry, index 0, stands for value 7, "Bell".
    EXPECT_EQ(static_cast<int>(band.shape.indexedValue()), 7);
    EXPECT_EQ(band.shape.currentText(), "Bell");
    EXPECT_EQ(band.slope.currentText(), "12 dB/oct");
    EXPECT_EQ(band.stereoPlacement.value(), 0.0f);
    EXPECT_EQ(band.stereoPlacement.indexedValue(), stereoPlacementStereo);
    EXPECT_EQ(band.stereoPlacement.valueText(2.0f), "Side");
    EXPECT_EQ(band.speakers.currentText(), "All (excl. LFE)");
    EXPECT_EQ(band.speakers.valueText(15.0f), "Ltr/Rtr (Top Surround Rear)");
    // Sixteen entries, so index 15 checked above is the last one.
    EXPECT_EQ(band.speakers.maxValue(), 15.0f);

    // Help texts on the controls the editor explains.
    EXPECT_TRUE(band.used.helpText().empty());
    for (const AbstractPluginParameter* p : std::initializer_list<const AbstractPluginParameter*>{
             &band.enabled, &band.frequency, &band.gain, &band.q, &band.shape, &band.slope})
        EXPECT_FALSE(p->helpText().empty()) << p->name();
}

TEST(EQParameterSet, QMapsAndPrefix)
{
    EQParameterSet band(nullptr, 0, "Band");
    band.init();
    // These three points fit 40^(2x - 1): 1/40 at the left end, 1 in the middle and 40 at the
    // right.
    EXPECT_NEAR(band.q.valueToPlain(0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR(band.q.valueToPlain(0.0f), 0.025f, 1e-6f);
    EXPECT_NEAR(band.q.valueToPlain(1.0f), 40.0f, 1e-4f);
    for (float x : {0.0f, 0.2f, 0.5f, 0.77f, 1.0f})
        EXPECT_NEAR(band.q.plainToValue(band.q.valueToPlain(x)), x, 1e-5f);
    EXPECT_EQ(band.q.currentText(), "1.000");
    float out = 0.0f;
    // The prefix is accepted in typed text although currentText does not show it. The parsed
    // result is a stored position, so it is mapped to plain before comparing with 4.
    EXPECT_TRUE(band.q.parseText("Q: 4", out));
    EXPECT_NEAR(band.q.valueToPlain(out), 4.0f, 1e-4f);
    EXPECT_TRUE(band.q.parseText("0,7", out));
    EXPECT_NEAR(band.q.valueToPlain(out), 0.7f, 1e-5f);
}

TEST(EQParameterSet, ShapeAndControlSurfaces)
{
    EQParameterSet band(nullptr, 0, "Band");
    band.init();

    // A typed number is a shape value: 3 is "Low Cut" at index 2.
    float out = 0.0f;
    EXPECT_TRUE(band.shape.parseText("3", out));
    EXPECT_EQ(out, 2.0f);
    EXPECT_TRUE(band.shape.parseText("notch", out));
    EXPECT_EQ(out, 5.0f);
    EXPECT_TRUE(band.shape.parseText("1", out)); // a shape the list does not offer: the first entry
    EXPECT_EQ(out, 0.0f);

    // Expected kinds by shape index, not by shape value.
    const int expectedKinds[] = {1, 1, 5, 1, 3, 6, 1, 1, 1, 1};
    for (int index = 0; index < 10; ++index)
    {
        // The kind is worked out from the current shape, so the value has to be set before it is
        // asked for.
        band.shape.setValue(static_cast<float>(index), 0);
        EXPECT_EQ(band.shape.controlSurfaceKind(), expectedKinds[index]) << band.shape.currentText();
    }
    EXPECT_EQ(band.enabled.controlSurfaceKind(), 7);
    // The kind follows the switch position here, changing from 7 to 8 when the band is disabled.
    band.enabled.setValue(0.0f, 0);
    EXPECT_EQ(band.enabled.controlSurfaceKind(), 8);
    EXPECT_EQ(band.used.controlSurfaceKind(), 0);

    // The output is the stored value, so it has to pass through valueToDisplay to be compared in
    // Hz.
    EXPECT_TRUE(band.frequency.parseText("A4", out));
    EXPECT_NEAR(band.frequency.valueToDisplay(out), 440.0f, 0.01f);
}
