#include "editor/main/quellix_interface_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/displays/level_time_display.h"
#include "gui/controls/select_button.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/menu.h"
#include "plugin/parameters/quellix_parameters.h"
#include "../interface_fixture.h"

namespace gui::test {
namespace {

struct ProductEditor : EditorUnderTest, QuellixInterfaceBase
{
    using EditorUnderTest::EditorUnderTest;
};

struct QuellixInterfaceBaseTest : EditorFixture
{
    QuellixInterfaceBaseTest() { rebuild<ProductEditor>(); }
    ProductEditor& product() { return static_cast<ProductEditor&>(*editor); }
    const std::vector<Bitmap*>& images() { return ui->images().images; }
};

TEST_F(QuellixInterfaceBaseTest, LoadSkinAppendsTheProductImagesAndThreeLooks)
{
    product().loadSkin();
    ASSERT_EQ(images().size(), 50u);
    const struct
    {
        int index;
        float width;
        float height;
    } sizes[] = {{33, 90, 14}, {34, 90, 14}, {35, 90, 14}, {36, 90, 14}, {37, 60, 18}, {41, 60, 18},
                 {42, 18, 16}, {43, 18, 16}, {44, 62, 11}, {45, 32, 10}, {46, 158, 22}, {47, 47, 22},
                 {48, 47, 22}, {49, 18, 16}};
    for (const auto& s : sizes) {
        EXPECT_FLOAT_EQ(images()[std::size_t(s.index)]->logicalWidth(), s.width) << s.index;
        EXPECT_FLOAT_EQ(images()[std::size_t(s.index)]->logicalHeight(), s.height) << s.index;
    }
    EXPECT_EQ(std::string(QuellixInterfaceBase::productImageNames[0]), "ButtonCharacterDriveNormal");
    EXPECT_EQ(std::string(QuellixInterfaceBase::productImageNames[16]), "IconCharacterOnMax");

    ASSERT_EQ(product().buttonStyles.size(), 3u);
    const Color text{255, 255, 255, 190};
    Button::Style& type = *product().buttonStyles[0];
    EXPECT_FLOAT_EQ(type.width.get(), 20);
    EXPECT_FLOAT_EQ(type.height.get(), 20);
    EXPECT_EQ(type.contentAlpha.get(), 128);
    EXPECT_EQ(type.textColour.get(), text);
    for (auto& image : type.images)
        EXPECT_EQ(&image.get(), &ui->emptyImage());

    const int driveImages[] = {33, 34, 34, 35, 36};
    const int routingImages[] = {37, 38, 39, 41, 40};
    Button::Style& drive = *product().buttonStyles[1];
    Button::Style& routing = *product().buttonStyles[2];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(&drive.images[std::size_t(i)].get(), images()[std::size_t(driveImages[i])]) << i;
        EXPECT_EQ(&routing.images[std::size_t(i)].get(), images()[std::size_t(routingImages[i])]) << i;
    }
    EXPECT_FLOAT_EQ(drive.width.get(), 90);
    EXPECT_FLOAT_EQ(drive.height.get(), 14);
    EXPECT_FLOAT_EQ(routing.width.get(), 60);
    EXPECT_FLOAT_EQ(routing.height.get(), 18);
    EXPECT_EQ(drive.contentAlpha.get(), 255);
    EXPECT_EQ(drive.textColour.get(), text);
    EXPECT_EQ(routing.textColour.get(), text);
}

TEST_F(QuellixInterfaceBaseTest, TheStyleMenuGroupsTheFourteenStyles)
{
    auto* button = new SelectButton(*ui);
    product().fillStyleMenu(button);
    ASSERT_EQ(button->menuItems.size(), 14u);
    const char* texts[] = {"Clean", "Versatile", "Smooth", "Punch", "Upward", "TTM", "Op-El",
                           "Vari-Mu", "Classic", "Opto", "Vocal", "Mastering", "Bus", "Pumping"};
    auto groupOf = [&](MenuItem* entry) -> std::string {
        for (int g = 0; g < button->menu().count(); ++g) {
            MenuItem* group = button->menu().item(g);
            for (int i = 0; i < group->count(); ++i)
                if (group->item(i) == entry)
                    return group->text.get();
        }
        return "";
    };
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(button->menuItems[std::size_t(i)]->text.get(), texts[i]) << i;
        EXPECT_EQ(groupOf(button->menuItems[std::size_t(i)]), i < 6 ? "Modern" : i < 10 ? "Vintage" : "Utility")
            << i;
    }
    ASSERT_EQ(button->menu().count(), 3);
    EXPECT_EQ(button->menu().item(2)->text.get(), "Utility");
    EXPECT_EQ(button->menuItems[10]->text.get(), "Vocal");
    // The item index is the Style parameter's value.
    AbstractPluginParameter* style = host.plugin().parameter(QuellixParameters::paramStyle);
    EXPECT_EQ(style->valueText(10.0f), "Vocal");
}

TEST_F(QuellixInterfaceBaseTest, TheLevelHistoryDisplayHasThreeCurvesOnTheAudioHistory)
{
    std::unique_ptr<LevelTimeDisplay> display(product().createLevelTimeDisplay(&host.plugin()));
    EXPECT_FLOAT_EQ(display->scale.get(), 5.0f);
    ASSERT_EQ(display->curves.size(), 3u);
    const Color clear{0, 0, 0, 0};
    const struct
    {
        LevelTimeDisplay::RealTimeOperation op;
        Color line;
        Color fill;
        float width;
        float idle;
    } expected[] = {
        {LevelTimeDisplay::Maximum, {138, 136, 133, 178}, {90, 88, 93, 76}, 1.0f, 0.0f},
        {LevelTimeDisplay::Maximum, {212, 205, 195, 153}, {74, 73, 76, 204}, 1.0f, 0.0f},
        {LevelTimeDisplay::Minimum, {253, 87, 87, 255}, clear, 2.0f, 1.0f},
    };
    for (int i = 0; i < 3; ++i) {
        LevelTimeDisplay::Curve& c = *display->curves[std::size_t(i)];
        EXPECT_EQ(c.audioSource.get(), host.plugin().audioSource(i)) << i;
        EXPECT_NE(c.audioSource.get(), nullptr) << i;
        EXPECT_EQ(c.operation.get(), expected[i].op) << i;
        EXPECT_EQ(c.lineColour.get(), expected[i].line) << i;
        EXPECT_EQ(c.fillColour.get(), expected[i].fill) << i;
        EXPECT_EQ(c.fillEndColour.get(), clear) << i;
        EXPECT_EQ(c.secondaryFillColour.get(), clear) << i;
        EXPECT_EQ(c.secondaryFillEndColour.get(), clear) << i;
        EXPECT_FLOAT_EQ(c.smoothing.get(), 0.6f) << i;
        EXPECT_FLOAT_EQ(c.lineWidth.get(), expected[i].width) << i;
        EXPECT_FLOAT_EQ(c.idleValue.get(), expected[i].idle) << i;
    }
}

} // namespace
} // namespace gui::test
