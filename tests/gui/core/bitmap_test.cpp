/*
 * Checks how a bitmap turns logical sizes into whole pixels through its backing's device scale,
 * when it allocates and reports changes, how it tracks dirty rectangles, and what remains after a
 * size that cannot be allocated. Two helpers observe what the results alone don't show: one counts
 * change events, the other counts calls to allocPixels. Pixels keep inverted alpha in the top
 * byte, so 0xFF000000 is fully transparent and 0x00112233 is opaque.
 */
#include "gui/core/bitmap.h"

#include <cstdint>
#include <new>

#include <gtest/gtest.h>

using namespace gui;

namespace {

struct ChangeCounter
{
    int count = 0;
    void attach(Bitmap& b)
    {
        // The handler captures this, so the counter must stay alive and in place for as long as
        // the bitmap can raise the event.
        b.changedEvent.addHandler([this](void*) { ++count; });
    }
};

// Counts through the virtual allocPixels and then forwards to the base, so the bitmap still gets
// real storage.
struct CountingBitmap : Bitmap
{
    using Bitmap::Bitmap;
    int allocations = 0;
    Pixel* allocPixels() override
    {
        ++allocations;
        return Bitmap::allocPixels();
    }
};

} // namespace

TEST(BitmapTest, NewBitmapIsEmpty)
{
    DeviceBacking backing;
    Bitmap b(&backing);
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 0, 0));
    EXPECT_EQ(b.logicalBounds(), Rect(0, 0, 0, 0));
    EXPECT_EQ(b.pixels(), nullptr);
    EXPECT_EQ(b.imageScale(), 0);
    EXPECT_EQ(b.dirtyState(), 0u);
    EXPECT_FALSE(b.hasTransparency());
    EXPECT_EQ(b.deviceBacking(), &backing);
}

TEST(BitmapTest, SetSizeAtFractionalScale)
{
    DeviceBacking backing;
    backing.setDeviceScale(1.25f);
    CountingBitmap b(&backing);
    ChangeCounter changes;
    changes.attach(b);
    // 10 x 1.25 = 12.5 rounds up to 13 pixels, and the logical size is then derived back from
    // them: 13 / 1.25 = 10.4.
    b.setSize(10, 10);
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 13, 13));
    EXPECT_FLOAT_EQ(b.logicalWidth(), 10.4f);
    EXPECT_FLOAT_EQ(b.logicalHeight(), 10.4f);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.pixels()) % 16, 0u);
    // Both calls map to the 13 x 13 pixels already held, so neither may allocate again or raise
    // the event.
    b.setSize(10, 10);
    b.setPixelSize(13, 13);
    EXPECT_EQ(b.allocations, 1);
    EXPECT_EQ(changes.count, 1);
}

TEST(BitmapTest, LogicalSizeKeepsItsFractionWhenItMaps)
{
    Bitmap b;
    // Without a backing one logical unit is one pixel, so 100.3 rounds up to 101 and the logical
    // width follows.
    b.setSize(100.3f, 20);
    EXPECT_EQ(b.pixelWidth(), 101);
    EXPECT_FLOAT_EQ(b.logicalWidth(), 101);
    b.widthAccessor.set(100.5f); // maps to 101 again: nothing changes
    EXPECT_FLOAT_EQ(b.logicalWidth(), 101);
    b.heightAccessor.set(7);
    EXPECT_EQ(b.pixelHeight(), 7);
    EXPECT_EQ(b.sizeAccessor.get(), Point(101, 7));
}

TEST(BitmapTest, ClearMakesEveryPixelTransparent)
{
    Bitmap b;
    b.setPixelSize(7, 5);
    b.clear();
    // 35 is 7 x 5; the flat index relies on rows being packed without padding.
    for (int i = 0; i < 35; ++i)
        ASSERT_EQ(b.pixels()[i], 0xFF000000u);
    EXPECT_TRUE(b.hasTransparency());
    EXPECT_EQ(b.getPixel(Point(3, 3)), Color(0, 0, 0, 0));
}

TEST(BitmapTest, CopySizeAndCopyFrom)
{
    DeviceBacking backing;
    backing.setDeviceScale(2);
    Bitmap a(&backing);
    // At scale 2 the width 3.2 becomes 6.4 and rounds up to 7 pixels, so the copy has to reproduce
    // a rounded size.
    a.setSize(3.2f, 2);
    a.clear();
    a.pixels()[0] = 0x00112233u;
    Bitmap b(&backing);
    ChangeCounter changes;
    changes.attach(b);
    b.copyFrom(a);
    EXPECT_EQ(changes.count, 1); // one update for the whole copy
    EXPECT_EQ(b.pixelBounds(), a.pixelBounds());
    EXPECT_EQ(b.logicalBounds(), a.logicalBounds());
    EXPECT_EQ(b.pixels()[0], 0x00112233u);
    EXPECT_EQ(b.pixels()[1], 0xFF000000u);
    // b was never cleared itself, so this flag can only have come from a.
    EXPECT_TRUE(b.hasTransparency());
}

