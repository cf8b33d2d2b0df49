// The dialogs in real windows against a real machine the test starts in a state folder of its
// own: each opened, filled, refused with its error box on bad input and accepted on good input,
// the result seen through tvcmd. Fields are typed and buttons clicked with xdotool where a person
// would; lists are chosen in code.
#include "add_disk.h"
#include "common.h"
#include "create_image.h"
#include "engine_connection.h"
#include "image_status.h"
#include "main_images.h"
#include "mount_image.h"
#include "mounted_images.h"
#include "os_util.h"
#include "registry_values.h"
#include "resize_volume.h"
#include "small_dialogs.h"
#include "user_volume_list.h"
#include "wait_dialog.h"
#include "treegrid/header.h"

#include "../machine_environment.h"
#include "e2e_support.h"

// X11's names after the engine's headers.
#include "gui_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace mgr {
namespace {

namespace fs = std::filesystem;
using namespace mgr::testing;

// The initialiser registers the machine before main runs, and googletest then owns the
// environment, so nothing here deletes it. The one machine serves the tests of this program in
// turn, so what a test leaves mounted or stored would be met by the next one.
const ::testing::Environment *const gMachine =
    ::testing::AddGlobalTestEnvironment(new testing::MachineEnvironment("mgrgui"));

// Connects each test to the shared machine and clears its volumes and stored definitions
// afterwards. Files made under the machine's root are not removed here, so a new test needs file
// names that no other test uses.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        tvui::testing::OpenDisplay();
        // The engine's events are ignored, as the tests look at the dialogs and at tvcmd's output
        // instead. A failure here makes googletest skip the test's body, but TearDown still runs.
        ASSERT_TRUE(ConnectEngine([](const TEngineEvent *) {})) << "error " << TvapiGetErrorCode();
    }
    void TearDown() override {
        // Tests may end with disks still mounted and rely on this. Later ones count on a clean
        // start: the mounted images list must begin empty, and the resize test expects exactly one
        // memory disk. Both clearing steps go before the disconnect.
        TOpenVolumeList open(ovAll);
        for (const auto &volume : open)
            volume->Unmount(true);
        TvapiDeleteAllAutoVolumes();
        DisconnectEngine();
    }
    e2e::ProgramResult Tvcmd(const std::vector<std::string> &args) {
        return e2e::Tvcmd(testing::MachineEnvironment::Folder, args);
    }
    static std::string Path(const std::string &name) { return testing::MachineEnvironment::Root + "/" + name; }
    // The folder where a mounted drive's content appears, so that a test can look at its files
    // with ordinary file calls.
    static std::string Drive(char letter) {
        return testing::MachineEnvironment::Folder + "/drives/" + std::string(1, letter);
    }

    // Runs press (which presses OK) and answers the text of the error box it brought up; the
    // box's first button is clicked and the dialog stays.
    static std::string Refusal(tvui::TForm &dialog, const std::function<void()> &press) {
        std::string text;
        // The watcher has to exist before press runs, because the click is what brings the box up.
        // It reads the text first, since its own click then closes the box.
        TWhenShown<TfmBox> box([&](TfmBox &shown) {
            text = shown.CopyText();
            ClickControl(shown.Button(0));
        });
        press();
        // Ran alone is not enough: the handler has run while its click may still be on its way.
        // Waiting for the box to go keeps the next click in the dialog from meeting it.
        EXPECT_TRUE(PumpUntil([&] { return box.Ran && !AnyBoxShowing(); }));
        // A dialog that is still open is what tells a refusal from an accepted input that merely
        // showed a message.
        EXPECT_TRUE(dialog.IsShowing());
        return text;
    }
    // The screen's forms include ones that are not showing, so the type alone does not decide.
    static bool AnyBoxShowing() {
        for (tvui::TForm *form : tvui::Screen.GetForms())
            if (dynamic_cast<TfmBox *>(form) && form->IsShowing())
                return true;
        return false;
    }
    static void PressOk(TDialogForm &dialog) { ClickControl(dialog.fmModalButtons.btOk); }
    static std::string RefusalAtOk(TDialogForm &dialog) {
        return Refusal(dialog, [&] { PressOk(dialog); });
    }
    // Types text into an edit as a person does, replacing what it held.
    static void TypeInto(TDialogForm &dialog, tvui::TEdit &edit, const std::string &text) {
        // The old text is removed in code because typed keys only add to it. The keys travel
        // through the X server, so the wait at the end keeps a following click on OK from
        // overtaking the last letters.
        edit.SetText("");
        edit.SetFocus();
        TypeText(dialog, text);
        EXPECT_TRUE(PumpUntil([&] { return edit.GetText() == text; })) << edit.GetText();
    }
};

