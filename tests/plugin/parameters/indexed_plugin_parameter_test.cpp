/*
 * Exercises IndexedPluginParameter, which stores an index as a float and presents it as a bool,
 * int or enum. An optional value table translates indices to values, and optional names supply the
 * texts; without them the value is shown as a number. The tests follow an index through rounding,
 * clamping, parsing, listeners and key segments. A default given as an enum value is turned into
 * an index once the table is known, so range, table and names are set before anything is read.
 */
#include "plugin/parameters/indexed_plugin_parameter.h"

#include <cmath>
#include <gtest/gtest.h>

#include "core/release_assert.h"
#include "support/recording_parameter_owner.h"

using testsupport::RecordingParameterOwner;

namespace {

// The values 2 ... 4 differ from the indices 0 ... 2, so a mix-up of value and index shows in the
// results.
enum Fruit : int
{
    apple = 2,
    pear = 3,
    plum = 4,
};

// Records values in the parameter's own type, which shows that listeners get a converted value and
// not the float index.
template <class T>
struct Recorder : ValueAssignable<T>
{
    void assign(T v) override { values.push_back(v); }
    std::vector<T> values;
};

} // namespace

TEST(IndexedPluginParameter, DenormaliseRoundsToTheNearestIndex)
{
    IndexedPluginParameter<bool> sw(nullptr, "Switch");
    sw.initBool(0);
    struct Case
    {
        float normalised;
        float index;
    };
    // Input outside 0 ... 1 is clamped to the end indices, and NaN gives the first one.
    for (Case c : {Case{0.0f, 0}, Case{0.49f, 0}, Case{0.5f, 1}, Case{1.0f, 1}, Case{-0.5f, 0}, Case{7.0f, 1},
                   Case{NAN, 0}})
        EXPECT_EQ(sw.denormalise(c.normalised), c.index) << c.normalised;

    IndexedPluginParameter<int> sel(nullptr, "Selector");
    sel.setRange(0, 4, 3);
    // The position is scaled by 4 and rounded, halves going up: 0.124 * 4 = 0.496 gives 0, while
    // 0.125 * 4 = 0.5 gives 1. Huge inputs must still end at 0 or 4.
    for (Case c : {Case{0.0f, 0}, Case{0.124f, 0}, Case{0.125f, 1}, Case{0.874f, 3}, Case{0.875f, 4}, Case{1.0f, 4},
                   Case{1e30f, 4}, Case{-1e30f, 0}})
        EXPECT_EQ(sel.denormalise(c.normalised), c.index) << c.normalised;
    EXPECT_FLOAT_EQ(sel.normalise(3.0f), 0.75f);
    // The fraction is cut off before scaling: 3.9 counts as index 3, and 3 / 4 = 0.75.
    EXPECT_FLOAT_EQ(sel.normalise(3.9f), 0.75f);

    IndexedPluginParameter<int> single(nullptr, "Single");
    // A range of one index has zero width, so a plain division would fail. The position is then 0,
    // and any position leads back to index 2.
    single.setRange(2, 2, 2);
    EXPECT_EQ(single.denormalise(0.7f), 2.0f);
    EXPECT_EQ(single.normalise(2.0f), 0.0f);
}

TEST(IndexedPluginParameter, SetValueTruncatesClampsAndReports)
{
    RecordingParameterOwner owner;
    IndexedPluginParameter<int> sel(&owner, "Selector");
    sel.setRange(0, 4, 3);
    EXPECT_EQ(sel.value(), 3.0f);
    EXPECT_EQ(sel.defaultValue(), 3.0f);

    // setValue truncates, unlike denormalise, which rounds. 3.7 becomes 3, the current index, so
    // nothing is reported; 2.9 becomes 2 and is.
    sel.setValue(3.7f, 0);
    EXPECT_TRUE(owner.changes.empty());
    sel.setValue(2.9f, 1);
    EXPECT_EQ(sel.value(), 2.0f);
    ASSERT_EQ(owner.changes.size(), 1u);
    EXPECT_EQ(owner.changes[0].index, 0);
    EXPECT_EQ(owner.changes[0].value, 2.0f);
    EXPECT_EQ(owner.changes[0].flags, 1);
    sel.setValue(99.0f, 0);
    EXPECT_EQ(sel.value(), 4.0f);
    sel.setValue(-3.0f, 0);
    EXPECT_EQ(sel.value(), 0.0f);
    // Moves away from 0 first, so that the following NaN landing on 0 is visible.
    sel.setValue(4.0f, 0);
    sel.setValue(NAN, 0);
    EXPECT_EQ(sel.value(), 0.0f);
    EXPECT_EQ(sel.kind(), AbstractPluginParameter::Indexed);
}