TEST(BitmapTest, DirtyListKeepsThreeRectanglesMergingTheSmallestUnion)
{
    Bitmap b;
    b.setPixelSize(100, 100);
    b.markClean();
    b.invalidate(PixelRect(0, 0, 1, 1));
    b.invalidate(PixelRect(90, 0, 91, 1));
    b.invalidate(PixelRect(0, 90, 1, 91));
    // The list is full, so the new rectangle must merge with one of the three. Its union with
    // (0,90) is 81 x 11, the same area of 891 as with (90,0), and the earlier entry wins the tie.
    b.invalidate(PixelRect(80, 80, 81, 81));
    std::int32_t count = 0;
    const PixelRect* r = b.dirtyRects(count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(r[0], PixelRect(0, 0, 1, 1));
    EXPECT_EQ(r[1], PixelRect(80, 0, 91, 81)); // the union with (90,0) is the smallest (11 x 81)
    EXPECT_EQ(r[2], PixelRect(0, 90, 1, 91));
    EXPECT_EQ(b.dirtyState(), 1u);
}

TEST(BitmapTest, NearbyInvalidationsMergeEvenWithRoom)
{
    Bitmap b;
    b.setPixelSize(100, 100);
    b.markClean();
    b.invalidate(PixelRect(0, 0, 10, 10));
    // The union covers 144 pixels, fewer than the 100 + 49 of the two rectangles kept apart.
    b.invalidate(PixelRect(5, 5, 12, 12));
    std::int32_t count = 0;
    const PixelRect* r = b.dirtyRects(count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(r[0], PixelRect(0, 0, 12, 12));
}

// State 0 follows a resize and records no rectangles, 2 means clean, and 1 means the list holds
// something. Only markClean leads out of state 0 here; an invalidation alone does not.
TEST(BitmapTest, DirtyStateProtocol)
{
    Bitmap b;
    b.setPixelSize(10, 10);
    EXPECT_EQ(b.dirtyState(), 0u);
    b.invalidate(PixelRect(1, 1, 2, 2));
    std::int32_t count = -1;
    b.dirtyRects(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(b.dirtyState(), 0u);
    b.markClean();
    EXPECT_EQ(b.dirtyState(), 2u);
    b.invalidate(PixelRect(1, 1, 2, 2));
    EXPECT_EQ(b.dirtyState(), 1u);
    b.dirtyRects(count);
    EXPECT_EQ(count, 1);
    b.setPixelSize(11, 10);
    EXPECT_EQ(b.dirtyState(), 0u);
}

TEST(BitmapTest, TransparencyChangeReportsAChange)
{
    Bitmap b;
    ChangeCounter changes;
    changes.attach(b);
    b.transparency = true;
    b.transparency = true;
    EXPECT_EQ(changes.count, 1);
}

TEST(BitmapTest, BackingChangeWithoutSourceKeepsTheLogicalSize)
{
    DeviceBacking backing;
    Bitmap b(&backing);
    backing.setDeviceScale(1.25f);
    b.setSize(10, 8);
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 13, 10));
    EXPECT_FLOAT_EQ(b.logicalWidth(), 10.4f);
    EXPECT_FLOAT_EQ(b.logicalHeight(), 8);
    // The new pixel size comes from the kept 10.4, not from the requested 10: 10.4 x 2 = 20.8,
    // rounded up to 21. The logical width isn't derived back this time, or it would become 10.5.
    backing.setDeviceScale(2);
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 21, 16));
    EXPECT_FLOAT_EQ(b.logicalWidth(), 10.4f);
    EXPECT_FLOAT_EQ(b.logicalHeight(), 8);
    backing.setDeviceScale(1);
    EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 11, 8));
    EXPECT_FLOAT_EQ(b.logicalWidth(), 10.4f);
}

TEST(BitmapTest, DestroyedBitmapLeavesTheBacking)
{
    DeviceBacking backing;
    {
        Bitmap b(&backing);
        b.setSize(4, 4);
    }
    backing.setDeviceScale(2); // would reach a dead listener otherwise (ASan)
}

TEST(BitmapTest, ImpossibleSizesFailAndLeaveAnEmptyBitmap)
{
    // The pair of negatives has a positive product, 25, so testing the product alone would let it
    // through. 70000 x 70000 exceeds 32 bits.
    const std::int32_t sizes[][2] = {{70000, 70000}, {-5, 10}, {10, -5}, {-5, -5}, {2147483647, 2}};
    for (auto [w, h] : sizes) {
        Bitmap b;
        b.setPixelSize(4, 4);
        b.clear();
        // The earlier 4 x 4 pixels are not kept: a failed resize ends in the empty state.
        EXPECT_THROW(b.setPixelSize(w, h), std::bad_alloc) << w << "x" << h;
        EXPECT_EQ(b.pixelBounds(), PixelRect(0, 0, 0, 0));
        EXPECT_EQ(b.pixels(), nullptr);
        // Drawing into it and reading it afterwards do nothing.
        b.fillRect(Rect(0, 0, 100, 100), Color(255, 0, 0, 255));
        b.blendPixel(Point(1, 1), Color(255, 0, 0, 255));
        EXPECT_EQ(b.getPixel(Point(1, 1)), Color(0, 0, 0, 0));
        b.clear();
        Bitmap other;
        other.setPixelSize(8, 8);
        other.clear();
        // The empty bitmap is tried both as the target and as the source.
        b.drawBitmap(other, Rect(0, 0, 8, 8), Point(0, 0), 255);
        other.drawBitmap(b, Rect(0, 0, 8, 8), Point(0, 0), 255);
        b.canvas().fillRect(Rect(0, 0, 8, 8), Color(1, 2, 3, 255));
        // And it recovers with a sane size.
        b.setPixelSize(3, 3);
        EXPECT_NE(b.pixels(), nullptr);
    }
}

TEST(BitmapTest, PlatformBitmapHoldsPixelsToo)
{
    WindowsBitmap b;
    b.setPixelSize(5, 5);
    b.clear();
    EXPECT_EQ(b.pixels()[24], 0xFF000000u);
}
