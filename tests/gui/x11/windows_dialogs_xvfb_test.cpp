// The modal services of an editor window on a real X server: message boxes,
// and the file and folder choosers run through a fake chooser program that
// the test puts first on PATH (it records its arguments and answers from
// files of the test).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/x11/dialog_tool.h"
#include "gui/x11/message_box_window.h"
#include "gui/x11/windows_file_dialogs.h"
#include "gui/x11/windows_interface.h"
#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "support/gui/xvfb_harness.h"

namespace gui {
namespace {

using testsupport::X11Host;

class Pad : public Control
{
public:
    explicit Pad(UserInterface& ui) : Control(ui) {}
    void paint(Canvas& canvas) override { canvas.fillRect(localRect, Color(60, 120, 200)); }
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override
    {
        ++presses;
        Control::mouseDown(button, point, modifiers);
    }
    std::atomic<int> presses{0};
};

// PATH holds only a folder of the test while it lives.
class FakeTools
{
public:
    FakeTools()
    {
        const char* old = std::getenv("PATH");
        saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("PATH", folder.path().c_str(), 1);
    }
    ~FakeTools()
    {
        if (saved)
            ::setenv("PATH", saved->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    // A chooser that records its arguments (one a line), waits, prints the
    // answer and exits with the code.
    void install(const std::string& name, const std::string& answer, int code, double delaySeconds = 0)
    {
        const std::string d = folder.path().string();
        std::ofstream(d + "/out", std::ios::binary) << answer;
        std::ofstream(d + "/code") << code;
        std::ofstream(d + "/delay") << delaySeconds;
        const std::string script = d + "/" + name;
        std::ofstream(script) << "#!/bin/sh\n"
                              << "d='" << d << "'\n"
                              << ": > \"$d/args\"\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; done\n"
                              << "/bin/sleep \"$(/bin/cat \"$d/delay\")\"\n"
                              << "/bin/cat \"$d/out\"\n"
                              << "exit \"$(/bin/cat \"$d/code\")\"\n";
        ::chmod(script.c_str(), 0755);
    }
    std::vector<std::string> arguments() const
    {
        std::ifstream in(folder.path() / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    testsupport::TempFolder folder;
    std::optional<std::string> saved;
};

struct Fixture
{
    explicit Fixture(X11Host& host) : host(host)
    {
        ui = std::make_unique<WindowsInterface>(host.window(), platform::X11Rect{0, 0, 300, 200});
        if (!ui->hasWindow())
            return;
        pad = new Pad(*ui);
        pad->parent = ui->rootControl();
        pad->bounds = BasicRect<float>(0, 0, 300, 200);
        timer.reset(ui->createTimer());
        timer->interval = 10;
        timer->timerEvent.addHandler([this](void*) { ++timerFires; });
        timer->running = true;
        settle();
    }
    ~Fixture() { timer.reset(); }
    void settle(int ms = 60)
    {
        for (int waited = 0; waited < ms; waited += 5) {
            ui->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    WindowsPlatformDelegate& delegate() { return static_cast<WindowsPlatformDelegate&>(ui->platformDelegate()); }
    RootControl& root() { return *ui->rootControl(); }
    Window editorWindow() const { return Window(reinterpret_cast<uintptr_t>(ui->nativeWindow())); }

    X11Host& host;
    std::unique_ptr<WindowsInterface> ui;
    Pad* pad = nullptr;
    std::unique_ptr<Timer> timer;
    int timerFires = 0;
};

// Three nested lock scopes, as a control's handler deep in a dispatch has.
struct DeepLock
{
    explicit DeepLock(RootControl& root) : a(root), b(root), c(root) {}
    RootControlLock a, b, c;
};

std::unique_ptr<OpenSaveDialog> openSave(Fixture& f)
{
    return std::unique_ptr<OpenSaveDialog>(f.delegate().createOpenSaveDialog());
}

TEST(WindowsDialogsXvfb, TheChooserGetsExactlyItsArgumentsAndAChosenPathIsTaken)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    FakeTools tools;
    const std::string folder = "/tmp/my \"quoted\" folder's";
    struct Case
    {
        bool save;
        std::string answer;
        std::vector<std::string> arguments;
        std::string file;
    };
    const std::vector<Case> cases = {
        {false, "/home/u/a b/preset.qxp\n",
         {"--file-selection", "--filename=" + folder + "/", "--file-filter=Presets | *.qxp *.fxp",
          "--file-filter=All files | *.*"},
         "/home/u/a b/preset.qxp"},
        // A saved name without an extension gets the default one.
        {true, "/home/u/a b/new preset\n",
         {"--file-selection", "--save", "--confirm-overwrite", "--filename=" + folder + "/",
          "--file-filter=Presets | *.qxp *.fxp", "--file-filter=All files | *.*"},
         "/home/u/a b/new preset.qxp"},
        {true, "/home/u/kept.name\n",
         {"--file-selection", "--save", "--confirm-overwrite", "--filename=" + folder + "/",
          "--file-filter=Presets | *.qxp *.fxp", "--file-filter=All files | *.*"},
         "/home/u/kept.name"},
    };
    for (const Case& c : cases) {
        tools.install("zenity", c.answer, 0);
        auto dialog = openSave(f);
        ASSERT_TRUE(dialog);
        dialog->filter = "Presets|*.qxp;*.fxp|All files|*.*";
        dialog->initialFolder = folder;
        dialog->defaultExtension = "qxp";
        int finished = 0;
        dialog->finishedEvent.addHandler([&](void* sender) {
            ++finished;
            EXPECT_EQ(sender, dialog.get());
        });
        dialog->run(c.save);
        EXPECT_EQ(tools.arguments(), c.arguments);
        EXPECT_TRUE(dialog->accepted.get());
        EXPECT_EQ(dialog->file.get(), c.file);
        EXPECT_EQ(finished, 1);
    }
}

TEST(WindowsDialogsXvfb, CancelledFailedAndMalformedAnswersAreNotAccepted)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    FakeTools tools;
    struct Case
    {
        const char* name;
        std::string answer;
        int code;
    };
    const std::vector<Case> cases = {
        {"cancelled", "", 1},
        {"failed", "/home/u/x.qxp\n", 2},
        {"relative", "home/u/x.qxp\n", 0},
        {"two lines", "/a\n/b\n", 0},
        {"empty", "", 0},
        {"over-long", "/" + std::string(70000, 'x') + "\n", 0},
    };
    for (const Case& c : cases) {
        tools.install("zenity", c.answer, c.code);
        auto dialog = openSave(f);
        dialog->file = "/before";
        int finished = 0;
        dialog->finishedEvent.addHandler([&](void*) { ++finished; });
        dialog->run(false);
        EXPECT_FALSE(dialog->accepted.get()) << c.name;
        EXPECT_EQ(dialog->file.get(), "/before") << c.name;
        EXPECT_EQ(finished, 1) << c.name;
    }
}

TEST(WindowsDialogsXvfb, TheModalRuleLetsTheLockGoAndTakesItBackAlsoWhenTheChooserFails)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    FakeTools tools;
    for (int code : {0, 2}) {
        tools.install("zenity", "/chosen\n", code, 0.4);
        auto dialog = openSave(f);
        int depthAtFinish = -1;
        dialog->finishedEvent.addHandler([&](void*) { depthAtFinish = f.root().currentLockDepth(); });
        DeepLock lock(f.root());
        ASSERT_EQ(f.root().currentLockDepth(), 3);
        // A render thread takes the GUI lock while the chooser is open; a
        // click on the editor meanwhile is ignored.
        std::atomic<bool> drew{false};
        const int presses = f.pad->presses;
        const Window editor = f.editorWindow();
        std::thread render([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            f.root().lock();
            drew = true;
            f.root().unlock();
            host.sendButton(editor, 1, true, 50, 50);
            host.sendButton(editor, 1, false, 50, 50, Button1Mask);
        });
        f.timerFires = 0;
        dialog->run(true);
        const bool drewDuringRun = drew;
        render.join();
        EXPECT_TRUE(drewDuringRun) << code;
        EXPECT_EQ(f.root().currentLockDepth(), 3) << code;
        EXPECT_EQ(depthAtFinish, 3) << code;
        EXPECT_EQ(dialog->accepted.get(), code == 0);
        // The editor's timers kept running; its input was ignored.
        EXPECT_GE(f.timerFires, 5) << code;
        f.settle();
        EXPECT_EQ(f.pad->presses, presses) << code;
    }
    // Input reaches the editor again afterwards.
    host.sendButton(f.editorWindow(), 1, true, 50, 50);
    host.sendButton(f.editorWindow(), 1, false, 50, 50, Button1Mask);
    f.settle();
    EXPECT_GE(f.pad->presses, 1);
}

TEST(WindowsDialogsXvfb, FolderChooser)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    FakeTools tools;
    std::unique_ptr<SelectFolderDialog> dialog(f.delegate().createSelectFolderDialog());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->folder.get(), "");
    dialog->folder = "/tmp/start dir/";
    dialog->title = "Choose the preset folder";
    tools.install("zenity", "/tmp/picked folder\n", 0);
    EXPECT_TRUE(dialog->run());
    EXPECT_EQ(tools.arguments(), (std::vector<std::string>{"--file-selection", "--directory",
                                                            "--title=Choose the preset folder:",
                                                            "--filename=/tmp/start dir"}));
    EXPECT_EQ(dialog->folder.get(), "/tmp/picked folder/");
    // A title ending in ":" keeps it; a cancel keeps the folder.
    dialog->title = "Folder:";
    tools.install("zenity", "", 1);
    EXPECT_FALSE(dialog->run());
    EXPECT_EQ(tools.arguments()[2], "--title=Folder:");
    EXPECT_EQ(dialog->folder.get(), "/tmp/picked folder/");
}

TEST(WindowsDialogsXvfb, KdialogIsTheSecondChoice)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    FakeTools tools;
    tools.install("kdialog", "/home/u/p.qxp\n", 0);
    EXPECT_EQ(x11::findDialogTool(), "kdialog");
    auto dialog = openSave(f);
    dialog->filter = "Presets|*.qxp";
    dialog->initialFolder = "/start";
    dialog->run(false);
    EXPECT_EQ(tools.arguments(), (std::vector<std::string>{"--getopenfilename", "/start", "*.qxp|Presets"}));
    EXPECT_TRUE(dialog->accepted.get());
    // A start folder that is not absolute never reaches kdialog as an argument.
    dialog->initialFolder = "--help";
    dialog->run(true);
    EXPECT_EQ(tools.arguments(), (std::vector<std::string>{"--getsavefilename", ".", "*.qxp|Presets"}));
}

TEST(WindowsDialogsXvfb, WithoutAnyChooserNothingIsAcceptedAndAMessageNamesThePackage)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    FakeTools tools; // an empty PATH folder
    std::string caption;
    int boxes = 0;
    f.delegate().messageBoxHook = [&](MessageBoxWindow& box) {
        if (caption.empty()) {
            ++boxes;
            caption = box.caption();
            host.sendKey(box.windowId(), XK_Return, true);
        }
    };
    auto dialog = openSave(f);
    int finished = 0;
    dialog->finishedEvent.addHandler([&](void*) {
        ++finished;
        EXPECT_EQ(boxes, 1); // after the message
    });
    dialog->run(false);
    EXPECT_FALSE(dialog->accepted.get());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(caption, "Information");
    EXPECT_NE(x11::missingDialogToolMessage().find("\"zenity\""), std::string::npos);
    std::unique_ptr<SelectFolderDialog> folder(f.delegate().createSelectFolderDialog());
    caption.clear();
    EXPECT_FALSE(folder->run());
    EXPECT_EQ(boxes, 2);
}

TEST(WindowsDialogsXvfb, MessageBoxButtonsCaptionsAndAction)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    struct Case
    {
        int flags;
        const char* caption;
        std::vector<std::string> buttons;
        const char* picture;
    };
    const std::vector<Case> cases = {
        {3, "Confirmation", {"OK", "Cancel"}, "message_box_confirmation"},
        {2, "Information", {"OK", "Cancel"}, nullptr},
        {0, "Information", {"OK"}, "message_box_information"},
        {1, "Information", {"OK"}, nullptr},
    };
    for (const Case& c : cases) {
        // answer 0: Return (OK); 1: a click on the last button.
        for (int answer : {0, 1}) {
            std::string caption;
            std::vector<std::string> buttons;
            int turns = 0;
            f.delegate().messageBoxHook = [&](MessageBoxWindow& box) {
                ++turns;
                if (turns == 1) {
                    caption = box.caption();
                    buttons = box.buttons();
                }
                if (turns == 5 && c.picture && answer == 0) {
                    const platform::X11Rect r = box.screenRect();
                    std::vector<uint32_t> p = host.capture(box.windowId(), 0, 0, r.width, r.height);
                    testsupport::writeRgbPng(testsupport::captureFolder() / (std::string(c.picture) + ".png"),
                                             r.width, r.height, p.data());
                }
                if (turns == 8) {
                    if (answer == 0) {
                        host.sendKey(box.windowId(), XK_Return, true);
                    } else {
                        const platform::X11Rect r = box.buttonRect(int(box.buttons().size()) - 1);
                        host.sendButton(box.windowId(), 1, true, r.x + r.width / 2, r.y + r.height / 2);
                        host.sendButton(box.windowId(), 1, false, r.x + r.width / 2, r.y + r.height / 2,
                                        Button1Mask);
                    }
                }
                if (turns == 400)
                    host.sendKey(box.windowId(), XK_Escape, true); // never hang
            };
            DeepLock lock(f.root());
            int actions = 0;
            int depthInAction = -1;
            f.delegate().messageBox("Replace the preset \"Vocal Bus\"? The old settings are lost.", c.flags, [&] {
                ++actions;
                depthInAction = f.root().currentLockDepth();
            });
            EXPECT_EQ(caption, c.caption) << c.flags;
            EXPECT_EQ(buttons, c.buttons) << c.flags;
            const bool ok = answer == 0 || c.buttons.size() == 1;
            EXPECT_EQ(actions, ok ? 1 : 0) << c.flags << " " << answer;
            if (ok) {
                EXPECT_EQ(depthInAction, 3);
            }
            EXPECT_EQ(f.root().currentLockDepth(), 3);
        }
    }
}

