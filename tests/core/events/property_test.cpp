/*
 * Checks properties that hold a value and tell their owner when an assignment really changes it.
 * The Owner type collects the address of each property that reports, so tests can compare which
 * ones changed and in what order. Limited properties clamp first and compare afterwards, which
 * decides whether a notification is due. Other cases cover NaN, a null owner, silent setting and
 * assignment through base class references.
 */
#include "core/events/property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

enum class Mode : int { A, B };

struct Owner : PropertyOwner
{
    // Holds one entry per notification, so a property that changes twice appears twice.
    std::vector<AbstractProperty*> changes;
    Property<float> gain{this, 1.0f};
    Property<int> count{this, 0};
    Property<bool> flag{this, false};
    Property<std::string> text{this, "abc"};
    Property<Mode> mode{this, Mode::A};
    LimitedProperty<float> amount{this, 0.0f, 0.0f, 1.0f};
    LimitedProperty<int> steps{this, 4, 2, 21};
    void propertyChanged(AbstractProperty* p) override { changes.push_back(p); }
};

TEST(Property, NotifiesOwnerOnlyOnChange)
{
    Owner o;
    // Each assignment repeats the value given at construction, so none of them may reach the
    // owner.
    o.gain = 1.0f;
    o.count.assign(0);
    o.flag = false;
    o.text = std::string("abc");
    o.mode = Mode::A;
    EXPECT_TRUE(o.changes.empty());

    // The assignment is itself an expression that yields the new value.
    EXPECT_EQ(o.gain = 2.0f, 2.0f);
    o.count.assign(3);
    o.flag = true;
    o.text = std::string("abcd");
    o.mode = Mode::B;
    EXPECT_EQ(o.changes, (std::vector<AbstractProperty*>{&o.gain, &o.count, &o.flag, &o.text, &o.mode}));
    EXPECT_EQ(o.gain.get(), 2.0f);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(o.text.get(), "abcd");
}

TEST(Property, FloatIgnoresNaNAndEqualValues)
{
    Owner o;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal to everything, itself included, so a bare inequality test would take it
    // for a change. Assigning 1.0f afterwards stays silent too, which shows that the old value was
    // kept.
    o.gain = nan;
    o.amount = nan;
    o.gain = 1.0f;
    EXPECT_TRUE(o.changes.empty());
    EXPECT_EQ(o.gain.get(), 1.0f);
    EXPECT_EQ(o.amount.get(), 0.0f);
    // -0 and +0 compare equal.
    Property<float> zero{&o, 0.0f};
    zero = -0.0f;
    EXPECT_TRUE(o.changes.empty());
}

TEST(Property, NullOwnerOnlyStores)
{
    Property<int> p{nullptr, 1};
    p = 5;
    EXPECT_EQ(p.get(), 5);
    LimitedProperty<float> l{nullptr, 0.5f, 0.0f, 1.0f};
    // The limits apply without an owner as well: 7 is stored as 1.
    l = 7.0f;
    EXPECT_EQ(l.get(), 1.0f);
}

TEST(Property, AssignThroughValueAssignable)
{
    Owner o;
    ValueAssignable<float>& target = o.amount;
    target.assign(-3.0f); // clamps to 0, the stored value
    EXPECT_TRUE(o.changes.empty());
    target.assign(0.25f);
    EXPECT_EQ(o.amount.get(), 0.25f);
    // A limited property seen as a plain property still clamps.
    Property<float>& plain = o.amount;
    // Assignment through the base reference has to reach the limiting code, otherwise 9 would be
    // stored. Together with 0.25 this makes the two changes counted below.
    plain = 9.0f;
    EXPECT_EQ(o.amount.get(), 1.0f);
    EXPECT_EQ(o.changes.size(), 2u);
}

TEST(LimitedProperty, ClampsAndNotifiesOnce)
{
    Owner o;
    o.amount = 2.0f;
    EXPECT_EQ(o.amount.get(), 1.0f);
    EXPECT_EQ(o.changes.size(), 1u);
    // Both 1 and 5 end up as the stored 1, so neither is a change. Comparing before clamping would
    // report the 5.
    o.amount = 1.0f;
    o.amount = 5.0f;
    EXPECT_EQ(o.changes.size(), 1u);
    o.amount = -1.0f;
    EXPECT_EQ(o.amount.get(), 0.0f);
    EXPECT_EQ(o.changes.size(), 2u);

    struct Case { int in; int stored; };
    // Both limits are inclusive: 2 and 21 stay as they are, while 0 and 99 move to the nearest
    // limit.
    for (Case c : {Case{0, 2}, Case{2, 2}, Case{10, 10}, Case{21, 21}, Case{99, 21}}) {
        o.steps = c.in;
        EXPECT_EQ(o.steps.get(), c.stored) << c.in;
    }
}

TEST(LimitedProperty, ConstructionStoresUnclampedAndRangeReclamps)
{
    Owner o;
    // The start value 4 lies outside 0 to 1 and is kept as given, so code that builds such a
    // property can set the real range later.
    LimitedProperty<int> shape{&o, 4, 0, 1};
    EXPECT_EQ(shape.get(), 4);
    shape.setRange(0, 13);
    EXPECT_TRUE(o.changes.empty());
    // The range 0 to 13 still contained 4, so nothing was reported. This one lowers the value to 2
    // and reports it once.
    shape.setRange(0, 2);
    EXPECT_EQ(shape.get(), 2);
    EXPECT_EQ(o.changes, (std::vector<AbstractProperty*>{&shape}));

    // Moves the limit only. The value stays at 2, outside the new range, until reclamp brings it
    // to 1 and sends the second notification.
    shape.setMaximum(1);
    EXPECT_EQ(shape.get(), 2);
    shape.reclamp();
    EXPECT_EQ(shape.get(), 1);
    EXPECT_EQ(shape.min(), 0);
    EXPECT_EQ(shape.max(), 1);
    EXPECT_EQ(o.changes.size(), 2u);
}

TEST(Property, SilentSetAndCopyFromProperty)
{
    Owner o;
    o.count.setSilently(9);
    EXPECT_EQ(o.count.get(), 9);
    EXPECT_TRUE(o.changes.empty());
    Property<int> other{nullptr, 9};
    // Copies the value and not the owner, so count keeps reporting to o. The 9 equals the value
    // set silently before, hence no change.
    o.count = other;
    EXPECT_TRUE(o.changes.empty());
    other = 10;
    o.count = other;
    EXPECT_EQ(o.count.get(), 10);
    EXPECT_EQ(o.count.owner(), &o);
    EXPECT_EQ(o.changes.size(), 1u);
}

} // namespace
