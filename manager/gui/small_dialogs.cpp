/*
 * Builds three dialogs and looks after the folder history of one of them. The constructors lay out
 * the controls, and the settings form does nothing beyond that. The temporary folder form reads
 * the user's TEMP and TMP from the registry and, on OK, checks both folders, writes both values
 * and then rebuilds the history. That history travels as text: Lines splits it when the form opens
 * and UpdatedFolderHistory joins it again with CR LF, so the two must agree on the format. The
 * about form composes an HTML page and handles clicks on its links.
 */
#include "small_dialogs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "common.h"
#include "dialog_border.h"
#include "language.h"
#include "os_util.h"
#include "registry_values.h"
#include "shared_style.h"

namespace mgr {
namespace {

// Splits at LF and drops one CR before it, so text with either line ending reads alike. Empty
// lines are skipped: "A\r\n\r\nB" gives "A" and "B".
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Removes at most one separator, so "D:\Temp\" becomes "D:\Temp". The size check keeps a lone "/"
// from turning into an empty string.
std::string WithoutTrailingSeparator(std::string folder) {
    if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

} // namespace

TfmSettings::TfmSettings(tvui::TForm *owner) : TDialogForm(owner, "Settings", 600, 349, 15) {
    Name = "fmSettings";
    gbGeneral.SetCaption(Tr("General"));
    Put(gbGeneral, 15, 15, 570, 200);
    cbLoadWithWindows.SetCaption(Tr("Launch automatically at startup"));
    Put(cbLoadWithWindows, 15, 15, 530, 26, &gbGeneral);
    PutLabel(lbTrayIconStyle, "Tray icon style", 15, 60, 200, &gbGeneral);
    Put(cmbTrayIconStyle, 230, 55, 200, 28, &gbGeneral);
    // The order here fixes the item indices: 0 is Colour, 1 White, 2 Black. Code that works with
    // the index depends on it.
    for (const char *style : {"Colour", "White", "Black"})
        cmbTrayIconStyle.AddItem(Tr(style));
    cmbTrayIconStyle.SetItemIndex(0);
    cbAllowUserAccess.SetCaption(Tr("Allow standard users to modify settings"));
    Put(cbAllowUserAccess, 15, 105, 530, 26, &gbGeneral);
    cbAllowUserAccess.SetEnabled(IsAdminUser());
}

TfmTempFolder::TfmTempFolder(tvui::TForm *owner, const std::string &folderHistory)
    : TDialogForm(owner, "Windows Temporary Folder", 450, 260, 15), FolderHistory(folderHistory),
      cmbTempFolder(tvui::TComboBoxStyle::csDropDown), cmbTmpFolder(tvui::TComboBoxStyle::csDropDown) {
    Name = "fmTempFolder";
    Put(gbTempFolder, 15, 15, 420, 175);
    PutLabel(lbTempFolder, "TEMP", 15, 12, 380, &gbTempFolder);
    Put(cmbTempFolder, 15, 34, 385, 30, &gbTempFolder);
    PutLabel(lbTmpFolder, "TMP", 15, 78, 380, &gbTempFolder);
    Put(cmbTmpFolder, 15, 100, 385, 30, &gbTempFolder);
    // Opened for reading only; the values are kept in FirstTemp and FirstTmp so that OK can tell
    // which of them the user replaced. If the key does not open, both stay empty and add nothing
    // to the history.
    TRegistryKey environment(HKEY_CURRENT_USER, "Environment", false, KEY_READ);
    if (environment.Opened()) {
        environment.ReadString("TEMP", FirstTemp);
        environment.ReadString("TMP", FirstTmp);
        cmbTempFolder.SetText(FirstTemp);
        cmbTmpFolder.SetText(FirstTmp);
        for (const std::string &folder : Lines(FolderHistory)) {
            cmbTempFolder.AddItem(folder);
            cmbTmpFolder.AddItem(folder);
        }
        // Set again after the lists are filled, so the boxes end up showing the registry's values
        // whatever adding items did to their text.
        cmbTempFolder.SetText(FirstTemp);
        cmbTmpFolder.SetText(FirstTmp);
    }
    OnAccept = [this] { return ModalCtrlFrameOKButtonClick(); };
}

bool TfmTempFolder::ModalCtrlFrameOKButtonClick() {
    const std::string temp = WithoutTrailingSeparator(cmbTempFolder.GetText());
    const std::string tmp = WithoutTrailingSeparator(cmbTmpFolder.GetText());
    // Stored only when it can serve: an existing folder the user can write to.
    for (const std::string *folder : {&temp, &tmp}) {
        std::error_code error;
        bool writable = false;
        try {
            // The error_code overload reports a failed lookup as false instead of throwing, and
            // the write test runs only for an existing directory. The try block covers what the
            // other two calls may raise, which then counts as not writable.
            writable = std::filesystem::is_directory(HostPath(*folder), error) && GetOSUtil().IsFolderWritable(*folder);
        } catch (const std::exception &) {
            writable = false;
        }
        if (!writable) {
            // Both folders are checked before either is written, so refusing the second one leaves
            // the registry untouched.
            Refuse(FormatHtml(Tr("The folder %s does not exist or cannot be written to."), {*folder}));
            return false;
        }
    }
    TRegistryKey environment(HKEY_CURRENT_USER, "Environment", true, KEY_READ | KEY_WRITE);
    // The operands run in order: TMP is written only after TEMP was stored, and the history
    // changes only after both.
    if (environment.Opened() && environment.WriteString("TEMP", temp) && environment.WriteString("TMP", tmp)) {
        // No broadcast: new sessions read the user's environment from what the registry keeps.
        std::vector<std::string> items;
        for (const tvui::TComboBox *box : {&cmbTempFolder, &cmbTmpFolder})
            for (size_t i = 0; i < box->GetCount(); ++i)
                items.push_back(box->GetItem(i));
        FolderHistory =
            UpdatedFolderHistory(items, FirstTemp, cmbTempFolder.GetText(), FirstTmp, cmbTmpFolder.GetText());
    }
    return true;
}

std::string UpdatedFolderHistory(const std::vector<std::string> &items, const std::string &firstTemp,
                                 const std::string &newTemp, const std::string &firstTmp, const std::string &newTmp) {
    // The set both sorts and removes duplicates, comparing exact bytes, so paths that differ in
    // case remain separate entries. With the item "D:\Work", TEMP changed from "c:\Temp" to
    // "D:\Work" and TMP unchanged, the result is "C:\Temp" and "D:\Work", each followed by CR LF.
    std::set<std::string> history(items.begin(), items.end());
    for (const auto &[first, now] : {std::pair{firstTemp, newTemp}, std::pair{firstTmp, newTmp}})
        if (!first.empty() && first != now) {
            std::string folder = first;
            // folder is not empty here, as the condition above checked. The cast matters because
            // toupper is undefined for negative char values, which bytes of non-ASCII text can be.
            folder[0] = char(std::toupper(static_cast<unsigned char>(folder[0])));
            history.insert(folder);
        }
    std::string text;
    for (const std::string &folder : history)
        text += folder + "\r\n";
    return text;
}

TfmAbout::TfmAbout(tvui::TForm *owner) : tvui::TForm(owner) {
    Name = "fmAbout";
    SetCaption(FormatText(Tr("About %s"), {"Ardeno"}));
    MakeDialog(*this, owner);
    AutoSize = true;
    SetClientSize(500, 300);
    hvAbout.Name = "hvAbout";
    hvAbout.SetBounds(16, 16, 460, 220);
    hvAbout.SetParent(this);
    const std::string body = "<div class=\"head\"><img src=\"@ICON_COLOR_SVG\" alt=\"\"><div><div class=\"name\">" +
                             EscapeHtml("Tellvane Ardeno") + "</div><div class=\"dim\">" +
                             EscapeHtml(FormatText(Tr("Version %s"), {GetProductVersion()}) + " [x86_64]") +
                             "</div><div class=\"links\"><a href=\"ardeno:website\">" + EscapeHtml(Tr("Website")) +
                             "</a><a href=\"ardeno:contact\">" + EscapeHtml(Tr("Contact us")) +
                             "</a></div></div></div>" + GetStatsSummaryHtml();
    LoadHtmlPage(hvAbout, body, GetBaseCss());
    // The page's links carry internal names, which are translated to a real target here; a link
    // without one does nothing.
    hvAbout.Core().OnAnchorClick = [](zendra::TZendraElement &, std::string_view url) {
        const std::string target = ArdenoLinkTarget(std::string(url));
        if (!target.empty())
            GetOSUtil().OpenDocument(target);
    };
    btOk.Name = "btOk";
    btOk.SetCaption(Tr("OK"));
    btOk.ModalResult = tvui::mrOk;
    const tvui::TRect view = hvAbout.GetDesignBounds();
    // Right-aligned with the view and 16 below it: from a right edge of 476 and a bottom of 236
    // the button starts at 388, 252.
    btOk.SetBounds(view.Right - 88, view.Bottom + 16, 88, 31);
    btOk.SetParent(this);
    btOk.SetDefault(true);
    btOk.SetCancel(true);
}

} // namespace mgr
