/*
 * Runs the file and folder dialogs against a script that supplies the user's answers. Answers are
 * queued first and each run takes the next one, records the dialog's properties as they stood at
 * the start, and then updates the dialog. A run with no answer left counts as cancelled, so a
 * forgotten answer shows up as a cancel and not as a hang.
 */
#include "gui/core/file_dialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/gui/headless_interface.h"

namespace gui {
namespace {

using test::DialogScript;
using test::HeadlessInterface;

TEST(OpenSaveDialog, RunRecordsThePropertiesAndAnswersAsScripted)
{
    HeadlessInterface ui;
    DialogScript& script = *ui.headlessPlatform().dialogs;
    std::unique_ptr<OpenSaveDialog> dialog(ui.platformDelegate().createOpenSaveDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->accepted.get());
    dialog->defaultExtension = "klp";
    dialog->filter = "Kelvarine Preset (*.klp)|*.klp|Any File (*.*)|*.*";
    dialog->initialFolder = "/home/user/Presets";
    dialog->title = "Preset";
    dialog->anchorRect = BasicRect<float>{1, 2, 3, 4};
    std::vector<std::string> finished;
    // The handler reads the result from the dialog itself, so accepted and file must already be
    // set when the event fires.
    dialog->finishedEvent.setPrimaryHandler([&](void* sender) {
        EXPECT_EQ(sender, dialog.get());
        finished.push_back(dialog->accepted.get() ? dialog->file.get() : "cancelled");
    });

    script.choose("/home/user/Presets/Mine.klp");
    script.cancel();
    // True asks for a save dialog and false for an open one, as the recorded runs show.
    dialog->run(true);
    dialog->run(false);
    dialog->run(false); // nothing scripted: cancelled
    EXPECT_EQ(finished, (std::vector<std::string>{"/home/user/Presets/Mine.klp", "cancelled", "cancelled"}));
    // A cancel keeps the last chosen file.
    EXPECT_EQ(dialog->file.get(), "/home/user/Presets/Mine.klp");
    ASSERT_EQ(script.openSaveRuns.size(), 3u);
    const DialogScript::OpenSaveRun& first = script.openSaveRuns[0];
    EXPECT_TRUE(first.save);
    EXPECT_EQ(first.defaultExtension, "klp");
    EXPECT_EQ(first.filter, "Kelvarine Preset (*.klp)|*.klp|Any File (*.*)|*.*");
    EXPECT_EQ(first.initialFolder, "/home/user/Presets");
    EXPECT_EQ(first.title, "Preset");
    EXPECT_EQ(first.anchorRect, (BasicRect<float>{1, 2, 3, 4}));
    // Recorded before the answer was applied, hence still empty. The second run starts with the
    // file that the first one chose.
    EXPECT_EQ(first.file, "");
    EXPECT_FALSE(script.openSaveRuns[1].save);
    EXPECT_EQ(script.openSaveRuns[1].file, "/home/user/Presets/Mine.klp");
}

TEST(SelectFolderDialog, AChosenFolderEndsInASlash)
{
    HeadlessInterface ui;
    DialogScript& script = *ui.headlessPlatform().dialogs;
    std::unique_ptr<SelectFolderDialog> dialog(ui.platformDelegate().createSelectFolderDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->folder.get(), "");
    EXPECT_EQ(dialog->title.get(), "");
    dialog->title = "Select a folder to store your presets";
    dialog->folder = "/start/";
    // One answer lacks the closing slash and one has it: the first gains a slash and the second
    // must not get another.
    script.choose("/chosen");
    script.choose("/other/");
    script.cancel();
    EXPECT_TRUE(dialog->run());
    EXPECT_EQ(dialog->folder.get(), "/chosen/");
    EXPECT_TRUE(dialog->run());
    EXPECT_EQ(dialog->folder.get(), "/other/");
    EXPECT_FALSE(dialog->run());
    EXPECT_EQ(dialog->folder.get(), "/other/");
    ASSERT_EQ(script.folderRuns.size(), 3u);
    EXPECT_EQ(script.folderRuns[0].folder, "/start/");
    EXPECT_EQ(script.folderRuns[0].title, "Select a folder to store your presets");
    // Each choice becomes the start folder of the next run, and the cancel leaves it in place.
    EXPECT_EQ(script.folderRuns[2].folder, "/other/");
}

TEST(FileDialogs, TheScriptOutlivesTheInterface)
{
    // Declared outside the block so that it survives the interface. The dialog must be able to
    // reach its script on its own, and with nothing queued the run ends as cancelled.
    std::unique_ptr<OpenSaveDialog> dialog;
    {
        HeadlessInterface ui;
        dialog.reset(ui.platformDelegate().createOpenSaveDialog());
    }
    dialog->run(false);
    EXPECT_FALSE(dialog->accepted.get());
}

} // namespace
} // namespace gui
