#include "editor/generic_plugin_interface.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gui/controls/value_control.h"
#include "interface_fixture.h"
#include "plugin/state/plugin_settings.h"

namespace gui::test {
namespace {

struct RecordingListener : GenericPluginInterface::InterfaceListener
{
    void showParameterMenu(std::int32_t index, BasicPoint<float> point) override
    {
        menuIndex = index;
        menuPoint = point;
    }
    bool request(std::int32_t kind) override
    {
        requests.push_back(kind);
        return true;
    }
    bool resizeWindow(std::int32_t width, std::int32_t height) override
    {
        resizes.push_back({width, height});
        return acceptResize;
    }
    std::int32_t menuIndex = -2;
    BasicPoint<float> menuPoint;
    std::vector<std::int32_t> requests;
    std::vector<std::pair<std::int32_t, std::int32_t>> resizes;
    bool acceptResize = true;
};

struct Editor : GenericPluginInterface
{
    Editor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : GenericPluginInterface(ui, plugin, listener, "")
    {
    }
    void showHelpHint(const std::string& text, std::int32_t flags) override
    {
        hint = text;
        hintFlags = flags;
    }
    std::string hint;
    std::int32_t hintFlags = 0;
};

struct Graph : ValueControl, GenericPluginInterface::PositionToParameterInfo
{
    using ValueControl::ValueControl;
    void parametersAt(BasicPoint<float>, std::vector<std::int32_t>& indices) override
    {
        indices.push_back(7);
        indices.push_back(8);
    }
};

struct InterfaceTest : ::testing::Test
{
    EchoingHost host;
    RecordingListener listener;
    HeadlessInterface* ui = new HeadlessInterface(840, 520);
    std::unique_ptr<Editor> editor = std::make_unique<Editor>(ui, &host.plugin(), &listener);
    GenericPlugin::Settings& settings() { return *host.plugin().settings(); }

    ValueControl* addControl(ValueControl* c, float x, float y)
    {
        c->parent = &ui->rootRef();
        c->setBounds(x, y, 40, 40);
        return c;
    }
};

TEST_F(InterfaceTest, ParameterAtPosition)
{
    addControl(new ValueControl(*ui), 10, 10);
    editor->bindControl(host.plugin().parameter(2), addControl(new ValueControl(*ui), 100, 10));
    addControl(new Graph(*ui), 200, 10);
    EXPECT_EQ(editor->parameterAtPosition({20, 20}), -1);
    EXPECT_EQ(editor->parameterAtPosition({110, 20}), 2);
    EXPECT_EQ(editor->parameterAtPosition({210, 20}), 7);
    EXPECT_EQ(editor->parameterAtPosition({500, 400}), -1);
}

TEST_F(InterfaceTest, RightClickShowsHostMenuAtWindowPoint)
{
    ValueControl* c = addControl(new ValueControl(*ui), 100, 30);
    editor->bindControl(host.plugin().parameter(3), c);
    c->pressOrigin = {5, 6};
    c->rightClick();
    EXPECT_EQ(listener.menuIndex, 3);
    EXPECT_FLOAT_EQ(listener.menuPoint.x, 105);
    EXPECT_FLOAT_EQ(listener.menuPoint.y, 36);
}

TEST_F(InterfaceTest, WebAddresses)
{
    for (int kind = 0; kind < 3; ++kind) {
        const std::string a = editor->webAddress(kind);
        EXPECT_EQ(a.rfind("https://", 0), 0u) << a;
        EXPECT_EQ(a.back(), '/');
    }
    EXPECT_NE(editor->webAddress(2).find("quellix"), std::string::npos);
    EXPECT_EQ(editor->webAddress(3), "");
}

TEST_F(InterfaceTest, ApplyEditorSizeAcceptedAndRefused)
{
    settings().layout = 3;
    editor->applyEditorSize();
    ASSERT_EQ(listener.resizes.size(), 1u);
    EXPECT_EQ(ui->rootRef().width(), host.plugin().editorWidth());
    EXPECT_EQ(ui->rootRef().height(), host.plugin().editorHeight());

    listener.acceptResize = false;
    settings().layout = 1;
    const float before = ui->rootRef().width();
    editor->applyEditorSize();
    EXPECT_EQ(ui->rootRef().width(), before);
    EXPECT_EQ(editor->hintFlags, 3);
    EXPECT_NE(editor->hint.find("cannot dynamically resize"), std::string::npos);
}

TEST_F(InterfaceTest, ApplyEditorSizeFromAnotherThreadWaitsForTheQueue)
{
    settings().layout = 3;
    std::thread([&] { editor->applyEditorSize(); }).join();
    EXPECT_TRUE(listener.resizes.empty());
    ui->windowTick();
    EXPECT_EQ(listener.resizes.size(), 1u);
}

TEST_F(InterfaceTest, SetInterfacePanel)
{
    const std::int32_t before = settings().panels.get();
    editor->setInterfacePanel(16, true);
    editor->setInterfacePanel(-1, true);
    EXPECT_EQ(settings().panels.get(), before);

    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    struct Spy : UserInterface::Listener
    {
        std::vector<std::pair<std::int32_t, std::int32_t>>* seen;
        void filesDropped(BasicPoint<float>, const std::string&) override {}
        void notification(std::int32_t code, std::int32_t value) override { seen->push_back({code, value}); }
        void helpHint(const std::string&) override {}
    } spy;
    spy.seen = &seen;
    ui->addListener(&spy);
    std::thread([&] { editor->setInterfacePanel(1, true); }).join();
    ui->windowTick();
    ui->removeListener(&spy);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(-6, 3));
}


TEST_F(InterfaceTest, DestructionWaitsForNotificationInFlight)
{
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::thread notifier([&] {
        GenericPlugin::NotificationScope scope(host.plugin());
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
    });
    while (!holding)
        std::this_thread::yield();
    editor.reset();
    EXPECT_TRUE(released);
    notifier.join();
}

} // namespace
} // namespace gui::test