// One dialog goes through all the refusals, and its fields keep their values between them. Each
// step therefore has to put right what the step before it broke, or the wrong check would answer.
TEST_F(Dialogs, CreateImageRefusesBadInputThenCreatesAndAsksBeforeReplacing) {
    MGR_NEED_DISPLAY();
    const std::string image = e2e::WindowsPath(Path("made.img"));
    // RunCreateImage does not return until the dialog closes, so the work on the dialog is set up
    // here beforehand and runs while it shows.
    TWhenShown<TfmCreateImage> fill([&](TfmCreateImage &d) {
        TypeInto(d, d.feFileName, "relative.img");
        EXPECT_FALSE(d.fmModalButtons.btOk.GetEnabled()); // a relative name
        d.feFileName.SetText(image);
        EXPECT_TRUE(d.fmModalButtons.btOk.GetEnabled());
        EXPECT_EQ(d.cmbFileSystem.GetText(), "NTFS");
        // The image type's hint, in the theme's grey, follows the type.
        EXPECT_EQ(d.lbImageTypeHint.GetFontColor(), tvui::clSystemColor | tvui::COLOR_GRAYTEXT);
        EXPECT_EQ(d.lbImageTypeHint.GetCaption(), "Recommended for most uses. Mounts directly as a drive letter.");
        d.cmbImageType.SetItemIndex(1);
        EXPECT_EQ(d.lbImageTypeHint.GetCaption(), "Creates an MBR. Use only if you need hard disk emulation.");
        // Back to the plain volume type, which the rest of the test creates and mounts by letter.
        d.cmbImageType.SetItemIndex(0);
        d.cbSizeUnit.SetItemIndex(suMB);
        // 32 with the unit at MB is half the minimum. NTFS is chosen, yet the general range is the
        // message expected here; the Add Disk dialog answers the same size with the NTFS limits.
        d.seSize.SetValue(32);
        EXPECT_NE(RefusalAtOk(d).find("Image size must be between 64 MB and 256 TB"), std::string::npos);
        d.cbSizeUnit.SetItemIndex(suGB);
        // 3 GB lies inside the general range and above FAT's 2 GB, so only the file system's own
        // limit can refuse it.
        d.seSize.SetValue(3);
        SelectItemData(d.cmbFileSystem, fsFAT);
        EXPECT_NE(RefusalAtOk(d).find("FAT requires the disk to be 64 MB to 2 GB in size"), std::string::npos);
        d.feFileName.SetText(e2e::WindowsPath(Path("made.vhd")));
        EXPECT_FALSE(d.cmbImageType.GetEnabled());
        // FAT with 3 GB would still be refused for its size; with NTFS the extension is the only
        // thing left to complain about.
        SelectItemData(d.cmbFileSystem, fsNTFS);
        EXPECT_NE(RefusalAtOk(d).find("Use the .vhdx extension"), std::string::npos);
        // The .img name lifts the last refusal. The size still stands at 3 GB from the FAT step,
        // so it is set again to the 128 MB checked below.
        d.feFileName.SetText(image);
        d.cbSizeUnit.SetItemIndex(suMB);
        d.seSize.SetValue(128);
        TypeInto(d, d.leLabel, "Made");
        PressOk(d);
    });
    std::string created;
    ASSERT_TRUE(RunCreateImage(nullptr, created));
    EXPECT_EQ(created, image);
    EXPECT_EQ(GetImageVolumeSize(image), 128 * kMiB);
    // Mounting the image shows that it was really formatted: file system and label are read from
    // the drive, not from the dialog.
    ASSERT_EQ(Tvcmd({"mount-image", image, "--letter", "M"}).Code, 0);
    std::string fileSystem, label;
    EXPECT_TRUE(e2e::FileSystemOf(testing::MachineEnvironment::Folder, 'M', fileSystem, label));
    EXPECT_EQ(fileSystem, "NTFS");
    EXPECT_EQ(label, "Made");
    // Releases the image before the second dialog writes a new file under the same name.
    ASSERT_EQ(Tvcmd({"unmount-image", "M"}).Code, 0);

    // The same name again: the first answer keeps the old file, the second replaces it.
    int asked = 0;
    TWhenShown<TfmCreateImage> replace([&](TfmCreateImage &d) {
        d.feFileName.SetText(image);
        d.cbSizeUnit.SetItemIndex(suMB);
        // 64 MB is the lower limit itself, which is allowed. It also differs from the first
        // image's 128 MB, so the size read at the end tells the new file from the old.
        d.seSize.SetValue(64);
        const std::string question = Refusal(d, [&] { PressOk(d); }); // the first button: Replace
        ++asked;
        EXPECT_NE(question.find("already exists"), std::string::npos) << question;
    });
    // Replace was chosen, so the dialog closed after it and the file was made anew.
    EXPECT_TRUE(RunCreateImage(nullptr, created) || asked == 1);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(GetImageVolumeSize(image), 64 * kMiB);
}

