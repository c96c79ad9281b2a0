/*
 * Checks the modal-style dialogs that cover the plug-in window with a centred picture: their
 * layout, label texts and the way a click asks for closing. The fixture swaps in an editor that
 * records notification codes, then builds the style the dialogs share. A dialog does not vanish on
 * a click; it sends a close notification, which closeRequests() counts after a tick.
 */
#include "editor/generic_dialog.h"

#include <vector>

#include "core/version_info.h"
#include "gui/core/text.h"
#include "interface_fixture.h"
#include "support/gui/scoped_image_resource.h"

namespace gui::test {
namespace {

struct RecordingEditor : EditorUnderTest
{
    using EditorUnderTest::EditorUnderTest;
    // Records the code and still passes it on, so the editor behaves as it would without the
    // recording.
    void onPluginNotification(std::int32_t code, std::int32_t value) override
    {
        codes.push_back(code);
        EditorUnderTest::onPluginNotification(code, value);
    }
    std::vector<std::int32_t> codes;
};

struct DialogTest : EditorFixture
{
    ScopedImageResource picture{"DialogGeneric.png", 300, 200};
    GenericDialog::Style* style = nullptr;
    VersionInfo version{"Quellix"};

    DialogTest()
    {
        // Has to come first: the style is built on the current ui, and recorder() casts the editor
        // without a check, relying on this type.
        rebuild<RecordingEditor>();
        style = new GenericDialog::Style(*ui);
        style->backgroundImageName = "DialogGeneric.png";
        style->labelOrigin = BasicPoint<float>{124, 29};
    }
    RecordingEditor& recorder() { return static_cast<RecordingEditor&>(*editor); }
    int closeRequests()
    {
        // The tick lets a pending notification arrive before the count. The recorded codes are not
        // cleared, so the result is a running total for the test.
        ui->tick();
        int n = 0;
        for (std::int32_t c : recorder().codes)
            n += c == AboutDialog::closeNotification;
        return n;
    }
    AboutDialog* about(const AboutDialog::Info& info = {})
    {
        return new AboutDialog(editor.get(), style, version, info);
    }
};

TEST_F(DialogTest, CoversTheWindowWithThePictureCentred)
{
    AboutDialog* d = about();
    EXPECT_EQ(d->parentControl(), &ui->rootRef());
    EXPECT_FLOAT_EQ(d->width(), 800);
    EXPECT_FLOAT_EQ(d->height(), 600);
    // Half of the space left over: (800 - 300) / 2 = 250 and (600 - 200) / 2 = 200. After the
    // resize below it is 350 and 250, while the picture keeps its own size.
    EXPECT_FLOAT_EQ(d->backgroundImage->bounds.get().left, 250);
    EXPECT_FLOAT_EQ(d->backgroundImage->bounds.get().top, 200);
    ui->rootRef().setSize(1000, 700);
    EXPECT_FLOAT_EQ(d->width(), 1000);
    EXPECT_FLOAT_EQ(d->height(), 700);
    EXPECT_FLOAT_EQ(d->backgroundImage->bounds.get().left, 350);
    EXPECT_FLOAT_EQ(d->backgroundImage->bounds.get().top, 250);
    EXPECT_FLOAT_EQ(d->backgroundImage->width(), 300);
}

TEST_F(DialogTest, LabelsSitAtTheLabelOriginAndIgnoreTheMouse)
{
    auto* d = new GenericDialog(editor.get(), style);
    Label* l = d->addLabel(3, 4, "text");
    EXPECT_EQ(l->parentControl(), d->backgroundImage);
    // The label is a child of the picture, so the numbers are relative to it: 124 + 3 = 127 and 29
    // + 4 = 33.
    EXPECT_FLOAT_EQ(l->bounds.get().left, 127);
    EXPECT_FLOAT_EQ(l->bounds.get().top, 33);
    EXPECT_EQ(l->hitThreshold.get(), 255);
    EXPECT_EQ(l->lineText(0).text.get(), "text");
}

TEST_F(DialogTest, AboutBoxTexts)
{
    AboutDialog::Info info;
    info.formatCredit = AboutDialog::vstCredit;
    AboutDialog* d = about(info);
    std::vector<std::string> texts;
    for (Control* c : d->backgroundImage->childList())
        if (auto* l = dynamic_cast<Label*>(c))
            texts.push_back(l->lineText(0).text.get());
    // Guards the fixed indexes below. They rely on the labels being children in the order they are
    // listed, with the credit last.
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[0], version.fullName() + version.getMajorVersionSuffix());
    EXPECT_EQ(texts[1], "version " + version.version().toString());
    EXPECT_EQ(texts[2], "(64-bit)");
    EXPECT_EQ(texts[3], "support@quellix.example");
    EXPECT_EQ(texts[4], "https://www.quellix.example");
    EXPECT_EQ(texts.back(), "VST Plugin Technology by Steinberg");
    EXPECT_EQ(d->bitnessLabel->alpha.get(), 160);
    auto* name = dynamic_cast<Label*>(d->backgroundImage->childList()[0]);
    EXPECT_TRUE(name->lineText(0).bold.get());
}

TEST_F(DialogTest, BitnessFollowsVersionAtSixPixels)
{
    AboutDialog* d = about();
    EXPECT_GT(d->versionLabel->width(), 0.0f);
    EXPECT_FLOAT_EQ(d->bitnessLabel->bounds.get().left - d->versionLabel->bounds.get().right, 6.0f);
    EXPECT_FLOAT_EQ(d->bitnessLabel->bounds.get().top, d->versionLabel->bounds.get().top);
}

TEST_F(DialogTest, ClickOnPictureOrLabelClosesOutsideDoesNothing)
{
    AboutDialog* d = about();
    // The picture spans x 250 to 550 and y 200 to 400, so this point is outside it and the next
    // click, at 260, 210, is just inside.
    input().click({20, 20});
    EXPECT_EQ(closeRequests(), 0);
    EXPECT_EQ(editor->openDialog, nullptr);
    input().click({260, 210});
    EXPECT_EQ(closeRequests(), 1);
    EXPECT_EQ(editor->openDialog, d);
    // Labels ignore the mouse, so this click lands on the picture behind. It also shows that the
    // dialog is still there after the first request.
    const BasicPoint<float> onLabel = d->versionLabel->toWindow({2, 2});
    input().click(onLabel);
    EXPECT_EQ(closeRequests(), 2);
}

} // namespace
} // namespace gui::test