TEST(WindowsDialogsXvfb, AMessageBoxFromAnotherThreadDoesNothing)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    int turns = 0;
    f.delegate().messageBoxHook = [&](MessageBoxWindow&) { ++turns; };
    std::atomic<int> actions{0};
    std::thread other([&] { f.delegate().messageBox("Hello", 3, [&] { ++actions; }); });
    other.join();
    EXPECT_EQ(turns, 0);
    EXPECT_EQ(actions, 0);
}

TEST(DialogTool, OutputIsOneAbsolutePath)
{
    EXPECT_EQ(x11::pathFromOutput("/a b/c\n"), "/a b/c");
    EXPECT_EQ(x11::pathFromOutput("/a b/c"), "/a b/c");
    EXPECT_EQ(x11::pathFromOutput("a/c\n"), "");
    EXPECT_EQ(x11::pathFromOutput("/a\n\n"), "");
    EXPECT_EQ(x11::pathFromOutput("/a\r\n"), "");
    EXPECT_EQ(x11::pathFromOutput(std::string("/a\0b", 4)), "");
    EXPECT_EQ(x11::pathFromOutput(""), "");
}

TEST(DialogTool, OutsideTextStaysAnOptionValue)
{
    // A folder or filter that looks like an option is joined to its option.
    const auto zenity = x11::openSaveArguments("zenity", false, "-x|--y", "--version");
    EXPECT_EQ(zenity, (std::vector<std::string>{"zenity", "--file-selection", "--filename=--version/",
                                                 "--file-filter=-x | --y"}));
    const auto kdialog = x11::openSaveArguments("kdialog", false, "Bad|-rf", "relative/dir");
    ASSERT_EQ(kdialog.size(), 3u);
    EXPECT_EQ(kdialog[2], ".");
    const auto folder = x11::folderArguments("kdialog", "-/", "--help");
    EXPECT_EQ(folder, (std::vector<std::string>{"kdialog", "--getexistingdirectory", ".", "--title=--help"}));
}

} // namespace
} // namespace gui
