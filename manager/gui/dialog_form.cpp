/*
 * Builds the common frame of the dialogs and holds the small path and combo box helpers they use.
 * A click on OK goes to Accept, which asks the dialog's OnAccept and sets the modal result only if
 * that agrees. The combo box helpers work on the data stored with each item, not on its caption or
 * position.
 */
#include "dialog_form.h"

#include <algorithm>
#include <filesystem>

#include "common.h"
#include "dialog_border.h"
#include "host_file.h"
#include "language.h"
#include "os_util.h"

namespace mgr {

TDialogForm::TDialogForm(tvui::TForm *owner, const std::string &caption, int32_t width, int32_t height,
                         int32_t borderWidth)
    : tvui::TForm(owner), BorderWidth(borderWidth) {
    SetCaption(Tr(caption));
    MakeDialog(*this, owner);
    SetClientSize(width, height);
    fmModalButtons.PlaceAtBottomRight(*this, borderWidth);
    // Without this the button could close the dialog by itself before OnAccept had answered.
    fmModalButtons.btOk.ModalResult = tvui::mrNone;
    fmModalButtons.btOk.OnClick = [this] { Accept(); };
}

TDialogForm::~TDialogForm() = default;

void TDialogForm::Accept() {
    // Accept can also be called without a click, so a disabled OK has to be respected here.
    if (!fmModalButtons.btOk.GetEnabled())
        return;
    if (!OnAccept || OnAccept())
        SetModalResult(tvui::mrOk);
}

tvui::TLabel &TDialogForm::PutLabel(tvui::TLabel &label, const std::string &caption, int32_t left, int32_t top,
                                    int32_t width, tvui::TWinControl *parent) {
    label.SetCaption(Tr(caption));
    return Put(label, left, top, width, 20, parent);
}

void Refuse(const std::string &html) {
    ShowMessageBox(bkError, html, {});
}

// Accepts "C:\a", "\\server" and "/a". Refuses "C:a" and "\a", which depend on a current folder or
// drive.
bool IsAbsolutePath(const std::string &name) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && separator(name[2]))
        return true;
    if (name.size() >= 2 && separator(name[0]) && separator(name[1]))
        return true;
    return !name.empty() && name[0] == '/';
}

bool ImageFileExists(const std::string &name) {
    return !name.empty() && HostFileExists(name);
}

bool HasExtension(const std::string &name, const std::string &extension) {
    // A shorter name has no room for the extension, and the iterator below would start before its
    // beginning.
    if (name.size() < extension.size())
        return false;
    return std::equal(
        extension.begin(), extension.end(), name.end() - std::ptrdiff_t(extension.size()), [](char a, char b) {
            // The casts are needed because std::tolower is undefined for negative char values, as
            // in non-ASCII names.
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
}

std::vector<std::string> FreeLetterItems() {
    std::vector<std::string> items;
    for (char letter : GetFreeDriveLetters())
        items.push_back(std::string(1, letter) + ":");
    return items;
}

// The first match wins; without one the selection stays as it was.
bool SelectItemData(tvui::TComboBox &box, intptr_t value) {
    for (size_t i = 0; i < box.GetCount(); ++i)
        if (box.GetItemData(i) == value) {
            box.SetItemIndex(int(i));
            return true;
        }
    return false;
}

void FillFileSystems(tvui::TComboBox &box) {
    box.Clear();
    for (TFileSystem fileSystem : {fsFAT, fsFAT32, fsNTFS, fsExFAT})
        box.AddItem(FileSystemName(fileSystem), fileSystem);
    SelectItemData(box, fsNTFS);
}

// An item whose own data is 0 cannot be told from no selection.
intptr_t SelectedData(const tvui::TComboBox &box) {
    const int index = box.GetItemIndex();
    return index < 0 || size_t(index) >= box.GetCount() ? 0 : box.GetItemData(size_t(index));
}

} // namespace mgr
