/*
 * Checks the geometry, child lists, painting, invalidation and lifetime of controls built on a
 * headless interface. Assigning a control's parent enters it in that parent's child list, and from
 * then on resizes flow down to it while dirty rectangles flow up from it. Controls created with
 * new and not deleted by a test are deleted by the interface, so whatever their destructors write
 * to must be declared before it.
 */
#include "gui/core/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/core/canvas.h"
#include "support/gui/headless_interface.h"
#include "support/gui/recording_canvas.h"

namespace gui {
namespace {

using R = BasicRect<float>;
using test::HeadlessInterface;

// A top control standing in for the window's root: collects what reaches it.
struct Top : Control
{
    using Control::Control;
    // Keeps the count apart from the united area, so a test can tell one batched report from
    // several that cover the same ground.
    void invalidate(const R& rect) override
    {
        ++flushes;
        dirty.unite(rect);
    }
    int flushes = 0;
    R dirty;
};

// Logs its paints and its destruction and counts layout runs, passing the paint and resize calls
// on to Control so that the normal behaviour still takes place. The log may be null, and then only
// the resizes are counted.
struct Probe : Control
{
    Probe(UserInterface& ui, std::vector<std::string>* log = nullptr, std::string name = {})
        : Control(ui), log(log), name(std::move(name))
    {
    }
    // Runs before the Control destructor, so the log shows whether children went before or after
    // their parent's own destructor began.
    ~Probe() override
    {
        if (log != nullptr)
            log->push_back("~" + name);
    }
    void resized() override
    {
        ++resizes;
        Control::resized();
    }
    void paint(Canvas& canvas) override
    {
        if (log != nullptr)
            log->push_back("paint " + name);
        Control::paint(canvas);
    }
    std::vector<std::string>* log;
    std::string name;
    int resizes = 0;
};

TEST(Control, AnchorsFollowTheParentsSize)
{
    HeadlessInterface ui;
    Control parent(ui);
    parent.setBounds(0, 0, 100, 100);
    struct Case
    {
        int anchors;
        R expected;
    };
    // The parent grows by 20 by 10 and each child starts at {10, 10, 40, 40}. Bits 1, 2, 4 and 8
    // tie the left, top, right and bottom edges. With 4 + 8 the child shifts by the whole growth,
    // with all four it stretches, and with none it shifts by half, giving {20, 15, 50, 45}.
    const Case cases[] = {
        {4 + 8, {30, 20, 60, 50}},
        {1 + 4 + 2 + 8, {10, 10, 60, 50}},
        {0, {20, 15, 50, 45}},
        {3, {10, 10, 40, 40}},
        {1 + 2, {10, 10, 40, 40}},
    };
    std::vector<Control*> kids;
    for (const Case& c : cases) {
        auto* k = new Control(ui);
        k->anchors = c.anchors;
        k->setBounds(10, 10, 30, 30);
        k->parent = &parent;
        kids.push_back(k);
    }
    parent.setSize(120, 110);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        EXPECT_EQ(kids[i]->bounds.get(), cases[i].expected) << "anchors " << cases[i].anchors;
    }
}

TEST(Control, SizeChangesWithinOneIntegerRunNoLayout)
{
    HeadlessInterface ui;
    Probe parent(ui);
    parent.setBounds(0, 0, 50.0f, 50.0f);
    Control child(ui);
    child.anchors = 0;
    child.setBounds(0, 0, 10, 10);
    child.parent = &parent;
    const int before = parent.resizes;
    // The width stays within the integer 50, so no layout runs. Otherwise the unanchored child
    // would creep by half of 0.005.
    parent.setSize(50.005f, 50.0f);
    EXPECT_EQ(parent.resizes, before);
    EXPECT_EQ(child.bounds.get(), R(0, 0, 10, 10));

    // The next step is only 0.009 wide but goes from integer part 99 to 100, which is enough for
    // one layout run. Rounding to the nearest integer would see 100 both times and miss it.
    parent.setSize(99.995f, 50.0f);
    const int atEdge = parent.resizes;
    parent.setSize(100.004f, 50.0f);
    EXPECT_EQ(parent.resizes, atEdge + 1);
}

TEST(Control, GeometrySettersAndAccessors)
{
    HeadlessInterface ui;
    Control c(ui);
    // The arguments are left, top, width and height, whereas the rectangle read back holds edges:
    // 10 + 30 gives right 40 and 20 + 40 gives bottom 60.
    c.setBounds(10, 20, 30, 40);
    EXPECT_EQ(c.bounds.get(), R(10, 20, 40, 60));
    c.setPosition(0, 0);
    EXPECT_EQ(c.bounds.get(), R(0, 0, 30, 40));
    c.setLeft(5);
    c.setTop(6);
    EXPECT_EQ(c.bounds.get(), R(5, 6, 35, 46));
    // Setting the centre keeps the 30 by 40 size, so left becomes 100 - 15 and top 100 - 20.
    // Setting the size afterwards keeps the top left corner instead.
    c.centre.set({100, 100});
    EXPECT_EQ(c.bounds.get(), R(85, 80, 115, 120));
    c.size.set({10, 10});
    EXPECT_EQ(c.bounds.get(), R(85, 80, 95, 90));
    EXPECT_EQ(c.widthAccessor.get(), 10.0f);
    EXPECT_EQ(c.position.get(), (BasicPoint<float>{85, 80}));
    // A move of 0.0005 falls within the tolerance and is dropped, so left reads exactly 85.
    c.setLeft(85.0005f);
    EXPECT_EQ(c.bounds.get().left, 85.0f);
    EXPECT_EQ(c.localRect, R(0, 0, 10, 10));

    // An accessor built without functions throws on use instead of ignoring the write.
    PropertyAccessor<float> empty;
    EXPECT_THROW(empty.set(1.0f), std::bad_function_call);
}

TEST(Control, OpaqueChildrenMergeIntoOneRectangle)
{
    HeadlessInterface ui;
    Control parent(ui);
    parent.setBounds(0, 0, 100, 100);
    auto addOpaque = [&](R r) {
        auto* c = new Control(ui);
        c->opaque = true;
        c->setBoundsRect(r);
        c->parent = &parent;
        return c;
    };
    // The two halves share the edge at 50, so together they cover the parent, whose own opaque
    // rectangle grows to match although it was never marked opaque.
    addOpaque({0, 0, 50, 100});
    addOpaque({50, 0, 100, 100});
    EXPECT_EQ(parent.childrenOpaqueRect, R(0, 0, 100, 100));
    EXPECT_EQ(parent.opaqueRect, R(0, 0, 100, 100));

    Control apart(ui);
    apart.setBounds(0, 0, 200, 200);
    auto addTo = [&](R r) {
        auto* c = new Control(ui);
        c->opaque = true;
        c->setBoundsRect(r);
        c->parent = &apart;
    };
    // A gap from 10 to 50 separates these two. One rectangle around both would claim ground that
    // neither covers, so nothing is reported.
    addTo({0, 0, 10, 10});
    addTo({50, 0, 60, 10});
    EXPECT_TRUE(apart.childrenOpaqueRect.isEmpty());
    addTo({0, 100, 150, 200}); // sorted after the two
    // The large rectangle is reported alone, without being stretched to take in the two small ones
    // above it.
    EXPECT_EQ(apart.childrenOpaqueRect, R(0, 100, 150, 200));
}

TEST(Control, PaintTreeSkipsThePaintUnderOpaqueChildren)
{
    std::vector<std::string> log; // outlives the interface, which deletes its controls
    HeadlessInterface ui;
    Probe parent(ui, &log, "parent");
    parent.backgroundColor = Color{10, 20, 30, 255};
    parent.setBounds(0, 0, 100, 100);
    auto* left = new Probe(ui, &log, "left");
    left->opaque = true;
    left->backgroundColor = Color{255, 0, 0, 255};
    left->setBounds(0, 0, 40, 100);
    left->parent = &parent;

    test::RecordingCanvas device;
    Canvas canvas(&device);
    // The clip bounds what may be drawn, and the recorded rectangles show how far it was narrowed
    // for each control.
    canvas.clip = R(0, 0, 100, 100);
    parent.paintTree(canvas);
    ASSERT_EQ(device.calls.size(), 2u);
    // The parent paints only the part its opaque child leaves.
    EXPECT_EQ(device.calls[0].rect, R(40, 0, 100, 100));
    EXPECT_EQ(device.calls[1].rect, R(0, 0, 40, 100));
    EXPECT_EQ(log, (std::vector<std::string>{"paint parent", "paint left"}));

    // Fully covered: the parent's paint is skipped.
    left->setBounds(0, 0, 100, 100);
    device.calls.clear();
    log.clear();
    parent.paintTree(canvas);
    EXPECT_EQ(log, (std::vector<std::string>{"paint left"}));
    // Painting narrows the clip for each control, so it has to be back at the caller's value once
    // the tree is done.
    EXPECT_EQ(canvas.clip.get(), R(0, 0, 100, 100));

    // A translucent parent paints under its children too.
    parent.alpha = 128;
    log.clear();
    parent.paintTree(canvas);
    EXPECT_EQ(log, (std::vector<std::string>{"paint parent", "paint left"}));
    // The opacity, unlike the clip, still holds the parent's 128 after paintTree returns.
    EXPECT_EQ(canvas.opacity.get(), 128);
}

TEST(Control, InvalidationTravelsUpOncePerBatch)
{
    HeadlessInterface ui;
    Top top(ui);
    top.setBounds(0, 0, 200, 200);
    Control mid(ui);
    mid.setBounds(10, 10, 100, 100);
    mid.parent = &top;
    Control leaf(ui);
    leaf.setBounds(5, 5, 20, 20);
    leaf.parent = &mid;

    // Building the tree has already sent reports to the top, so both records are cleared before
    // the move under test.
    top.flushes = 0;
    top.dirty = {};
    leaf.setBounds(30, 5, 20, 20);
    EXPECT_EQ(top.flushes, 1);
    // Adding mid's offset of 10, the old place spans x 15 to 35 and the new one 40 to 60. Their
    // union runs from 15 to 60 and arrives in a single call.
    EXPECT_EQ(top.dirty, R(15, 15, 60, 35)); // old and new place, in the top's coordinates

    // Hiding repaints the area although the control is invisible by then.
    top.flushes = 0;
    top.dirty = {};
    leaf.visible = false;
    EXPECT_EQ(top.dirty, R(40, 15, 60, 35));
    // An invisible control invalidates nothing.
    top.dirty = {};
    leaf.invalidateRect(leaf.localRect);
    EXPECT_TRUE(top.dirty.isEmpty());

    // A parent with alpha 0 passes nothing up.
    leaf.visible = true;
    mid.alpha = 0;
    // Cleared only after the two setters above, so anything they report themselves is not mistaken
    // for the leaf's request.
    top.dirty = {};
    top.flushes = 0;
    leaf.invalidateRect(leaf.localRect);
    EXPECT_EQ(top.flushes, 0);
    EXPECT_TRUE(top.dirty.isEmpty());
}

TEST(Control, SetChildIndex)
{
    HeadlessInterface ui;
    Control parent(ui);
    std::vector<Control*> kids;
    for (int i = 0; i < 4; ++i) {
        kids.push_back(new Control(ui));
        kids.back()->parent = &parent;
    }
    // The index names a gap in the list as it stands before the move. For the child at 1, both 1
    // and 2 mean its present place, and 5 lies beyond the four children and is ignored.
    parent.setChildIndex(kids[1], 2);
    EXPECT_EQ(parent.children, kids);
    parent.setChildIndex(kids[1], 1);
    EXPECT_EQ(parent.children, kids);
    parent.setChildIndex(kids[1], 5);
    EXPECT_EQ(parent.children, kids);
    // Gap 3 is in front of kids[3]. Taking kids[1] out first moves that gap down by one, so the
    // child ends up at index 2.
    parent.setChildIndex(kids[1], 3);
    EXPECT_EQ(parent.children, (std::vector<Control*>{kids[0], kids[2], kids[1], kids[3]}));
    parent.setChildIndex(kids[3], 0);
    EXPECT_EQ(parent.children, (std::vector<Control*>{kids[3], kids[0], kids[2], kids[1]}));
    // An index equal to the child count is still valid and means the end of the list.
    parent.setChildIndex(kids[0], 4);
    EXPECT_EQ(parent.children.back(), kids[0]);
}

TEST(Control, InsertIndexAndDetachOnDestruction)
{
    HeadlessInterface ui;
    Control parent(ui);
    auto* a = new Control(ui);
    auto* b = new Control(ui);
    a->parent = &parent;
    // Makes the next child go to the front instead of the end. The value is not used up by the
    // insertion and stays 0.
    parent.insertIndex = 0;
    b->parent = &parent;
    EXPECT_EQ(parent.children, (std::vector<Control*>{b, a}));
    EXPECT_EQ(parent.insertIndex, 0);

    delete b;
    EXPECT_EQ(parent.children, (std::vector<Control*>{a}));

    auto* p2 = new Control(ui);
    auto* c = new Control(ui);
    c->parent = p2;
    delete p2; // children are detached, not deleted
    EXPECT_EQ(c->parent.get(), nullptr);
    // The cached parent must be cleared along with the property, or c would keep a pointer to the
    // deleted p2.
    EXPECT_EQ(c->parentCache, nullptr);
}

TEST(Control, DeleteChildrenAndDialog)
{
    std::vector<std::string> log; // outlives the interface, which deletes its controls
    HeadlessInterface ui;
    Control parent(ui);
    auto* a = new Probe(ui, &log, "a");
    auto* b = new Probe(ui, &log, "b");
    auto* bb = new Probe(ui, &log, "bb");
    a->parent = &parent;
    b->parent = &parent;
    bb->parent = b;
    // Children go last to first, and the grandchild bb is deleted before b's destructor starts. A
    // plain Control that is merely deleted only detaches its children, so this call is needed to
    // remove a whole subtree.
    parent.deleteChildren();
    EXPECT_TRUE(parent.children.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"~bb", "~b", "~a"}));
    EXPECT_FALSE(parent.deletingChildren);

    log.clear();
    // A Dialog, in contrast to a plain Control, takes its children with it when deleted.
    auto* dialog = new Dialog(ui);
    auto* d = new Probe(ui, &log, "d");
    d->parent = dialog;
    delete dialog;
    EXPECT_EQ(log, (std::vector<std::string>{"~d"}));
}

