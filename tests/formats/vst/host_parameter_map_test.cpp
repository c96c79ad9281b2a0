// The host parameter list: one entry per parameter, extra "Ex" entries for
// parameters whose range grew in later generations, and the conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "formats/vst/host_parameter_map.h"
#include "support/recording_parameter_owner.h"

namespace {

// An owner that declares generations.
class GenerationOwner : public testsupport::RecordingParameterOwner
{
public:
    std::vector<int> generationList() const override { return generations; }
    // Left empty, the list yields a single generation, so no parameter gets a second entry. With
    // {3}, parameters 0 to 2 belong to generation 0 and the later ones to generation 1.
    std::vector<int> generations;
};

// A stepped parameter 0 ... max whose range grew: generation g knows the
// values up to ends[g] (the last generation up to max).
class GrowingParameter : public AbstractPluginParameter
{
public:
    // Parameters are numbered in the order they are constructed on an owner, so the declaration
    // order in a test fixes the indices it checks.
    GrowingParameter(GenericParameterOwner* owner, const std::string& name, std::vector<int> ends, int max)
        : AbstractPluginParameter(owner, Indexed, name), ends(std::move(ends)), max(max)
    {
    }

    float normalise(float v) const override { return v / float(max); }
    // Rounds to a whole step, halves upwards: with max 5, 0.5 becomes 2.5 and then 3.
    float denormalise(float x) const override { return std::round(x * float(max)); }
    std::string valueText(float v) const override { return "v" + std::to_string(int(v)); }
    bool parseText(const std::string& text, float& out) const override
    {
        // The text after the v must begin with a number, because std::stoi throws otherwise. On
        // false, out keeps its old value.
        if (text.size() < 2 || text[0] != 'v')
            return false;
        out = float(std::stoi(text.substr(1)));
        return true;
    }
    float defaultValue() const override { return 1.0f; }
    float maxValue() const override { return float(max); }
    float minValue() const override { return 0.0f; }
    float value() const override { return current; }
    void setValue(float v, int) override { current = v; }

    // Maps v onto generation g's own stretch, from the previous generation's end to its own. With
    // ends {2} and max 5, value 4 is clamped to 1 in generation 0 and gives (4 - 2) / (5 - 2) =
    // 2/3 in generation 1. A later generation returns 0 for values at or below its start.
    float toHostValue(float v, int g) const override
    {
        const float lo = g == 0 ? 0.0f : float(end(g - 1));
        const float hi = float(end(g));
        if (g == 0)
            return std::min(v, hi) / hi;
        return v <= lo ? 0.0f : (std::min(v, hi) - lo) / (hi - lo);
    }
    bool fromHostValue(float x, int g, float& out) const override
    {
        const float lo = g == 0 ? 0.0f : float(end(g - 1));
        const float hi = float(end(g));
        // In later generations 0 means that the value lies in an earlier one, so there is nothing
        // to set and out stays untouched. Generation 0 skips this check because its 0 is a real
        // value.
        if (g > 0 && x <= 0.001f)
            return false;
        // For generation 1 of ends {2} and max 5, host value 1.0 gives 2 + round(3) = 5.
        out = lo + std::round(x * (hi - lo));
        return true;
    }
    // Unlike end(), this answers -1 past the list, so the last generation has no recorded end. The
    // sign is tested before the cast, since a negative g would turn into a huge index.
    int generationEnd(int g) const override { return g >= 0 && std::size_t(g) < ends.size() ? ends[std::size_t(g)] : -1; }

