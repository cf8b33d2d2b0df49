// The Mount Image dialog: an image file to mount directly (reads and writes go to the file) and a
// free letter, with whether the image holds a volume or a whole hard disk.
#pragma once

#include <string>

#include "dialog_form.h"

namespace mgr {

class TfmMountImage : public TDialogForm {
public:
    explicit TfmMountImage(tvui::TForm *owner);
    std::string GetFileName() const { return feFileName.GetText(); }
    char GetLetter() const;
    bool HardDisk = false;

    tvui::TLabel lbFileName, lbDriveLetter, lbImageType, lbImageTypeValue;
    tvui::TFileNameEdit feFileName;
    tvui::TComboBox cmbDriveLetter;

private:
    void FileNameChanged();
};

} // namespace mgr
