// Three small dialogs of the main window's menu: Settings (autostart, the tray icon's style, the
// engine's user access; the main window fills and applies it), the temporary folder (the user's
// TEMP and TMP for new sessions; a typed folder must exist and be writable), and About (the name,
// version, links and lifetime statistics as a page).
#pragma once

#include <string>

#include "dialog_form.h"
#include "form_html_view.h"

namespace mgr {

class TfmSettings : public TDialogForm {
public:
    explicit TfmSettings(tvui::TForm *owner);
    tvui::TGroupBox gbGeneral;
    tvui::TCheckBox cbLoadWithWindows, cbAllowUserAccess;
    tvui::TLabel lbTrayIconStyle;
    tvui::TComboBox cmbTrayIconStyle;
};

class TfmTempFolder : public TDialogForm {
public:
    TfmTempFolder(tvui::TForm *owner, const std::string &folderHistory);
    // The history given, updated after OK: one folder per line, sorted, without duplicates.
    std::string FolderHistory;
    tvui::TGroupBox gbTempFolder;
    tvui::TLabel lbTempFolder, lbTmpFolder;
    tvui::TComboBox cmbTempFolder, cmbTmpFolder;

private:
    bool ModalCtrlFrameOKButtonClick();
    std::string FirstTemp, FirstTmp;
};

class TfmAbout : public tvui::TForm {
public:
    explicit TfmAbout(tvui::TForm *owner);
    TZendraHtmlView hvAbout;
    tvui::TButton btOk;
};

// The history after OK: the items of both lists, plus each first value that differs from the new
// text of its box with its first character in upper case, sorted and without duplicates.
std::string UpdatedFolderHistory(const std::vector<std::string> &items, const std::string &firstTemp,
                                 const std::string &newTemp, const std::string &firstTmp, const std::string &newTmp);

} // namespace mgr
