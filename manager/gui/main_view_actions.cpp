// The main window's actions with their enabling rules, and the menus, tool bar and pop-up menu
// that show them.
#include <filesystem>

#include "components/controls/shell_services.h"
#include "disk_export.h"
#include "language.h"
#include "main_images.h"
#include "main_view.h"
#include "common.h"
#include "create_image.h"
#include "main_view_calls.h"
#include "os_util.h"
#include "volume_error.h"

namespace mgr {

namespace {

constexpr const char *kWebSite = "https://tellvane.example/ardeno";
constexpr const char *kUserManual = "https://tellvane.example/ardeno/manual";

// A row of the action table. Name ties it together: CreateActions looks up its handler by it, the
// menus and the tool bar find the action by it, and ActionImageIndex picks its picture. A ShortCut
// of 0 means none.
struct TActionSpec {
    const char *Name, *Category, *Caption, *Hint;
    TEnableRule Rule;
    tvui::TShortCut ShortCut;
};

// The 24 actions in the action list's order.
const TActionSpec kActions[] = {
    {"acAdd", "Disk", "Add...", "Add a New Disk", TEnableRule::Change, 0},
    {"acDelete", "Disk", "Delete", "Delete Disk", TEnableRule::IfSelected,
     tvui::ShortCut(tvui::VK_DELETE, tvui::ssCtrl)},
    {"acRefresh", "Disk", "Refresh", "Refresh Disk Display", TEnableRule::Change, 0},
    {"acMount", "Disk", "Mount", "Mount Selected Disk", TEnableRule::IfSelectedAndUnmounted, 0},
    {"acUnmount", "Disk", "Unmount", "Unmount Selected Disk", TEnableRule::IfSelectedAndMounted, 0},
    {"acMountAll", "Disk", "Mount All", "Mount All Disks", TEnableRule::IfNotEmpty, 0},
    {"acUnmountAll", "Disk", "Unmount All", "Unmount All Disks", TEnableRule::IfNotEmpty, 0},
    {"acProperties", "Disk", "Properties", "Disk Properties", TEnableRule::IfSelected, 0},
    {"acResize", "Disk", "Resize...", "", TEnableRule::IfOneMounted, 0},
    {"acBrowse", "Disk", "Browse", "", TEnableRule::IfSelectedAndMounted, 0},
    {"acSaveToImage", "Disk", "Save to Image", "Save Disk Contents to Image", TEnableRule::IfSelectedAndMounted, 0},
    {"acSaveAs", "Disk", "Save As...", "Save Disk Contents to a New Image", TEnableRule::IfSelectedAndMounted, 0},
    {"acCreateImage", "Image", "Create Image...", "Create Image File", TEnableRule::Change, 0},
    {"acMountImage", "Image", "Mount Image...", "Mount Image File", TEnableRule::Change, 0},
    {"acMountedImages", "Image", "Mounted Images", "Manage Mounted Images", TEnableRule::Change, 0},
    {"acExportDisks", "File", "Export Disks", "Export disks to a file", TEnableRule::IfNotEmpty, 0},
    {"acImportDisks", "File", "Import Disks", "Import disks from a file", TEnableRule::Change, 0},
    {"acSettings", "Tools", "Settings...", "", TEnableRule::Change, 0},
    {"acSetTempFolder", "Tools", "Set Windows TEMP folder...", "", TEnableRule::Change, 0},
    {"acAbout", "Help", "About", "", TEnableRule::Always, 0},
    {"acWebSite", "Help", "Website", "", TEnableRule::Always, 0},
    {"acUserManual", "Help", "User Manual", "Show User Manual", TEnableRule::Always, tvui::VK_F1},
    {"acShowApp", "Application", "Ardeno Manager", "", TEnableRule::Always, 0},
    {"acExit", "Application", "Exit", "", TEnableRule::Always, 0},
};

} // namespace

// Built anew on each call from the current selection and disk count, so a result must not be kept
// across a change. With three disks selected and two of them mounted, Selected is 3 and
// SelectedMounted is 2.
TActionContext TfmMainView::ActionContext() const {
    TActionContext context;
    context.StartupOk = FStartupOk;
    context.IsAdmin = GetOSUtil().IsAdmin();
    context.AllowUserAccess = FAllowUserAccess;
    context.Disks = FVolumes.Count();
    for (TUserVolume *disk : SelectedVolumes()) {
        ++context.Selected;
        context.SelectedMounted += disk->IsMounted();
    }
    return context;
}

// The match is exact and an unknown name gives null. The action stays owned by FActions, so
// callers must not delete it.
tvui::TAction *TfmMainView::FindAction(const std::string &name) const {
    for (const auto &action : FActions)
        if (action->Name == name)
            return action.get();
    return nullptr;
}

// Must run before CreateMenus and CreateToolBar, which look the actions up by name. The names in
// the handler map must cover those in kActions; a map entry without a row there is simply never
// used.
void TfmMainView::CreateActions() {
    const std::map<std::string, std::function<void()>> handlers = {
        {"acAdd", [this] { AddDisk(); }},
        {"acDelete", [this] { DeleteSelected(); }},
        {"acRefresh",
         [this] {
             // Forgetting when the figures were read makes RefreshView's cache check treat them as
             // old, so a manual refresh does not show remembered values.
             FSpaceCacheTime = {};
             RefreshView();
         }},
        {"acMount",
         [this] {
             // The loop runs over a vector of pointers taken before the first mount, so a
             // selection that changes on the way does not disturb it. The disks themselves must
             // stay alive until it ends.
             for (TUserVolume *disk : SelectedVolumes())
                 MountUserVolume(*disk);
         }},
        {"acUnmount",
         [this] {
             // The false is the remove argument: the disk is unmounted but stays in the list.
             for (TUserVolume *disk : SelectedVolumes())
                 UnmountUserVolume(*disk, false);
         }},
        {"acMountAll", [this] { MountAll(); }},
        {"acUnmountAll", [this] { UnmountAll(); }},
        {"acProperties",
         [this] {
             for (TUserVolume *disk : SelectedVolumes())
                 EditUserVolume(*disk);
         }},
        {"acResize",
         [this] {
             std::vector<TUserVolume *> selected = SelectedVolumes();
             // front() on an empty vector is undefined, so the handler checks for itself and does
             // not lean on the enabling rule. Only the first selected disk is resized.
             if (!selected.empty())
                 ResizeUserVolume(*selected.front());
         }},
        {"acBrowse",
         [this] {
             for (TUserVolume *disk : SelectedVolumes())
                 OpenRoot(disk->GetRootPath());
         }},
        {"acSaveToImage",
         [this] {
             // The flag is asNewFile: false here, true for acSaveAs below. That is the one
             // difference between the two handlers.
             for (TUserVolume *disk : SelectedVolumes())
                 SaveVolumeToImage(*disk, false);
         }},
        {"acSaveAs",
         [this] {
             for (TUserVolume *disk : SelectedVolumes())
                 SaveVolumeToImage(*disk, true);
         }},
        {"acCreateImage", [this] { CreateImage(); }},
        {"acMountImage", [this] { MountImage(); }},
        {"acMountedImages", [this] { RunMountedImagesDialog(this, &ilImages); }},
        {"acExportDisks", [this] { ExportDisks(); }},
        {"acImportDisks", [this] { ImportDisks(); }},
        {"acSettings", [this] { ShowSettings(); }},
        {"acSetTempFolder", [this] { SetTempFolder(); }},
        {"acAbout", [this] { RunAboutDialog(this); }},
        {"acWebSite", [this] { OpenWebPage(kWebSite); }},
        {"acUserManual", [this] { OpenWebPage(kUserManual); }},
        {"acShowApp", [this] { ShowApplication(); }},
        {"acExit", [this] { QuitApplication(); }},
    };
    for (const TActionSpec &spec : kActions) {
        auto action = std::make_unique<tvui::TAction>(&alMain);
        action->Name = spec.Name;
        action->Category = spec.Category;
        action->SetCaption(spec.Caption);
        action->SetHint(spec.Hint);
        action->SetShortCut(spec.ShortCut);
        // Many actions have no picture; they get -1.
        action->SetImageIndex(ActionImageIndex(spec.Name));
        // A local copy is captured, so the update handler does not depend on the loop's variable.
        // The rule is fixed here, while the context it is tested against is built afresh at every
        // update.
        const TEnableRule rule = spec.Rule;
        action->OnUpdate = [this, rule](tvui::TAction &a) { a.SetEnabled(IsActionEnabled(rule, ActionContext())); };
        // A row without a handler makes at() throw. FormCreate then shows the error and opens the
        // window without menus and tool bar, so a new row in kActions needs its entry in the map.
        // The function is copied into the action because the map ends with this method.
        auto run = handlers.at(spec.Name);
        action->OnExecute = [run](tvui::TAction &) { run(); };
        FActions.push_back(std::move(action));
    }
    AddActionList(&alMain);
    alMain.Images = &ilImages;
    // Applies the enabling rules once now, so the menus and buttons created next start from the
    // right state.
    alMain.UpdateActions();
}

namespace {

// Appends one item per name, and "-" makes a separator. The other names must begin with a
// two-letter prefix, which is replaced by "mi": acMount gives the item miMount. A name that
// FindAction does not know leaves the item without an action.
void AddActions(tvui::TMenuItem &menu, const TfmMainView &view, std::initializer_list<const char *> names) {
    for (const char *name : names) {
        auto item = std::make_unique<tvui::TMenuItem>();
        // Compared as a string, since comparing two const char pointers would compare addresses
        // and not text.
        if (std::string(name) == "-") {
            item->SetCaption("-");
        } else {
            item->Name = std::string("mi") + (name + 2);
            item->SetAction(view.FindAction(name));
        }
        menu.Add(std::move(item));
    }
}

} // namespace

void TfmMainView::CreateMenus() {
    tvui::TMenuItem &file = mmMainMenu.Items.Add("File");
    AddActions(file, *this, {"acExportDisks", "acImportDisks", "-", "acExit"});
    tvui::TMenuItem &disk = mmMainMenu.Items.Add("Disk");
    // CreateImage finds this menu by its name to quote the caption; under another name it falls
    // back to the translated word Disk.
    disk.Name = "miDisk";
    AddActions(disk, *this,
               {"acAdd", "acDelete", "acRefresh", "-", "acMount", "acUnmount", "-", "acMountAll", "acUnmountAll", "-",
                "acProperties"});
    tvui::TMenuItem &image = mmMainMenu.Items.Add("Image");
    AddActions(image, *this, {"acCreateImage", "acMountImage", "acMountedImages"});
    tvui::TMenuItem &tools = mmMainMenu.Items.Add("Tools");
    AddActions(tools, *this, {"acSettings", "acSetTempFolder"});
    tvui::TMenuItem &help = mmMainMenu.Items.Add("Help");
    // The separator at the end sets off the language submenu added next.
    AddActions(help, *this, {"acAbout", "acWebSite", "acUserManual", "-"});
    // The item belongs to the main menu, and FLanguageMenu only points to it. FormCreate calls
    // BuildLanguageMenu after this method, once the settings are loaded.
    FLanguageMenu = &help.Add("Language");
    FLanguageMenu->Name = "miLanguage";
    SetMenu(&mmMainMenu);

    AddActions(pmView.Items, *this,
               {"acBrowse", "acDelete", "-", "acMount", "acUnmount", "acSaveToImage", "acSaveAs", "-", "acProperties",
                "acResize"});
    AddActions(pmTray.Items, *this, {"acShowApp", "acExit"});
    // The first item, acShowApp, is made the default one. The choice goes by position, so putting
    // another action in front would change it.
    pmTray.Items.GetItems().front()->SetDefault(true);
}

void TfmMainView::CreateToolBar() {
    tbMain.SetImages(&ilImages);
    tbMain.SetShowCaptions(true);
    for (const char *name :
         {"acAdd", "acDelete", "acRefresh", "-", "acMount", "acUnmount", "acSaveToImage", "-", "acUserManual"}) {
        const bool separator = std::string(name) == "-";
        auto button = std::make_unique<tvui::TToolButton>(separator ? tvui::TToolButtonStyle::tbsSeparator
                                                                    : tvui::TToolButtonStyle::tbsButton);
        // A separator gets no action; looking up "-" would find none.
        if (!separator)
            button->SetAction(FindAction(name));
        button->SetParent(&tbMain);
        // FToolButtons owns the buttons and the tool bar is only their parent. The vector is
        // declared after tbMain and FActions, so the buttons are destroyed before both.
        FToolButtons.push_back(std::move(button));
    }
}

void TfmMainView::OpenRoot(const std::string &root) {
    GetOSUtil().OpenDocument(root);
}

void TfmMainView::OpenWebPage(const std::string &address) {
    tvui::LaunchDefaultForUri(address);
}

void TfmMainView::CreateImage() {
    std::string path;
    if (!RunCreateImage(this, path))
        return;
    // The menu and action captions are read when the message is shown, so the hint names them as
    // the user sees them, in the current language.
    const tvui::TMenuItem *diskMenu = nullptr;
    for (const auto &item : mmMainMenu.Items.GetItems())
        if (item->Name == "miDisk")
            diskMenu = item.get();
    const std::string menuText = diskMenu ? CleanActionCaption(diskMenu->GetCaption()) : Tr("Disk");
    // The numbered places let a translation change the order of the three texts. The first is the
    // folder alone: for /home/u/images/a.img it is /home/u/images.
    ShowSuccess(Tr("Image file created in '%0:s'. You can now use it for a new Ardeno by choosing %1:s > %2:s."),
                {std::filesystem::path(path).parent_path().string(), menuText,
                 CleanActionCaption(FindAction("acAdd")->GetCaption())});
}

void TfmMainView::MountImage() {
    std::string path;
    char16_t letter = 0;
    bool hdd = false;
    if (!RunMountImageDialog(this, path, letter, hdd))
        return;
    try {
        TDiskVolume volume;
        volume.ImagePath = path;
        // The image is mounted through a local volume object, and nothing here adds it to
        // FVolumes, the disks that the main list works from.
        volume.Dynamic = false;
        volume.Letter = letter;
        volume.HddEmulation = hdd;
        volume.MountImage();
    } catch (const EVolumeError &) {
        // Only volume errors are shown here; other exceptions go on to the caller. The return
        // keeps the method from opening a drive that was not mounted.
        ShowException(std::current_exception());
        return;
    }
    // The cast to char needs a plain ASCII letter: R gives R:\.
    OpenRoot(std::string(1, static_cast<char>(letter)) + ":\\");
}

void TfmMainView::ExportDisks() {
    std::string path;
    if (ChooseExportFile(path))
        ExportDisksJson(FVolumes, path);
}

void TfmMainView::ImportDisks() {
    // The question comes only when there are disks to lose; an empty list goes straight to the
    // file choice. Cancelling either step leaves the list untouched.
    if (FVolumes.Count() > 0 &&
        !AskWarningFmt(Tr("This will unmount and delete all the disks currently configured. Continue?"), {},
                       Tr("Continue"), Tr("Cancel")))
        return;
    std::string path;
    if (!ChooseImportFile(path))
        return;
    try {
        // The qualification is needed: inside the class the plain name means this method, which
        // takes no arguments and hides the free function.
        mgr::ImportDisks(FVolumes, path);
    } catch (...) {
        ShowException(std::current_exception());
    }
    // Also runs after a failed import, because the list may have changed before the error and the
    // window must show what is there now.
    RefreshView();
}

void TfmMainView::SetTempFolder() {
    // The dialog works on a copy, so cancelling leaves the settings as they were. After OK the new
    // value is saved at once and does not wait for the window to close.
    std::string backup = FSettings.TempBackup;
    if (!RunTempFolderDialog(this, backup))
        return;
    FSettings.TempBackup = backup;
    SaveSettings();
}

} // namespace mgr
