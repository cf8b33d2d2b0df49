// The main window's settings, the Settings command and the Language menu.
#include "auto_start.h"
#include "language.h"
#include "main_view.h"
#include "common.h"
#include "main_view_calls.h"
#include "wait_dialog.h"
#include "os_util.h"

namespace mgr {

// Keeps the main window's choices in FSettings, which the settings dialog and the language menu
// both change and then save. The language name is read back after SetLanguage, so
// FSettings.Language holds the name in effect, which the menu's click handler later compares with.
void TfmMainView::LoadSettings() {
    FSettings.Load(kColumnCount, GLanguage().GetCurrentName());
    GLanguage().SetLanguage(FSettings.Language);
    FSettings.Language = GLanguage().GetCurrentName();
}

void TfmMainView::SaveSettings() {
    FSettings.Save();
}

void TfmMainView::ShowSettings() {
    TSettingsChoice choice;
    const bool admin = GetOSUtil().IsAdmin();
    choice.LoadWithWindows = GetAutoStart().IsEnabled();
    choice.AllowUserAccess = FAllowUserAccess;
    choice.AllowUserAccessEnabled = admin;
    choice.TrayIconStyle = FSettings.TrayIconStyle;
    if (!RunSettingsDialog(this, choice))
        return;
    // Without admin rights the access choice is dropped here, and the dialog was told so through
    // AllowUserAccessEnabled.
    if (admin) {
        FAllowUserAccess = choice.AllowUserAccess;
        const ULONG value = FAllowUserAccess ? 1 : 0;
        TvapiSetSettings(&value);
    }
    FSettings.TrayIconStyle = choice.TrayIconStyle;
    LoadTrayIcon();
    SaveSettings();
    GetAutoStart().SetEnabledIfChanged(choice.LoadWithWindows);
}

void TfmMainView::BuildLanguageMenu() {
    if (!FLanguageMenu)
        return;
    for (const std::string &name : GLanguage().GetLanguageNames()) {
        auto item = std::make_unique<tvui::TMenuItem>();
        item->SetCaption(name);
        item->SetRadioItem(true);
        item->AutoCheck = true;
        item->GroupIndex = 1;
        item->SetChecked(name == GLanguage().GetCurrentName());
        // The pointer is taken before the move below empties item; the handler belongs to the same
        // menu item it points to.
        tvui::TMenuItem *raw = item.get();
        item->OnClick = [this, raw] { LanguageMenuClick(*raw); };
        FLanguageMenu->Add(std::move(item));
    }
}

void TfmMainView::LanguageMenuClick(tvui::TMenuItem &item) {
    const std::string name = StripHotKeys(item.GetCaption());
    if (name == FSettings.Language)
        return;
    FSettings.Language = name;
    // Saved before the question, so a refused restart still keeps the new language stored.
    SaveSettings();
    if (!AskRestart())
        return;
    StoreWindowLayout();
    if (FTrayIcon)
        FTrayIcon->SetVisible(false);
    GetOSUtil().RestartApplication();
}

} // namespace mgr
