// The manager's main window: the tool bar, the disk list, the status view at the bottom, the
// main menu, the list's pop-up menu and the tray icon; its start-up against the engine, the
// one-second timer, hiding to the tray on close and its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "action_rules.h"
#include "common_tree.h"
#include "disk_list_texts.h"
#include "components/forms/actions.h"
#include "components/forms/form.h"
#include "components/forms/image_list.h"
#include "components/forms/menus.h"
#include "components/forms/tool_bar.h"
#include "components/loop/timer.h"
#include "dark_mode.h"
#include "engine_events.h"
#include "form_html_view.h"
#include "settings_store.h"
#include "tray_icon.h"
#include "user_volume_list.h"

namespace mgr {

class TAppInstance;

class TfmMainView : public tvui::TForm {
public:
    static constexpr size_t kColumnCount = kDiskColumnCount;

    TfmMainView();
    ~TfmMainView() override;

    // The program was started again (the single instance's notification).
    void SecondInstanceHandler(TAppInstance &instance, const TParams &params);
    void ShowApplication();
    void QuitApplication();
    void ShowInitError(const std::string &text);

    // The space cache check, a repaint of the list and the status page.
    void RefreshView();
    void UpdateStatus();
    void RenderStatusPage();
    void ClearStatisticsSamples();

    // What the actions' rules see now.
    TActionContext ActionContext() const;
    bool IsChangeAllowed() const { return ActionContext().ChangeAllowed(); }

    // The flows behind the actions.
    bool MountUserVolume(TUserVolume &disk);
    bool UnmountUserVolume(TUserVolume &disk, bool remove);
    bool UnmountVolume(TDismountable &volume);
    void EditUserVolume(TUserVolume &disk);
    // The Add Disk dialog on target (a new disk gets the defaults first); true on OK.
    bool EditVolumeDialog(TUserVolume &target, bool isNew);
    void ResizeUserVolume(TUserVolume &disk);
    void SaveVolumeToImage(TUserVolume &disk, bool asNewFile);
    void MountAll();
    void UnmountAll();
    void CheckTempNotOnVolume(TUserVolume &disk);
    void ShowNotice(const std::string &text);

    // For the window's tests and the benchmark.
    bool StartupOk() const { return FStartupOk; }
    const std::string &InitError() const { return FInitError; }
    const std::string &LastStatusPage() const { return FLastStatusPage; }
    TUserVolumeList &Volumes() { return FVolumes; }
    tvui::TAction *FindAction(const std::string &name) const;
    tvui::TActionList &Actions() { return alMain; }
    tvui::TMainMenu &MainMenu() { return mmMainMenu; }
    tvui::TPopupMenu &ListMenu() { return pmView; }
    tvui::TToolBar &ToolBar() { return tbMain; }
    mgr::TZendraHtmlView &StatusView() { return hvStatus; }
    TTrayIcon *TrayIcon() const { return FTrayIcon.get(); }
    tvui::TTimer &Timer() { return tmMain; }
    const TMainSettings &Settings() const { return FSettings; }
    mgr::TArbolixStringTree &DiskList() { return stMainView; }
    // The disks the list has selected, in the list's order.
    std::vector<TUserVolume *> SelectedVolumes() const;
    // The disk a row of the list shows.
    TUserVolume *VolumeOfNode(arbolix::PArbolixNode node);

protected:
    void ResolutionChanged() override;

private:
    void FormCreate();
    void FormShow();
    void FormClose(tvui::TCloseAction &action);
    void FormDestroy();
    void TimerTick();
    void EndSessionHook();

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateTrayIcon();
    void LoadTrayIcon();
    void LoadSettings();
    void SaveSettings();
    void BuildLanguageMenu();
    void LanguageMenuClick(tvui::TMenuItem &item);
    void CheckTempFolders();
    void RestoreWindowLayout();
    void StoreWindowLayout();
    void TranslateWindow(tvui::TForm &form);
    void ScreenFormAdded(tvui::TForm &form);

    // The actions' handlers.
    void AddDisk();
    void DeleteSelected();
    void CreateImage();
    void MountImage();
    void ExportDisks();
    void ImportDisks();
    void ShowSettings();
    void SetTempFolder();
    void OpenRoot(const std::string &root);
    void OpenWebPage(const std::string &address);

    // The disk list.
    void CreateDiskList();
    void VolumeListChanged(TUserVolume *disk, TListNotification notification);
    std::string DiskListText(arbolix::PArbolixNode node, int column);
    void PaintUsageBar(zendra::TZendraDrawingCanvas &canvas, arbolix::PArbolixNode node, const tvui::TRect &cell);
    void AutoSizeColumnsToHeader(zendra::TZendraDrawingCanvas &canvas);
    void RestoreColumnWidths();
    void StoreColumnWidths();
    // What the rows show (texts, mount states, usage percentages), so the timer repaints the
    // list only when something in it changed.
    std::string DiskListShown();
    void RefreshDiskListIfChanged();
    bool GetVolumeSpace(const TUserVolume &disk, TVolumeSpace &space);
    void RefreshSpaceCache();

    void StatusAnchorClick(std::string_view url);

    tvui::TToolBar tbMain;
    mgr::TZendraHtmlView hvStatus;
    mgr::TArbolixStringTree stMainView;
    tvui::TActionList alMain;
    tvui::TMainMenu mmMainMenu;
    tvui::TPopupMenu pmTray, pmView;
    tvui::TImageList ilImages;
    tvui::TTimer tmMain;
    std::vector<std::unique_ptr<tvui::TAction>> FActions;
    std::vector<std::unique_ptr<tvui::TToolButton>> FToolButtons;
    tvui::TMenuItem *FLanguageMenu = nullptr;

    TDarkMode FDarkMode;
    std::unique_ptr<TTrayIcon> FTrayIcon;
    bool FQuitting = false;
    TUserVolumeList FVolumes;
    TVolumeHandleList FVolumeHandles;
    std::unique_ptr<TEngineEvents> FEngineEvents;
    std::map<std::string, TVolumeSpace> FSpaceCache;
    std::chrono::steady_clock::time_point FSpaceCacheTime{};
    std::string FSpeedSvg, FTotalsSvg;
    bool FStartupOk = true;
    bool FAllowUserAccess = false;
    bool FConnected = false;
    std::string FInitError;
    TMainSettings FSettings;
    bool FLayoutRestored = false;
    bool FAutoSizeColumns = false;
    std::string FDiskListShown;

    uint64_t FPrevDiskRead = 0, FPrevDiskWrite = 0, FPrevMemoryRead = 0, FPrevMemoryWrite = 0;
    std::string FStatusLine;
    std::string FLastStatusPage;
    uint32_t FMouseDownTick = 0;
};

} // namespace mgr