TEST(Control, ObserversHearOfChangesAndLeaveWithEitherSide)
{
    HeadlessInterface ui;
    struct Observer : Control
    {
        using Control::Control;
        void childChanged(Control* child, int kind) override
        {
            kinds.push_back(kind);
            Control::childChanged(child, kind);
        }
        std::vector<int> kinds;
    };
    auto* watched = new Control(ui);
    auto* observer = new Observer(ui);
    // The observer is registered on both sides: an entry in the watched control's list and a link
    // of its own. Deleting it must then take the entry out, or the watched control would go on to
    // notify a dead object.
    watched->observers.push_back(observer);
    observer->link(watched);
    watched->setBounds(0, 0, 10, 10);
    watched->visible = false;
    // One notification arrives per change, kind 4 for the bounds and kind 3 for the visibility.
    EXPECT_EQ(observer->kinds, (std::vector<int>{4, 3}));
    delete observer;
    EXPECT_TRUE(watched->observers.empty());
    delete watched;
}

TEST(Control, IsShowingNeedsAVisiblePathWithArea)
{
    HeadlessInterface ui;
    Control top(ui);
    top.setBounds(0, 0, 100, 100);
    Control c(ui);
    c.setBounds(10, 10, 20, 20);
    c.parent = &top;
    EXPECT_TRUE(c.isShowing());
    // The control is still visible and has an area, but at x 150 it lies outside the 100 wide
    // parent, so none of it shows.
    c.setPosition(150, 10);
    EXPECT_FALSE(c.isShowing());
    c.setPosition(10, 10);
    top.alpha = 0;
    EXPECT_FALSE(c.isShowing());
}

} // namespace
} // namespace gui
