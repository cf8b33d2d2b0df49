// What the manager's dialogs share: a dialog-bordered form of fixed 96-DPI client size centred
// on its owner, the OK/Cancel frame at its bottom right inside the border width, an OK handler
// that closes only when it accepts, and the error box a refused check shows.
#pragma once

#include <functional>
#include <string>

#include "modal_ctrl.h"

#include "components/forms/form.h"
#include "components/forms/std_controls.h"

namespace mgr {

class TDialogForm : public tvui::TForm {
public:
    // caption is translated here.
    TDialogForm(tvui::TForm *owner, const std::string &caption, int32_t width, int32_t height, int32_t borderWidth);
    ~TDialogForm() override;

    TfmModalCtrl fmModalButtons;
    // OK runs this; it closes the dialog with OK when it answers true.
    std::function<bool()> OnAccept;
    // Presses OK as a click does.
    void Accept();

protected:
    // Places a control in the form (or in parent) at 96-DPI bounds.
    template <typename T>
    T &Put(T &control, int32_t left, int32_t top, int32_t width, int32_t height, tvui::TWinControl *parent = nullptr) {
        control.SetBounds(left, top, width, height);
        control.SetParent(parent ? parent : this);
        return control;
    }
    // A label with its translated caption.
    tvui::TLabel &PutLabel(tvui::TLabel &label, const std::string &caption, int32_t left, int32_t top, int32_t width,
                           tvui::TWinControl *parent = nullptr);
    const int32_t BorderWidth;
};

// Shows html as an error box: the dialogs' refusal.
void Refuse(const std::string &html);
// An absolute path: a drive letter, a colon and a separator; two leading separators; or, on this
// system, a leading "/".
bool IsAbsolutePath(const std::string &name);
// The file a path names exists (drive paths inside their letter's folder).
bool ImageFileExists(const std::string &name);
// The path ends in the extension (with its dot), without regard to ASCII case.
bool HasExtension(const std::string &name, const std::string &extension);
// The free letters as "X:", A to Z.
std::vector<std::string> FreeLetterItems();
// Selects the item whose data is value; answers whether one was found.
bool SelectItemData(tvui::TComboBox &box, intptr_t value);
// The file-system list of the disk dialogs: FAT, FAT32, NTFS, exFAT with their codes.
void FillFileSystems(tvui::TComboBox &box);
// The selected item's data, 0 when nothing is selected.
intptr_t SelectedData(const tvui::TComboBox &box);

} // namespace mgr
