// The VST 3 editor view before a window exists: names, interfaces, size and
// content scale, the first resize of hosts known for an early size, and a
// view whose controller terminated first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/vst3/vst3_component_source.h"
#include "formats/vst3/vst3_test_host.h"
#include "formats/vst3/vst3_view_host.h"
#include "sdk/vst3/vst3_gui.h"

#ifndef QX_VST3_BUNDLE
#include "plugin/state/plugin_settings.h"
#endif

namespace {

using namespace testsupport::vst3host;

// Holds a controller and the one view it created. The view pointer stays null when initialisation
// fails, so tests assert it before use.
struct View
{
    explicit View(const std::u16string& hostName = u"Test Host")
    {
        host->name = hostName;
        controller = testsupport::createController();
        ok = controller != nullptr && controller->initialize(host) == kResultOk;
        if (ok)
            view = controller->createView("editor");
    }
    ~View()
    {
        // The view goes before its controller terminates, which is the normal order. After
        // terminate() the view outlives that step, and the flag prevents a second call.
        if (view != nullptr)
            view->release();
        if (!terminated)
            controller->terminate();
        controller->release();
        host->release();
    }
    ViewRect size()
    {
        ViewRect r;
        EXPECT_EQ(view->getSize(&r), kResultOk);
        return r;
    }
    // Asks for the scaling interface on each call and drops the reference again. A missing
    // interface returns kNoInterface, so it cannot be mistaken for a refused factor, which is
    // kResultFalse.
    tresult scaleTo(float factor)
    {
        void* found = nullptr;
        if (view->queryInterface(iidOf(IPlugViewContentScaleSupport_iid), &found) != kResultOk)
            return kNoInterface;
        auto* scaling = static_cast<IPlugViewContentScaleSupport*>(found);
        const tresult result = scaling->setContentScaleFactor(factor);
        scaling->release();
        return result;
    }
    // Ends the controller but keeps the reference to it, so that a test can go on calling the
    // view.
    void terminate()
    {
        controller->terminate();
        terminated = true;
    }