// The first dialog is led through the refusals and the Shift exception and is then only closed.
// The second one's values are copied into a disk that is mounted, and the result is checked from
// outside.
TEST_F(Dialogs, AddDiskChecksTheDefinitionAndMountsWhatItAccepts) {
    MGR_NEED_DISPLAY();
    // Takes a letter before the dialog is made, so that its list has one to leave out.
    ASSERT_EQ(Tvcmd({"create", "--size", "64M", "--fs", "ntfs", "--letter", "Y"}).Code, 0);
    {
        TfmAddDisk d(nullptr, 0);
        d.SetSizeBytes(kGiB);
        d.SetDynamic(true);
        d.SetTrim(true);
        TWhenShown<TfmAddDisk> fill([&](TfmAddDisk &) {
            for (size_t i = 0; i < d.cmbDriveLetter.GetCount(); ++i)
                EXPECT_NE(d.cmbDriveLetter.GetItem(i), "Y:"); // the letter in use is not offered
            // An empty list would pass the loop above unnoticed; a selected first item proves that
            // there are letters to choose from.
            EXPECT_EQ(d.cmbDriveLetter.GetItemIndex(), 0);
            EXPECT_EQ(d.GetSizeBytes(), kGiB);
            EXPECT_EQ(d.cbSizeUnit.GetText(), "GB");
            EXPECT_EQ(d.GetFileSystem(), fsNTFS);
            EXPECT_TRUE(d.GetMountAtStartup());
            EXPECT_TRUE(d.GetTrim());
            EXPECT_NE(d.lbSizeInfo.GetCaption().find(" free"), std::string::npos);
            d.SetSizeBytes(32 * kMiB); // too small for NTFS, whatever Shift says
            // The key stays down at the X server until the matching keyup, so OK sees it as held.
            // Shift lifts only the general size range, as the last step of this dialog shows, and
            // not the limits of a file system.
            XDoTool("keydown shift");
            const std::string ntfs = RefusalAtOk(d);
            XDoTool("keyup shift");
            EXPECT_NE(ntfs.find("NTFS requires the disk to be 64 MB to 256 TB in size"), std::string::npos) << ntfs;
            // The size is still 32 MB, but with no file system to object and Shift released the
            // general range answers.
            d.SetFileSystem(fsRAW); // no file system: only the general range
            EXPECT_NE(RefusalAtOk(d).find("Ardeno size must be between 64 MB and 256 TB"), std::string::npos);
            d.SetSizeBytes(4 * kGiB);
            d.SetFileSystem(fsFAT);
            XDoTool("keydown shift");
            const std::string fat = RefusalAtOk(d); // not skipped with Shift
            XDoTool("keyup shift");
            EXPECT_NE(fat.find("FAT requires the disk to be 64 MB to 2 GB in size"), std::string::npos);
            // File system and size are made valid first, so that the folder is what gets refused.
            // A forward slash is not accepted in a folder; the second dialog uses a backslash for
            // the same nesting.
            d.SetFileSystem(fsNTFS);
            d.SetSizeBytes(128 * kMiB);
            d.SetFolders({"one/two"});
            EXPECT_NE(RefusalAtOk(d).find("Incorrect parameter: \"one/two\""), std::string::npos);
            d.SetFolders({});
            // The missing file is noticed only at OK. Just naming an image already makes saving to
            // it available and locks the size field.
            d.SetImageFile(e2e::WindowsPath(Path("missing.img")));
            EXPECT_NE(RefusalAtOk(d).find("Specified image file does not exist"), std::string::npos);
            EXPECT_TRUE(d.cbSaveToImage.GetEnabled());
            EXPECT_FALSE(d.seSize.GetEnabled());
            // Advanced with an image whose save at shutdown is off: no autoflush.
            d.cbSaveToImage.SetChecked(false);
            // ShowAdvanced blocks while its window is open, so this handler has to be in place
            // first. Escape leaves the window without accepting anything.
            TWhenShown<TfmAddDiskMoreSettings> advanced([](TfmAddDiskMoreSettings &more) {
                EXPECT_FALSE(more.cbAutoFlush.GetEnabled());
                EXPECT_FALSE(more.seAutoFlushTime.GetEnabled());
                EXPECT_FALSE(more.cmbClusterSize.GetEnabled());
                SendKeys(more, "Escape");
            });
            d.ShowAdvanced();
            // Had the window not come up, the expectations in its handler would have been skipped
            // without a failure.
            EXPECT_TRUE(advanced.Ran);
            // The missing image would be refused again, so it is taken out before the final OK.
            d.SetImageFile("");
            d.SetFileSystem(fsRAW);
            d.SetSizeBytes(32 * kMiB);
            XDoTool("keydown shift"); // skips the size range
            PressOk(d);
            // The click is handled only when messages are pumped. Releasing Shift before the
            // result is set could let OK run its size check without the key and refuse the 32 MB.
            EXPECT_TRUE(PumpUntil([&] { return d.GetModalResult() == tvui::mrOk; }));
            XDoTool("keyup shift");
        });
        EXPECT_EQ(d.ShowModal(), tvui::mrOk);
        EXPECT_EQ(d.GetSizeBytes(), 32 * kMiB);
    }
    TfmAddDisk d(nullptr, 0);
    char letter = 0;
    TWhenShown<TfmAddDisk> good([&](TfmAddDisk &) {
        d.SelectLetter('K');
        // The letter is read back from the dialog, so the disk gets what the dialog holds rather
        // than what was asked for.
        letter = d.GetLetter();
        // 1536 MB is 1.5 GB, which is no whole number of GB, so the dialog shows it in MB. The 1
        // GB of the first dialog was shown in GB.
        d.SetSizeBytes(1536 * kMiB);
        EXPECT_EQ(d.cbSizeUnit.GetText(), "MB");
        EXPECT_EQ(d.seSize.GetValue(), 1536);
        d.SetSizeBytes(128 * kMiB);
        // The blank entry is dropped: GetFolders returns just the two real folders after OK.
        d.SetFolders({"one\\two", "  ", "three"});
        TWhenShown<TfmAddDiskMoreSettings> advanced([](TfmAddDiskMoreSettings &more) {
            EXPECT_TRUE(more.cmbClusterSize.GetEnabled());
            EXPECT_TRUE(more.cbEnableCompression.GetEnabled());
            more.leVolumeLabel.SetText("Scratch");
            // Chosen by the item's value, 4096 bytes, and not by its place or text in the list.
            SelectItemData(more.cmbClusterSize, 4096);
            // Accept hands the label and cluster size to the Add Disk dialog, where they are read
            // after it closes.
            more.Accept();
        });
        d.ShowAdvanced();
        PressOk(d);
    });
    ASSERT_EQ(d.ShowModal(), tvui::mrOk);
    EXPECT_EQ(d.GetFolders(), (std::vector<std::string>{"one\\two", "three"}));
    EXPECT_EQ(d.VolumeLabel, "Scratch");
    EXPECT_EQ(d.ClusterSize, 4096u);
    // The definition as the main window stores and mounts it.
    TUserVolume disk;
    disk.SetLetter(char16_t(letter));
    disk.Size = d.GetSizeBytes();
    disk.FileSystem = d.GetFileSystem();
    disk.Folders = d.GetFolders();
    disk.VolumeLabel = d.VolumeLabel;
    disk.ClusterSize = d.ClusterSize;
    // The checks below need the mount finished and the folders created, so they rely on Execute
    // returning only when the work is done.
    TWaitDialog wait("Mounting...", [&] { disk.MountAndPrepare(); });
    wait.Execute();
    const e2e::ProgramResult list = Tvcmd({"list"});
    EXPECT_NE(list.Out.find(std::string(1, letter) + ":"), std::string::npos) << list.Out;
    const e2e::ProgramResult status = Tvcmd({"status", std::string(1, letter)});
    // 128 MB is 128 x 1048576 = 134217728 bytes.
    EXPECT_NE(status.Out.find("(134217728 bytes)"), std::string::npos) << status.Out;
    // "one\two" stands for two levels, and both must have been created.
    EXPECT_TRUE(fs::is_directory(Drive(letter) + "/one/two"));
    EXPECT_TRUE(fs::is_directory(Drive(letter) + "/three"));
}

