// The Create Image dialog: a new, empty image file of a size, file system and label, a plain
// volume or a hard disk with a partition table; created on the wait card. An existing file is
// replaced only when the user agrees.
#pragma once

#include <string>

#include "dialog_form.h"
#include "user_volume.h"

namespace mgr {

class TfmCreateImage : public TDialogForm {
public:
    explicit TfmCreateImage(tvui::TForm *owner);
    uint64_t GetSizeBytes() const;
    TFileSystem GetFileSystem() const;

    tvui::TLabel lbFileName, lbImageSize, lbFileSystem, lbImageType, lbImageTypeHint, lbSize;
    tvui::TFileNameEdit feFileName;
    tvui::TSpinEdit seSize;
    tvui::TComboBox cbSizeUnit, cmbFileSystem, cmbImageType;
    tvui::TLabeledEdit leLabel;

private:
    void FileNameChanged();
    void ImageTypeChanged();
    bool Check();
};

// Shows the dialog and creates the image it asks for; false when cancelled. A failed creation
// raises (after the wait card closed).
bool RunCreateImage(tvui::TForm *owner, std::string &fileName);

} // namespace mgr
