// Observable gradients and points: when a new value counts as a change.
#include <gtest/gtest.h>

#include <vector>

#include "core/events/property.h"
#include "gui/core/bitmap.h"
#include "gui/core/geometry.h"
#include "gui/core/gradient.h"

namespace gui {
namespace {

// Keeps the notifying properties in order, so a test can check both how many notifications came
// and which property sent them.
struct CountingOwner : PropertyOwner
{
    void propertyChanged(AbstractProperty* property) override { changed.push_back(property); }
    std::vector<AbstractProperty*> changed;
};

// Colours given with three components get alpha 255, which the alpha case below relies on.
Gradient twoStops(Color a, Color b, float second = 1.0f)
{
    Gradient g;
    g.addStop(a, 0.0f);
    g.addStop(b, second);
    return g;
}

TEST(GradientPropertyTest, EqualStopsNotifyNobody)
{
    CountingOwner owner;
    Property<Gradient> p(&owner, twoStops({1, 2, 3}, {4, 5, 6}));
    p = twoStops({1, 2, 3}, {4, 5, 6});
    EXPECT_TRUE(owner.changed.empty());

    // The property keeps its value from one row to the next, so each row is written to differ from
    // the one before it in a single respect. The second row repeats the 7 and changes only alpha,
    // 255 to 254. Reordering the rows would mix several differences.
    const struct
    {
        const char* name;
        Gradient g;
    } changes[]{
        {"colour byte", twoStops({1, 2, 3}, {4, 5, 7})},
        {"alpha byte", twoStops({1, 2, 3}, {4, 5, 7, 254})},
        {"position", twoStops({1, 2, 3}, {4, 5, 7, 254}, 0.5f)},
        {"fewer stops", Gradient()},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        owner.changed.clear();
        p = change.g;
        ASSERT_EQ(owner.changed.size(), 1u);
        EXPECT_EQ(owner.changed[0], &p);
        EXPECT_TRUE(p.get().sameStops(change.g));
    }
}

TEST(GradientPropertyTest, AssigningItsOwnValueChangesNothing)
{
    CountingOwner owner;
    Property<Gradient> p(&owner, twoStops({1, 2, 3}, {4, 5, 6}));
    // The source may be the property's own stored gradient, so clearing the target before copying
    // would lose both stops.
    p = p.get();
    EXPECT_TRUE(owner.changed.empty());
    EXPECT_EQ(p.get().stopCount(), 2);
}

TEST(GradientPropertyTest, CopyStopsAndAddStop)
{
    Gradient source = twoStops({10, 20, 30, 40}, {50, 60, 70, 80}, 0.75f);
    source.addStop({90, 100, 110}, 0.25f); // appended as given, not sorted
    // Starts with four stops against the source's three, so the copy also has to drop a surplus
    // stop and not just overwrite.
    Gradient destination = twoStops({0, 0, 0}, {1, 1, 1});
    destination.addStop({2, 2, 2}, 1.0f);
    destination.addStop({3, 3, 3}, 1.0f);
    Gradient::copyStops(destination, source);
    ASSERT_EQ(destination.stopCount(), 3);
    EXPECT_EQ(destination.stopColour(2), (Color{90, 100, 110, 255}));
    EXPECT_EQ(destination.stopPosition(2), 0.25f);
    EXPECT_EQ(destination.stopColour(0), (Color{10, 20, 30, 40}));
    EXPECT_TRUE(destination.sameStops(source));
    Gradient::copyStops(destination, destination);
    EXPECT_EQ(destination.stopCount(), 3);
}

TEST(PointPropertyTest, ChangesOnlyBeyondAThousandth)
{
    CountingOwner owner;
    Property<BasicPoint<float>> p(&owner, {1.0f, 2.0f});
    // Both coordinates are 0.0009 away from the stored ones, so neither counts and the old point
    // stays as it was.
    p = BasicPoint<float>{1.0009f, 1.9991f};
    EXPECT_TRUE(owner.changed.empty());
    EXPECT_EQ(p.get(), (BasicPoint<float>{1.0f, 2.0f}));
    p = BasicPoint<float>{1.0f, 2.0011f}; // one coordinate suffices; both are stored
    EXPECT_EQ(owner.changed.size(), 1u);
    EXPECT_EQ(p.get(), (BasicPoint<float>{1.0f, 2.0011f}));
    // Comparisons with NaN are false, so a NaN never exceeds the tolerance and the stored 1.0
    // survives.
    p = BasicPoint<float>{NAN, 2.0011f};
    EXPECT_EQ(owner.changed.size(), 1u);
    EXPECT_EQ(p.get().x, 1.0f);

    // Without an owner there is nobody to notify, but the value must still be stored.
    Property<BasicPoint<float>> silent(nullptr, {0, 0});
    silent = BasicPoint<float>{5, 5};
    EXPECT_EQ(silent.get(), (BasicPoint<float>{5, 5}));
}

TEST(ReleaseBitmapTest, DeletesAndClears)
{
    Bitmap* owned = new Bitmap;
    // The pointer is passed by reference and set to null after the delete, which is what makes the
    // second call harmless.
    releaseBitmap(owned);
    EXPECT_EQ(owned, nullptr);
    releaseBitmap(owned); // nothing set: nothing happens
    EXPECT_EQ(owned, nullptr);
}

} // namespace
} // namespace gui
