/*
 * Runs the main window from start-up to its end. The constructor builds the controls and calls
 * FormCreate, which first prepares settings, actions and menus and then connects to the engine and
 * starts the timer. FStartupOk, FConnected and FQuitting carry the outcome to the later steps:
 * what the user is told, whether there is an engine to disconnect, and whether closing hides or
 * ends the program. FormDestroy stops the sources of events before it empties the data they use.
 * The saved layout is applied at the first show and stored at each close after that.
 */
#include "main_view.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app_instance.h"
#include "auto_start.h"
#include "components/forms/screen.h"
#include "components/forms/translation.h"
#include "components/loop/application.h"
#include "components/loop/queued_calls.h"
#include "components/loop/timer_source.h"
#include "language.h"
#include "common.h"
#include "main_images.h"
#include "main_view_calls.h"
#include "wait_dialog.h"
#include "os_util.h"
#include "resources.h"
#include "shared_style.h"
#include "temp_folders.h"
#include "volume_error.h"
#include "window_layout.h"

namespace mgr {

namespace {

// Design units at 96 DPI, as SetClientSize expects them.
constexpr int32_t kDesignedWidth = 680, kDesignedHeight = 420;

std::string Resource(const std::string &name) {
    return std::string(FindTextResource(name));
}

// The manager's data folder: the common one for an administrator; a standard user, who cannot
// write the system's folder here, keeps it among the user's own data.
std::string ManagerDataFolder() {
    if (GetOSUtil().IsAdmin())
        return BuildDataFolderPath("Tellvane", "Ardeno");
    return GetOSUtil().GetUserDataFolder() + "/tellvane/ardeno";
}

} // namespace

TfmMainView::TfmMainView() {
    Name = "fmMainView";
    SetClientSize(kDesignedWidth, kDesignedHeight);
    Position = tvui::TPosition::poScreenCenter;
    tbMain.Name = "tbMain";
    tbMain.Align = tvui::TAlign::alTop;
    tbMain.SetParent(this);
    hvStatus.Name = "hvStatus";
    hvStatus.Align = tvui::TAlign::alBottom;
    hvStatus.SetBounds(0, kDesignedHeight - 60, kDesignedWidth, 60);
    hvStatus.SetParent(this);
    hvStatus.SetHint("Click to switch between session totals and current speed");
    hvStatus.SetShowHint(true);
    hvStatus.Core().OnAnchorClick = [this](zendra::TZendraElement &, std::string_view url) { StatusAnchorClick(url); };
    hvStatus.OnMouseDown = [this](tvui::TMouseButton, tvui::TShiftState, int32_t, int32_t) {
        FMouseDownTick = tvui::GetTickCount();
        // 0 means that no button is held, so a press that falls on a tick count of 0 is stored as
        // 1.
        if (FMouseDownTick == 0)
            FMouseDownTick = 1;
    };
    hvStatus.OnMouseUp = [this](tvui::TMouseButton, tvui::TShiftState, int32_t, int32_t) { FMouseDownTick = 0; };
    LoadMainImages(ilImages, GetPixelsPerInch());
    CreateDiskList();
    // The timer stays off until FormCreate has connected to the engine and loaded the disks; after
    // a failed start it never runs.
    tmMain.SetEnabled(false);
    tmMain.SetInterval(1000);
    tmMain.SetOnTimer([this] { TimerTick(); });
    OnShow = [this] { FormShow(); };
    OnClose = [this](tvui::TCloseAction &action) { FormClose(action); };
    // This comes last, because FormCreate uses the controls, the images and the disk list made
    // above.
    FormCreate();
}

TfmMainView::~TfmMainView() {
    FormDestroy();
}

void TfmMainView::ResolutionChanged() {
    ReloadMainImages(ilImages, GetPixelsPerInch(), alMain);
}

void TfmMainView::FormCreate() {
    try {
        SetCaption("Tellvane Ardeno");
        FSpeedSvg = LoadTextResource("STATUS_SPEED_SVG");
        FTotalsSvg = LoadTextResource("STATUS_TOTALS_SVG");
        if (GetOSUtil().IsDarkTheme())
            FDarkMode.Apply();
        FStartupOk = true;
        FAllowUserAccess = false;
        FVolumes.OnChange = [this](TUserVolume *disk, TListNotification n) { VolumeListChanged(disk, n); };
        FSpaceCache.clear();
        FSpaceCacheTime = {};
        FEngineEvents = std::make_unique<TEngineEvents>(
            FVolumes, FVolumeHandles,
            TEngineEvents::THooks{
                [this](TDismountable &volume) { return UnmountVolume(volume); }, [this] { RefreshView(); }, {}});
        tvui::Application.OnException = [](std::exception_ptr error) { ShowException(error); };
        tvui::Application.OnEndSession = [this] { EndSessionHook(); };
        tvui::Screen.OnFormAdded = [this](tvui::TForm &form) { ScreenFormAdded(form); };

        const std::string dataFolder = ManagerDataFolder();
        std::error_code error;
        // The error code form does not throw; a failure is reported below with the folder's name.
        // The second check also catches a path that exists but is no folder.
        std::filesystem::create_directories(dataFolder, error);
        if (error || !std::filesystem::is_directory(dataFolder))
            throw EFormattedError(FormatText(Tr("Path not found: %s"), {dataFolder}));

        CreateActions();
        CreateMenus();
        CreateToolBar();
        // Settings that cannot be read cost only a message. The inner catch lets the start go on
        // with the settings as they stand, and the language menu is still built.
        try {
            LoadSettings();
        } catch (const std::exception &e) {
            ShowErrorText(Tr("The configuration file could not be read.") + "\n\n" + e.what());
        }
        BuildLanguageMenu();
    } catch (...) {
        // As the component library does with a form's creation event: the error is shown and
        // the window still opens, without what did not run.
        tvui::Application.HandleException(std::current_exception());
        return;
    }

    // A failure from here on still leaves a usable window: the actions and menus exist, the tray
    // icon may already be visible, and the error appears both in a message and on the status page.
    // FStartupOk turns false, which the actions' rules see through ActionContext.
    try {
        CreateTrayIcon();
        FTrayIcon->SetVisible(true);
        if (!ConnectEngine(FEngineEvents->Handler()))
            throw EFormattedError(Tr("Cannot connect to the Ardeno service."));
        // Set only after a successful connection, so FormDestroy never disconnects an engine that
        // was not connected.
        FConnected = true;
        ULONG settings = 0;
        // When the call fails, FAllowUserAccess keeps the false set earlier, so a standard user
        // stays without access.
        if (TvapiGetSettings(&settings))
            FAllowUserAccess = settings != 0;
        FVolumes.LoadFromEngine();
        FVolumes.RefreshAll();
        CheckTempFolders();
        tmMain.SetEnabled(true);
    } catch (const std::exception &e) {
        FStartupOk = false;
        tvui::Application.HandleException(std::current_exception());
        ShowInitError(e.what());
    }
    // Reached whether or not the engine answered, so the window is translated in both cases. A
    // failure in the first stage returns before this.
    TranslateWindow(*this);
}

void TfmMainView::FormShow() {
    // Left out after a failed start, which has already shown its own error.
    if (!GetOSUtil().IsAdmin() && FStartupOk && !FAllowUserAccess)
        ShowInformation(Tr("You are running this application as a regular user and cannot change settings. To "
                           "manage the application, please launch it as administrator."));
    RestoreWindowLayout();
    UpdateStatus();
}

void TfmMainView::FormClose(tvui::TCloseAction &action) {
    // The layout is stored before the choice between hiding and ending, so both keep it.
    StoreWindowLayout();
    // Closing hides the window only while auto start is enabled and nobody asked to quit.
    // Otherwise the form is freed and the message loop ends.
    if (!FQuitting && GetAutoStart().IsEnabled()) {
        action = tvui::TCloseAction::caHide;
        return;
    }
    action = tvui::TCloseAction::caFree;
    tvui::Application.Terminate();
}

void TfmMainView::FormDestroy() {
    tmMain.SetEnabled(false);
    // The engine's events stop first, so none is queued into the window once its queued calls
    // are removed.
    if (FConnected)
        DisconnectEngine();
    FConnected = false;
    tvui::RemoveAsyncCalls(this);
    FEngineEvents.reset();
    if (tvui::Screen.OnFormAdded)
        tvui::Screen.OnFormAdded = nullptr;
    tvui::Application.OnEndSession = nullptr;
    // The handler is removed before the list is emptied; otherwise Clear could call
    // VolumeListChanged on a window that is being torn down.
    FVolumes.OnChange = nullptr;
    FVolumes.Clear();
    stMainView.Clear();
    FSpaceCache.clear();
    FTrayIcon.reset();
}

void TfmMainView::TimerTick() {
    // The timer keeps running while the window is hidden or a wait is on, so the display catches
    // up at the first tick afterwards, about a second later at most.
    if (IsWaiting() || !IsShowing()) {
        ClearStatisticsSamples();
        return;
    }
    RefreshDiskListIfChanged();
    UpdateStatus();
}

void TfmMainView::EndSessionHook() {
    FQuitting = true;
}

void TfmMainView::QuitApplication() {
    // FormClose reads the flag, so it must be set before Close; otherwise the window could just
    // hide in the tray.
    FQuitting = true;
    Close();
}

void TfmMainView::ShowApplication() {
    Show();
    BringToFront();
    RefreshView();
}

void TfmMainView::SecondInstanceHandler(TAppInstance &, const TParams &) {
    ShowApplication();
}

void TfmMainView::ShowInitError(const std::string &text) {
    FInitError = text;
    RenderStatusPage();
}

void TfmMainView::CreateTrayIcon() {
    FTrayIcon = std::make_unique<TTrayIcon>(GetCaption());
    FTrayIcon->SetOnClick([this] { ShowApplication(); });
    FTrayIcon->SetPopupMenu(&pmTray);
    FTrayIcon->SetHint(GetCaption());
    // The pictures are loaded from the queue, after the start-up code has returned. The call is
    // queued under this window, which lets FormDestroy remove it if the window goes first.
    tvui::QueueAsyncCall(this, [this] { LoadTrayIcon(); });
}

void TfmMainView::LoadTrayIcon() {
    if (!FTrayIcon)
        return;
    static const char *const prefixes[] = {"ICON_COLOR_", "ICON_WHITE_", "ICON_BLACK_"};
    const int32_t style = FSettings.TrayIconStyle;
    // A style the program does not know shows the colour picture.
    const char *prefix = prefixes[style >= 0 && style <= 2 ? style : 0];
    TIconSize asked = FTrayIcon->GetIconSize();
    int size = std::max(asked.Width, asked.Height);
    // The larger side is rounded up to a multiple of 4 and kept within 16 to 64: 22 becomes 24, 70
    // becomes 64, and an unknown size of 0 becomes 16.
    size = std::clamp((size + 3) / 4 * 4, 16, 64);
    // The asked size first, then a few others the desktop may scale from.
    std::vector<std::string> pictures;
    for (int s : {size, 16, 24, 32, 48, 64}) {
        // The asked size comes up again in the fixed part of the row and is not added twice: for
        // 24 the order is 24, 16, 32, 48, 64. Sizes without a resource are left out.
        if (s == size && !pictures.empty())
            continue;
        std::string png = Resource(prefix + std::to_string(s));
        if (!png.empty())
            pictures.push_back(std::move(png));
    }
    FTrayIcon->SetIcons(pictures);
}

void TfmMainView::CheckTempFolders() {
    if (IsTempAtVolumeRoot("TMP") || IsTempAtVolumeRoot("TEMP"))
        ShowWarning(Tr("The application has detected that you have the TMP/TEMP environment variables set to use "
                       "the root of a Ardeno. Some programs may not work correctly in this case. It is recommended "
                       "to create a folder on the Ardeno and then update the variables to point to that folder, "
                       "e.g. R:\\TEMP."));
}

void TfmMainView::RestoreWindowLayout() {
    if (FLayoutRestored)
        return;
    // Later shows leave the window as the user has it. The flag also guards StoreWindowLayout, so
    // a window that was never shown does not overwrite the saved size with the designed one.
    FLayoutRestored = true;
    const int ppi = GetPixelsPerInch();
    // The size is worked out in device pixels against the work area, then turned back into design
    // units for SetClientSize. At 144 DPI a client width of 1020 pixels stands for 680.
    tvui::TSize size = RestoredWindowSize(FSettings.ViewWidth, FSettings.ViewHeight, ScaleFrom96(kDesignedHeight, ppi),
                                          ppi, tvui::Screen.GetWorkAreaRect());
    SetClientSize(ScaleTo96(size.Width, ppi), ScaleTo96(size.Height, ppi));
    Position = tvui::TPosition::poScreenCenter;
    MoveIntoWorkArea();
    RestoreColumnWidths();
}

void TfmMainView::StoreWindowLayout() {
    if (!FLayoutRestored)
        return;
    const int ppi = GetPixelsPerInch();
    FSettings.ViewWidth = ScaleTo96(GetClientWidth(), ppi);
    FSettings.ViewHeight = ScaleTo96(GetClientHeight(), ppi);
    StoreColumnWidths();
    SaveSettings();
}

void TfmMainView::TranslateWindow(tvui::TForm &form) {
    // Hot key marks are taken out before the lookup, so the translation keys are the plain texts.
    tvui::TranslateForm(form, [](const std::string &text) { return Tr(StripHotKeys(text)); });
}

void TfmMainView::ScreenFormAdded(tvui::TForm &form) {
    // Each later window is translated once, just before it first shows.
    auto shown = std::make_shared<bool>(false);
    auto previous = form.OnShow;
    form.OnShow = [this, &form, shown, previous] {
        if (!*shown) {
            *shown = true;
            TranslateWindow(form);
        }
        if (previous)
            previous();
    };
}

} // namespace mgr