// Bad names are caught at different moments: a relative name or an unusable file disables OK at
// once, while an absent file is refused only when OK is clicked.
TEST_F(Dialogs, MountImageRefusesWhatCannotBeMountedAndMountsAnImage) {
    MGR_NEED_DISPLAY();
    const std::string image = e2e::WindowsPath(Path("mount.img")), tiny = Path("tiny.img");
    ASSERT_EQ(Tvcmd({"create-image", image, "--size", "64M", "--fs", "exfat"}).Code, 0);
    // The temporary stream closes at the end of this statement, so its nine bytes are in the file
    // before the dialog looks at it.
    std::ofstream(tiny) << "too small";
    TfmMountImage d(nullptr);
    TWhenShown<TfmMountImage> fill([&](TfmMountImage &) {
        TypeInto(d, d.feFileName, "relative.img");
        EXPECT_FALSE(d.fmModalButtons.btOk.GetEnabled());
        d.feFileName.SetText(e2e::WindowsPath(Path("absent.img")));
        EXPECT_TRUE(d.fmModalButtons.btOk.GetEnabled());
        EXPECT_NE(RefusalAtOk(d).find("Specified image file does not exist"), std::string::npos);
        // The file exists but is too small to be an image. The type label must still say
        // something, so that the user sees why OK is disabled.
        d.feFileName.SetText(tiny);
        EXPECT_FALSE(d.fmModalButtons.btOk.GetEnabled());
        EXPECT_FALSE(d.lbImageTypeValue.GetCaption().empty());
        d.feFileName.SetText(image);
        EXPECT_EQ(d.lbImageTypeValue.GetCaption(), "Volume");
        EXPECT_FALSE(d.HardDisk);
        PressOk(d);
    });
    ASSERT_EQ(d.ShowModal(), tvui::mrOk);
    TDiskVolume volume;
    // The dialog only collects the file and the letter; mounting is left to its caller, which is
    // the test here.
    volume.ImagePath = d.GetFileName();
    volume.Letter = char16_t(d.GetLetter());
    TWaitDialog wait("Mounting...", [&] { volume.MountImage(); });
    wait.Execute();
    const e2e::ProgramResult list = Tvcmd({"list"});
    EXPECT_NE(list.Out.find("mount.img"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find(std::string(1, d.GetLetter()) + ":"), std::string::npos) << list.Out;
}

TEST_F(Dialogs, MountedImagesListsGrowsAndUnmountsTheImages) {
    MGR_NEED_DISPLAY();
    {
        // This dialog is never shown, and neither is the next one before its rows are counted: the
        // list is filled on construction, so images must be mounted before the dialog is made.
        TfmMountedImages empty(nullptr);
        EXPECT_EQ(empty.stImages.RootNodeCount(), 0u);
        EXPECT_FALSE(empty.fmModalButtons.btOk.GetEnabled());
        EXPECT_FALSE(empty.btResize.GetEnabled());
    }
    const std::string image = e2e::WindowsPath(Path("listed.img"));
    ASSERT_EQ(Tvcmd({"create-image", image, "--size", "64M", "--fs", "ntfs"}).Code, 0);
    ASSERT_EQ(Tvcmd({"mount-image", image, "--letter", "L"}).Code, 0);
    ASSERT_EQ(Tvcmd({"create", "--size", "64M", "--fs", "ntfs", "--letter", "Q"}).Code, 0); // memory: not listed
    // Declared before the dialog, which keeps a pointer to it, so that it is destroyed after the
    // dialog. It is filled only afterwards because the images depend on the dialog's pixels per
    // inch.
    tvui::TImageList images;
    TfmMountedImages d(nullptr, &images);
    ASSERT_TRUE(LoadMainImages(images, d.GetPixelsPerInch()));
    ASSERT_EQ(d.stImages.RootNodeCount(), 1u);
    arbolix::PArbolixNode node = d.stImages.GetFirst();
    EXPECT_EQ(d.stImages.GetText(node, 0), "L:");
    EXPECT_EQ(d.stImages.GetText(node, 1), "64 MB");
    EXPECT_EQ(d.stImages.GetText(node, 3), image);
    // The main window's mounted-disk image in the letter column only.
    tvui::TImageList *from = nullptr;
    // The last argument receives the image list that the index belongs to. Normal and selected
    // rows use the same image; -1, as for another column or the state image, means none.
    EXPECT_EQ(d.stImages.GetImageIndexOf(node, uint8_t(arbolix::TATImageKind::ikNormal), 0, from), imgDiskMounted);
    EXPECT_EQ(from, &images);
    EXPECT_EQ(d.stImages.GetImageIndexOf(node, uint8_t(arbolix::TATImageKind::ikSelected), 0, from), imgDiskMounted);
    EXPECT_EQ(d.stImages.GetImageIndexOf(node, uint8_t(arbolix::TATImageKind::ikNormal), 1, from), -1);
    EXPECT_EQ(d.stImages.GetImageIndexOf(node, uint8_t(arbolix::TATImageKind::ikState), 0, from), -1);
    TWhenShown<TfmMountedImages> act([&](TfmMountedImages &) {
        // Shown, the image column takes the width the other three leave.
        auto &columns = d.stImages.Header().Columns();
        // The columns are laid out for the real width only once the window shows, so they are
        // measured after the list has grown.
        EXPECT_TRUE(PumpUntil([&] { return d.stImages.ClientWidth > 420; }));
        EXPECT_EQ(columns[3].Width(),
                  d.stImages.ClientWidth - columns[0].Width() - columns[1].Width() - columns[2].Width());
        EXPECT_EQ(columns[0].Width(), 120 * d.GetPixelsPerInch() / 96);
        EXPECT_GE(columns[3].Width(), 240);
        // Light and dark at 96 and 144 pixels per inch: the image column follows the new width.
        for (const bool dark : {false, true})
            for (const int ppi : {96, 144}) {
                tvui::SetDarkTheme(dark);
                d.SetPixelsPerInch(ppi);
                ASSERT_TRUE(LoadMainImages(images, ppi));
                // The threshold scales with the resolution: 420 at 96 pixels per inch becomes 420
                // * 144 / 96 = 630 at 144.
                EXPECT_TRUE(PumpUntil([&] { return d.stImages.ClientWidth > 420 * ppi / 96; })) << ppi;
                EXPECT_EQ(columns[0].Width() + columns[1].Width() + columns[2].Width() + columns[3].Width(),
                          d.stImages.ClientWidth)
                    << ppi;
                EXPECT_TRUE(
                    Shoot(d, std::string("mounted-images-") + (dark ? "dark-" : "light-") + std::to_string(ppi)));
            }
        // The loop ends dark and at 144 pixels per inch. The theme goes back to the one this run
        // was started with, and the resolution to 96.
        tvui::SetDarkTheme(std::getenv("TV_TEST_DARK") != nullptr);
        d.SetPixelsPerInch(96);
        d.stImages.SetSelected(node, true);
        EXPECT_TRUE(PumpUntil([&] { return d.btResize.GetEnabled() && d.fmModalButtons.btOk.GetEnabled(); }));
        TWhenShown<TfmResizeVolume> grow([](TfmResizeVolume &r) {
            EXPECT_EQ(r.lbVolumeValue.GetCaption(), "L:");
            r.cbSizeUnit.SetItemIndex(suMB);
            r.seNewSize.SetValue(128);
            ClickControl(r.fmModalButtons.btOk);
        });
        ClickControl(d.btResize);
        // From here the first row is fetched again instead of using node, which was taken before
        // the resize and may not outlive a refresh of the list.
        EXPECT_TRUE(PumpUntil([&] { return grow.Ran && d.stImages.GetText(d.stImages.GetFirst(), 1) == "128 MB"; }));
        d.stImages.SetSelected(d.stImages.GetFirst(), true);
        EXPECT_TRUE(PumpUntil([&] { return d.fmModalButtons.btOk.GetEnabled(); }));
        PressOk(d); // Unmount
    });
    EXPECT_EQ(d.ShowModal(), tvui::mrOk);
    const e2e::ProgramResult list = Tvcmd({"list"});
    EXPECT_EQ(list.Out.find("listed.img"), std::string::npos) << list.Out;
    // The memory disk is still there, so only the selected image was unmounted.
    EXPECT_NE(list.Out.find("Q:"), std::string::npos) << list.Out;
}

TEST_F(Dialogs, ResizeChecksTheNewSizeAndTheDiskGrows) {
    MGR_NEED_DISPLAY();
    ASSERT_EQ(Tvcmd({"create", "--size", "100M", "--fs", "ntfs", "--letter", "R"}).Code, 0);
    TWhenShown<TfmResizeVolume> fat([](TfmResizeVolume &d) {
        EXPECT_EQ(d.lbResizeStatus.GetCaption(), "Incompatible file system in use");
        // 9000 is above the current 2 GB in MB as well as in GB, so it is the file system and not
        // the size that keeps OK disabled.
        d.seNewSize.SetValue(9000);
        EXPECT_FALSE(d.fmModalButtons.btOk.GetEnabled());
        SendKeys(d, "Escape");
    });
    // Starts at 1 so that the 0 expected after cancelling must have been written by the dialog.
    uint64_t newSize = 1;
    // The dialog judges by the size and file system it is given: R: is really a 100 MB NTFS disk,
    // yet it is treated here as FAT32.
    EXPECT_FALSE(ShowResizeVolumeDialog(nullptr, "R:", 2 * kGiB, fsFAT32, newSize));
    EXPECT_EQ(newSize, 0u);
    TWhenShown<TfmResizeVolume> grow([](TfmResizeVolume &d) {
        EXPECT_EQ(d.cbSizeUnit.GetText(), "MB");
        EXPECT_EQ(d.seNewSize.GetValue(), 612); // 100 MB and 512 more
        EXPECT_EQ(d.lbResizeStatus.GetCaption(), "Ready to resize");
        EXPECT_EQ(d.lbCurrentSizeValue.GetCaption(), "100 MB");
        // The same size is refused too: the new one must be strictly larger.
        d.seNewSize.SetValue(100);
        EXPECT_EQ(d.lbResizeStatus.GetCaption(), "New size must be larger than the current size");
        EXPECT_FALSE(d.fmModalButtons.btOk.GetEnabled());
        d.cbSizeUnit.SetItemIndex(suGB);
        // 262144 GB is 256 TB. It passes the check for being larger, so the status comes from the
        // memory check.
        d.seNewSize.SetValue(262144);
        EXPECT_EQ(d.lbResizeStatus.GetCaption(), "Not enough free memory");
        d.cbSizeUnit.SetItemIndex(suMB);
        d.seNewSize.SetValue(612);
        EXPECT_TRUE(d.fmModalButtons.btOk.GetEnabled());
        ClickControl(d.fmModalButtons.btOk);
    });
    ASSERT_TRUE(ShowResizeVolumeDialog(nullptr, "R:", 100 * kMiB, fsNTFS, newSize));
    EXPECT_EQ(newSize, 612 * kMiB);
    TOpenVolumeList open(ovMemory);
    // A disk left over from another test would break this count, and open[0] might then not be R:.
    ASSERT_EQ(open.Count(), 1u);
    ULONGLONG actual = 0;
    // The dialog only returned a number; the disk grows with this call. 612 x 1048576 gives the
    // 641728512 bytes looked for below.
    ASSERT_TRUE(TvapiResizeVolume(open[0].GetHandle(), newSize, &actual));
    const e2e::ProgramResult status = Tvcmd({"status", "R"});
    EXPECT_NE(status.Out.find("(641728512 bytes)"), std::string::npos) << status.Out;
}

TEST_F(Dialogs, TemporaryFolderStoresOnlyAWritableFolder) {
    MGR_NEED_DISPLAY();
    {
        // The block closes the key before the dialog is made, so the dialog starts from these
        // stored values.
        TRegistryKey environment(HKEY_CURRENT_USER, "Environment", true);
        ASSERT_TRUE(environment.WriteString("TEMP", "c:\\old temp"));
        ASSERT_TRUE(environment.WriteString("TMP", "c:\\old temp"));
    }
    const std::string good = Path("fast temp");
    fs::create_directories(good);
    // The history is one string with a line for each folder, so the drop-down lists get three
    // items. The current folder is not among them yet.
    TfmTempFolder d(nullptr, "C:\\One\r\nC:\\Three\r\nC:\\Two\r\n");
    TWhenShown<TfmTempFolder> fill([&](TfmTempFolder &) {
        EXPECT_EQ(d.cmbTempFolder.GetText(), "c:\\old temp");
        ASSERT_EQ(d.cmbTempFolder.GetCount(), 3u);
        EXPECT_EQ(d.cmbTmpFolder.GetItem(2), "C:\\Two");
        d.cmbTempFolder.SetText(Path("absent"));
        // TMP is valid here, so the refusal can only come from TEMP.
        d.cmbTmpFolder.SetText(good);
        EXPECT_NE(RefusalAtOk(d).find("does not exist or cannot be written to"), std::string::npos);
        d.cmbTempFolder.SetText("/proc"); // a folder nobody can write, not even root
        EXPECT_NE(RefusalAtOk(d).find("/proc"), std::string::npos);
        d.cmbTempFolder.SetText(good + "/");
        PressOk(d);
    });
    ASSERT_EQ(d.ShowModal(), tvui::mrOk);
    TRegistryKey environment(HKEY_CURRENT_USER, "Environment", false, KEY_READ);
    std::string temp, tmp;
    EXPECT_TRUE(environment.ReadString("TEMP", temp));
    EXPECT_TRUE(environment.ReadString("TMP", tmp));
    EXPECT_EQ(temp, good); // without its trailing separator
    EXPECT_EQ(tmp, good);
    // The replaced folder joins the history at its end, once, although both variables held it. The
    // newly chosen folder is not added.
    EXPECT_EQ(d.FolderHistory, "C:\\One\r\nC:\\Three\r\nC:\\Two\r\nC:\\old temp\r\n"); // first letter up
    // The user's environment for new sessions.
    std::ifstream conf(testing::MachineEnvironment::Root + "/config/environment.d/60-tellvane.conf");
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
    // With a line break on either side, the whole line must match: the folder's space stays
    // unquoted and no trailing separator follows.
    EXPECT_NE(text.find("\nTEMP=" + good + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTMP=" + good + "\n"), std::string::npos) << text;
}

TEST_F(Dialogs, AboutAndSettingsOpenAndClose) {
    MGR_NEED_DISPLAY();
    InitGuiCommon();
    TfmAbout about(nullptr);
    std::string text;
    TWhenShown<TfmAbout> shown([&](TfmAbout &a) {
        // Selecting everything is how the displayed text is read. The selection is cleared again
        // so that it does not show in the screenshot. Without a document the text stays empty and
        // the checks after the dialog fail.
        if (zendra::TZendraDocument *document = a.hvAbout.GetDocument()) {
            document->SelectAll();
            document->GetSelectedText(text);
            document->ClearSelection();
        }
        EXPECT_EQ(a.hvAbout.GetDesignBounds().Width(), 460);
        Shoot(a, "about-machine");
        ClickControl(a.btOk);
    });
    EXPECT_EQ(about.ShowModal(), tvui::mrOk);
    EXPECT_EQ(about.GetCaption(), "About Ardeno");
    EXPECT_NE(text.find("Tellvane Ardeno"), std::string::npos) << text;
    EXPECT_NE(text.find("Version " + GetProductVersion() + " [x86_64]"), std::string::npos) << text;
    EXPECT_NE(text.find("Website"), std::string::npos);
    EXPECT_NE(text.find("Since installation, Ardeno has:"), std::string::npos);
    TfmSettings settings(nullptr);
    // The option is open only to an administrator, so the expected state depends on who runs the
    // test.
    EXPECT_EQ(settings.cbAllowUserAccess.GetEnabled(), IsAdminUser());
    EXPECT_EQ(settings.cmbTrayIconStyle.GetText(), "Colour");
    TWhenShown<TfmSettings> close([](TfmSettings &s) { ClickControl(s.fmModalButtons.btCancel); });
    EXPECT_EQ(settings.ShowModal(), tvui::mrCancel);
}

} // namespace
} // namespace mgr