    HostApplication* host = new HostApplication;
    IEditController* controller = nullptr;
    IPlugView* view = nullptr;
    bool ok = false;
    bool terminated = false;
};

TEST(Vst3EditorView, OnlyTheEditorNameGivesAView)
{
    View v;
    ASSERT_TRUE(v.ok);
    ASSERT_NE(v.view, nullptr);
    // The name must match exactly: a capital letter or a trailing space is enough to get no view.
    for (const char* name : {"Editor", "", "editor ", "other"}) {
        IPlugView* other = v.controller->createView(name);
        EXPECT_EQ(other, nullptr) << name;
    }
    EXPECT_EQ(v.controller->createView(nullptr), nullptr);
}

TEST(Vst3EditorView, InterfacesAndPlatformTypes)
{
    View v;
    ASSERT_NE(v.view, nullptr);
    for (const InterfaceId& id : {IPlugView_iid, Vst::IParameterFinder_iid, IPlugViewContentScaleSupport_iid,
             Presonus::IPlugInViewScaling_iid, FUnknown_iid}) {
        void* found = nullptr;
        EXPECT_EQ(v.view->queryInterface(iidOf(id), &found), kResultOk);
        ASSERT_NE(found, nullptr);
        // A successful query adds a reference, so each one is given back.
        static_cast<FUnknown*>(found)->release();
    }
    void* none = nullptr;
    // IPlugFrame is implemented by the host, so the view must not offer it.
    EXPECT_EQ(v.view->queryInterface(iidOf(IPlugFrame_iid), &none), kNoInterface);
    EXPECT_EQ(v.view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
    EXPECT_EQ(v.view->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(v.view->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(v.view->onWheel(1.0f), kResultFalse);
    EXPECT_EQ(v.view->onFocus(1), kResultFalse);
    EXPECT_EQ(v.view->canResize(), kResultTrue);

    // Without a window there is no editor to find parameters in or take keys.
    void* finder = nullptr;
    // The interface itself is available before a window exists; only the lookup fails.
    ASSERT_EQ(v.view->queryInterface(iidOf(Vst::IParameterFinder_iid), &finder), kResultOk);
    Vst::ParamID id = 77;
    EXPECT_EQ(static_cast<Vst::IParameterFinder*>(finder)->findParameter(10, 10, id), kResultFalse);
    static_cast<Vst::IParameterFinder*>(finder)->release();
    EXPECT_EQ(v.view->onKeyDown('a', 0, 0), kResultFalse);
}

TEST(Vst3EditorView, SizeFollowsTheContentScale)
{
    View v;
    ASSERT_NE(v.view, nullptr);
    // Sets the factor explicitly, so the sizes below are measured against scale 1 whatever the
    // scale was before.
    EXPECT_EQ(v.scaleTo(1.0f), kResultOk);
    const ViewRect one = v.size();
    ASSERT_GT(one.getWidth(), 0);
    ASSERT_GT(one.getHeight(), 0);
    EXPECT_EQ(one.left, 0);
    EXPECT_EQ(one.top, 0);

    EXPECT_EQ(v.scaleTo(1.5f), kResultOk);
    ViewRect r = v.size();
    // The scaled size is cut to whole pixels and not rounded: a width of 901 would become 1351,
    // not 1352.
    EXPECT_EQ(r.getWidth(), int32(float(one.getWidth()) * 1.5f));
    EXPECT_EQ(r.getHeight(), int32(float(one.getHeight()) * 1.5f));

    // One pixel short of the scaled size keeps the logical size.
    ViewRect host{0, 0, r.right - 1, r.bottom - 1};
    EXPECT_EQ(v.view->onSize(&host), kResultOk);
    r = v.size();
    EXPECT_EQ(r.getWidth(), int32(float(one.getWidth()) * 1.5f));
    EXPECT_EQ(r.getHeight(), int32(float(one.getHeight()) * 1.5f));

    // A factor between the scale steps is taken as the nearest step below and
    // the host learns that it was not taken exactly.
    EXPECT_EQ(v.scaleTo(1.3f), kResultFalse);
    r = v.size();
    // The refused 1.3 still has an effect: the size is now that of 1.25.
    EXPECT_EQ(r.getWidth(), int32(float(one.getWidth()) * 1.25f));
    EXPECT_EQ(r.getHeight(), int32(float(one.getHeight()) * 1.25f));
    EXPECT_EQ(v.scaleTo(2.0f), kResultOk);
    EXPECT_EQ(v.size().getWidth(), one.getWidth() * 2);
}

TEST(Vst3EditorView, SizeConstraintIsTheNearestEditorSize)
{
    View v;
    ASSERT_NE(v.view, nullptr);
    ASSERT_EQ(v.scaleTo(2.0f), kResultOk);
    // A 10 by 10 rectangle away from the origin, which shows that only the extent is corrected and
    // the position kept.
    ViewRect tiny{5, 7, 15, 17};
    ASSERT_EQ(v.view->checkSizeConstraint(&tiny), kResultOk);
    EXPECT_EQ(tiny.left, 5);
    EXPECT_EQ(tiny.top, 7);
    // Constrained to the smallest size, in whole logical units at scale 2.
    EXPECT_GT(tiny.getWidth(), 10);
    // At scale 2 each logical unit is two pixels, so an odd width or height would mean a fraction
    // of a unit.
    EXPECT_EQ(tiny.getWidth() % 2, 0);
    EXPECT_EQ(tiny.getHeight() % 2, 0);
    EXPECT_EQ(v.view->checkSizeConstraint(nullptr), kResultFalse);
}

TEST(Vst3EditorView, HostsWithAnEarlySizeHaveTheirFirstOneRefused)
{
    for (const std::u16string name : {u"Cubase 13", u"Nuendo 12", u"Bitwig Studio", u"Ableton Live 11 Suite"}) {
        // Each host name needs a new view, because only the first size a view receives is refused.
        View v(name);
        ASSERT_NE(v.view, nullptr);
        ASSERT_EQ(v.scaleTo(1.0f), kResultOk);
        const ViewRect before = v.size();
        ViewRect bigger{0, 0, before.right + 120, before.bottom + 80};
        EXPECT_EQ(v.view->onSize(&bigger), kResultFalse);
        EXPECT_EQ(v.size().getWidth(), before.getWidth());
        EXPECT_EQ(v.size().getHeight(), before.getHeight());

        // The constraint is applied to a copy, which predicts the size the view will take. The
        // requested one need not be a valid editor size, so the result is compared with the copy.
        ViewRect expected = bigger;
        ASSERT_EQ(v.view->checkSizeConstraint(&expected), kResultOk);
        // The same request that was just refused now succeeds.
        EXPECT_EQ(v.view->onSize(&bigger), kResultOk);
        EXPECT_EQ(v.size().getWidth(), expected.getWidth());
        EXPECT_EQ(v.size().getHeight(), expected.getHeight());
        EXPECT_NE(v.size().getWidth(), before.getWidth());

        // Back to the first size for the next host (the size is a setting).
        ViewRect back = before;
        EXPECT_EQ(v.view->onSize(&back), kResultOk);
    }
    // Other hosts take the first size.
    View plain;
    ASSERT_EQ(plain.scaleTo(1.0f), kResultOk);
    // Even a size equal to the current one would be refused by a view that rejects its first size,
    // so this is enough to tell the hosts apart.
    ViewRect same = plain.size();
    EXPECT_EQ(plain.view->onSize(&same), kResultOk);
}

TEST(Vst3EditorView, AttachNeedsTheX11TypeAndTheHostsRunLoop)
{
    View v;
    ASSERT_NE(v.view, nullptr);
    // A frame that offers no run loop. On X11 the view depends on the host's loop for its events,
    // so attaching must fail even with the right platform type.
    PlugFrame noLoop(false);
    ASSERT_EQ(v.view->setFrame(&noLoop), kResultOk);
    // An arbitrary number and not a window created here; attached() has to refuse before it needs
    // a real one.
    void* parent = reinterpret_cast<void*>(std::uintptr_t(0x1234));
    EXPECT_EQ(v.view->attached(parent, "HWND"), kResultFalse);
    EXPECT_EQ(v.view->attached(parent, "X11EmbedWindowID"), kResultFalse);
    EXPECT_EQ(noLoop.resizes.size(), 0u);
    ASSERT_EQ(v.view->setFrame(nullptr), kResultOk);
    // Clearing the frame must give back the reference the view took, which leaves the one the
    // frame started with.
    EXPECT_EQ(noLoop.references.load(), 1u);
    EXPECT_EQ(v.view->attached(parent, "X11EmbedWindowID"), kResultFalse);
}

TEST(Vst3EditorView, AViewOutlivingItsControllerRefusesEverything)
{
    View v;
    ASSERT_NE(v.view, nullptr);
    PlugFrame frame;
    v.view->setFrame(&frame);
    // The controller ends while the view is still referenced and still has a frame. From here the
    // calls must return kResultFalse and not reach into the ended controller.
    v.terminate();
    ViewRect r;
    EXPECT_EQ(v.view->getSize(&r), kResultFalse);
    ViewRect bigger{0, 0, 2000, 1500};
    EXPECT_EQ(v.view->onSize(&bigger), kResultFalse);
    EXPECT_EQ(v.view->checkSizeConstraint(&bigger), kResultFalse);
    EXPECT_EQ(v.view->canResize(), kResultFalse);
    // kResultFalse and not kNoInterface: the view still answers queryInterface, and it is the
    // scaling call that refuses.
    EXPECT_EQ(v.scaleTo(1.5f), kResultFalse);
    EXPECT_EQ(v.view->attached(reinterpret_cast<void*>(std::uintptr_t(0x1234)), "X11EmbedWindowID"), kResultFalse);
    EXPECT_EQ(v.view->onKeyDown('a', 0, 0), kResultFalse);
    EXPECT_EQ(v.view->removed(), kResultFalse);
    // frame is declared after v and so is destroyed first. The view has to let go of it here,
    // before its own release.
    v.view->setFrame(nullptr);
}

#ifndef QX_VST3_BUNDLE
// Calls the plug-in settings directly, so it is built only when QX_VST3_BUNDLE is not defined.
TEST(Vst3EditorView, AForcedScaleRefusesTheHostsFactor)
{
    View v;
    ASSERT_NE(v.view, nullptr);
    ASSERT_EQ(v.scaleTo(1.0f), kResultOk);
    const ViewRect before = v.size();
    pluginsettings::setBackingScaleOverride(2.0f);
    // While an override is set the host's factor is refused and the size stays as it was.
    EXPECT_EQ(v.scaleTo(1.5f), kResultFalse);
    EXPECT_EQ(v.size().getWidth(), before.getWidth());
    EXPECT_EQ(v.size().getHeight(), before.getHeight());
    // Zero removes the override. It is set outside the view, so leaving it in place could affect
    // the views of later tests.
    pluginsettings::setBackingScaleOverride(0.0f);
    EXPECT_EQ(v.scaleTo(1.5f), kResultOk);
}
#endif

} // namespace