    float current = 0.0f;

private:
    // Falls back to max past the list: with ends {2} and max 5, end(0) is 2 and end(1) is 5.
    int end(int g) const { return g >= 0 && std::size_t(g) < ends.size() ? ends[std::size_t(g)] : max; }
    std::vector<int> ends;
    int max;
};

// A plain 0 ... 1 parameter.
class PlainParameter : public AbstractPluginParameter
{
public:
    PlainParameter(GenericParameterOwner* owner, const std::string& name) : AbstractPluginParameter(owner, Continuous, name) {}
    float normalise(float v) const override { return v; }
    float denormalise(float x) const override { return x; }
    std::string valueText(float v) const override { return std::to_string(v); }
    // Differs from the initial current of 0.5, so a test can tell a default from a current value.
    float defaultValue() const override { return 0.25f; }
    float maxValue() const override { return 1.0f; }
    float minValue() const override { return 0.0f; }
    float value() const override { return current; }
    void setValue(float v, int) override { current = v; }
    float current = 0.5f;
};

TEST(HostParameterMap, WithoutGenerationsEachParameterHasOneEntry)
{
    GenerationOwner owner;
    PlainParameter a(&owner, "Threshold"), b(&owner, "Ratio");
    HostParameterMap map(&owner);
    map.build();
    map.assignNames();
    ASSERT_EQ(map.entryCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(map.entry(i).parameter, i);
        EXPECT_EQ(map.entry(i).generation, 0);
        EXPECT_EQ(map.entry(i).next, -1);
    }
    EXPECT_EQ(map.entry(0).name, "Threshold");
    EXPECT_EQ(map.entry(1).name, "Ratio");
    // build() alone has already taken the parameter's current value; no refreshValues() call is
    // needed first.
    EXPECT_FLOAT_EQ(map.entry(0).hostValue, 0.5f);
    EXPECT_FLOAT_EQ(map.defaultValueFor(1), 0.25f);
}

TEST(HostParameterMap, GrownParameterGetsChainedExEntries)
{
    GenerationOwner owner;
    owner.generations = {3};
    GrowingParameter grown(&owner, "Mode", {2}, 5);
    PlainParameter p1(&owner, "P1"), p2(&owner, "P2"), p3(&owner, "P3"), p4(&owner, "P4");
    HostParameterMap map(&owner);
    map.build();
    map.assignNames();
    ASSERT_EQ(map.entryCount(), 6);
    // The extra entry comes after the five first entries, so indices 0 to 4 still equal the
    // parameter numbers and parameter 0 appears again at 5.
    const int parameters[] = {0, 1, 2, 3, 4, 0};
    const int generations[] = {0, 0, 0, 1, 1, 1};
    for (int e = 0; e < 6; ++e) {
        EXPECT_EQ(map.entry(e).parameter, parameters[e]) << e;
        EXPECT_EQ(map.entry(e).generation, generations[e]) << e;
    }
    EXPECT_EQ(map.entry(0).next, 5);
    EXPECT_EQ(map.entry(5).next, -1);
    EXPECT_EQ(map.entry(5).name, "Ex Mode");
    EXPECT_EQ(map.firstEntry(3), 3);

    // Value 4 lies in the grown part: the extra entry is the active one.
    EXPECT_EQ(map.activeEntryFor(0, 4.0f), 5);
    EXPECT_EQ(map.activeEntryFor(0, 1.0f), 0);
    EXPECT_EQ(map.valueText(5, 0.0f), "(Other)");
    EXPECT_EQ(map.valueText(5, 1.0f), "v5");
    EXPECT_EQ(map.valueText(0, 1.0f), "v2");
}

TEST(HostParameterMap, ThirdEntryIsNamedEx2)
{
    GenerationOwner owner;
    // Parameters 0 and 1 are generation 0 and P2 is generation 1. The grown parameter covers 0 to
    // 2, 2 to 4 and 4 to 6, hence its chain of entries 0, 3 and 4.
    owner.generations = {2, 3};
    GrowingParameter grown(&owner, "Ratio", {2, 4}, 6);
    PlainParameter p1(&owner, "P1"), p2(&owner, "P2");
    HostParameterMap map(&owner);
    map.build();
    map.assignNames();
    ASSERT_EQ(map.entryCount(), 5);
    EXPECT_EQ(map.entry(0).next, 3);
    EXPECT_EQ(map.entry(3).next, 4);
    EXPECT_EQ(map.entry(3).name, "Ex Ratio");
    EXPECT_EQ(map.entry(4).name, "Ex2 Ratio");
    EXPECT_EQ(map.entry(2).name, "P2");
}

TEST(HostParameterMap, EarlierEntryCannotOverrideActiveLaterEntry)
{
    GenerationOwner owner;
    owner.generations = {1};
    GrowingParameter grown(&owner, "Mode", {2}, 5);
    HostParameterMap map(&owner);
    // Set before build(), so the map starts from a value that belongs to entry 1.
    grown.current = 4.0f;
    map.build();
    map.assignNames();
    ASSERT_EQ(map.entryCount(), 2);
    // Host value 0.5 on entry 0 would mean value 1, but entry 1 is active at 4. The parameter
    // stays put while the map still stores what the host sent.
    map.setFromHost(0, 0.5f);
    EXPECT_FLOAT_EQ(grown.current, 4.0f);
    EXPECT_FLOAT_EQ(map.entry(0).hostValue, 0.5f);

    // Once the extra entry lets go (host value 0), the first one takes over.
    map.setFromHost(1, 0.0f);
    map.setFromHost(0, 0.5f);
    EXPECT_FLOAT_EQ(grown.current, 1.0f);
    // The extra entry sets values of the grown range.
    map.setFromHost(1, 1.0f);
    EXPECT_FLOAT_EQ(grown.current, 5.0f);
}

TEST(HostParameterMap, SecondaryOwnerFollows)
{
    GenerationOwner owner, other;
    PlainParameter a(&owner, "A");
    PlainParameter b(&other, "A");
    HostParameterMap map(&owner);
    map.build();
    map.setSecondaryOwner(&other);
    map.setFromHost(0, 0.75f);
    EXPECT_FLOAT_EQ(a.current, 0.75f);
    EXPECT_FLOAT_EQ(b.current, 0.75f);
}

TEST(HostParameterMap, RefreshReportsOnlyRealMoves)
{
    GenerationOwner owner;
    PlainParameter a(&owner, "A"), b(&owner, "B");
    HostParameterMap map(&owner);
    map.build();
    // Two float steps above 0.5 stay within the tolerance and are not reported, while b's move of
    // 0.1 is.
    a.current = std::nextafter(std::nextafter(0.5f, 1.0f), 1.0f); // 1.1920929e-7 above
    b.current = 0.6f;
    std::vector<std::int32_t> changed;
    map.refreshValues(&changed);
    EXPECT_EQ(changed, std::vector<std::int32_t>{1});
    EXPECT_FLOAT_EQ(map.entry(0).hostValue, a.current); // still stored
    // Three steps from the stored value, about 1.8e-7, are enough to count as a move.
    a.current = std::nextafter(std::nextafter(std::nextafter(a.current, 1.0f), 1.0f), 1.0f);
    changed.clear();
    map.refreshValues(&changed);
    EXPECT_EQ(changed, std::vector<std::int32_t>{0});
    map.refreshValues(); // without a list
}

TEST(HostParameterMap, BadIndicesAreHarmless)
{
    GenerationOwner owner;
    PlainParameter a(&owner, "A");
    HostParameterMap map(&owner);
    map.build();
    // With a single entry, 1 is the first index past the end.
    for (int e : {-1, 1, 1000, INT32_MIN}) {
        map.setFromHost(e, 1.0f);
        EXPECT_EQ(map.hostValueFor(e, 0.5f), 0.0f);
        EXPECT_EQ(map.defaultValueFor(e), 0.0f);
        EXPECT_EQ(map.valueText(e, 0.5f), "");
        float x = 7.0f;
        EXPECT_FALSE(map.parseValueText(e, "v1", x));
    }
    EXPECT_FLOAT_EQ(a.current, 0.5f);
    // This call takes a parameter number, not an entry index, and answers -1 when there is no such
    // parameter.
    EXPECT_EQ(map.activeEntryFor(-1, 0.0f), -1);
    EXPECT_EQ(map.activeEntryFor(5, 0.0f), -1);
}

TEST(HostParameterMap, TextsBothWays)
{
    GenerationOwner owner;
    owner.generations = {1};
    GrowingParameter grown(&owner, "Mode", {2}, 5);
    HostParameterMap map(&owner);
    map.build();
    float x = 0.0f;
    // The text parses to 4, which generation 1 maps to (4 - 2) / (5 - 2).
    ASSERT_TRUE(map.parseValueText(1, "v4", x));
    EXPECT_NEAR(x, 2.0f / 3.0f, 1e-6f);
    EXPECT_FALSE(map.parseValueText(1, "nonsense", x));
}

} // namespace
