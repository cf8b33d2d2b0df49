// Screenshots of every dialog, the message box and the wait card, light and dark, at 96 and 144
// pixels per inch, written under the build tree's tests/manager-gui/ to be looked at. Each look
// runs in a child process of its own (the theme and the resolution are the process's).
#include "add_disk.h"
#include "common.h"
#include "create_image.h"
#include "mount_image.h"
#include "resize_volume.h"
#include "small_dialogs.h"
#include "wait_dialog.h"

// X11's names after the engine's headers.
#include "child_test_run.h"
#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace mgr {
namespace {

using namespace mgr::testing;

// The look reaches the child process through this variable, so "about" becomes "about-dark-144".
// When it is unset, getenv returns null, which must not go into a std::string, so the names stay
// without a suffix.
std::string Suffix() {
    const char *suffix = std::getenv("TV_SHOT_SUFFIX");
    return suffix ? suffix : "";
}

// Shows the form, shoots it once it is up and closes it.
template <typename T> void ShootModal(T &form, const std::string &name) {
    // The hook has to exist before ShowModal, which does not return until the form closes. Setting
    // the modal result inside the callback is what ends that call, so it comes after the shot.
    TWhenShown<T> shot([&](T &shown) {
        EXPECT_TRUE(Shoot(shown, name + Suffix()));
        shown.SetModalResult(tvui::mrCancel);
    });
    form.ShowModal();
    // If the callback never ran, its own EXPECT never ran either, and only this check reports the
    // missing picture.
    EXPECT_TRUE(shot.Ran) << name;
}

// The DISABLED_ prefix keeps this out of an ordinary run. RunLook starts it by name, once for each
// look.
TEST(Gallery, DISABLED_ShootEveryWindow) {
    MGR_NEED_DISPLAY();
    InitGuiCommon();
    {
        // AskQuestionFmt creates the box itself, so there is no form to hand to ShootModal and the
        // hook is set up by type instead.
        TWhenShown<TfmBox> shot([](TfmBox &box) {
            EXPECT_TRUE(Shoot(box, "box-question" + Suffix()));
            box.SetModalResult(tvui::mrCancel);
        });
        AskQuestionFmt("Save the contents of %s to %s before it is removed?", {"R:", "C:\\Images\\work.img"}, "Save",
                       "Don't save");
    }
    {
        TWhenShown<TfmBox> shot([](TfmBox &box) {
            EXPECT_TRUE(Shoot(box, "box-error" + Suffix()));
            box.SetModalResult(tvui::mrCancel);
        });
        ShowException(
            EFormattedError::CreateFmt("%s requires the disk to be %s to %s in size", {"FAT", "64 MB", "2 GB"}));
    }
    {
        // Holds the work below open until the card has been shot. It is atomic because the work
        // polls it while the callback sets it.
        std::atomic<bool> shot{false};
        TWhenShown<TfmWait> shoot([&](TfmWait &card) {
            EXPECT_TRUE(Shoot(card, "wait" + Suffix()));
            // Set only after Shoot returns, so the work cannot finish while the picture is being
            // taken.
            shot = true;
        });
        TWaitDialog wait("Creating image...", [&] {
            while (!shot)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        wait.Execute();
    }
    {
        TfmCreateImage form(nullptr);
        form.feFileName.SetText("C:\\Images\\work.img");
        ShootModal(form, "create-image");
    }
    {
        TfmResizeVolume form(nullptr);
        form.Open("R:", 2 * kGiB, fsNTFS);
        ShootModal(form, "resize");
    }
    {
        TfmAddDisk form(nullptr, 0);
        form.SetSizeBytes(kGiB);
        form.SetDynamic(true);
        form.SetTrim(true);
        form.SetFolders({"Temp", "Cache\\Browser"});
        ShootModal(form, "add-disk");
        TfmAddDiskMoreSettings more(nullptr);
        ShootModal(more, "add-disk-advanced");
    }
    {
        TfmMountImage form(nullptr);
        ShootModal(form, "mount-image");
    }
    {
        TfmSettings form(nullptr);
        ShootModal(form, "settings");
    }
    {
        TfmTempFolder form(nullptr, "C:\\One\r\nR:\\Temp\r\n");
        ShootModal(form, "temp-folder");
    }
    {
        TfmAbout form(nullptr);
        ShootModal(form, "about");
    }
}

// Dark and large, for example, gives the suffix "-dark-144", TV_TEST_DARK=1 and a scale of 1.5,
// since 96 * 1.5 = 144. Light at 96 sets the suffix alone.
int RunLook(bool dark, bool large) {
    std::vector<std::string> vars = {std::string("TV_SHOT_SUFFIX=-") + (dark ? "dark" : "light") +
                                     (large ? "-144" : "-96")};
    if (dark)
        vars.push_back("TV_TEST_DARK=1");
    if (large)
        vars.push_back("GDK_DPI_SCALE=1.5");
    return tvui::testing::RunDisabledTest("Gallery.DISABLED_ShootEveryWindow", vars, {"GDK_DPI_SCALE", "TV_TEST_DARK"});
}

TEST(Gallery, EveryWindowLightAndDarkAt96And144) {
    MGR_NEED_DISPLAY();
    for (bool dark : {false, true})
        for (bool large : {false, true}) {
            EXPECT_EQ(RunLook(dark, large), 0) << (dark ? "dark" : "light") << (large ? " 144" : " 96");
            // Must be spelled exactly as RunLook builds it, or the check looks for the wrong file.
            const std::string suffix = std::string("-") + (dark ? "dark" : "light") + (large ? "-144" : "-96");
            // "about" is the last window the child shoots, so its picture stands for the whole
            // set.
            EXPECT_TRUE(std::filesystem::exists(ShotPath("about" + suffix)));
        }
}

} // namespace
} // namespace mgr