TEST(IndexedPluginParameter, NamesAreMatchedExactlyThenWithoutCase)
{
    IndexedPluginParameter<bool> used(nullptr, "Used");
    used.initBool(0);
    used.setValueNames("Unused,Used");
    EXPECT_TRUE(used.hasValueNames());
    EXPECT_FALSE(used.isNumeric());

    struct Case
    {
        const char* text;
        bool ok;
        float index;
    };
    // Names are tried first, then numbers. A number outside the range is refused instead of
    // clamped, and a partial name such as "Use" does not match.
    for (Case c : {Case{"Used", true, 1}, Case{"used", true, 1}, Case{"UNUSED", true, 0}, Case{"1", true, 1},
                   Case{" 0", true, 0}, Case{"2", false, 0}, Case{"Use", false, 0}, Case{"", false, 0}})
    {
        // Starts at -1 because a failed parse does write the output here: the refused rows expect
        // 0.
        float out = -1.0f;
        EXPECT_EQ(used.parseText(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.index) << c.text;
    }

    // The exact pass wins over an earlier case-insensitive match.
    IndexedPluginParameter<int> mixed(nullptr, "Mixed");
    mixed.setRange(0, 1, 0);
    mixed.setValueNames("abc,ABC");
    float out = -1.0f;
    EXPECT_TRUE(mixed.parseText("ABC", out));
    EXPECT_EQ(out, 1.0f);
    // "Abc" equals neither name exactly, so the first name that matches without case is taken,
    // index 0.
    EXPECT_TRUE(mixed.parseText("Abc", out));
    EXPECT_EQ(out, 0.0f);
}

TEST(IndexedPluginParameter, ValueTableMapsIndicesToValues)
{
    IndexedPluginParameter<Fruit> fruit(nullptr, "Fruit");
    // The third argument is a value, not an index: pear is 3, which the table below places at
    // index 1.
    fruit.setRange(0, 2, pear);
    fruit.setValueTable({apple, pear, plum});
    fruit.setValueNames("Apple,Pear,Plum");
    EXPECT_EQ(fruit.defaultValue(), 1.0f);
    EXPECT_EQ(fruit.value(), 1.0f);
    EXPECT_EQ(fruit.indexedValue(), pear);
    EXPECT_EQ(fruit.valueToPlain(2.0f), 4.0f);
    EXPECT_EQ(fruit.plainToValue(2.0f), 0.0f);
    EXPECT_EQ(fruit.plainToValue(9.0f), 0.0f); // not in the table: the offset
    EXPECT_EQ(fruit.valueOfIndex(7), plum);    // beyond the table: its last entry

    // A typed number is a value, not an index.
    float out = -1.0f;
    EXPECT_TRUE(fruit.parseText("4", out));
    EXPECT_EQ(out, 2.0f);
    EXPECT_TRUE(fruit.parseText("9", out)); // unknown value reads as the offset index
    EXPECT_EQ(out, 0.0f);

    // Takes the enum value and stores its index, so plum (4) is stored as 2.
    fruit.setIndexedValue(plum);
    EXPECT_EQ(fruit.value(), 2.0f);
    EXPECT_EQ(fruit.valueText(2.0f), "Plum");

    Recorder<Fruit> listener;
    fruit.addListener(&listener);
    fruit.notifyListeners(0.0f);
    fruit.notifyListeners(2.0f);
    EXPECT_EQ(listener.values, (std::vector<Fruit>{apple, plum}));

    // Without names the value is shown as a number.
    IndexedPluginParameter<Fruit> bare(nullptr, "Bare");
    bare.setRange(0, 2, apple);
    // Index 1 is translated to pear before it is printed, hence "3" and not "1".
    bare.setValueTable({apple, pear, plum});
    EXPECT_EQ(bare.valueText(1.0f), "3");
    EXPECT_TRUE(bare.isNumeric());
}

TEST(IndexedPluginParameter, ValueTextOutsideTheNamesFallsBackToTheValue)
{
    IndexedPluginParameter<int> sel(nullptr, "Selector");
    sel.setRange(0, 4, 0);
    // Two names for five indices, so indices 2 ... 4 are valid but unnamed.
    sel.setValueNames("Zero,One");
    EXPECT_EQ(sel.valueText(1.0f), "One");
    // Indices without a name (inside or outside the range) read as numbers.
    EXPECT_EQ(sel.valueText(3.0f), "3");
    EXPECT_EQ(sel.valueText(-1.0f), "-1");
    // The index is not clamped for the text: the number appears as given. NaN, in contrast, reads
    // as index 0 and takes its name.
    EXPECT_EQ(sel.valueText(1e9f), "1000000000");
    EXPECT_EQ(sel.valueText(NAN), "Zero");

    IndexedPluginParameter<Fruit> fruit(nullptr, "Fruit");
    fruit.setRange(0, 2, apple);
    fruit.setValueTable({apple, pear, plum});
    fruit.setValueNames("Apple,Pear,Plum");
    // Index 5 has no name and lies past the table, so the last entry, plum, is printed as 4.
    EXPECT_EQ(fruit.valueText(5.0f), "4");
}

TEST(IndexedPluginParameter, BoolStoresNonZero)
{
    RecordingParameterOwner owner;
    IndexedPluginParameter<bool> sw(&owner, "Switch");
    sw.initBool(1);
    EXPECT_TRUE(sw.indexedValue());
    EXPECT_EQ(sw.value(), 1.0f);
    Recorder<bool> listener;
    sw.addListener(&listener);
    sw.setValue(0.0f, 0);
    EXPECT_FALSE(sw.indexedValue());
    sw.notifyListeners(sw.value());
    sw.notifyListeners(1.0f);
    EXPECT_EQ(listener.values, (std::vector<bool>{false, true}));
    EXPECT_EQ(sw.valueToPlain(1.0f), 1.0f);
    EXPECT_EQ(sw.valueText(1.0f), "1");

    releaseAssertFailed = 0;
    testing::internal::CaptureStderr();
    // A bool accepts 0 or 1 as its default; 2 trips the assertion exactly once. The shared counter
    // is cleared on both sides of the check.
    sw.initBool(2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("release_assert failed"), std::string::npos);
    EXPECT_EQ(releaseAssertFailed.load(), 1);
    releaseAssertFailed = 0;
}

TEST(IndexedPluginParameter, KeySegments)
{
    IndexedPluginParameter<int> sel(nullptr, "Selector");
    sel.setRange(0, 9, 0);
    // Before any segment is added the key has no effect, whatever its sign, and the whole range
    // applies.
    for (int key : {-5, 0, 3})
    {
        EXPECT_EQ(sel.normaliseForKey(4.0f, key), sel.normalise(4.0f));
        float out = -1.0f;
        EXPECT_TRUE(sel.denormaliseForKey(0.5f, key, out));
        EXPECT_EQ(out, sel.denormalise(0.5f));
        EXPECT_EQ(sel.indexForKey(key), -1);
    }

    // Segments: key 10 covers indices 0 ... 3, key 20 covers 3 ... 6, above 6 ... 9.
    sel.addKeySegment(3, 10);
    // Segments are given by their last index and key; each starts where the previous one ended,
    // the first at the minimum.
    sel.addKeySegment(6, 20);
    EXPECT_EQ(sel.indexForKey(20), 6);
    EXPECT_EQ(sel.indexForKey(15), -1);
    EXPECT_FLOAT_EQ(sel.normaliseForKey(2.0f, 10), 2.0f / 3.0f);
    // Positions are relative to the segment: (5 - 3) / (6 - 3) = 2 / 3.
    EXPECT_FLOAT_EQ(sel.normaliseForKey(5.0f, 20), 2.0f / 3.0f);
    EXPECT_EQ(sel.normaliseForKey(3.0f, 20), 0.0f); // at the segment start
    EXPECT_EQ(sel.normaliseForKey(7.0f, 20), 0.0f); // beyond the segment
    // A key above the last segment gets the rest of the range, so (9 - 6) / (9 - 6) = 1.
    EXPECT_FLOAT_EQ(sel.normaliseForKey(9.0f, 30), 1.0f);

    float out = -1.0f;
    EXPECT_TRUE(sel.denormaliseForKey(0.0f, 10, out)); // first segment starts at the minimum
    EXPECT_EQ(out, 0.0f);
    // Position 0 of a later segment returns false but still writes its start, index 3, which also
    // ends the segment before.
    EXPECT_FALSE(sel.denormaliseForKey(0.0f, 20, out));
    EXPECT_EQ(out, 3.0f);
    // 3 + 0.6 * 3 = 4.8, rounded to index 5.
    EXPECT_TRUE(sel.denormaliseForKey(0.6f, 20, out));
    EXPECT_EQ(out, 5.0f);
    EXPECT_TRUE(sel.denormaliseForKey(1.0f, 30, out));
    EXPECT_EQ(out, 9.0f);
}

// The limit decides how hard the name is shortened: eight characters leave room for "LoShelf",
// four reduce it to the initials.
TEST(IndexedPluginParameter, ShortValueTextAbbreviates)
{
    IndexedPluginParameter<int> shape(nullptr, "Shape");
    shape.setRange(0, 1, 0);
    shape.setValueNames("Low Shelf,High Cut");
    EXPECT_EQ(shape.shortValueText(0.0f, 8), "LoShelf");
    EXPECT_EQ(shape.shortValueText(0.0f, 4), "LS");
}
